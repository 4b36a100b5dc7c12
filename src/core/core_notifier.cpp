/*
 * Keeps a list of keyed callbacks and calls them synchronously. Adding a key that is already
 * present is ignored. A notification walks a snapshot of the list and skips any entry whose
 * callback is no longer in the live list, comparing by shared pointer. A throwing callback is
 * logged and the pass goes on. After dispose, adding throws and notifying does nothing.
 */
#include "core/core_notifier.h"

#include "core/errors.h"

#include <QtGlobal>
#include <algorithm>

namespace korvela {
namespace {

void reportFailure(const std::function<std::string()>& subject, const char* error)
{
    if (subject)
        qWarning("Listener failed (%s): %s", subject().c_str(), error);
    else
        qWarning("Listener failed: %s", error);
}

} // namespace

void CoreNotifier::addListener(ListenerKey key, std::function<void()> callback)
{
    if (disposed_)
        throw StateError("Core notifier disposed");
    if (hasListener(key))
        return;
    listeners_.push_back({key, std::make_shared<std::function<void()>>(std::move(callback))});
}

void CoreNotifier::removeListener(ListenerKey key)
{
    std::erase_if(listeners_, [&](const Entry& entry) { return entry.key == key; });
}

bool CoreNotifier::hasListener(ListenerKey key) const
{
    return std::any_of(listeners_.begin(), listeners_.end(), [&](const Entry& entry) { return entry.key == key; });
}

void CoreNotifier::notifyListeners()
{
    notifyListeners({});
}

void CoreNotifier::notifyListeners(const std::function<std::string()>& subject)
{
    if (disposed_)
        return;
    // A copy, so that callbacks may add or remove listeners during the pass without invalidating
    // the loop.
    const std::vector<Entry> pass = listeners_;
    for (const Entry& entry : pass) {
        // Matched by callback pointer, not by key: a listener removed and added again during the
        // pass has a new pointer, so the old one is skipped and the new one waits for the next
        // pass.
        const bool stillListening = std::any_of(listeners_.begin(), listeners_.end(), [&](const Entry& current) {
            return current.callback == entry.callback;
        });
        if (!stillListening)
            continue;
        try {
            (*entry.callback)();
        } catch (const std::exception& error) {
            reportFailure(subject, error.what());
        } catch (...) {
            reportFailure(subject, "unknown error");
        }
    }
}

void CoreNotifier::dispose()
{
    disposed_ = true;
    listeners_.clear();
    // The adapter is released together with the listeners.
    adapter_.reset();
}

} // namespace korvela
