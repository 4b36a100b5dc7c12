// The props of a trend: defaults for a node that names none, and each
// malformed key refused with the node and the key, also deep in a page.
#include "runtime/engine/chart_props.h"

#include "core/errors.h"
#include "runtime/engine/station_checks.h"

#include <gtest/gtest.h>

namespace korvela {
namespace {

// Every test input here is a JSON object.
json::object parse(std::string_view text)
{
    return json::parse(text).as_object();
}

TEST(ChartPropsTest, DefaultsAndWhatIsRead)
{
    // With no props: no pens, one axis with no min, a span of 600'000 ms (10 minutes), and live
    // updating.
    const ChartProps empty = ChartProps::read("c", json::object());
    EXPECT_TRUE(empty.pens.empty());
    ASSERT_EQ(empty.axes.size(), 1u);
    EXPECT_FALSE(empty.axes[0].min);
    EXPECT_EQ(empty.spanMs, 600'000);
    EXPECT_TRUE(empty.live);

    // "height" is present at the top level and does not cause a refusal.
    const ChartProps chart = ChartProps::read("c", parse(R"({
        "pens": [{"tag": "level", "label": "Уровень", "color": "ff112233", "unit": "%"},
                 {"tag": "flow", "axis": 1}],
        "axes": [{"min": 0, "max": 100}, {"max": 5}], "spanMs": 3600000, "live": false, "height": 400})"));
    ASSERT_EQ(chart.pens.size(), 2u);
    EXPECT_EQ(chart.pens[0].label, "Уровень");
    // "ff112233" is read as AARRGGBB into the 32-bit value 0xFF112233.
    EXPECT_EQ(chart.pens[0].color, 0xFF112233u);
    EXPECT_EQ(chart.pens[0].unit, "%");
    EXPECT_EQ(chart.pens[1].label, "flow"); // the tag's name when no label
    // Axis 1 is valid here only because two axes are declared.
    EXPECT_EQ(chart.pens[1].axis, 1);
    EXPECT_FALSE(chart.pens[1].color);
    EXPECT_EQ(chart.axes[0].max, 100);
    EXPECT_FALSE(chart.axes[1].min);
    EXPECT_EQ(chart.spanMs, 3'600'000);
    EXPECT_FALSE(chart.live);
}

TEST(ChartPropsTest, MalformedPropsNameNodeAndKey)
{
    const struct {
        const char* props;
        const char* message;
    } cases[] = {
        {R"({"pens": {"tag": "a"}})", R"(Invalid chart "c": "pens" must be a list of at most 8 objects)"},
        {R"({"pens": [{"tag":"a"},{"tag":"a"},{"tag":"a"},{"tag":"a"},{"tag":"a"},{"tag":"a"},{"tag":"a"},
                      {"tag":"a"},{"tag":"a"}]})",
         R"(Invalid chart "c": "pens" must be a list of at most 8 objects)"},
        {R"({"pens": ["a"]})", R"(Invalid chart "c": "pens[0]" must be an object)"},
        {R"({"pens": [{"label": "x"}]})", R"(Invalid chart "c": "pens[0].tag" must name a declared tag)"},
        {R"({"pens": [{"tag": "a", "width": 2}]})", R"(Invalid chart "c": "pens[0].width" is not a known key)"},
        {R"({"pens": [{"tag": "a", "color": "#ff0000"}]})",
         R"(Invalid chart "c": "pens[0].color" must be eight hexadecimal digits AARRGGBB)"},
        {R"({"pens": [{"tag": "a", "label": 5}]})",
         R"(Invalid chart "c": "pens[0].label" must be a text of at most 200 characters)"},
        {R"({"pens": [{"tag": "a"}, {"tag": "b", "axis": 1}]})",
         R"(Invalid chart "c": "pens[1].axis" must be the index of an axis (0))"},
        {R"({"axes": [{}, {}, {}]})", R"(Invalid chart "c": "axes" must be a list of at most 2 objects)"},
        {R"({"axes": [{"min": 5, "max": 5}]})", R"(Invalid chart "c": "axes[0].max" must be greater than "min")"},
        {R"({"axes": [{"min": "0"}]})", R"(Invalid chart "c": "axes[0].min" must be a finite number)"},
        {R"({"axes": [{"step": 1}]})", R"(Invalid chart "c": "axes[0].step" is not a known key)"},
        {R"({"spanMs": 500})", R"(Invalid chart "c": "spanMs" must be an integer from 1000 to 31622400000)"},
        {R"({"spanMs": 60000.5})", R"(Invalid chart "c": "spanMs" must be an integer from 1000 to 31622400000)"},
        {R"({"live": "yes"})", R"(Invalid chart "c": "live" must be true or false)"},
    };
    // Each case must throw FormatError with exactly this text; any other exception escapes and
    // fails the test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.props);
        try {
            ChartProps::read("c", parse(c.props));
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(ChartPropsTest, TheStationRefusesAMalformedChartAnywhereOnAPage)
{
    // The bad chart sits in a panel inside a column, and the error names the nested node "deep".
    // "plain" has no props and passes.
    const json::object scenario = parse(R"({"pages": {"trends": {"title": "Тренды", "root":
        {"id": "root", "type": "column", "children": [
            {"id": "plain", "type": "chart"},
            {"id": "inner", "type": "panel", "children": [{"id": "deep", "type": "chart", "props": {"live": 1}}]}]}}}})");
    try {
        checkScenarioForStation(scenario);
        ADD_FAILURE() << "accepted";
    } catch (const FormatError& error) {
        EXPECT_STREQ(error.what(), R"(Invalid chart "deep": "live" must be true or false)");
    }
    // A page whose root is a single chart without props is accepted.
    EXPECT_NO_THROW(checkScenarioForStation(parse(R"({"pages": {"p": {"root": {"id": "c", "type": "chart"}}}})")));
}

} // namespace
} // namespace korvela
