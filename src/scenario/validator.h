#pragma once

#include "core/export.h"
#include "core/json.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace korvela {

// Decides whether a scenario document is acceptable for this engine. The first
// rule that fails ends validation with a FormatError carrying the rule's
// message; a value of the wrong JSON type where an object or list is required
// fails with a TypeError. Nothing is repaired or defaulted.
class KORVELA_EXPORT ScenarioValidator {
public:
    // The whole decoded scenario document (the signed payload of a package).
    static void validate(const json::value& scenario);

    // The decoded bytes of one asset, judged by its media type.
    static void assetContent(std::string_view mime, std::string_view bytes);

    // FormatError(message) unless condition holds.
    static void check(bool condition, const std::string& message);
    // Same, without building a std::string on the passing path.
    static void check(bool condition, const char* message);

    // "Invalid stable identifier" unless value is a string of an ASCII letter
    // followed by at most 95 letters, digits, '_', '.' or '-'.
    static void identifier(const json::value& value);

    // The expression rules of props and animations over any value: every
    // "tag" names a declared tag, every operator object is well formed.
    static void expressionRules(const json::value& value, const json::object& tags);

    // Lowercase hex of the first count bytes (all of them when shorter).
    static std::string hexPrefix(std::string_view bytes, size_t count);
};

} // namespace korvela
