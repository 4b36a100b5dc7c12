#pragma once

#include "core/export.h"
#include "core/json.h"

namespace korvela {

// What the station refuses in a scenario beyond the validator: the driver
// objects of both roles, the tags' archive rules and the props of the page
// modules that set values or show tables. The station runs it
// before it applies a package, and scenario-tool before it packs or passes
// one, so an author meets the station's own message. A FormatError names the
// driver and key, or the tag and key.
KORVELA_EXPORT void checkScenarioForStation(const json::object& scenario);

} // namespace korvela
