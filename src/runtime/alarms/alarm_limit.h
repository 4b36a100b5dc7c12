#pragma once

#include "core/export.h"
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvela {

// The commonest condition, a tag against a number ({"op": "gt", "args":
// [{"tag": "level"}, 80]}, either way round, with "lt", "le", "gt" or
// "ge"), decided without walking the expression: the same exact comparison
// of integers and reals as expressions make, and no answer (null) unless
// the tag holds a number. Everything else goes to the expression evaluator.
class KORVELA_EXPORT AlarmLimit {
public:
    // The limit a condition is, when it is one.
    static std::optional<AlarmLimit> of(const json::value& condition);

    const std::string& tag() const { return tag_; }
    // What the condition evaluates to for the tag's usable value (null when
    // it has none).
    std::optional<bool> test(const json::value& value) const;

private:
    enum class Op : uint8_t { lt, le, gt, ge };
    // A number as expressions hold it: an exact integer or a real.
    struct Number {
        bool integer = true;
        int64_t i = 0;
        double d = 0;
    };

    static std::optional<Number> numberOf(const json::value& value);
    // -1, 0, 1, or 2 when unordered (NaN).
    static int compare(Number a, Number b);

    std::string tag_;
    Op op_ = Op::gt;
    bool tagFirst_ = true;
    Number literal_;
};

} // namespace korvela
