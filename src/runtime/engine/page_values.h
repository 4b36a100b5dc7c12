#pragma once

#include "core/export.h"
#include "core/json.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvela {

class TagStore;

// Colours of the page, AARRGGBB.
namespace page_colors {
inline constexpr uint32_t kSurface = 0xFF122433;
inline constexpr uint32_t kBorder = 0xFF23394B;
inline constexpr uint32_t kSecondaryText = 0xFF91A6B7;
inline constexpr uint32_t kWhite = 0xFFFFFFFF;
inline constexpr uint32_t kAmber = 0xFFFFC107;
inline constexpr uint32_t kTransparent = 0x00000000;
} // namespace page_colors

// Texts the page shows on its own account.
namespace page_texts {
inline constexpr const char* kNoValue = "—";
inline constexpr const char* kNoFreshData = "Нет свежих данных";
inline constexpr const char* kPageErrorPrefix = "Ошибка страницы: ";
inline constexpr const char* kSceneScrollNote = "↔ Схему можно прокручивать по горизонтали";
} // namespace page_texts

// One rendering's view of the live data: the variables and the instant every
// expression of that rendering is evaluated against. Each value gets a fresh
// evaluator so that one costly property cannot starve the others.
class KORVELA_EXPORT PageValues {
public:
    PageValues(const TagStore& tags, std::shared_ptr<json::object> variables, int64_t nowMs);

    // Evaluates an expression (FormatError / TypeError as the evaluator raises them).
    json::value value(const json::value& expression) const;

    int64_t nowMs() const { return nowMs_; }
    const json::object& variables() const { return *variables_; }

    // Property rules shared by every widget type.
    static constexpr double kNumberLimit = 16'384;
    // A finite number as a real limited to 0 … 16384; anything else gives the fallback.
    static double number(const json::value& evaluated, double fallback);
    // Exactly eight hex digits read as AARRGGBB; anything else gives the fallback.
    static uint32_t color(const json::value& value, uint32_t fallback);
    // The text form of a value, or "" for null.
    static std::string text(const json::value& evaluated);
    // A row child's share: a number truncated and limited to 1 … 100; none
    // when the "flex" prop is absent or not a number.
    static std::optional<int> flex(const json::value* flexProp);
    // The metric's value line: the value's text form or "—", then a blank and
    // the unit when it is present, not null and not empty.
    static std::string metricLine(const json::value& value, const json::value* unit);
    // The card of a widget type this station does not know: only a page that
    // bypassed the validator can name one.
    static std::string notAvailableText(std::string_view type);

private:
    const TagStore* tags_;
    std::shared_ptr<json::object> variables_;
    int64_t nowMs_;
};

// Whether an expression can only ever give one value: it reads no tag, no
// variable and applies no operator (it holds no object at any depth).
KORVELA_EXPORT bool isConstantExpression(const json::value& expression);

} // namespace korvela
