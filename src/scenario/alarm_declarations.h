#pragma once

#include "core/json.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvela {

// The scenario's optional "alarms" object: alarm identifier -> definition.
// Checked when a package is opened, after the pages and tags it refers to.
struct AlarmLimits {
    static constexpr size_t kDefinitionLimit = 10'000;
    static constexpr int64_t kDelayLimitMs = 3'600'000;
    static constexpr int64_t kShelvingLimitMs = 86'400'000;
    static constexpr size_t kMessageLimit = 200;
    static constexpr size_t kGroupLimit = 64;
    static constexpr size_t kGuidanceLimit = 2000;
    // Identifiers the station gives the alarms of its own data sources.
    static constexpr std::string_view kSourcePrefix = "source.";
};

// Absent or null means no alarms. A malformed definition fails with a
// FormatError naming the alarm and the key; "alarms" of another JSON type,
// or more than 10,000 definitions, fail with the registry's messages.
void validateAlarmDeclarations(const json::value& alarms, const json::object& tags, const json::object& pages);

} // namespace korvela
