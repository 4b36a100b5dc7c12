/*
 * Tells command declarations apart by their "action" text and checks operator values against them.
 * valueBounds reads and validates the min, max, step and unit of a value.write. chosenValueProblem
 * combines those bounds with onGrid to return a Russian refusal, or an empty string when the value
 * may go out, and snap moves any number onto the same grid.
 */
#include "scenario/action_kinds.h"

#include "core/text_form.h"
#include "scenario/json_types.h"

#include <algorithm>
#include <cmath>

namespace korvela {
namespace {

// How far from the grid a value may lie and still count as on it: what the
// decimal text of a step such as 0.1 loses in binary.
constexpr double kGridTolerance = 1e-9;

// Yields nothing for any value that isFiniteNumber rejects.
std::optional<double> finite(const json::value& value)
{
    if (!isFiniteNumber(value))
        return std::nullopt;
    return value.to_number<double>();
}

// A step of 0 means every value in range counts as on the grid, and max is always accepted, as in
// snap().
bool onGrid(double value, const ValueBounds& bounds)
{
    if (bounds.step == 0 || value == bounds.max)
        return true;
    const double steps = (value - bounds.min) / bounds.step;
    // The tolerance scales with the step count. With min 0 and step 0.1, the value 0.3 gives steps
    // 2.9999999999999996, which is off by about 4e-16, within 3e-9, so it is on the grid.
    return std::abs(steps - std::round(steps)) <= kGridTolerance * std::max(1.0, std::abs(steps));
}

} // namespace

CommandKind commandKind(const json::object& declaration)
{
    // A missing or non-text action is unknown.
    const json::value* action = declaration.if_contains("action");
    if (!action || !action->is_string())
        return CommandKind::unknown;
    const std::string_view name = view(action->get_string());
    if (name == kEchoCommand)
        return CommandKind::echo;
    if (name == kValueWriteCommand)
        return CommandKind::valueWrite;
    if (name == kSwitchSetCommand)
        return CommandKind::switchSet;
    return CommandKind::unknown;
}

double ValueBounds::snap(double value) const
{
    // Any non-finite input maps to min.
    if (!std::isfinite(value))
        return min;
    const double clamped = std::clamp(value, min, max);
    // A step of zero or less leaves every value within the bounds allowed.
    if (step <= 0)
        return clamped;
    double grid = min + std::round((clamped - min) / step) * step;
    // Rounding can pass max. With min 0, max 10 and step 4, the value 10 rounds to 12, steps back
    // to 8, and the line below then picks 10.
    if (grid > max)
        grid -= step;
    // The maximum is allowed even where the grid does not reach it.
    return max - clamped < std::abs(clamped - grid) ? max : grid;
}

// Gives nothing when min or max is missing or non-finite, when min is not below max, when a step
// is given that is not finite, positive and at most max minus min, or when a unit is given that is
// not text.
std::optional<ValueBounds> valueBounds(const json::object& declaration)
{
    if (commandKind(declaration) != CommandKind::valueWrite)
        return std::nullopt;
    const std::optional<double> min = finite(field(declaration, "min"));
    const std::optional<double> max = finite(field(declaration, "max"));
    if (!min || !max || !(*min < *max))
        return std::nullopt;
    // An absent step stays 0, so values in between are continuous.
    ValueBounds bounds{*min, *max, 0, {}};
    if (const json::value& step = field(declaration, "step"); !step.is_null()) {
        const std::optional<double> given = finite(step);
        if (!given || *given <= 0 || *given > *max - *min)
            return std::nullopt;
        bounds.step = *given;
    }
    if (const json::value& unit = field(declaration, "unit"); !unit.is_null()) {
        if (!unit.is_string())
            return std::nullopt;
        bounds.unit = std::string(unit.get_string());
    }
    return bounds;
}

std::string commandTarget(const json::object& declaration)
{
    const json::value& target = field(declaration, "target");
    return target.is_string() ? std::string(target.get_string()) : std::string();
}

// For a value.write, the checks run in order: declared bounds, a finite number, the range, then
// the grid, and the first failure is the reason returned.
std::string chosenValueProblem(const json::object& declaration, const json::value& value)
{
    switch (commandKind(declaration)) {
    case CommandKind::valueWrite: {
        const std::optional<ValueBounds> bounds = valueBounds(declaration);
        if (!bounds)
            return "Пределы значения команды не объявлены";
        const std::optional<double> number = finite(value);
        if (!number)
            return "Значение команды должно быть числом";
        if (*number < bounds->min || *number > bounds->max)
            return "Значение " + boundedValueText(*number, *bounds) + " вне пределов "
                + boundedValueText(bounds->min, *bounds) + " … " + boundedValueText(bounds->max, *bounds);
        if (!onGrid(*number, *bounds))
            return "Значение " + boundedValueText(*number, *bounds) + " не кратно шагу " + realText(bounds->step);
        return {};
    }
    case CommandKind::switchSet:
        return value.is_bool() ? std::string() : std::string("Команда переключения принимает только «вкл» или «выкл»");
    case CommandKind::echo:
        return value.is_null() ? std::string() : std::string("Эта команда не принимает значение оператора");
    case CommandKind::unknown:
        break;
    }
    // An unknown kind is always refused, whatever the value.
    return "Команда этого вида не поддерживается";
}

std::string boundedValueText(double value, const ValueBounds& bounds)
{
    std::string text = realText(value);
    // The unit follows the number after one space, and only when it is declared.
    if (!bounds.unit.empty())
        text += " " + bounds.unit;
    return text;
}

} // namespace korvela
