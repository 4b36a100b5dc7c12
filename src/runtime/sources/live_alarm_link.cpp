/*
 * Mirrors the server's alarm states into the station's AlarmSet and carries operator requests to
 * the server through an MqttConnection. The connection's signals drive the link. connectedToBroker
 * subscribes to the state and answer topics and marks the set current. messagesArrived sends
 * states to the set and answers to answerArrived, and disconnected marks the set not current. send
 * files a PendingCommand under a fresh random id before publishing, and answerArrived completes
 * the matching entry, so pending_ is the state the send and answer paths share. Each link change
 * is also written as a source fact, so tag listeners see it.
 */
#include "runtime/sources/live_alarm_link.h"

#include "core/encoding.h"
#include "core/crypto.h"
#include "core/errors.h"
#include "runtime/tags/tag_store.h"

#include <QtGlobal>

namespace korvela {
namespace {

// The reason given when no answer can be had. It is used for requests still pending at
// destruction, for a "timeout" status, and when an answer carries no reason string.
constexpr const char* kNoAnswer = "Сервер не ответил на запрос";

} // namespace

LiveAlarmLink::LiveAlarmLink(TagStore& tags, AlarmSet& alarms, std::string prefix, MqttEndpoint endpoint,
                             std::string station)
    : tags_(tags), alarms_(alarms), prefix_(std::move(prefix)), station_(std::move(station)),
      connection_(std::make_unique<MqttConnection>(std::move(endpoint)))
{
    // These signals only fire once start has called open, so start must follow construction for
    // anything to arrive.
    connect(connection_.get(), &MqttConnection::connected, this, &LiveAlarmLink::connectedToBroker);
    connect(connection_.get(), &MqttConnection::disconnected, this, &LiveAlarmLink::disconnected);
    connect(connection_.get(), &MqttConnection::messagesArrived, this, &LiveAlarmLink::messagesArrived);
}

LiveAlarmLink::~LiveAlarmLink()
{
    // The map is moved out before any command is failed, so the loop walks a local map that
    // nothing reached through fail can change.
    auto pending = std::move(pending_);
    for (auto& entry : pending)
        entry.second->fail("failed", kNoAnswer);
}

void LiveAlarmLink::start()
{
    // The fact reads "connecting" before the connection is opened.
    setLinkFact("connecting");
    connection_->open();
}

void LiveAlarmLink::setLinkFact(std::string_view state)
{
    const std::string key = std::string(kServerLinkSource) + ".state";
    json::object& facts = tags_.sourceFacts();
    // Listeners are notified only on a real change, so repeated "offline" reports on every failed
    // reconnect write nothing and notify no one.
    if (const json::value* known = facts.if_contains(key); known && *known == json::value(state))
        return;
    facts[key] = state;
    tags_.notifyListeners();
}

void LiveAlarmLink::connectedToBroker()
{
    // The broker hands over every retained state at once: the view is
    // current again from here.
    connection_->subscribe({prefix_ + "/alarms/+", prefix_ + "/alarm-responses"});
    alarms_.setCurrent(true);
    setLinkFact("connected");
}

void LiveAlarmLink::disconnected()
{
    alarms_.setCurrent(false);
    setLinkFact("offline");
    // Requests waiting on the lost connection can no longer be answered, so each one fails at once
    // instead of waiting out kAnswerWaitMs.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& entry : pending)
        entry.second->fail("failed", "Связь с сервером потеряна");
}

void LiveAlarmLink::messagesArrived()
{
    const std::string states = prefix_ + "/alarms/";
    const std::string answers = prefix_ + "/alarm-responses";
    // Messages are taken as a batch. Oversized ones are skipped without a warning, answers go to
    // answerArrived, and only topics under "<prefix>/alarms/" are read as alarm states.
    for (const MqttMessage& message : connection_->takeMessages()) {
        if (message.oversized)
            continue;
        if (message.topic == answers) {
            answerArrived(message);
            continue;
        }
        // rfind at position 0 is a prefix test: "p/alarms/pump1" passes, while
        // "p/alarm-responses-x" and "q/alarms/pump1" do not.
        if (message.topic.rfind(states, 0) != 0)
            continue;
        std::optional<AlarmSnapshot> snapshot;
        // A payload that fails either decoding step leaves snapshot empty, so both failures end in
        // the same warning.
        try {
            snapshot = decodeAlarmState(decodeScenarioJson(message.payload));
        } catch (const std::exception&) {
        }
        if (!snapshot) {
            qWarning("Unreadable alarm state on %s", message.topic.c_str());
            continue;
        }
        // Only the scenario's alarms are taken; the server's own (its data
        // sources') are its operators' concern, and anything else is ignored.
        alarms_.adopt(message.topic.substr(states.size()), *snapshot);
    }
}

void LiveAlarmLink::answerArrived(const MqttMessage& message)
{
    json::value decoded;
    try {
        decoded = decodeScenarioJson(message.payload);
    } catch (const std::exception&) {
        return;
    }
    // Every station's answers share one topic. An answer whose id is missing, is not a string, or
    // was never sent by this link is dropped silently.
    const json::value* id = findKey(decoded, "id");
    if (!id || !id->is_string())
        return;
    const auto found = pending_.find(std::string(id->get_string()));
    if (found == pending_.end())
        return; // another station's answer
    // The entry is copied and erased before complete is called, so a second answer with the same
    // id finds nothing and is ignored.
    const std::shared_ptr<PendingCommand> pending = found->second;
    pending_.erase(found);
    pending->complete(decoded.get_object());
}

QCoro::Task<size_t> LiveAlarmLink::send(AlarmRequest request)
{
    // Eight random bytes as hex give a 16-character id, which keeps this station's answers apart
    // from other stations' on the shared answer topic.
    request.id = hex(secureRandomBytes(8));
    request.station = station_;
    // The entry is registered before publishing, so even a very quick answer finds it. Its
    // deadline is kAnswerWaitMs past now: a request sent at 5000 ms waits until 15000 ms.
    auto pending = std::make_shared<PendingCommand>(request.id, tags_.clock().nowMs() + kAnswerWaitMs, tags_.clock());
    pending_[request.id] = pending;
    // Without a connection, or when publish fails, the entry is removed again and the caller gets
    // a StateError instead of waiting.
    if (!connection_->isConnected()
        || !connection_->publish(prefix_ + "/alarm-requests", encodeJson(encodeAlarmRequest(request)), false)) {
        pending_.erase(request.id);
        throw StateError("Нет связи с сервером: запрос не отправлен");
    }
    // Only the pending request is touched after the wait: the link may be
    // gone by then.
    const json::object answer = co_await pending->answer();
    // Only status "ok" yields a count, and a missing, non-integer or non-positive count becomes 0.
    // For {"result":{"status":"ok","count":3}} the task yields 3.
    const json::value* result = answer.if_contains("result");
    const json::value* status = result ? findKey(*result, "status") : nullptr;
    if (status && *status == json::value("ok")) {
        const json::value* count = findKey(*result, "count");
        co_return count && count->is_int64() && count->get_int64() > 0 ? static_cast<size_t>(count->get_int64()) : 0;
    }
    const json::value* reason = result ? findKey(*result, "reason") : nullptr;
    // A "timeout" status always reports kNoAnswer, even when a reason is present. Any other status
    // uses the server's reason string if there is one.
    if (status && *status == json::value("timeout"))
        throw StateError(kNoAnswer);
    throw StateError(reason && reason->is_string() ? std::string(reason->get_string()) : std::string(kNoAnswer));
}

} // namespace korvela
