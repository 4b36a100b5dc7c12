#pragma once

#include "core/export.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvela {

// Identifies a listener by the object and the operation it calls, so that the
// same callback added twice is held once and can be removed by its key.
struct ListenerKey {
    const void* object = nullptr;
    int operation = 0;
    bool operator==(const ListenerKey&) const = default;
};

// Listener list of the runtime objects that do not depend on widgets (tag
// store, device access, device control). Notifies synchronously over a copy of
// the listeners, skipping those removed meanwhile; a failing listener is
// reported and the pass goes on.
class KORVELA_EXPORT CoreNotifier {
public:
    CoreNotifier() = default;
    CoreNotifier(const CoreNotifier&) = delete;
    CoreNotifier& operator=(const CoreNotifier&) = delete;

    void addListener(ListenerKey key, std::function<void()> callback);
    void removeListener(ListenerKey key);
    bool hasListener(ListenerKey key) const;
    void notifyListeners();
    // The same; a failing listener's report names `subject()`, what the
    // notification was about (made only when a listener fails).
    void notifyListeners(const std::function<std::string()>& subject);
    void dispose();
    bool disposed() const { return disposed_; }

    // Slot for the single toolkit adapter of this notifier; it lives as long
    // as the notifier does.
    std::shared_ptr<void>& adapterSlot() { return adapter_; }

private:
    struct Entry {
        ListenerKey key;
        std::shared_ptr<std::function<void()>> callback;
    };
    std::vector<Entry> listeners_;
    bool disposed_ = false;
    std::shared_ptr<void> adapter_;
};

} // namespace korvela
