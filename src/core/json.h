#pragma once

#include "core/export.h"

#include <boost/json.hpp>
#include <string>
#include <string_view>

namespace korvela {

namespace json = boost::json;

// Deepest nesting of "[" and "{" that a bounded document may reach.
inline constexpr int kJsonNestingLimit = 64;

// The bounded decoder for everything that arrives from outside: a single byte
// scan refuses nesting above 64 ("JSON nesting limit") and unbalanced brackets
// or an unterminated string ("Invalid JSON") before any allocation, then the
// bytes are parsed as strict UTF-8 RFC 8259 JSON.
KORVELA_EXPORT json::value decodeScenarioJson(std::string_view bytes);

// The plain decoder for trusted or already verified text (launch arguments,
// preference values, verified assets). Fails with "Invalid JSON".
KORVELA_EXPORT json::value decodeJson(std::string_view text);

// Compact JSON in document order, reals in the station's text form (1.0,
// 1e-7), so integers and reals keep their kind across a round trip.
KORVELA_EXPORT std::string encodeJson(const json::value& value);

// Canonical bytes for signatures: keys sorted by UTF-16 code units at every
// level, compact, minimal escaping.
KORVELA_EXPORT std::string recoverySignedBytes(const json::value& value);

// Looks a key up in an object; null when the value is not an object or lacks it.
KORVELA_EXPORT const json::value* findKey(const json::value& value, std::string_view key);

} // namespace korvela
