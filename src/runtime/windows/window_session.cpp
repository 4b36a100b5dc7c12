/*
 * Coordinates the scenario-view windows of one owner window. It reads the windows the scenario
 * declares for the engine's role and opens each as a separate window through the WindowHub. It
 * then waits for the view's "ready", attaches a RemoteWindowHost to the registry, and keeps every
 * attached view fed with encoded projections. open() builds a session and wires the hub handlers,
 * engine and tag listeners and the frame-saving timer. Open views, the display mapping, fullscreen
 * flags and frames are stored in preferences and read back on the next start.
 */
#include "runtime/windows/window_session.h"

#include "core/detached_task.h"
#include "core/errors.h"
#include "platform/method_channel.h"
#include "platform/window_hub.h"
#include "runtime/commands/action_intent.h"
#include "runtime/engine/engine.h"
#include "runtime/windows/native_window_host.h"
#include "runtime/windows/remote_window_host.h"
#include "runtime/tags/tag_store.h"
#include "scenario/package.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <algorithm>

namespace korvela {
namespace {

// Texts placed in notice_ when a dropped window cannot be closed and when a remembered view fails
// to reopen; the second is followed by the error's text.
constexpr const char* kStaleWindowClose = "Не удалось закрыть окно предыдущего сценария";
constexpr const char* kReopenFailed = "Не удалось снова открыть окно: ";

// A stored "windows.*" value as an object; anything else counts as absent,
// so one damaged preference never keeps the station from starting.
json::object storedObject(const Preferences& preferences, const char* key)
{
    const std::optional<std::string> text = preferences.get(key);
    if (!text)
        return {};
    // Only FormatError is caught. Valid JSON that is not an object also ends up as an empty
    // object.
    try {
        json::value value = decodeJson(*text);
        if (json::object* object = value.if_object())
            return std::move(*object);
    } catch (const FormatError&) {
    }
    return {};
}

// Non-string values are skipped entry by entry, so {"a":"d2","b":3} keeps only "a".
DisplayLayout::Mapping storedMapping(const Preferences& preferences)
{
    DisplayLayout::Mapping mapping;
    for (const auto& entry : storedObject(preferences, WindowSession::kMappingKey))
        if (entry.value().is_string())
            mapping[std::string(entry.key())] = std::string(entry.value().get_string());
    return mapping;
}

// Encodes the view's kind, the owner id, the window key and the page id as one JSON object.
std::string launchArgument(const std::string& owner, const ScenarioWindow& window)
{
    return encodeJson(json::object{
        {"kind", "scenario-view"}, {"owner", owner}, {"windowId", window.key}, {"pageId", window.pageId}});
}

std::string encodedMapping(const DisplayLayout::Mapping& mapping)
{
    json::object object;
    for (const auto& [target, id] : mapping)
        object[target] = id;
    return encodeJson(object);
}

} // namespace

// Only stores its arguments; handlers, listeners and the timer are wired by open().
WindowSession::WindowSession(Engine& engine, WindowHub& hub, std::string ownerId, DisplayLayout layout,
                             WindowSessionLimits limits)
    : engine_(engine), hub_(hub), ownerId_(std::move(ownerId)), limits_(limits), registry_(std::move(layout))
{
}

WindowSession::~WindowSession()
{
    // The tag listener goes first, so no tag notice reaches a session that is being destroyed. A
    // ChannelFailure while clearing the handlers is ignored, since then there is nothing left to
    // clear.
    engine_.tags().notifier().removeListener({this});
    try {
        hub_.channel(ownerId_, NativeWindowHost::kChannel).setAppHandler({});
        hub_.setMethodHandler(ownerId_, {});
    } catch (const ChannelFailure&) {
        // The owner window has already gone.
    }
}

const MethodChannel& WindowSession::ownerChannel() const
{
    return hub_.channel(ownerId_, NativeWindowHost::kChannel);
}

QCoro::Task<std::unique_ptr<WindowSession>> WindowSession::open(Engine& engine, WindowHub& hub, std::string ownerId,
                                                                 WindowSessionLimits limits)
{
    // The displays are fetched before the session exists because its DisplayLayout needs them.
    // Capabilities and remembered flags and frames are set before any handler can deliver a
    // request.
    DisplayLayout::Mapping mapping = storedMapping(engine.preferences());
    NativeWindowHost owner(hub.channel(ownerId, NativeWindowHost::kChannel));
    std::vector<RuntimeDisplay> displays = co_await owner.displays();
    std::unique_ptr<WindowSession> session(
        new WindowSession(engine, hub, ownerId, DisplayLayout(std::move(displays), std::move(mapping)), limits));
    session->capabilities_ = co_await owner.capabilities();
    session->restoreRemembered();
    // The raw pointer is enough here because registry_ is a member and dies with the session.
    session->registry_.setPageTitle([raw = session.get()](const std::string& pageId) { return raw->pageTitle(pageId); });

    WindowSession* raw = session.get();
    // The QPointer lets a view request that arrives after destruction fail with kWindowGoneCode
    // instead of touching a freed session.
    hub.setMethodHandler(ownerId, [self = QPointer<WindowSession>(raw)](std::string method, json::value arguments)
                                      -> QCoro::Task<json::value> {
        if (!self)
            throw ChannelFailure(kWindowGoneCode, "Window not ready");
        co_return co_await self->handle(std::move(method), std::move(arguments));
    });
    // After destruction, owner notices are answered with null.
    hub.channel(ownerId, NativeWindowHost::kChannel)
        .setAppHandler([self = QPointer<WindowSession>(raw)](std::string method, json::value) -> QCoro::Task<json::value> {
            if (!self)
                co_return json::value();
            co_return co_await self->displaysChanged(std::move(method));
        });
    connect(&engine, &Engine::changed, raw, &WindowSession::engineChanged);
    engine.tags().notifier().addListener({raw}, [raw] { raw->broadcast(); });
    // define() runs before reconcile is connected and before any view is reopened, so the registry
    // already knows the declared windows.
    raw->define();
    connect(&hub, &WindowHub::windowsChanged, raw, &WindowSession::reconcile);
    raw->frameTimer_.setInterval(limits.frameSaving);
    // runDetached keeps the timer callback from waiting on the coroutine; saving_ stops passes
    // from overlapping.
    connect(&raw->frameTimer_, &QTimer::timeout, raw, [raw] { runDetached(raw->saveFrames(), "WindowSession::saveFrames"); });
    raw->frameTimer_.start();
    // Started detached, so open() returns without waiting for the remembered views.
    runDetached(raw->reopenRemembered(), "WindowSession::reopenRemembered");
    co_return session;
}

void WindowSession::restoreRemembered()
{
    const Preferences& preferences = engine_.preferences();
    for (const auto& entry : storedObject(preferences, kFullscreenKey))
        if (entry.value().is_bool())
            registry_.rememberFullscreen(std::string(entry.key()), entry.value().get_bool());
    for (const auto& entry : storedObject(preferences, kFramesKey)) {
        // A frame entry is used only if it is exactly four numbers, read as left, top, width,
        // height, the order saveFrames writes; for example [0,0,800,600].
        const json::array* numbers = entry.value().if_array();
        if (!numbers || numbers->size() != 4
            || !std::all_of(numbers->begin(), numbers->end(), [](const json::value& n) { return n.is_number(); }))
            continue;
        registry_.rememberFrame(std::string(entry.key()),
                                Frame::fromSize((*numbers)[0].to_number<double>(), (*numbers)[1].to_number<double>(),
                                                (*numbers)[2].to_number<double>(), (*numbers)[3].to_number<double>()));
    }
}

// Keys the current scenario no longer declares are dropped before opening. Views open one after
// another, and a failure records a notice and moves on to the next key.
QCoro::Task<void> WindowSession::reopenRemembered()
{
    // The views open when the station stopped (a restart, a power cut) come
    // back on their displays; until someone logs in they ask for the login.
    const std::optional<std::string> stored = engine_.preferences().get(kOpenKey);
    std::vector<std::string> keys;
    try {
        const json::value value = stored ? decodeJson(*stored) : json::value();
        if (const json::array* list = value.if_array())
            for (const json::value& key : *list)
                if (key.is_string() && registry_.window(std::string(key.get_string())))
                    keys.emplace_back(key.get_string());
    } catch (const FormatError&) {
        // A damaged list only costs the reopening.
    }
    // Each await can outlive the session, so every resumption checks self before touching members.
    QPointer<WindowSession> self(this);
    for (const std::string& key : keys) {
        try {
            co_await openWindow(key);
        } catch (const std::exception& error) {
            if (!self)
                co_return;
            notice_ = kReopenFailed + std::string(error.what());
            registry_.notify();
        }
        if (!self)
            co_return;
    }
}

// storeIfChanged writes only when the encoded list differs from the stored text.
void WindowSession::rememberOpenViews()
{
    json::array keys;
    for (const std::string& key : registry_.openKeys())
        keys.emplace_back(key);
    try {
        storeIfChanged(kOpenKey, encodeJson(keys));
    } catch (const std::exception&) {
        // Not remembering only costs the reopening after a restart.
    }
}

// Falls back to pageId when the package, the pages map, the page or a non-empty string title is
// missing; a page "p1" whose title is "" shows as "p1".
std::string WindowSession::pageTitle(const std::string& pageId) const
{
    const ScenarioPackage* package = engine_.package();
    const json::value* pages = package ? package->scenario().if_contains("pages") : nullptr;
    const json::value* page = pages && pages->is_object() ? pages->get_object().if_contains(pageId) : nullptr;
    const json::value* title = page && page->is_object() ? page->get_object().if_contains("title") : nullptr;
    return title && title->is_string() && !title->get_string().empty() ? std::string(title->get_string()) : pageId;
}

bool WindowSession::canPositionWindows() const
{
    // A missing or non-boolean value counts as false.
    const json::value* can = capabilities_.if_contains("canPositionWindows");
    return can && can->is_bool() && can->get_bool();
}

size_t WindowSession::pendingIntents(const std::string& key) const
{
    const auto found = intents_.find(key);
    return found != intents_.end() ? found->second.size() : 0;
}

// The window list is rebuilt on every call. A declaration is kept only if it has a pageId and a
// string displayTarget, and its pageId appears among the pages returned for the engine's role.
void WindowSession::define()
{
    std::vector<ScenarioWindow> windows;
    const ScenarioPackage* package = engine_.package();
    const json::value* declared = package ? package->scenario().if_contains("windows") : nullptr;
    if (const json::object* entries = declared ? declared->if_object() : nullptr) {
        const json::array pages = package->pages(engine_.role());
        for (const auto& entry : *entries) {
            const json::object* map = entry.value().if_object();
            const json::value* pageId = map ? map->if_contains("pageId") : nullptr;
            const json::value* target = map ? map->if_contains("displayTarget") : nullptr;
            // The validator has checked the declarations; a window of another role's page is not ours.
            const auto ours = [&](const json::value& page) { return findKey(page, "pageId") && *findKey(page, "pageId") == *pageId; };
            if (!pageId || !target || !target->is_string() || std::none_of(pages.begin(), pages.end(), ours))
                continue;
            windows.push_back(ScenarioWindow::fromMap(std::string(entry.key()), *map));
        }
    }
    registry_.define(std::move(windows));
}

// Views whose key is no longer declared are closed in the background. scenarioPending_ makes the
// next broadcast pass carry the scenario.
void WindowSession::engineChanged()
{
    define();
    for (const std::string& key : registry_.openKeys())
        if (!registry_.window(key))
            runDetached(closeDropped(key), "WindowSession::closeDropped");
    scenarioPending_ = true;
    broadcast();
}

// The key is taken by value because this coroutine outlives the caller's loop variable.
QCoro::Task<void> WindowSession::closeDropped(std::string key)
{
    QPointer<WindowSession> self(this);
    try {
        co_await registry_.closeAuxiliary(key);
    } catch (const std::exception&) {
        if (self) {
            notice_ = kStaleWindowClose;
            registry_.notify();
        }
    }
}

// A view counts as attached only once the registry holds a host for it, which happens after its
// "ready" and attach.
bool WindowSession::anyViewAttached() const
{
    return std::any_of(views_.begin(), views_.end(), [&](const auto& view) { return registry_.host(view.first) != nullptr; });
}

// scenarioSent_ holds, for each view, the revision it last received. It is set on "ready" and
// after a state send that included the scenario. A view without an entry is owed one.
bool WindowSession::scenarioOwed() const
{
    const int64_t current = engine_.scenarioRevision();
    return std::any_of(views_.begin(), views_.end(), [&](const auto& view) {
        const auto sent = scenarioSent_.find(view.first);
        return registry_.host(view.first) && (sent == scenarioSent_.end() || sent->second != current);
    });
}

// Calls are coalesced: while a loop runs, further calls only set broadcastPending_, so many
// notices during one pass add just one more pass.
void WindowSession::broadcast()
{
    // Nobody to send to: a view that opens later gets a whole projection with
    // its "ready" and another pass once it is placed.
    if (!anyViewAttached())
        return;
    broadcastPending_ = true;
    if (broadcasting_)
        return;
    broadcasting_ = true;
    runDetached(broadcastLoop(), "WindowSession::broadcastLoop");
}

QCoro::Task<void> WindowSession::broadcastLoop()
{
    QPointer<WindowSession> self(this);
    try {
        while (self && broadcastPending_) {
            broadcastPending_ = false;
            // A view placed after the pass that carried a new scenario still
            // holds the old one; it is owed the scenario whatever the trigger.
            const bool withScenario = std::exchange(scenarioPending_, false) || scenarioOwed();
            // The revision is taken before sending, so a scenario that changes during the sends is
            // not marked as delivered.
            const int64_t revision = engine_.scenarioRevision();
            ++passes_;
            // One projection per pass, built and encoded once for every view.
            const std::shared_ptr<const std::string> projection = encoder_.encode(engine_, withScenario);
            // The map is copied because reconcile and openWindow can change views_ while this
            // coroutine is suspended.
            const auto views = views_;
            for (const auto& [key, windowId] : views) {
                // A view still opening has had its projection with "ready" and cannot take calls yet.
                if (!registry_.host(key))
                    continue;
                try {
                    // Each send is bounded by limits_.state, so one hanging view costs at most
                    // that long per pass.
                    co_await hub_.invokeMethodWithin(windowId, "state", projection, limits_.state);
                    if (self && withScenario)
                        scenarioSent_[key] = revision;
                } catch (const std::exception& failure) {
                    // A view that is gone or hangs must not hold up the others.
                    if (!windowGone(failure) && !dynamic_cast<const TimeoutError*>(&failure))
                        throw;
                }
                if (!self)
                    co_return;
            }
        }
    } catch (const std::exception&) {
    }
    if (!self)
        co_return;
    // This is reached whether the loop ended normally or through a failure, so broadcasting_ is
    // cleared and broadcastIdle is emitted either way.
    broadcasting_ = false;
    emit broadcastIdle();
}

// Runs on every hub window-list change. For each view whose window id is no longer listed, it
// cancels the pending action intents, drops the host and clears the scenario record. Preferences
// and the registry notice are updated only when something was dropped.
void WindowSession::reconcile()
{
    const std::vector<WindowController> existing = hub_.windows();
    const auto exists = [&](const std::string& id) {
        return std::any_of(existing.begin(), existing.end(), [&](const auto& w) { return w.windowId == id; });
    };
    bool dropped = false;
    for (auto it = views_.begin(); it != views_.end();) {
        if (exists(it->second)) {
            ++it;
            continue;
        }
        if (const auto intents = intents_.find(it->first); intents != intents_.end()) {
            for (const auto& intent : intents->second)
                intent->cancel();
            intents_.erase(intents);
        }
        registry_.dropHost(it->first);
        scenarioSent_.erase(it->first);
        it = views_.erase(it);
        dropped = true;
    }
    if (dropped) {
        rememberOpenViews();
        registry_.notify();
    }
}

// Returns true when the view is already open or opens now, and false when the owner does not
// report multiWindow as true. Throws for an undeclared key.
QCoro::Task<bool> WindowSession::openWindow(std::string key)
{
    if (const auto open = views_.find(key); open != views_.end()) {
        if (const std::shared_ptr<WindowHost> host = registry_.host(key))
            co_await host->focus();
        co_return true;
    }
    const ScenarioWindow* declared = registry_.window(key);
    if (!declared)
        throw StateError("Undefined scenario window");
    // The declaration is copied because define() can replace the registry's windows while this
    // coroutine is suspended.
    const ScenarioWindow window = *declared;
    NativeWindowHost owner(ownerChannel());
    const json::object capabilities = co_await owner.capabilities();
    const json::value* multiWindow = capabilities.if_contains("multiWindow");
    if (!multiWindow || !multiWindow->is_bool() || !multiWindow->get_bool())
        co_return false;

    QPointer<WindowSession> self(this);
    // readyWaits_ marks the key as expected, so a "ready" for it is accepted. readyArrived_ is
    // cleared, so an earlier "ready" does not count.
    readyWaits_.insert(key);
    readyArrived_.erase(key);
    std::string windowId;
    std::exception_ptr failure;
    try {
        windowId = hub_.createWindow(launchArgument(ownerId_, window));
        views_[key] = windowId;
        co_await waitReady(key);
        auto host = std::make_shared<RemoteWindowHost>(hub_, windowId, limits_.close);
        // The window is shown only after the registry has attached its host.
        co_await registry_.attach(key, host);
        hub_.show(windowId);
        // Whatever changed since the view's "ready" reaches it now.
        if (self) {
            rememberOpenViews();
            broadcast();
        }
    } catch (...) {
        // A co_await is not allowed inside a catch handler, so the exception is kept and the
        // cleanup, including discardView, runs after the try block.
        failure = std::current_exception();
    }
    if (self) {
        readyWaits_.erase(key);
        readyArrived_.erase(key);
    }
    if (!failure)
        co_return true;
    if (self) {
        views_.erase(key);
        scenarioSent_.erase(key);
        registry_.dropHost(key);
    }
    // windowId stays empty when createWindow itself threw, and then there is no window to discard.
    if (!windowId.empty())
        co_await discardView(windowId);
    std::rethrow_exception(failure);
}

QCoro::Task<void> WindowSession::waitReady(std::string key)
{
    QPointer<WindowSession> self(this);
    const QDeadlineTimer deadline(limits_.ready);
    // readyReceived fires for any key, so the loop keeps waiting until its own key has arrived or
    // the deadline has passed.
    while (self && !readyArrived_.contains(key)) {
        const auto remaining = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
        const auto arrived = co_await qCoro(this, &WindowSession::readyReceived, remaining);
        if (!arrived && self && !readyArrived_.contains(key))
            throw TimeoutError("Окно не сообщило о готовности");
    }
    // The session was destroyed during the wait.
    if (!self)
        throw StateError("Window session closed");
}

QCoro::Task<void> WindowSession::discardView(std::string windowId)
{
    bool asked = false;
    try {
        // The view is first asked to close, bounded by limits_.close.
        co_await hub_.invokeMethodWithin(windowId, "close", json::value(), limits_.close);
        asked = true;
    } catch (const std::exception&) {
    }
    // A view that cannot be asked (it never connected) is closed from here,
    // so no hidden window is left behind to keep the station running.
    if (!asked) {
        try {
            hub_.close(windowId);
        } catch (const ChannelFailure&) {
        }
    }
}

QCoro::Task<json::value> WindowSession::handle(std::string method, json::value arguments)
{
    if (method == "ready") {
        // "ready" is recorded only for a key being awaited, but every caller gets the projection
        // back. Its revision is marked as sent because the reply is the projection built with
        // true.
        if (const json::string* key = arguments.if_string(); key && readyWaits_.contains(std::string(*key))) {
            readyArrived_.insert(std::string(*key));
            scenarioSent_[std::string(*key)] = engine_.scenarioRevision();
            emit readyReceived();
        }
        co_return engine_.projection(true);
    }
    if (method == "executeAction")
        co_return co_await executeAction(std::move(arguments));
    if (method == "previewCommand" || method == "confirmCommand")
        co_return co_await commandRequest(std::move(method), std::move(arguments));
    if (method == "dataQuery")
        co_return co_await dataQuery(std::move(arguments));
    if (method == "focusOwner") {
        NativeWindowHost owner(ownerChannel());
        co_await owner.focus();
        co_return json::value();
    }
    // Unknown methods fail with the "unsupported" code.
    throw ChannelFailure("unsupported", "Unsupported view request");
}

QCoro::Task<json::value> WindowSession::executeAction(json::value arguments)
{
    // A request is refused unless its viewId names an open view. The intent is filed under that
    // view's key, so reconcile can cancel it if the window disappears.
    const json::object request = engine_.viewRequest(arguments);
    const json::value* actionId = request.if_contains("actionId");
    if (!actionId || !actionId->is_string())
        throw StateError("Invalid action request");
    const json::value* viewId = request.if_contains("viewId");
    if (!viewId || !viewId->is_string() || !views_.contains(std::string(viewId->get_string())))
        throw StateError("Окно запроса закрыто");
    const std::string key(viewId->get_string());
    const json::value* deadline = request.if_contains("deadlineMs");
    const std::shared_ptr<ActionIntent> intent
        = ActionIntent::fromDeadline(deadline ? *deadline : json::value(), engine_.clock());
    // The view passes on what the owner issued; only the engine judges it.
    if (const json::value* confirmation = request.if_contains("confirmation"); confirmation && confirmation->is_string())
        intent->setConfirmation(std::string(confirmation->get_string()));
    // The operator's value, which the engine holds to the declared bounds.
    if (const json::value* chosen = request.if_contains("value"))
        intent->setChosenValue(*chosen);
    intents_[key].insert(intent);
    QPointer<WindowSession> self(this);
    std::exception_ptr failure;
    json::object result;
    try {
        result = co_await engine_.execute(std::string(actionId->get_string()), intent);
    } catch (...) {
        // As in openWindow, the exception is kept so the intent can be removed before it is
        // rethrown. Empty sets are erased, so pendingIntents gives 0 for that key.
        failure = std::current_exception();
    }
    if (self) {
        if (const auto pending = intents_.find(key); pending != intents_.end()) {
            pending->second.erase(intent);
            if (pending->second.empty())
                intents_.erase(pending);
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<json::value> WindowSession::commandRequest(std::string method, json::value arguments)
{
    const json::object request = engine_.viewRequest(arguments);
    const json::value* actionId = request.if_contains("actionId");
    if (!actionId || !actionId->is_string())
        throw StateError("Invalid action request");
    std::string action(actionId->get_string());
    // A preview needs only the actionId, while a confirmation also needs a string password.
    if (method == "previewCommand") {
        QCoro::Task<CommandPreview> previewing = engine_.previewCommand(std::move(action));
        const CommandPreview preview = co_await std::move(previewing);
        co_return preview.toMap();
    }
    const json::value* password = request.if_contains("password");
    if (!password || !password->is_string())
        throw StateError("Invalid action request");
    QCoro::Task<std::string> confirming = engine_.confirmCommand(std::move(action), std::string(password->get_string()));
    std::string confirmation = co_await std::move(confirming);
    co_return json::value(confirmation);
}

QCoro::Task<json::value> WindowSession::dataQuery(json::value arguments)
{
    const json::object request = engine_.viewRequest(arguments);
    const json::value* query = request.if_contains("request");
    if (!query || !query->is_object())
        throw TypeError("Invalid query request");
    json::object copy = query->get_object();
    json::object answer = co_await engine_.query(std::move(copy));
    co_return answer;
}

// Ignores any method other than "displaysChanged". It combines the owner's new display list with
// the current mapping and lets the registry re-place the windows.
QCoro::Task<json::value> WindowSession::displaysChanged(std::string method)
{
    if (method != "displaysChanged")
        co_return json::value();
    QPointer<WindowSession> self(this);
    NativeWindowHost owner(ownerChannel());
    std::vector<RuntimeDisplay> displays = co_await owner.displays();
    if (!self)
        co_return json::value();
    DisplayLayout layout(std::move(displays), registry_.layout().mapping());
    co_await registry_.displaysChanged(std::move(layout));
    co_return json::value();
}

QCoro::Task<void> WindowSession::mapDisplay(std::string target, std::string displayId)
{
    // Refused when windows cannot be positioned, when the target is not a display target, or when
    // the display id is not in the current layout.
    if (!canPositionWindows())
        throw StateError("Расположение окон управляется операционной системой");
    const DisplayLayout& current = registry_.layout();
    const bool known = std::any_of(current.displays().begin(), current.displays().end(),
                                   [&](const RuntimeDisplay& d) { return d.id == displayId; });
    if (!isDisplayTarget(target) || !known)
        throw StateError("Display is no longer available");
    DisplayLayout::Mapping mapping = current.mapping();
    mapping[target] = displayId;
    // Stored first, so the choice survives a failure while re-placing.
    engine_.preferences().set(kMappingKey, encodedMapping(mapping));
    DisplayLayout layout(current.displays(), std::move(mapping));
    co_await registry_.displaysChanged(std::move(layout));
}

// Does nothing for an undeclared key or a view without a host. If the window's target currently
// resolves to a display other than the primary one, the target is remapped to the primary display
// and the remap is stored; the key is passed along to displaysChanged.
QCoro::Task<void> WindowSession::restoreWindow(std::string key)
{
    const ScenarioWindow* declared = registry_.window(key);
    if (!declared || !registry_.host(key))
        co_return;
    const std::string target = declared->displayTarget;
    const DisplayLayout& current = registry_.layout();
    const std::string primary = current.primary().id;
    QPointer<WindowSession> self(this);
    if (canPositionWindows() && current.resolve(target).id != primary) {
        DisplayLayout::Mapping mapping = current.mapping();
        mapping[target] = primary;
        engine_.preferences().set(kMappingKey, encodedMapping(mapping));
        // The other windows of the target follow it; this one is placed below.
        DisplayLayout layout(current.displays(), std::move(mapping));
        co_await registry_.displaysChanged(std::move(layout), key);
        if (!self)
            co_return;
    }
    co_await registry_.restore(key);
    if (self)
        registry_.notify();
}

void WindowSession::storeIfChanged(const char* key, const std::string& text)
{
    Preferences& preferences = engine_.preferences();
    // The stored text is compared first, so an unchanged value is not written again.
    if (preferences.get(key) != text)
        preferences.set(key, text);
}

// For each open view it reads the fullscreen flag, and it reads bounds only when the window is not
// fullscreen, so a fullscreen size never replaces the remembered windowed frame. Windows that are
// gone are skipped. Any other failure stops the pass before preferences are written, though the
// registry may already hold the values read so far.
QCoro::Task<void> WindowSession::saveFrames()
{
    // A pass that outlasts the interval must not run alongside the next one.
    if (saving_)
        co_return;
    saving_ = true;
    QPointer<WindowSession> self(this);
    bool complete = true;
    for (const std::string& key : registry_.openKeys()) {
        const std::shared_ptr<WindowHost> host = registry_.host(key);
        try {
            const bool fullscreen = co_await host->isFullscreen();
            if (!self)
                co_return;
            const auto remembered = registry_.fullscreen().find(key);
            if (remembered == registry_.fullscreen().end() || remembered->second != fullscreen) {
                registry_.rememberFullscreen(key, fullscreen);
                registry_.notify();
            }
            if (!fullscreen) {
                const Frame bounds = co_await host->bounds();
                if (!self)
                    co_return;
                registry_.rememberFrame(key, bounds);
            }
        } catch (const std::exception& failure) {
            if (!self)
                co_return;
            if (!windowGone(failure)) {
                complete = false;
                break;
            }
        }
    }
    if (!self)
        co_return;
    // Cleared before the early return on an incomplete pass, so the next timer tick can try again.
    saving_ = false;
    if (!complete)
        co_return;
    json::object flags;
    for (const auto& [key, on] : registry_.fullscreen())
        flags[key] = on;
    json::object frames;
    for (const auto& [key, frame] : registry_.frames())
        frames[key] = json::array{frame.left, frame.top, frame.width(), frame.height()};
    try {
        storeIfChanged(kFullscreenKey, encodeJson(flags));
        storeIfChanged(kFramesKey, encodeJson(frames));
    } catch (const std::exception&) {
        // The next pass tries again.
    }
}

} // namespace korvela
