#pragma once

#include "core/json.h"

#include <cstdint>
#include <string>

namespace korvela {

// One entry of the station's journal: what an operator or an auditor looks
// for later (logins, scenario changes, commands, connection states). The
// detail never holds a password or any other secret.
struct JournalEvent {
    int64_t occurredMs = 0;
    std::string kind;      // "login", "command", "scenario.applied", ...
    std::string topic;     // the source or subsystem: "access", "engine", a driver id
    std::string severity;  // "info", "warning", "error"
    std::string direction; // "in" / "out" for commands and messages, "" otherwise
    json::object detail;
};

// Whose rows a batch holds: the station that recorded them (its node
// identifier) and the scenario it ran ("company/scenarioId", empty without
// one). Several stations may share one server; their series never mix.
struct ArchiveScope {
    std::string station;
    std::string scenario;
    bool operator==(const ArchiveScope&) const = default;
};

// One recorded change of a tag.
struct HistoryRow {
    std::string tag;
    int64_t observedMs = 0;
    std::string quality;
    std::string valueJson;
};

} // namespace korvela
