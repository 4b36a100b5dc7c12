#pragma once

#include "core/export.h"
#include "core/json.h"
#include "runtime/alarms/alarm_machine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvela {

// What stations say to each other about alarms. The authority publishes
// each alarm's state; a peer asks it to acknowledge, shelve or unshelve.
// Everything read here comes from the broker and is checked field by field.

// One alarm's state as published: {"state", "sinceMs", "priority",
// "active", "acknowledged", and "shelvedUntil" while shelved}.
struct AlarmSnapshot {
    AlarmState state = AlarmState::normal;
    int64_t sinceMs = 0;
    std::optional<int64_t> shelvedUntil;
};

KORVELA_EXPORT json::object encodeAlarmState(const AlarmMachine& machine, int priority);
// Nothing when the message is not a well-formed state.
KORVELA_EXPORT std::optional<AlarmSnapshot> decodeAlarmState(const json::value& message);

enum class AlarmRequestKind : uint8_t { acknowledge, shelve, unshelve };

// A peer's request: {"id", "station", "request", "alarm" or, to acknowledge
// several at once, "alarms", and for shelving "durationMs" and "reason"}.
struct AlarmRequest {
    static constexpr size_t kIdLimit = 64;
    static constexpr size_t kStationLimit = 128;
    static constexpr size_t kAlarmIdLimit = 96;

    std::string id;
    std::string station;
    AlarmRequestKind kind = AlarmRequestKind::acknowledge;
    std::vector<std::string> alarms;
    bool several = false; // given as "alarms"
    int64_t durationMs = 0;
    std::string reason;
};

KORVELA_EXPORT json::object encodeAlarmRequest(const AlarmRequest& request);
// Reads a request; a StateError names the field at fault (in the operator's
// language, since the answer reaches the asking station's operator).
// `id` is set as soon as it could be read, so a refusal can be answered.
KORVELA_EXPORT AlarmRequest decodeAlarmRequest(const json::value& message, std::string& id);

// The authority's answer: {"id", "status": "ok" | "rejected", "reason", "count"}.
KORVELA_EXPORT json::object alarmAnswer(const std::string& id, const std::string& failure, size_t count = 0);

} // namespace korvela
