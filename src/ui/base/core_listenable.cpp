/*
 * Bridges a CoreNotifier to Qt signals: listenable() creates one adapter in the notifier's adapter
 * slot on first request and returns that same one afterwards, and the adapter's listener emits
 * changed() on every notification.
 */
#include "ui/base/core_listenable.h"

#include <memory>

namespace korvela {

CoreListenableAdapter::CoreListenableAdapter(CoreNotifier& notifier) : notifier_(&notifier)
{
    notifier.addListener({this}, [this] { emit changed(); });
}

CoreListenableAdapter::~CoreListenableAdapter() = default;

CoreListenableAdapter* CoreUiListenable::listenable(CoreNotifier& notifier)
{
    std::shared_ptr<void>& slot = notifier.adapterSlot();
    if (!slot)
        slot = std::make_shared<CoreListenableAdapter>(notifier);
    return static_cast<CoreListenableAdapter*>(slot.get());
}

} // namespace korvela
