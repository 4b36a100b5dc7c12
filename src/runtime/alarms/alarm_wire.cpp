/*
 * Turns alarm states and peer requests into the JSON messages stations exchange through the
 * broker, and reads them back. Encoding writes fields directly. Decoding checks every field in
 * turn: decodeAlarmState returns nothing for a malformed state, while decodeAlarmRequest throws a
 * StateError whose operator-facing text comes from refused(). decodeAlarmRequest stores the
 * request id first, so the caller can still answer a refusal with alarmAnswer. State names are
 * read back by matching alarmStateName against the kStates table.
 */
#include "runtime/alarms/alarm_wire.h"

#include "core/errors.h"

#include <algorithm>
#include <array>

namespace korvela {
namespace {

// These are the only states stateNamed can recognise; a name decodes only if alarmStateName of one
// of these gives exactly that text.
constexpr std::array kStates{AlarmState::normal,        AlarmState::activeUnacknowledged,
                             AlarmState::activeAcknowledged, AlarmState::clearedUnacknowledged,
                             AlarmState::latched,       AlarmState::shelved,
                             AlarmState::suppressed,    AlarmState::outOfService};

// Upper bound on the "alarms" list of a multi-acknowledge request, so one message cannot make the
// decoder build an unbounded vector.
constexpr size_t kSeveralLimit = 10'000;
constexpr size_t kReasonBytesLimit = 4'000; // the set checks 500 characters; this bounds the bytes first

// A linear search over the table. An unknown name yields nullopt, which decodeAlarmState treats as
// a malformed message.
std::optional<AlarmState> stateNamed(std::string_view name)
{
    for (const AlarmState state : kStates)
        if (alarmStateName(state) == name)
            return state;
    return std::nullopt;
}

// Accepts 1 to limit bytes, each an ASCII letter, digit, dot, hyphen or underscore. For example,
// "pump-1.high" passes, while "" and "a b" fail. Any non-ASCII byte fails because each char is
// checked on its own.
bool printableName(std::string_view text, size_t limit)
{
    if (text.empty() || text.size() > limit)
        return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
              || c == '_'))
            return false;
    return true;
}

// Every refusal reason gets the same lead text, so all rejections sent back to a peer read alike.
std::string refused(std::string_view what)
{
    return "Запрос станции не принят: " + std::string(what);
}

// A missing key resolves to a static null value, so callers test is_null() or is_string() without
// a separate presence check. A key given with an explicit null looks the same as a missing one.
const json::value& field(const json::object& message, std::string_view key)
{
    static const json::value kAbsent;
    const json::value* value = message.if_contains(key);
    return value ? *value : kAbsent;
}

// Used for the single "alarm" value and for each "alarms" item. One bad identifier refuses the
// whole request.
std::string alarmIdOf(const json::value& value)
{
    if (!value.is_string() || !printableName(value.get_string(), AlarmRequest::kAlarmIdLimit))
        throw StateError(refused("неверный идентификатор тревоги"));
    return std::string(value.get_string());
}

} // namespace

// "shelvedUntil" is added only when the machine reports one, matching what decodeAlarmState
// requires for the shelved state.
json::object encodeAlarmState(const AlarmMachine& machine, int priority)
{
    json::object message{{"state", alarmStateName(machine.state())},
                         {"sinceMs", machine.sinceMs()},
                         {"priority", priority},
                         {"active", machine.active()},
                         {"acknowledged", machine.acknowledged()}};
    if (const std::optional<int64_t> until = machine.shelvedUntil())
        message["shelvedUntil"] = *until;
    return message;
}

// Reads only state, sinceMs and, when shelved, shelvedUntil. Priority, active and acknowledged are
// not read, and a shelvedUntil sent with any other state is ignored.
std::optional<AlarmSnapshot> decodeAlarmState(const json::value& message)
{
    const json::object* object = message.if_object();
    if (!object)
        return std::nullopt;
    const json::value& state = field(*object, "state");
    const json::value& since = field(*object, "sinceMs");
    const json::value& until = field(*object, "shelvedUntil");
    if (!state.is_string() || !since.is_int64())
        return std::nullopt;
    AlarmSnapshot snapshot;
    const std::optional<AlarmState> named = stateNamed(state.get_string());
    if (!named)
        return std::nullopt;
    snapshot.state = *named;
    snapshot.sinceMs = since.get_int64();
    // A shelved state without an integer shelvedUntil is rejected, rather than decoded as a shelf
    // with no end.
    if (snapshot.state == AlarmState::shelved) {
        if (!until.is_int64())
            return std::nullopt;
        snapshot.shelvedUntil = until.get_int64();
    }
    return snapshot;
}

