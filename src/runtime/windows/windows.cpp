/*
 * Reads a scenario window's declaration and keeps the registry of defined windows, their hosts,
 * and the frames and full-screen flags remembered for each key. Each host operation reads the
 * host's state, fits a frame to the display layout with reachable(), configures the host and then
 * records the result. After every await it checks a QPointer to the registry and stops if the
 * registry was destroyed in the meantime. Hosts live in a vector in attach order, while frames and
 * flags live in maps that keep their entries after a host is dropped; most operations end by
 * emitting changed() through notify().
 */
#include "runtime/windows/windows.h"

#include "core/errors.h"
#include "platform/method_channel.h"

#include <QPointer>
#include <algorithm>

namespace korvela {
namespace {

// Returns the string at the key. A missing key or a non-string value throws TypeError naming the
// key, so {"pageId": 5} gives Window "pageId" must be text.
std::string requiredText(const json::object& map, std::string_view key)
{
    const json::value* value = map.if_contains(key);
    if (!value || !value->is_string())
        throw TypeError("Window \"" + std::string(key) + "\" must be text");
    return std::string(value->get_string());
}

} // namespace

// Only pageId and displayTarget can make this throw. Size and fullscreen fall back to the struct
// defaults (1000 by 720, not full screen) when absent or malformed.
ScenarioWindow ScenarioWindow::fromMap(const std::string& key, const json::object& map)
{
    ScenarioWindow window;
    window.key = key;
    window.pageId = requiredText(map, "pageId");
    window.displayTarget = requiredText(map, "displayTarget");
    if (const json::value* size = map.if_contains("size"); size && size->is_array()) {
        const json::array& pair = size->get_array();
        // Only an array of exactly two numbers counts, so [800] or [800, "x"] keeps 1000 by 720.
        if (pair.size() == 2 && pair[0].is_number() && pair[1].is_number()) {
            window.width = pair[0].to_number<double>();
            window.height = pair[1].to_number<double>();
        }
    }
    const json::value* fullscreen = map.if_contains("fullscreen");
    // Only a boolean true turns full screen on; any other value counts as false.
    window.fullscreen = fullscreen && fullscreen->is_bool() && fullscreen->get_bool();
    return window;
}

// The pointer points into windows_, which define() replaces, so it stays valid only until the next
// define().
const ScenarioWindow* WindowRegistry::window(const std::string& key) const
{
    const auto found = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.key == key; });
    return found != windows_.end() ? &*found : nullptr;
}

std::shared_ptr<WindowHost> WindowRegistry::host(const std::string& key) const
{
    const auto found = std::find_if(hosts_.begin(), hosts_.end(), [&](const auto& h) { return h.first == key; });
    // Null when the key has no open window.
    return found != hosts_.end() ? found->second : nullptr;
}

// The order is attach order, because attach() drops any earlier entry for the key before
// appending.
std::vector<std::string> WindowRegistry::openKeys() const
{
    std::vector<std::string> keys;
    for (const auto& entry : hosts_)
        keys.push_back(entry.first);
    return keys;
}

std::string WindowRegistry::titleOf(const ScenarioWindow& window) const
{
    return pageTitle_ ? pageTitle_(window.pageId) : window.pageId;
}

// Replaces the definitions only; hosts, frames and flags of keys no longer defined stay recorded.
void WindowRegistry::define(std::vector<ScenarioWindow> windows)
{
    windows_ = std::move(windows);
    notify();
}

void WindowRegistry::dropHost(const std::string& key)
{
    std::erase_if(hosts_, [&](const auto& entry) { return entry.first == key; });
}

// Throws StateError for an undefined key before anything is awaited.
QCoro::Task<void> WindowRegistry::attach(std::string key, std::shared_ptr<WindowHost> host)
{
    const ScenarioWindow* declared = window(key);
    if (!declared)
        throw StateError("Undefined scenario window");
    // Copied because the await below may let define() replace windows_ and leave the pointer
    // dangling.
    const ScenarioWindow definition = *declared;
    const RuntimeDisplay& display = layout_.resolve(definition.displayTarget);
    const auto remembered = frames_.find(key);
    // With no remembered frame, the window opens 24 pixels in from the target display's top-left
    // corner at its declared size: a display at left 1920, top 0 gives a 1000 by 720 frame at
    // (1944, 24).
    const Frame wanted = remembered != frames_.end()
                             ? remembered->second
                             : Frame::fromSize(display.frame.left + 24, display.frame.top + 24, definition.width,
                                               definition.height);
    const Frame frame = layout_.reachable(wanted, definition.displayTarget);
    const auto flag = fullscreen_.find(key);
    // A remembered flag wins over the declared one.
    const bool fullscreen = flag != fullscreen_.end() ? flag->second : definition.fullscreen;

    QPointer<WindowRegistry> self(this);
    co_await host->configure(frame, titleOf(definition), fullscreen);
    if (!self)
        co_return;
    // try_emplace leaves an earlier remembered flag untouched, so only a first attach records the
    // declared flag.
    fullscreen_.try_emplace(key, definition.fullscreen);
    // Dropping first makes a re-attach replace the old host and move the key to the end of the
    // attach order.
    dropHost(key);
    hosts_.emplace_back(key, std::move(host));
    frames_[key] = frame;
    notify();
}

