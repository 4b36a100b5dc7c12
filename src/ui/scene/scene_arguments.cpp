/*
 * Resolves a scene's argument descriptions into plain JSON values for one instant, and compares
 * resolved values to decide whether a scene must repaint. resolveSceneArguments builds a tag
 * reader fixed at one time over the store and walks each description recursively. Along the way it
 * evaluates expressions and typed bindings, each with a fresh Expression evaluator.
 * sameDrawingValue compares results deeply, so a re-resolved argument list that is equal in value
 * counts as unchanged.
 */
#include "ui/scene/scene_arguments.h"

#include "core/errors.h"
#include "core/text_form.h"
#include "runtime/tags/tag_store.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvela {

namespace {

// {"binding": {"expression": ..., "type": ...}} and nothing else beside it.
const json::object* bindingOf(const json::object& description)
{
    // An object with any other key beside "binding" is not a binding; it falls through to the
    // expression and member-wise checks.
    if (description.size() != 1)
        return nullptr;
    const json::value* binding = description.if_contains("binding");
    if (!binding || !binding->is_object())
        return nullptr;
    const json::object& fields = binding->get_object();
    // A binding lacking either "expression" or "type" is not treated as a binding.
    return fields.contains("expression") && fields.contains("type") ? &fields : nullptr;
}

bool isExpression(const json::object& description)
{
    // Any one of these keys makes the whole object an expression, whatever other keys it has.
    return description.contains("tag") || description.contains("op") || description.contains("var");
}

json::value converted(const json::value& result, const json::value& type)
{
    // A type that is not a string matches no name and ends in FormatError.
    const std::string_view name = type.is_string() ? std::string_view(type.get_string()) : std::string_view();
    if (name == "number") {
        const double real = result.is_number() ? result.to_number<double>() : 0.0;
        // Any non-number result, including the text "5", and any infinite number become NaN.
        return result.is_number() && std::isfinite(real) ? real : std::numeric_limits<double>::quiet_NaN();
    }
    if (name == "boolean") {
        if (result.is_bool())
            return result.get_bool();
        // Only a number above zero is true; zero, negatives, NaN, text and null are false.
        return result.is_number() && result.to_number<double>() > 0;
    }
    if (name == "text")
        return result.is_null() ? json::value(kSceneNoText) : json::value(textForm(result));
    throw FormatError("Unsupported scene binding type");
}

json::value evaluated(const json::value& expression, const std::shared_ptr<json::object>& variables,
                      const Expression::TagReader& readTag)
{
    // Each evaluation starts with the default budget, so one argument's cost never reduces
    // another's.
    Expression evaluator(variables, readTag, Expression::kDefaultBudget);
    return evaluator.evaluate(expression);
}

bool sameNumber(const json::value& a, const json::value& b)
{
    // If either side is a double, both compare as doubles, and two NaNs count as equal.
    if (a.is_double() || b.is_double()) {
        const double x = a.to_number<double>();
        const double y = b.to_number<double>();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    return a == b; // int64 against uint64 compares by value
}

} // namespace

int sceneFrameRate(const json::object& props)
{
    const json::value* rate = props.if_contains("frameRate");
    if (!rate || !rate->is_number())
        return kSceneMaxFrameRate;
    const double value = rate->to_number<double>();
    // NaN is caught before clamp, because clamp passes NaN through and converting NaN to int is
    // undefined.
    if (std::isnan(value))
        return kSceneMaxFrameRate;
    // Example: 24.9 gives 24, 0.2 is raised to 1, and 1000 is cut to 60.
    return static_cast<int>(std::clamp(value, double(kSceneMinFrameRate), double(kSceneMaxFrameRate)));
}

json::value resolveSceneArgument(const json::value& description, const std::shared_ptr<json::object>& variables,
                                 const Expression::TagReader& readTag)
{
    if (description.is_array()) {
        const json::array& items = description.get_array();
        json::array resolved;
        resolved.reserve(items.size());
        for (const json::value& item : items)
            resolved.push_back(resolveSceneArgument(item, variables, readTag));
        return resolved;
    }
    // Strings, numbers, booleans and null are returned unchanged.
    if (!description.is_object())
        return description;
    const json::object& object = description.get_object();
    // The binding shape is checked before the expression keys, so a {"binding": ...} object is
    // always converted by its type.
    if (const json::object* binding = bindingOf(object))
        return converted(evaluated(binding->at("expression"), variables, readTag), binding->at("type"));
    if (isExpression(object))
        return evaluated(description, variables, readTag);
    json::object resolved;
    resolved.reserve(object.size());
    for (const auto& entry : object)
        resolved.emplace(entry.key(), resolveSceneArgument(entry.value(), variables, readTag));
    return resolved;
}

json::array resolveSceneArguments(const json::object& props, const TagStore& tags,
                                  std::shared_ptr<json::object> variables, int64_t nowMs)
{
    // Only tags the store holds a usable sample of read as values; the rest
    // read as null, as they would from a snapshot of the store.
    const Expression::TagReader readTag = [&tags, nowMs](std::string_view name) {
        // The reader holds the store and a fixed nowMs, so every tag read during one call is read
        // at the same instant.
        const json::value* value = tags.usableValue(name, nowMs);
        return value ? *value : json::value();
    };
    json::array resolved;
    const json::value* descriptions = props.if_contains("arguments");
    // Absent "arguments" gives an empty list; a present one that is not a list throws.
    if (!descriptions)
        return resolved;
    if (!descriptions->is_array())
        throw FormatError("Scene arguments must be a list");
    resolved.reserve(descriptions->get_array().size());
    for (const json::value& description : descriptions->get_array())
        resolved.push_back(resolveSceneArgument(description, variables, readTag));
    return resolved;
}

bool sameDrawingValue(const json::array& a, const json::array& b)
{
    // The four-iterator form returns false for lists of different lengths instead of reading past
    // the shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const json::value& x, const json::value& y) { return sameDrawingValue(x, y); });
}

bool sameDrawingValue(const json::value& a, const json::value& b)
{
    // Numbers are handled before the generic ==, which would tell NaN from NaN and separate
    // numbers of different kinds.
    if (a.is_number() && b.is_number())
        return sameNumber(a, b);
    if (a.is_array() && b.is_array())
        return sameDrawingValue(a.get_array(), b.get_array());
    if (a.is_object() && b.is_object()) {
        const json::object& x = a.get_object();
        const json::object& y = b.get_object();
        // Equal sizes plus every key of x being found in y means both hold the same keys, in any
        // order.
        if (x.size() != y.size())
            return false;
        return std::all_of(x.begin(), x.end(), [&y](const json::key_value_pair& entry) {
            const json::value* other = y.if_contains(entry.key());
            return other && sameDrawingValue(entry.value(), *other);
        });
    }
    // Any other pair, including a number against a non-number, compares by JSON equality.
    return a == b;
}

} // namespace korvela
