#pragma once

#include "core/export.h"
#include "core/json.h"

#include <optional>
#include <string>

namespace korvela {

// The commands a scenario may declare, told apart by an action declaration's
// "action": a connection test with a fixed payload, a value the operator
// chooses within declared bounds, and an on/off command. Anything else is
// refused by the validator.
enum class CommandKind { echo, valueWrite, switchSet, unknown };

inline constexpr const char* kEchoCommand = "test.echo";
inline constexpr const char* kValueWriteCommand = "value.write";
inline constexpr const char* kSwitchSetCommand = "switch.set";

KORVELA_EXPORT CommandKind commandKind(const json::object& declaration);

// The range a "value.write" declares: min ≤ value ≤ max on the grid of
// "step" counted from min (a step of 0 allows every value between).
struct KORVELA_EXPORT ValueBounds {
    double min = 0;
    double max = 0;
    double step = 0;
    std::string unit;

    // The nearest value of the grid within the bounds.
    double snap(double value) const;
};

// The bounds of a "value.write" declaration; nothing for any other kind or
// for bounds the validator would refuse.
KORVELA_EXPORT std::optional<ValueBounds> valueBounds(const json::object& declaration);

// The declared tag the command sets ("target"); empty when absent.
KORVELA_EXPORT std::string commandTarget(const json::object& declaration);

// Whether the operator's value may go out for this declaration: "" when it
// may, else the reason in Russian. A "value.write" takes a finite number
// within its bounds and on its grid, a "switch.set" a boolean; the other
// kinds carry their declared payload and take no value of the operator.
KORVELA_EXPORT std::string chosenValueProblem(const json::object& declaration, const json::value& value);

// The text form of a bounded value, with its unit, for the operator.
KORVELA_EXPORT std::string boundedValueText(double value, const ValueBounds& bounds);

} // namespace korvela
