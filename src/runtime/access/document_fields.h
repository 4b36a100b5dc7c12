#pragma once

#include "core/json.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace korvela {

// Lenient reads of the station's own documents: a missing field or one of
// another type reads as absent.

// An integer field; `fallback` when missing or not a number.
inline int64_t integerField(const json::object& object, std::string_view key, int64_t fallback = 0)
{
    const json::value* value = object.if_contains(key);
    if (!value)
        return fallback;
    if (value->is_int64())
        return value->as_int64();
    if (value->is_uint64())
        return value->as_uint64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(value->as_uint64());
    if (value->is_double())
        return static_cast<int64_t>(value->as_double());
    return fallback;
}

inline const json::object* objectField(const json::object& object, std::string_view key)
{
    const json::value* value = object.if_contains(key);
    return value && value->is_object() ? &value->as_object() : nullptr;
}

inline std::optional<std::string> textField(const json::object& object, std::string_view key)
{
    const json::value* value = object.if_contains(key);
    if (!value || !value->is_string())
        return std::nullopt;
    return std::string(value->get_string());
}

} // namespace korvela
