/*
 * Checks realText, which spells doubles with the shortest round-trip digits, and textForm, which
 * writes any JSON value as readable text.
 */
#include "core/json.h"
#include "core/text_form.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace korvela;

TEST(TextForm, RealsUseShortestDigitsAndTheExponentRules)
{
    // Integral reals keep ".0", values below 1e-6 or from 1e21 up take exponent form with a signed
    // exponent, and non-finite values are spelled out.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {0.000001, "0.000001"},
        {1.5e21, "1.5e+21"},
        {1e21, "1e+21"},
        {123456789012345680000.0, "123456789012345680000.0"},
        {100.0, "100.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0 / 3.0, "0.3333333333333333"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {INFINITY, "Infinity"},
        {-INFINITY, "-Infinity"},
        {NAN, "NaN"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(realText(value), text) << text;
}

TEST(TextForm, ValuesOfEveryKind)
{
    const auto value = decodeJson(R"([null, true, false, -42, 1.0, "text", [1, [2]], {"k": "v", "n": {"m": 1.5}}])");
    // Strings and keys are written unquoted, with ", " between items.
    EXPECT_EQ(textForm(value), "[null, true, false, -42, 1.0, text, [1, [2]], {k: v, n: {m: 1.5}}]");
    EXPECT_EQ(textForm(json::array{}), "[]");
    EXPECT_EQ(textForm(json::object{}), "{}");
}
