/*
 * Recognises {"op": lt|le|gt|ge, "args": [...]} conditions that set one tag against a numeric
 * literal, in either order. of() parses the condition once. test() converts the tag's value with
 * numberOf() and orders it against the literal with compare(), which never rounds an integer to a
 * real. A value that is not a number gives null, and a NaN makes every operator false.
 */
#include "runtime/alarms/alarm_limit.h"

#include <array>
#include <cmath>
#include <utility>

namespace korvela {

std::optional<AlarmLimit::Number> AlarmLimit::numberOf(const json::value& value)
{
    switch (value.kind()) {
    case json::kind::int64: return Number{true, value.get_int64(), 0};
    // Any uint64 is held as a real, so one beyond 2^53 may round.
    case json::kind::uint64: return Number{false, 0, static_cast<double>(value.get_uint64())};
    case json::kind::double_: return Number{false, 0, value.get_double()};
    default: return std::nullopt;
    }
}

int AlarmLimit::compare(Number a, Number b)
{
    if (a.integer && b.integer)
        return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    if (!a.integer && !b.integer)
        return a.d < b.d ? -1 : a.d > b.d ? 1 : a.d == b.d ? 0 : 2;
    // An integer against a real, exactly: no rounding of either to the other.
    const bool swapped = !a.integer;
    const int64_t i = swapped ? b.i : a.i;
    const double d = swapped ? a.d : b.d;
    if (std::isnan(d))
        return 2;
    int result;
    // 9223372036854775808.0 is 2^63, one past the largest int64, so a real at or above it exceeds
    // every integer; a real below -2^63 is less than every integer.
    if (d >= 9223372036854775808.0) {
        result = -1;
    } else if (d < -9223372036854775808.0) {
        result = 1;
    } else {
        // Here trunc(d) fits in int64. Integer parts decide first, then the fraction does: i=3,
        // d=3.5 gives whole 3, equal, d > whole, so -1; i=-3, d=-3.5 gives whole -3, d < whole, so
        // 1.
        const double whole = std::trunc(d);
        const auto wholeInteger = static_cast<int64_t>(whole);
        if (i != wholeInteger)
            result = i < wholeInteger ? -1 : 1;
        else
            result = d > whole ? -1 : d < whole ? 1 : 0;
    }
    // The result was worked out as integer against real; it is negated when the real was a.
    return swapped ? -result : result;
}

std::optional<AlarmLimit> AlarmLimit::of(const json::value& condition)
{
    static constexpr std::array<std::pair<std::string_view, Op>, 4> kOps{
        {{"lt", Op::lt}, {"le", Op::le}, {"gt", Op::gt}, {"ge", Op::ge}}};
    const json::object* object = condition.if_object();
    // Any key beyond op and args sends the condition to the expression evaluator.
    if (!object || object->size() != 2)
        return std::nullopt;
    const json::value* op = object->if_contains("op");
    const json::value* args = object->if_contains("args");
    if (!op || !op->is_string() || !args || !args->is_array() || args->get_array().size() != 2)
        return std::nullopt;
    AlarmLimit limit;
    bool known = false;
    for (const auto& [name, value] : kOps)
        if (op->get_string() == name) {
            limit.op_ = value;
            known = true;
        }
    if (!known)
        return std::nullopt;
    for (const bool tagFirst : {true, false}) {
        const json::value& tag = args->get_array()[tagFirst ? 0 : 1];
        const json::value& literal = args->get_array()[tagFirst ? 1 : 0];
        const json::object* reference = tag.if_object();
        const json::value* name = reference && reference->size() == 1 ? reference->if_contains("tag") : nullptr;
        const std::optional<Number> number = numberOf(literal);
        // A literal real that is not finite is null to expressions: left to them.
        if (!name || !name->is_string() || !number || (!number->integer && !std::isfinite(number->d)))
            continue;
        limit.tag_ = std::string(name->get_string());
        limit.tagFirst_ = tagFirst;
        limit.literal_ = *number;
        return limit;
    }
    return std::nullopt;
}

std::optional<bool> AlarmLimit::test(const json::value& value) const
{
    const std::optional<Number> number = numberOf(value);
    if (!number)
        return std::nullopt;
    // The written order is kept, so {"op":"gt","args":[80,{"tag":"level"}]} holds when level is
    // below 80.
    const int c = tagFirst_ ? compare(*number, literal_) : compare(literal_, *number);
    switch (op_) {
    case Op::lt: return c == -1;
    case Op::le: return c == -1 || c == 0;
    case Op::gt: return c == 1;
    case Op::ge: return c == 0 || c == 1;
    }
    return std::nullopt;
}

} // namespace korvela
