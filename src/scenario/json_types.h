#pragma once

#include "core/json.h"

#include <string_view>

namespace korvela {

// Reading a document whose shape is not yet trusted: where an object or a
// list is required, any other JSON value (or a missing one) is a TypeError
// that names what was expected.
const json::object& requireObject(const json::value& value, std::string_view what);
const json::array& requireArray(const json::value& value, std::string_view what);

// The entry under key, or null when the object lacks it.
const json::value& field(const json::object& object, std::string_view key);

inline std::string_view view(const json::string& text)
{
    return {text.data(), text.size()};
}

// A JSON number of any representation that is finite.
bool isFiniteNumber(const json::value& value);

} // namespace korvela
