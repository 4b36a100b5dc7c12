/*
 * Publishes a station's tags and alarms to a broker and serves commands and alarm requests from
 * peers. start registers listeners on the tag store and the alarm set, which call publishChanges
 * and publishAlarms on each change. Both compare against what was last sent (published_,
 * publishedAlarms_) and publish only what differs, retained. connectedToBroker clears both
 * records, so a new connection republishes the current state. A command runs as a detached
 * coroutine through answer, which acknowledges it, forwards the declared action to the action
 * source and publishes the result. Alarm requests are answered at once by the alarm set.
 */
#include "runtime/sources/live_publisher.h"

#include "core/detached_task.h"
#include "core/errors.h"
#include "runtime/commands/action_intent.h"

#include <QPointer>

namespace korvela {
namespace {

// An empty id, or one longer than this, makes a command be dropped without any response, since
// every response carries the id back.
constexpr size_t kRequestIdLimit = 64;

json::object sampleMessage(const TagSample& sample)
{
    return json::object{{"value", sample.value}, {"observedAt", sample.observedAt}, {"quality", sample.quality}};
}

} // namespace

// With companyId "c1" and scenarioId "s1" the prefix is "korvela/c1/s1"; the parts are joined as
// they are.
std::string liveTopicPrefix(std::string_view companyId, std::string_view scenarioId)
{
    return "korvela/" + std::string(companyId) + "/" + std::string(scenarioId);
}

LivePublisher::LivePublisher(TagStore& tags, AlarmSet& alarms, std::shared_ptr<ScenarioActionSource> actions,
                             json::object declaredActions, std::string prefix, MqttEndpoint endpoint)
    : tags_(tags), alarms_(alarms), actions_(std::move(actions)), declaredActions_(std::move(declaredActions)),
      prefix_(std::move(prefix)), connection_(std::make_unique<MqttConnection>(std::move(endpoint)))
{
    connect(connection_.get(), &MqttConnection::connected, this, &LivePublisher::connectedToBroker);
    connect(connection_.get(), &MqttConnection::messagesArrived, this, &LivePublisher::messagesArrived);
}

LivePublisher::~LivePublisher()
{
    // Listeners are keyed by this object, so removing them stops the tag store and the alarm set
    // from calling into a destroyed publisher.
    tags_.notifier().removeListener({this});
    alarms_.notifier().removeListener({this});
}

void LivePublisher::start()
{
    // Listeners exist before the connection opens. Changes before then reach the publish methods,
    // which return until connected, and connectedToBroker then sends the full state.
    tags_.notifier().addListener({this}, [this] { publishChanges(); });
    alarms_.notifier().addListener({this}, [this] { publishAlarms(); });
    connection_->open();
}

void LivePublisher::connectedToBroker()
{
    connection_->subscribe({prefix_ + "/commands", prefix_ + "/alarm-requests"});
    // A new connection may be a restarted broker without our retained values.
    published_.clear();
    publishedAlarms_.clear();
    // With empty records, every tag goes out. An alarm whose state still equals the default record
    // (normal, since -1, not shelved) is not published.
    publishChanges();
    publishAlarms();
}

void LivePublisher::publishChanges()
{
    if (!connection_->isConnected())
        return;
    for (const TagStore::Entry& entry : tags_.samples()) {
        // A tag counts as sent when its observedAt and quality match the record, so a new value
        // with the same timestamp and quality is not sent. A failed publish leaves the record as
        // it was, so the next change tries again.
        Published& last = published_[entry.name];
        if (last.observedAt == entry.sample.observedAt && last.quality == entry.sample.quality)
            continue;
        if (!connection_->publish(prefix_ + "/tags/" + entry.name, encodeJson(sampleMessage(entry.sample)), true))
            continue;
        last = {entry.sample.observedAt, entry.sample.quality};
    }
}

void LivePublisher::publishAlarms()
{
    if (!connection_->isConnected())
        return;
    const AlarmEvaluator& alarms = alarms_.alarms();
    // The record is indexed by alarm position. resize keeps it as long as the evaluator, and new
    // entries start as the default record.
    publishedAlarms_.resize(alarms.size());
    for (size_t alarm = 0; alarm < alarms.size(); ++alarm) {
        const AlarmMachine& machine = alarms.machine(alarm);
        const PublishedAlarm now{machine.state(), machine.sinceMs(), machine.shelvedUntil()};
        // An unchanged state, since time and shelve end is not sent again. Alarms the set reports
        // as mirrored are never published from here.
        if (publishedAlarms_[alarm] == now || alarms_.isMirrored(alarm))
            continue;
        const AlarmDefinition& definition = alarms.definition(alarm);
        const std::string message = encodeJson(encodeAlarmState(machine, definition.priority));
        if (connection_->publish(prefix_ + "/alarms/" + definition.id, message, true))
            publishedAlarms_[alarm] = now;
    }
}

void LivePublisher::answerAlarmRequest(const MqttMessage& message)
{
    // id is an out-parameter of decodeAlarmRequest. For an oversized request it is still empty
    // when the catch runs, so that request gets no answer.
    std::string id;
    json::object answer;
    try {
        if (message.oversized)
            throw StateError("Запрос станции не принят: слишком длинный");
        answer = alarms_.answer(decodeAlarmRequest(decodeScenarioJson(message.payload), id));
    } catch (const std::exception& error) {
        // Without an id of its own the request cannot be answered.
        if (id.empty())
            return;
        answer = alarmAnswer(id, error.what());
    }
    // Alarm answers are published unretained, and whether publish succeeded is not checked.
    connection_->publish(prefix_ + "/alarm-responses", encodeJson(answer), false);
}

void LivePublisher::messagesArrived()
{
    const std::string alarmRequests = prefix_ + "/alarm-requests";
    for (const MqttMessage& message : connection_->takeMessages()) {
        // Any message not on the alarm request topic is treated as a command. One that is not
        // JSON, is not an object, or lacks an id string of 1 to 64 characters is dropped without a
        // response.
        if (message.topic == alarmRequests) {
            answerAlarmRequest(message);
            continue;
        }
        json::value decoded;
        try {
            decoded = decodeScenarioJson(message.payload);
        } catch (const std::exception&) {
            continue;
        }
        const json::value* id = decoded.is_object() ? decoded.get_object().if_contains("id") : nullptr;
        if (!id || !id->is_string() || id->get_string().empty() || id->get_string().size() > kRequestIdLimit)
            continue;
        // Each command runs as its own detached coroutine, so a slow action does not hold up the
        // rest of the batch.
        runDetached(answer(decoded.get_object()), "LivePublisher::answer");
    }
}

QCoro::Task<void> LivePublisher::answer(json::object command)
{
    // messagesArrived has already checked that the id is a non-empty string, so at and get_string
    // cannot fail here.
    const std::string id(command.at("id").get_string());
    const json::value* action = command.if_contains("action");
    const json::value* declared =
        action && action->is_string() ? declaredActions_.if_contains(action->get_string()) : nullptr;
    const json::object* declaration = declared ? declared->if_object() : nullptr;
    std::shared_ptr<ActionIntent> intent;
    try {
        const json::value* deadline = command.if_contains("deadline");
        // The deadline is checked before the declaration, so a command with a bad deadline is
        // rejected for that reason even if its action is also undeclared. A missing deadline is
        // passed as null.
        intent = ActionIntent::fromDeadline(deadline ? *deadline : json::value(), tags_.clock());
    } catch (const std::exception& error) {
        respond(id, refusedCommand(id, "rejected", error.what()));
        co_return;
    }
    if (!declaration) {
        respond(id, refusedCommand(id, "rejected", "Команда не объявлена в сценарии"));
        co_return;
    }
    // The acknowledgement goes out before execution starts, and the final result follows as a
    // second response with the same id.
    respond(id, json::object{{"acknowledgement", json::object{{"id", id}}}});
    ActionCommand forwarded;
    forwarded.requestId = id;
    forwarded.actionId = std::string(action->get_string());
    if (const json::value* kind = declaration->if_contains("action"); kind && kind->is_string())
        forwarded.action = std::string(kind->get_string());
    // The scenario's own payload: a peer on the broker chooses which declared
    // command runs, never what it carries.
    if (const json::value* value = declaration->if_contains("value"))
        forwarded.value = *value;
    forwarded.deadlineMs = intent->deadlineMs();
    forwarded.declaration = *declaration;
    // The publisher may be destroyed during the await. QPointer detects that, and the local
    // shared_ptr keeps the action source alive across the wait.
    QPointer<LivePublisher> self(this);
    const std::shared_ptr<ScenarioActionSource> actions = actions_;
    json::object result = co_await actions->execute(std::move(forwarded));
    if (self)
        self->respond(id, std::move(result));
}

void LivePublisher::respond(const std::string& id, json::object body)
{
    // The id is set last, so it overwrites any id the body already carried.
    body["id"] = id;
    connection_->publish(prefix_ + "/responses", encodeJson(body), false);
}

} // namespace korvela
