// A limit decided without the expression evaluator must say exactly what
// the evaluator says, for every comparison, either order and values of
// every kind, including integers and reals that only differ past a
// double's precision.
#include "runtime/alarms/alarm_limit.h"

#include "scenario/expression.h"

#include <gtest/gtest.h>

namespace korvela {
namespace {

// Runs the real Expression with every tag resolving to level. A null result becomes nullopt, and
// anything other than boolean true becomes false.
std::optional<bool> evaluated(const json::value& condition, const json::value& level)
{
    Expression expression(std::make_shared<json::object>(), [&level](std::string_view) { return level; });
    const json::value result = expression.evaluate(condition);
    if (result.is_null())
        return std::nullopt;
    return result.is_bool() && result.get_bool();
}

TEST(AlarmLimit, DecidesExactlyAsTheExpressionEvaluator)
{
    // int64 max and 9.223372036854775807e18 differ by one, but the double rounds to 2^63, so only
    // exact integer handling agrees with the evaluator.
    const std::vector<json::value> literals{80, 80.5, -3, 9'223'372'036'854'775'807LL, 9.223372036854775807e18, 0.0};
    // Fourteen values, including uint64 max, -0.0 against 0.0, and non-numbers (text, bool, null,
    // array), whose outcome must match the evaluator's whatever it is.
    const std::vector<json::value> values{79,       80,   81,   80.5,  80.4999, -3.0, 9'223'372'036'854'775'807LL,
                                          9.223372036854775807e18, 18'446'744'073'709'551'615ULL, -0.0,
                                          "80",     true, nullptr, json::array{80}};
    size_t compared = 0;
    for (const char* op : {"lt", "le", "gt", "ge"}) {
        for (const json::value& literal : literals) {
            for (const bool tagFirst : {true, false}) {
                const json::value tag = json::object{{"tag", "level"}};
                const json::value condition =
                    json::object{{"op", op}, {"args", tagFirst ? json::array{tag, literal} : json::array{literal, tag}}};
                // of must recognise every comparison, with the tag on either side of the literal.
                const std::optional<AlarmLimit> limit = AlarmLimit::of(condition);
                ASSERT_TRUE(limit) << encodeJson(condition);
                EXPECT_EQ(limit->tag(), "level");
                for (const json::value& value : values) {
                    EXPECT_EQ(limit->test(value), evaluated(condition, value))
                        << encodeJson(condition) << " with " << encodeJson(value);
                    ++compared;
                }
            }
        }
    }
    // 4 ops × 6 literals × 2 orders × 14 values = 672, confirming that no combination was skipped.
    EXPECT_EQ(compared, 4u * 6u * 2u * 14u);
}

TEST(AlarmLimit, LeavesEveryOtherConditionToTheEvaluator)
{
    // Each condition is refused: eq, two tags, a text literal, three arguments, a var reference,
    // an extra key in the tag, an extra key in the condition, a nested op, or a bare literal. of
    // returns nothing, so these stay with the evaluator.
    for (const char* condition : {
             R"({"op": "eq", "args": [{"tag": "level"}, 80]})",
             R"({"op": "gt", "args": [{"tag": "level"}, {"tag": "limit"}]})",
             R"({"op": "gt", "args": [{"tag": "level"}, "80"]})",
             R"({"op": "gt", "args": [{"tag": "level"}, 80, 90]})",
             R"({"op": "gt", "args": [{"var": "level"}, 80]})",
             R"({"op": "gt", "args": [{"tag": "level", "extra": 1}, 80]})",
             R"({"op": "gt", "args": [{"tag": "level"}, 80], "note": "x"})",
             R"({"op": "gt", "args": [{"op": "add", "args": [{"tag": "level"}, 1]}, 80]})",
             R"(true)",
         })
        EXPECT_FALSE(AlarmLimit::of(decodeJson(condition))) << condition;
}

} // namespace
} // namespace korvela
