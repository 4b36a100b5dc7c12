#pragma once

#include "core/core_notifier.h"
#include "core/export.h"

#include <QObject>

namespace korvela {

// The toolkit's side of a CoreNotifier: a QObject whose changed() fires on
// every notification, for widgets that follow a runtime object with signals.
class KORVELA_EXPORT CoreListenableAdapter : public QObject {
    Q_OBJECT

public:
    explicit CoreListenableAdapter(CoreNotifier& notifier);
    ~CoreListenableAdapter() override;

signals:
    void changed();

private:
    CoreNotifier* notifier_;
};

namespace CoreUiListenable {
// The one adapter of a notifier, made on first request; it lives exactly as
// long as the notifier does.
KORVELA_EXPORT CoreListenableAdapter* listenable(CoreNotifier& notifier);
} // namespace CoreUiListenable

} // namespace korvela
