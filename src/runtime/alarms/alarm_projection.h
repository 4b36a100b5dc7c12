#pragma once

#include "core/export.h"
#include "core/json.h"
#include "runtime/alarms/alarm_definition.h"
#include "runtime/alarms/alarm_machine.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace korvela {

class AlarmEvaluator;

// One alarm that is not normal as a view window receives it: what its list
// and banner show, with the owner's state.
struct MirroredAlarm {
    AlarmDefinition definition;
    AlarmState state = AlarmState::normal;
    bool active = false;
    bool acknowledged = true;
    int64_t sinceMs = 0;
    std::optional<int64_t> shelvedUntil;
};

struct MirroredAlarms {
    int64_t defined = 0; // alarms the owner has, normal ones included
    std::vector<MirroredAlarm> raised;
};

// The projection's "alarms": {"defined": N, "raised": [every alarm not
// normal with its texts and state]}. Normal alarms are only counted, so a
// quiet plant costs a few bytes however many alarms it declares.
KORVELA_EXPORT json::object alarmProjection(const AlarmEvaluator& alarms);
// The same read back; null or absent (an owner of an earlier version) is no
// alarms. A malformed entry fails with a TypeError.
KORVELA_EXPORT MirroredAlarms readAlarmProjection(const json::value* alarms);

} // namespace korvela
