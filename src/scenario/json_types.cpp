/*
 * Typed access to JSON values for readers: requireObject and requireArray return the wanted
 * container or throw a TypeError naming what was expected and what was found, field reads a key
 * with null for a missing one, and isFiniteNumber accepts integers and finite doubles.
 */
#include "scenario/json_types.h"

#include "core/errors.h"

#include <cmath>
#include <string>

namespace korvela {
namespace {

const char* kindName(const json::value& value)
{
    switch (value.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "a boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return "a number";
    case json::kind::string: return "a string";
    case json::kind::array: return "a list";
    case json::kind::object: return "an object";
    }
    return "an unknown value";
}

[[noreturn]] void wrongType(const json::value& value, std::string_view what, const char* expected)
{
    // For example "pages must be an object, not a list".
    throw TypeError(std::string(what) + " must be " + expected + ", not " + kindName(value));
}

} // namespace

const json::object& requireObject(const json::value& value, std::string_view what)
{
    if (const auto* object = value.if_object())
        return *object;
    wrongType(value, what, "an object");
}

const json::array& requireArray(const json::value& value, std::string_view what)
{
    if (const auto* array = value.if_array())
        return *array;
    wrongType(value, what, "a list");
}

const json::value& field(const json::object& object, std::string_view key)
{
    // A static null, so the returned reference stays valid after the call even when the key is
    // missing.
    static const json::value kNull;
    const auto* found = object.if_contains(json::string_view(key.data(), key.size()));
    return found ? *found : kNull;
}

bool isFiniteNumber(const json::value& value)
{
    switch (value.kind()) {
    case json::kind::int64:
    case json::kind::uint64: return true;
    // Integers are always finite; only a double can be NaN or infinite.
    case json::kind::double_: return std::isfinite(value.get_double());
    default: return false;
    }
}

} // namespace korvela
