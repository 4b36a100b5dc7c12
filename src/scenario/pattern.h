#pragma once

#include "core/export.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvela {

// Hand-written matchers for the scenario's textual forms. Each matches the
// whole text: nothing may follow the last accepted character (not even a line
// break), digits are ASCII only and letters are ASCII only.

// ^[A-Za-z][A-Za-z0-9_.-]{0,95}$
KORVELA_EXPORT bool isStableIdentifier(std::string_view text);

// ^\d+\.\d+(\.\d+)?$
bool isScenarioVersion(std::string_view text);

// ^\d{1,4}\.\d{1,4}(\.\d{1,4})?$ turned into its ordering number
// major * 100,000,000 + minor * 10,000 + patch; nullopt when the form is wrong.
std::optional<int64_t> engineVersionNumber(std::string_view text);

// ^[A-Za-z][A-Za-z0-9_]{0,63}$
bool isModelStateName(std::string_view text);

} // namespace korvela
