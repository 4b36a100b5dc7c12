/*
 * Mirrors an owning window's engine inside a scenario-view window. connectView installs a
 * window-control handler on the hub, binds four callbacks that call the owner through the
 * WindowHub, and then applies the owner's reply to "ready" as the first projection. receive()
 * replaces the mirrored access, role, scenario, timelines, tag configuration, alarms and tags from
 * each projection. The action, command, query and focus calls first check that mirror, then reach
 * the owner through the bound callbacks. Each request carries the view id and the applied scenario
 * and access revisions from boundRequest().
 */
#include "runtime/windows/engine_view.h"

#include "core/detached_task.h"
#include "core/errors.h"
#include "platform/method_channel.h"
#include "platform/window_hub.h"
#include "runtime/commands/action_intent.h"
#include "runtime/windows/native_window_host.h"
#include "runtime/access/password_record.h"
#include "scenario/expression.h"

#include <QPointer>
#include <QTimer>

namespace korvela {
namespace {

constexpr const char* kCommandNotConfirmed = "Доступ к команде не подтверждён";
constexpr const char* kArchiveUnavailable = "Связь с владельцем архива недоступна";

// A missing or non-integer value reads as 0, so a projection without "projectionSerial" still
// beats the initial serial of -1.
int64_t integerAt(const json::object& map, std::string_view key)
{
    const json::value* value = map.if_contains(key);
    return value && value->is_int64() ? value->get_int64() : 0;
}

// An absent section gives a shared empty map, so a projection that omits one clears that part of
// the mirror instead of keeping old values; a present non-map throws.
const json::object& objectAt(const json::object& map, std::string_view key)
{
    static const json::object kNone;
    const json::value* value = map.if_contains(key);
    if (!value)
        return kNone;
    if (!value->is_object())
        throw TypeError("Projection \"" + std::string(key) + "\" must be a map");
    return value->get_object();
}

std::string requiredText(const json::object& map, std::string_view key)
{
    const json::value* value = map.if_contains(key);
    if (!value || !value->is_string())
        throw TypeError("\"" + std::string(key) + "\" must be text");
    return std::string(value->get_string());
}

// The reply is copied out; any reply that is not a map is refused.
json::object replyMap(const json::value& reply)
{
    if (!reply.is_object())
        throw TypeError("The owner's reply must be a map");
    return reply.get_object();
}

} // namespace

// The tag store holds the clock; clock() reads it back from there.
EngineView::EngineView(const Clock& clock) : tags_(clock) {}

void EngineView::bind(std::string viewId, Executor executor, Querier querier, FocusOwner focusOwner,
                      CommandCaller commands)
{
    viewId_ = std::move(viewId);
    executor_ = std::move(executor);
    querier_ = std::move(querier);
    focusOwner_ = std::move(focusOwner);
    commands_ = std::move(commands);
}

// The revision is recorded as applied even when the scenario value is not a map; in that case the
// scenario is dropped, so it counts as applied but absent.
void EngineView::takeScenario(const json::value& scenario, int64_t revision)
{
    appliedRevision_ = revision;
    if (const json::object* object = scenario.if_object())
        scenario_ = *object;
    else
        scenario_.reset();
}

void EngineView::receive(const json::object& projection)
{
    const int64_t serial = integerAt(projection, "projectionSerial");
    const int64_t revision = integerAt(projection, "scenarioRevision");
    const json::value* scenario = projection.if_contains("scenario");
    // A projection whose serial is lower than the last accepted one is stale; an equal serial is
    // accepted again. The stale projection is still used for one thing: the scenario body of the
    // revision most recently announced but not yet applied. For example, projection 7 announces
    // revision 3 without a body, and a late projection 6 then brings revision 3's body.
    if (serial < projectionSerial_) {
        if (scenario && revision == announcedRevision_ && revision != appliedRevision_) {
            takeScenario(*scenario, revision);
            emit changed();
        }
        return;
    }
    projectionSerial_ = serial;
    announcedRevision_ = revision;
    // While the announced revision has no body, scenario() returns null, and appliedRevision_
    // keeps the older number that boundRequest() sends.
    if (revision != appliedRevision_)
        scenario_.reset();
    // Only a literal true counts; a missing key or any other value means not authenticated.
    authenticated_ = projection.if_contains("authenticated") && projection.at("authenticated") == json::value(true);
    dataRevision_ = integerAt(projection, "dataRevision");
    // The action set is rebuilt from scratch: entries that are not text are skipped, and a missing
    // list leaves no actions.
    availableActions_.clear();
    if (const json::value* actions = projection.if_contains("availableActions"); actions && actions->is_array())
        for (const json::value& action : actions->get_array())
            if (action.is_string())
                availableActions_.insert(std::string(action.get_string()));
    // A failure from here on leaves the serial, revisions, access and actions above already
    // replaced, and changed() is not emitted.
    localNodeId_ = requiredText(projection, "localNodeId");
    const std::string role = requiredText(projection, "role");
    if (role != "client" && role != "server")
        throw TypeError("Unknown role \"" + role + "\"");
    role_ = role == "server" ? NodeRole::server : NodeRole::client;
    running_ = projection.if_contains("running") && projection.at("running") == json::value(true);
    if (scenario)
        takeScenario(*scenario, revision);
    // The timelines are built in a local map and swapped in only after every entry has parsed, so
    // a bad entry leaves the previous timelines in place.
    std::map<std::string, TimelineState> timelines;
    for (const auto& entry : objectAt(projection, "timelines")) {
        if (!entry.value().is_object())
            throw TypeError("Timeline entry must be a map");
        timelines.emplace(std::string(entry.key()), TimelineState::fromMap(entry.value().get_object()));
    }
    timelines_ = std::move(timelines);
    tags_.replaceConfiguration(objectAt(projection, "tagTypes"), objectAt(projection, "freshnessMs"));
    tags_.sourceFacts() = objectAt(projection, "sourceFacts");
    alarms_ = readAlarmProjection(projection.if_contains("alarms"));
    tags_.receiveSnapshot(objectAt(projection, "tags"));
    emit changed();
}

json::object EngineView::boundRequest(const json::object& fields) const
{
    // Fields are written after the base keys and overwrite them; a field named "viewId" would
    // replace the view's own id.
    json::object request{{"viewId", viewId_}, {"scenarioRevision", appliedRevision_}, {"accessRevision", dataRevision_}};
    for (const auto& entry : fields)
        request[entry.key()] = entry.value();
    return request;
}

bool EngineView::canExecute(const std::string& actionId) const
{
    // All three conditions come from the last accepted projection.
    return authenticated_ && running_ && availableActions_.contains(actionId);
}

const json::object* EngineView::actionDeclaration(const std::string& actionId) const
{
    // The result is null when there is no scenario, when "actions" is not a map, when the id is
    // absent, or when the declaration is not a map.
    const json::value* actions = scenario_ ? scenario_->if_contains("actions") : nullptr;
    const json::value* declaration = actions && actions->is_object() ? actions->get_object().if_contains(actionId)
                                                                     : nullptr;
    return declaration ? declaration->if_object() : nullptr;
}

QCoro::Task<json::object> EngineView::execute(std::string actionId, std::shared_ptr<ActionIntent> given)
{
    if (!canExecute(actionId) || !executor_)
        throw StateError(kCommandNotConfirmed);
    // The executor is copied into the coroutine, so a later bind() that replaces executor_ does
    // not touch this call while it is suspended.
    Executor executor = executor_;
    // Only the confirmation and the chosen value of `given` carry over; the call always runs on a
    // fresh intent built on the view's clock.
    auto intent = std::make_shared<ActionIntent>(clock());
    if (given) {
        intent->setConfirmation(given->confirmation());
        intent->setChosenValue(given->chosenValue());
    }
    json::object result = co_await executor(std::move(actionId), std::move(intent));
    co_return result;
}

QCoro::Task<json::object> EngineView::executeConfirmed(std::string actionId, std::string confirmation,
                                                       json::value chosen)
{
    auto intent = std::make_shared<ActionIntent>(clock());
    intent->setConfirmation(std::move(confirmation));
    intent->setChosenValue(std::move(chosen));
    // This delegates to execute(), so the same canExecute() check and executor apply.
    QCoro::Task<json::object> running = execute(std::move(actionId), std::move(intent));
    json::object result = co_await std::move(running);
    co_return result;
}

QCoro::Task<CommandPreview> EngineView::previewCommand(std::string actionId)
{
    if (!canExecute(actionId) || !commands_)
        throw StateError(kCommandNotConfirmed);
    CommandCaller commands = commands_;
    QCoro::Task<json::value> asking = commands("previewCommand", json::object{{"actionId", actionId}});
    const json::value reply = co_await std::move(asking);
    co_return CommandPreview::fromMap(replyMap(reply));
}

QCoro::Task<std::string> EngineView::confirmCommand(std::string actionId, std::string password)
{
    // The password is moved into the WipedSecret before anything else, so it is held there for the
    // whole call, including the early StateError path.
    const WipedSecret entered{std::move(password)};
    if (!canExecute(actionId) || !commands_)
        throw StateError(kCommandNotConfirmed);
    CommandCaller commands = commands_;
    QCoro::Task<json::value> asking
        = commands("confirmCommand", json::object{{"actionId", actionId}, {"password", entered.bytes}});
    const json::value reply = co_await std::move(asking);
    if (!reply.is_string())
        throw TypeError("The owner's confirmation must be text");
    co_return std::string(reply.get_string());
}

QCoro::Task<json::object> EngineView::query(json::object request)
{
    // Archive queries need only authentication; they do not depend on running or on the action
    // list.
    if (!authenticated_ || !querier_)
        throw StateError(kArchiveUnavailable);
    Querier querier = querier_;
    json::object answer = co_await querier(std::move(request));
    co_return answer;
}

QCoro::Task<void> EngineView::focusOwner()
{
    // With no owner bound, this returns at once without an error.
    if (!focusOwner_)
        co_return;
    FocusOwner focus = focusOwner_;
    co_await focus();
}

json::object EngineView::animationValues(int64_t nowMs) const
{
    json::object values;
    // Milliseconds become seconds for sample(), so 1500 ms becomes 1.5; the results come out in
    // the timelines' map key order.
    const double seconds = static_cast<double>(nowMs) / 1000.0;
    for (const auto& [id, state] : timelines_)
        values[id] = state.sample(seconds);
    return values;
}

json::object EngineView::variableValues(int64_t nowMs)
{
    // Animations and variables are evaluated at the same instant, so expressions see a consistent
    // phase.
    const json::object animations = animationValues(nowMs);
    return scenarioVariables(scenario(), tags_, animations, nowMs);
}

namespace {

// What the owner may ask of a view about its own window.
QCoro::Task<json::value> controlWindow(QPointer<EngineView> view, std::shared_ptr<NativeWindowHost> window,
                                       std::string method, json::value arguments)
{
    // The QPointer becomes null once the view is destroyed, and every request then fails with
    // kWindowGoneCode.
    if (!view)
        throw ChannelFailure(kWindowGoneCode, "Window not ready");
    // "state" applies the projection and answers with each tag's value at the view's current time,
    // so the owner can see what the mirror now holds.
    if (method == "state") {
        if (!arguments.is_object())
            throw TypeError("Projection must be a map");
        view->receive(arguments.get_object());
        json::object values;
        const int64_t now = view->clock().nowMs();
        for (const TagStore::Entry& entry : view->tags().samples())
            values[entry.name] = view->tags().value(entry.name, now);
        co_return json::object{{"localNodeId", view->localNodeId()},
                               {"tagCount", static_cast<int64_t>(view->tags().samples().size())},
                               {"values", std::move(values)}};
    }
    if (method == "configure") {
        co_return co_await window->forwardConfigure(std::move(arguments));
    }
    if (method == "bounds") {
        const Frame frame = co_await window->bounds();
        co_return frame.toMap();
    }
    if (method == "presentation") {
        json::object presentation = co_await window->presentation();
        co_return presentation;
    }
    if (method == "focus") {
        co_await window->focus();
        co_return json::value();
    }
    // "close" answers first; the actual close is deferred to a later event-loop turn.
    if (method == "close") {
        // The owner's call completes now; the window closes on the next turn.
        QTimer::singleShot(0, [window] { runDetached(window->close(), "closing the view window"); });
        co_return json::value();
    }
    throw ChannelFailure("unsupported", "Unsupported window request");
}

} // namespace

QCoro::Task<std::unique_ptr<EngineView>> connectView(WindowHub& hub, std::string windowId, json::object arguments,
                                                     ViewLimits limits)
{
    auto view = std::make_unique<EngineView>();
    // The "windowId" argument becomes the view id sent in requests, while the `windowId` parameter
    // addresses the hub channel and the handler.
    const std::string key = requiredText(arguments, "windowId");
    auto window = std::make_shared<NativeWindowHost>(hub.channel(windowId, NativeWindowHost::kChannel));
    // The handler keeps the window host alive through the shared_ptr, but reaches the view only
    // through the guard.
    QPointer<EngineView> guard(view.get());
    hub.setMethodHandler(windowId, [guard, window](std::string method, json::value arguments) {
        return controlWindow(guard, window, std::move(method), std::move(arguments));
    });
    const std::string owner = requiredText(arguments, "owner");
    hub.controller(owner);

    WindowHub* facility = &hub;
    // The callbacks are stored in the view that `raw` points to.
    EngineView* raw = view.get();
    auto executor = [facility, owner, raw, limits](std::string actionId, std::shared_ptr<ActionIntent> intent)
        -> QCoro::Task<json::object> {
        const json::value request = raw->boundRequest(
            {{"actionId", actionId},
             {"deadlineMs", intent->deadlineMs()},
             {"confirmation", intent->confirmation()},
             {"value", intent->chosenValue()}});
        json::value reply;
        try {
            reply = co_await facility->invokeMethodWithin(owner, "executeAction", request, limits.action);
        } catch (const TimeoutError&) {
            intent->cancel();
            throw;
        }
        co_return replyMap(reply);
    };
    // Archive queries use invokeMethod without the action time limit; command methods below use
    // limits.action.
    auto querier = [facility, owner, raw](json::object request) -> QCoro::Task<json::object> {
        const json::value bound = raw->boundRequest({{"request", std::move(request)}});
        const json::value reply = co_await facility->invokeMethod(owner, "dataQuery", bound);
        co_return replyMap(reply);
    };
    auto focusOwner = [facility, owner]() -> QCoro::Task<void> {
        co_await facility->invokeMethod(owner, "focusOwner", nullptr);
    };
    auto commands = [facility, owner, raw, limits](std::string method, json::object fields)
        -> QCoro::Task<json::value> {
        const json::value request = raw->boundRequest(fields);
        QCoro::Task<json::value> asking = facility->invokeMethodWithin(owner, method, request, limits.action);
        json::value reply = co_await std::move(asking);
        co_return reply;
    };
    view->bind(key, executor, querier, focusOwner, commands);

    // The owner's reply to "ready" must be a map and is applied as the first projection; if the
    // call or receive() throws, the view is discarded with the coroutine.
    const json::value ready = co_await hub.invokeMethod(owner, "ready", json::value(key));
    view->receive(replyMap(ready));
    co_return view;
}

} // namespace korvela
