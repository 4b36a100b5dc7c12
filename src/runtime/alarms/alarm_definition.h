#pragma once

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvela {

// One alarm as the scenario declares it (the format check has passed), or
// as the station makes it for one of its own data sources.
struct AlarmDefinition {
    std::string id;
    // Abnormal while it evaluates to exactly true; for a data source's alarm
    // it is null and the source's connection state decides instead.
    json::value condition;
    // Suppressed by design while it evaluates to exactly true.
    json::value suppressWhen;
    int priority = 3; // 1 urgent, 2 high, 3 low, 4 diagnostic
    std::string message;
    std::string tag;
    int64_t onDelayMs = 0;
    int64_t offDelayMs = 0;
    bool latched = false;
    std::string group;
    std::string guidance;
    std::string page;
    bool shelvingAllowed = false;
    int64_t shelvingMaxMs = 0;
    // The data source whose connection this alarm watches; empty for the
    // scenario's alarms.
    std::string sourceDriverId;
    // Decided by the server and mirrored here: never evaluated locally.
    bool mirrored = false;
};

// The scenario's "alarms" in their declared order; none when absent.
std::vector<AlarmDefinition> readAlarmDefinitions(const json::object& scenario);

// The station's own alarm for a data source of its role that is not
// connected: diagnostic priority, named after the driver. A source that
// connects within the on-delay (as at every start) raises nothing.
AlarmDefinition sourceAlarmDefinition(const std::string& driverId);

// A client's own alarm while it has no current view of the server's alarms:
// a data source's alarm over the fact "<kServerLinkSource>.state", which the
// client's link to the server keeps. Driver identifiers begin with a letter,
// so this one never meets a driver's.
inline constexpr std::string_view kServerLinkSource = "_server";
AlarmDefinition serverLinkAlarmDefinition();

} // namespace korvela
