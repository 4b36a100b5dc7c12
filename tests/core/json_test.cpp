/*
 * Checks the JSON decoders and writers. decodeScenarioJson limits nesting, rejects malformed text
 * or UTF-8, and keeps integers apart from reals, while decodeJson reads deeper text. encodeJson
 * keeps reals recognisable, and recoverySignedBytes gives one byte form whatever the key order or
 * spacing.
 */
#include "core/errors.h"
#include "core/json.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace korvela;

namespace {

std::string nested(int depth, std::string_view open = "[", std::string_view close = "]")
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

std::string failureOf(std::string_view bytes)
{
    return test::failureOf([&] { decodeScenarioJson(bytes); });
}

} // namespace

TEST(BoundedDecoder, RefusesByTheByteScanBeforeParsing)
{
    struct Case {
        std::string input;
        std::string message;
    };
    // Sixty-four levels pass and sixty-five fail, whether the levels are arrays or objects;
    // unbalanced brackets and unterminated strings fail as plain invalid JSON.
    const Case cases[] = {
        {nested(64), "ok"},
        {nested(65), "JSON nesting limit"},
        {nested(65, "{\"a\":", "}"), "JSON nesting limit"},
        {"]", "Invalid JSON"},
        {"[1]]", "Invalid JSON"},
        {"[[1]", "Invalid JSON"},
        {"\"open", "Invalid JSON"},
        {"[\"\\\"]\"]", "ok"},             // an escaped quote does not end the string
        {"[\"[[[[\"]", "ok"},              // brackets inside strings do not count
        {"[\"\\\\\"]", "ok"},              // an escaped backslash ends its escape
        {"{\"a\":1,}", "Invalid JSON"},  // balanced but not JSON
        {"[\"\xC3\x28\"]", "Invalid JSON"}, // malformed UTF-8
        {"[\"\xED\xA0\x80\"]", "Invalid JSON"}, // encoded surrogate
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(c.input), c.message) << c.input;
}

TEST(BoundedDecoder, KeepsIntegersAndRealsApart)
{
    // 9223372036854775808 is one more than the largest int64, so it becomes a real, while the
    // smallest int64 stays an integer. 1e400 overflows to infinity instead of failing, and 1.0 and
    // 2e0 stay reals though integral.
    const auto value = decodeScenarioJson(R"([1, -9223372036854775808, 9223372036854775808, 1.0, 1e400, 2e0])");
    const auto& list = value.as_array();
    EXPECT_TRUE(list[0].is_int64());
    EXPECT_TRUE(list[1].is_int64());
    EXPECT_TRUE(list[2].is_double());
    EXPECT_DOUBLE_EQ(list[2].as_double(), 9223372036854775808.0);
    EXPECT_TRUE(list[3].is_double());
    EXPECT_TRUE(std::isinf(list[4].as_double()));
    EXPECT_TRUE(list[5].is_double());
}

TEST(BoundedDecoder, ReadsEveryRealToTheNearestDouble)
{
    // Each text needs correct rounding: a long integral mantissa, 0.1, a value next to the
    // smallest normal double, more digits than a double holds, and an underflow to zero.
    const std::pair<const char*, double> cases[] = {
        {"999999999999999900000", 999999999999999900000.0},
        {"0.1", 0.1},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"123456789012345678901234567890.5e-3", 123456789012345678901234567890.5e-3},
        {"-1e-400", -0.0},
    };
    for (const auto& [text, expected] : cases) {
        const json::value value = decodeScenarioJson(text);
        ASSERT_TRUE(value.is_double()) << text;
        EXPECT_EQ(value.get_double(), expected) << text;
    }
}

TEST(PlainDecoder, AcceptsDeepTrustedTextAndRefusesBrokenText)
{
    // Nesting of 200 is past the scenario decoder's limit of 64, and decodeJson still accepts it.
    EXPECT_NO_THROW(decodeJson(nested(200)));
    EXPECT_THROW(decodeJson("{"), FormatError);
    EXPECT_THROW(decodeJson("not json"), FormatError);
}

TEST(Encoder, WritesRealsSoTheyStayReals)
{
    const auto value = decodeJson(R"({"b":1.0,"a":[1,1e-7,1.5e21,"x"],"c":null,"d":true})");
    // Input key order is kept, integral reals keep their ".0", and large exponents gain a plus
    // sign; writing, reading and writing again gives the same text.
    EXPECT_EQ(encodeJson(value), R"({"b":1.0,"a":[1,1e-7,1.5e+21,"x"],"c":null,"d":true})");
    EXPECT_EQ(encodeJson(decodeJson(encodeJson(value))), encodeJson(value));
    // NaN has no JSON form, so encoding it throws FormatError.
    EXPECT_THROW(encodeJson(json::value(std::nan(""))), FormatError);
}

TEST(CanonicalBytes, SortsKeysByUtf16CodeUnitsAndEscapesMinimally)
{
    json::object object;
    object["é"] = 1;
    object["Z"] = 2;
    object["\xF0\x9F\x98\x80"] = 3; // U+1F600: surrogates sort before U+FF5E
    object["\xEF\xBD\x9E"] = 4;     // U+FF5E
    object["a"] = json::object{{"y", 1}, {"x", json::array{2, 1}}};
    // Keys sort by UTF-16 code units at every level, while array order is kept.
    EXPECT_EQ(recoverySignedBytes(object),
              "{\"Z\":2,\"a\":{\"x\":[2,1],\"y\":1},\"é\":1,\"\xF0\x9F\x98\x80\":3,\"\xEF\xBD\x9E\":4}");

    const json::value text = json::string("q\"b\\\b\t\n\f\r\x01\x1f/é");
    EXPECT_EQ(recoverySignedBytes(text), "\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f/é\"");
}

TEST(CanonicalBytes, IgnoresKeyOrderAndWhiteSpace)
{
    EXPECT_EQ(recoverySignedBytes(decodeJson(R"({ "b" : [1, 2.5], "a" : {"d": 1, "c": 2} })")),
              recoverySignedBytes(decodeJson(R"({"a":{"c":2,"d":1},"b":[1,2.5]})")));
}
