/*
 * Evaluates page expressions against the tag store at one fixed instant and turns the results into
 * widget properties. value() builds a new StoreAtInstant and Expression with the default budget on
 * each call, so every property is evaluated on its own. The static helpers convert evaluated
 * values into bounded numbers, colours, text, flex shares and metric lines. Each helper returns a
 * fallback or a neutral result for malformed input.
 */
#include "runtime/engine/page_values.h"

#include "core/text_form.h"
#include "runtime/tags/tag_store.h"
#include "scenario/expression.h"

#include <algorithm>
#include <cmath>

namespace korvela {

// Null variables are replaced by an empty object, so variables() and value() can always
// dereference.
PageValues::PageValues(const TagStore& tags, std::shared_ptr<json::object> variables, int64_t nowMs)
    : tags_(&tags), variables_(variables ? std::move(variables) : std::make_shared<json::object>()), nowMs_(nowMs)
{
}

namespace {

// The store as the rendering's instant sees it, read in place.
class StoreAtInstant final : public Expression::Tags {
public:
    StoreAtInstant(const TagStore& tags, int64_t nowMs) : tags_(tags), nowMs_(nowMs) {}
    // Every read uses the instant captured at construction, so all expressions of one rendering
    // see the same moment.
    const json::value* usableValue(std::string_view name) const override { return tags_.usableValue(name, nowMs_); }

private:
    const TagStore& tags_;
    int64_t nowMs_;
};

} // namespace

json::value PageValues::value(const json::value& expression) const
{
    const StoreAtInstant tags(*tags_, nowMs_);
    Expression evaluator(*variables_, tags, Expression::kDefaultBudget);
    return evaluator.evaluate(expression);
}

// Non-numbers and non-finite values give the fallback, and the rest is clamped. Example: -5 gives
// 0, 20000 gives 16384, and NaN gives the fallback.
double PageValues::number(const json::value& evaluated, double fallback)
{
    if (!evaluated.is_number())
        return fallback;
    const double real = evaluated.to_number<double>();
    if (!std::isfinite(real))
        return fallback;
    return std::clamp(real, 0.0, kNumberLimit);
}

// Digits are shifted in from the left. Example: "FF00ff80" gives 0xFF00FF80, while "#FF00FF8"
// fails on '#' and six digits fail on length.
uint32_t PageValues::color(const json::value& value, uint32_t fallback)
{
    if (!value.is_string())
        return fallback;
    const json::string& text = value.get_string();
    if (text.size() != 8)
        return fallback;
    uint32_t argb = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return fallback;
        argb = argb << 4 | static_cast<uint32_t>(digit);
    }
    return argb;
}

std::string PageValues::text(const json::value& evaluated)
{
    return evaluated.is_null() ? std::string() : textForm(evaluated);
}

std::optional<int> PageValues::flex(const json::value* flexProp)
{
    if (!flexProp || !flexProp->is_number())
        return std::nullopt;
    // Truncation comes before clamping. Example: 2.9 gives 2, 0.5 gives 1, and 250 gives 100.
    const double share = std::trunc(flexProp->to_number<double>());
    return static_cast<int>(std::clamp(share, 1.0, 100.0));
}

std::string PageValues::metricLine(const json::value& value, const json::value* unit)
{
    std::string line = value.is_null() ? std::string(page_texts::kNoValue) : textForm(value);
    // An empty-string unit is dropped like null, while other non-string units are appended in text
    // form. Example: value 42 with unit "bar" gives "42 bar", and a null value gives "— bar".
    if (unit && !unit->is_null() && !(unit->is_string() && unit->get_string().empty())) {
        line += ' ';
        appendTextForm(line, *unit);
    }
    return line;
}

std::string PageValues::notAvailableText(std::string_view type)
{
    return "Элемент «" + std::string(type) + "» этой версией станции не поддерживается";
}

// Scalars are constant, objects never are, and an array is constant when every element is, so an
// empty array counts as constant.
bool isConstantExpression(const json::value& expression)
{
    if (expression.is_object())
        return false;
    if (expression.is_array()) {
        const json::array& items = expression.get_array();
        return std::all_of(items.begin(), items.end(), [](const json::value& item) { return isConstantExpression(item); });
    }
    return true;
}

} // namespace korvela
