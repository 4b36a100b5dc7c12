/*
 * Tests the static converters of PageValues (number, color, flex, metricLine) on JSON decoded from
 * text, with a default passed in for the fallback cases. A PageValues instance on a TagStore and a
 * variables object shows that each value() call is evaluated under a budget of its own.
 * isConstantExpression is checked on values with and without embedded objects.
 */
#include "runtime/engine/page_values.h"

#include "core/errors.h"
#include "runtime/tags/tag_store.h"

#include <gtest/gtest.h>

namespace korvela {
namespace {

// A thin wrapper over decodeJson, so every case is written as JSON text.
json::value parse(std::string_view text)
{
    return decodeJson(text);
}

TEST(PageValuesTest, NumberPropertiesAreLimitedRealsOrTheDefault)
{
    struct Case {
        const char* value;
        double expected;
    };
    // number clamps a real to 0..16384 (-5 gives 0, 20000 gives 16384). Texts, null and booleans
    // get the default 99, and so does 1e400, which is beyond double range, rather than the upper
    // limit.
    for (const Case& c : {Case{"-5", 0}, Case{"20000", 16384}, Case{"12.5", 12.5}, Case{"7", 7},
                          Case{"\"12\"", 99}, Case{"null", 99}, Case{"true", 99}, Case{"1e400", 99}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(PageValues::number(parse(c.value), 99), c.expected);
    }
}

TEST(PageValuesTest, ColoursAreEightHexDigits)
{
    struct Case {
        const char* value;
        uint32_t expected;
    };
    // Exactly eight hex digits in either letter case are accepted. A leading "#", seven or nine
    // digits, a non-hex letter, a JSON number and null all give the default 1.
    for (const Case& c : {Case{"\"FF54BBCD\"", 0xFF54BBCD}, Case{"\"ff54bbcd\"", 0xFF54BBCD},
                          Case{"\"80aBcDeF\"", 0x80ABCDEF}, Case{"\"#FF54BBC\"", 1}, Case{"\"FF54BBC\"", 1},
                          Case{"\"FF54BBCD0\"", 1}, Case{"\"FF54BBCG\"", 1}, Case{"4283804621", 1},
                          Case{"null", 1}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(PageValues::color(parse(c.value), 1), c.expected);
    }
}

TEST(PageValuesTest, RowFlexIsTruncatedAndLimited)
{
    struct Case {
        const char* value;
        std::optional<int> expected;
    };
    // flex truncates (2.9 gives 2) and clamps to 1..100, so 0 and -3 both give 1. Unlike number,
    // 1e400 gives the upper limit 100 here, and a non-number gives no value at all.
    for (const Case& c : {Case{"0", 1}, Case{"250", 100}, Case{"2.9", 2}, Case{"-3", 1}, Case{"1e400", 100},
                          Case{"\"2\"", std::nullopt}, Case{"null", std::nullopt}}) {
        SCOPED_TRACE(c.value);
        const json::value value = parse(c.value);
        EXPECT_EQ(PageValues::flex(&value), c.expected);
    }
    // A null pointer stands for an absent prop and also gives no value.
    EXPECT_EQ(PageValues::flex(nullptr), std::nullopt);
}

TEST(PageValuesTest, MetricLine)
{
    struct Case {
        const char* value;
        const char* unit; // nullptr: no "unit" prop
        const char* expected;
    };
    // The value text is followed by a space and the unit only when the unit is a non-empty value.
    // An empty text, null or absent unit gives the bare value, and a numeric unit 5 is still
    // appended. A null value shows as "—", and an array is written with ", " between its items.
    for (const Case& c : {Case{"21.5", "\"бар\"", "21.5 бар"}, Case{"null", "\"бар\"", "— бар"},
                          Case{"3", "\"\"", "3"}, Case{"3", "null", "3"}, Case{"3", nullptr, "3"},
                          Case{"\"on\"", "5", "on 5"}, Case{"[1,true]", nullptr, "[1, true]"}}) {
        SCOPED_TRACE(c.expected);
        // The unit lives in this local so that the pointer passed below stays valid for the whole
        // call.
        const json::value unit = c.unit ? parse(c.unit) : json::value();
        EXPECT_EQ(PageValues::metricLine(parse(c.value), c.unit ? &unit : nullptr), c.expected);
    }
}

TEST(PageValuesTest, EveryValueGetsItsOwnBudget)
{
    ManualClock clock;
    TagStore tags(clock);
    // A store without samples and a variables object holding v = 2.
    PageValues values(tags, std::make_shared<json::object>(json::object{{"v", 2}}), clock.nowMs());
    // Just under the budget each time: a shared evaluator would run out.
    json::array big(9'999, json::value(1));
    // 9,999 items three times is 29,997 in all, well past the 10,000 that fails below, so passing
    // every time shows the budget is not carried over between calls.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(values.value(big).as_array().size(), 9'999u);
    json::array tooBig(10'000, json::value(1));
    // 10,000 items in one value exceeds the budget and raises FormatError.
    EXPECT_THROW(values.value(tooBig), FormatError);
    // After the failure, a variable still resolves from the variables object given at
    // construction.
    EXPECT_EQ(values.value(parse(R"({"var":"v"})")), json::value(2));
}

TEST(PageValuesTest, ConstantExpressionsHoldNoObject)
{
    // Values with no object anywhere, nested arrays included, count as constant. Any object,
    // whether tag, var or op, makes the expression live, even inside an array.
    for (const char* constant : {"1", "\"x\"", "null", "[1,[2,\"a\"]]"})
        EXPECT_TRUE(isConstantExpression(parse(constant))) << constant;
    for (const char* live : {R"({"tag":"a"})", R"([1,{"var":"b"}])", R"({"op":"add","args":[1]})"})
        EXPECT_FALSE(isConstantExpression(parse(live))) << live;
}

} // namespace
} // namespace korvela