// Does nothing unless the key is both defined and open.
QCoro::Task<void> WindowRegistry::restore(std::string key)
{
    const std::shared_ptr<WindowHost> open = host(key);
    const ScenarioWindow* declared = window(key);
    if (!open || !declared)
        co_return;
    const std::string title = titleOf(*declared);
    QPointer<WindowRegistry> self(this);
    const Frame bounds = co_await open->bounds();
    const bool fullscreen = co_await open->isFullscreen();
    if (!self)
        co_return;
    // A full-screen window comes back in its normal frame, not as big as the screen it filled.
    const auto remembered = frames_.find(key);
    // If the window is full screen and has no remembered frame, its current, screen-sized bounds
    // are used.
    const Frame normal = fullscreen && remembered != frames_.end() ? remembered->second : bounds;
    // The window is always placed for the "primary" target, whatever its declared target is.
    const Frame frame = layout_.reachable(normal, "primary");
    // The flag is cleared and listeners are told before configure is awaited, so they see the
    // change even if configure throws.
    fullscreen_[key] = false;
    // The dialog offers full screen from the remembered flag, so it must hear of the change.
    notify();
    co_await open->configure(frame, title, false);
    co_await open->focus();
    // The frame is remembered only after configure and focus both succeed.
    if (self)
        frames_[key] = frame;
}

QCoro::Task<void> WindowRegistry::setFullscreen(std::string key, bool on)
{
    const std::shared_ptr<WindowHost> open = host(key);
    const ScenarioWindow* declared = window(key);
    if (!open || !declared)
        co_return;
    const std::string title = titleOf(*declared);
    QPointer<WindowRegistry> self(this);
    const Frame bounds = co_await open->bounds();
    const bool current = co_await open->isFullscreen();
    if (!self)
        co_return;
    // Only a windowed window's bounds are saved. A window that is already full screen keeps its
    // earlier frame, so leaving full screen returns it, for example, to its saved 800 by 600 frame
    // rather than to the screen size.
    if (!current)
        frames_[key] = bounds;
    fullscreen_[key] = on;
    const auto remembered = frames_.find(key);
    const Frame frame = remembered != frames_.end() ? remembered->second : bounds;
    co_await open->configure(frame, title, on);
    if (self)
        notify();
}

// The layout is replaced before any host is asked anything, so every reachable() call below uses
// the new displays.
QCoro::Task<void> WindowRegistry::displaysChanged(DisplayLayout layout, std::string keep)
{
    layout_ = std::move(layout);
    QPointer<WindowRegistry> self(this);
    // Iterates over a copy, because the awaits let attach() or closeAuxiliary() change hosts_
    // during the loop.
    const auto hosts = hosts_;
    for (const auto& [key, open] : hosts) {
        const ScenarioWindow* declared = window(key);
        if (!declared || key == keep)
            continue;
        const ScenarioWindow definition = *declared;
        const Frame bounds = co_await open->bounds();
        const bool fullscreen = co_await open->isFullscreen();
        if (!self)
            co_return;
        // The host's live flag overrides the remembered one.
        fullscreen_[key] = fullscreen;
        const Frame frame = layout_.reachable(bounds, definition.displayTarget);
        // A full-screen window that changes display leaves full screen there
        // later, so its normal frame moves along with it.
        if (fullscreen) {
            const auto remembered = frames_.find(key);
            frames_[key] = layout_.reachable(remembered != frames_.end() ? remembered->second : bounds,
                                             definition.displayTarget);
        }
        co_await open->configure(frame, titleOf(definition), fullscreen);
        if (!self)
            co_return;
        // A windowed window remembers the frame it was just given; a full-screen one already
        // updated its frame above.
        if (!fullscreen)
            frames_[key] = frame;
    }
    notify();
}

// Saves the flag, and for a windowed window its bounds, before closing, so a later attach()
// reopens it where it was.
QCoro::Task<void> WindowRegistry::closeAuxiliary(std::string key)
{
    const std::shared_ptr<WindowHost> open = host(key);
    if (!open)
        co_return;
    QPointer<WindowRegistry> self(this);
    // The host stays recorded until its window is closed or known to be gone,
    // so a failed close leaves a window the registry still knows about.
    try {
        const bool fullscreen = co_await open->isFullscreen();
        if (!self)
            co_return;
        fullscreen_[key] = fullscreen;
        if (!fullscreen) {
            const Frame bounds = co_await open->bounds();
            if (!self)
                co_return;
            frames_[key] = bounds;
        }
        co_await open->close();
    } catch (const std::exception& failure) {
        // A failure that windowGone() recognises counts as closed; any other failure propagates
        // and the host stays recorded.
        if (!windowGone(failure))
            throw;
    }
    if (!self)
        co_return;
    // Drops the host only if it is still the one closed here, so a host attached for the key
    // during the close is kept.
    if (host(key) == open)
        dropHost(key);
    notify();
}

} // namespace korvela