json::object encodeAlarmRequest(const AlarmRequest& request)
{
    // Indexed by the enum's value, so this order must match AlarmRequestKind: acknowledge, shelve,
    // unshelve.
    static constexpr std::array kKinds{"acknowledge", "shelve", "unshelve"};
    json::object message{{"id", request.id},
                         {"station", request.station},
                         {"request", kKinds[static_cast<size_t>(request.kind)]}};
    // The several flag picks the list form even for a single alarm, mirroring how decoding sets
    // it. An empty list without the flag writes neither key, and decoding would refuse that.
    if (request.several) {
        json::array alarms;
        for (const std::string& alarm : request.alarms)
            alarms.emplace_back(alarm);
        message["alarms"] = std::move(alarms);
    } else if (!request.alarms.empty()) {
        message["alarm"] = request.alarms.front();
    }
    if (request.kind == AlarmRequestKind::shelve) {
        message["durationMs"] = request.durationMs;
        message["reason"] = request.reason;
    }
    return message;
}

// The id is assigned before any other field is checked, so a request refused later can still be
// answered by its id.
AlarmRequest decodeAlarmRequest(const json::value& message, std::string& id)
{
    const json::object* object = message.if_object();
    if (!object)
        throw StateError(refused("не объект"));
    const json::value& givenId = field(*object, "id");
    if (!givenId.is_string() || !printableName(givenId.get_string(), AlarmRequest::kIdLimit))
        throw StateError(refused("неверный идентификатор запроса"));
    AlarmRequest request;
    request.id = id = std::string(givenId.get_string());

    // Unknown keys are refused rather than ignored, so a misspelt field fails instead of being
    // silently dropped.
    for (const auto& entry : *object) {
        static constexpr std::array kKnown{"id", "station", "request", "alarm", "alarms", "durationMs", "reason"};
        if (std::find(kKnown.begin(), kKnown.end(), entry.key()) == kKnown.end())
            throw StateError(refused("неизвестное поле «" + std::string(entry.key()) + "»"));
    }
    const json::value& station = field(*object, "station");
    if (!station.is_string() || !printableName(station.get_string(), AlarmRequest::kStationLimit))
        throw StateError(refused("не указана станция"));
    request.station = std::string(station.get_string());

    const json::value& kind = field(*object, "request");
    // Comparing whole JSON values means the kind must be a string with exactly this text; a value
    // of any other type falls through to the refusal.
    if (kind == json::value("acknowledge"))
        request.kind = AlarmRequestKind::acknowledge;
    else if (kind == json::value("shelve"))
        request.kind = AlarmRequestKind::shelve;
    else if (kind == json::value("unshelve"))
        request.kind = AlarmRequestKind::unshelve;
    else
        throw StateError(refused("неизвестный запрос"));

    const json::value& alarm = field(*object, "alarm");
    const json::value& alarms = field(*object, "alarms");
    // Exactly one of "alarm" and "alarms" must be non-null. Both given, or neither given, is
    // refused.
    if (!alarm.is_null() == !alarms.is_null())
        throw StateError(refused("нужна одна тревога или список тревог"));
    if (!alarm.is_null()) {
        request.alarms.push_back(alarmIdOf(alarm));
    } else {
        // Several at once only to acknowledge them.
        const json::array* list = alarms.if_array();
        // For example, an "alarms" list sent with "shelve", or a list of 10,001 items, is refused
        // here.
        if (request.kind != AlarmRequestKind::acknowledge || !list || list->empty() || list->size() > kSeveralLimit)
            throw StateError(refused("неверный список тревог"));
        request.several = true;
        request.alarms.reserve(list->size());
        for (const json::value& item : *list)
            request.alarms.push_back(alarmIdOf(item));
    }

    const json::value& duration = field(*object, "durationMs");
    const json::value& reason = field(*object, "reason");
    if (request.kind == AlarmRequestKind::shelve) {
        if (!duration.is_int64())
            throw StateError(refused("срок откладывания не указан"));
        // An empty reason passes here, and durationMs gets no range check in this function.
        if (!reason.is_string() || reason.get_string().size() > kReasonBytesLimit)
            throw StateError(refused("причина не указана"));
        request.durationMs = duration.get_int64();
        request.reason = std::string(reason.get_string());
    } else if (!duration.is_null() || !reason.is_null()) {
        throw StateError(refused("срок и причина бывают только у откладывания"));
    }
    return request;
}

// An empty failure means success. For example, alarmAnswer("r1", "", 3) gives
// {"id":"r1","status":"ok","count":3}, so a rejection must always pass a non-empty reason.
json::object alarmAnswer(const std::string& id, const std::string& failure, size_t count)
{
    json::object answer{{"id", id}, {"status", failure.empty() ? "ok" : "rejected"}};
    if (failure.empty())
        answer["count"] = static_cast<int64_t>(count);
    else
        answer["reason"] = failure;
    return answer;
}

} // namespace korvela
