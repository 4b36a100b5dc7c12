/*
 * Tests how an operator's chosen value is checked against an action declaration, and how numeric
 * bounds snap a value onto the allowed grid. chosenValueProblem returns empty text for an accepted
 * value and a reason otherwise. value.write takes numbers inside min and max that lie on the step
 * grid, switch.set takes only booleans, and test.echo takes only the absence of a value. An
 * undeclared action accepts nothing.
 */
#include "scenario/action_kinds.h"

#include <gtest/gtest.h>

using namespace korvela;

namespace {

json::object setpoint(json::value step = 0.5)
{
    json::object declaration{{"action", "value.write"}, {"target", "tank.setpoint"}, {"min", 20}, {"max", 80},
                             {"unit", "%"}};
    // A null step leaves the key out, and then any number within the bounds passes.
    if (!step.is_null())
        declaration["step"] = step;
    return declaration;
}

const json::object kSwitch{{"action", "switch.set"}, {"target", "pump.running"}};
const json::object kEcho{{"action", "test.echo"}, {"value", "ping"}};

} // namespace

TEST(OperatorValues, AreHeldToTheDeclaredBoundsAndGrid)
{
    struct Case {
        const char* name;
        json::object declaration;
        json::value value;
        bool accepted;
    };
    // 57.5 is 20 + 75 × 0.5 and so lies on the grid, while 57.3 does not. With step 0.1, (20.3 −
    // 20) / 0.1 is not exactly 3 in doubles, so the grid test must absorb that rounding.
    const std::vector<Case> cases{
        {"the minimum", setpoint(), 20, true},
        {"the maximum", setpoint(), 80, true},
        {"on the grid", setpoint(), 57.5, true},
        {"off the grid", setpoint(), 57.3, false},
        {"a decimal step read back from text", setpoint(0.1), 20.3, true},
        {"below the minimum", setpoint(), 19.5, false},
        {"above the maximum", setpoint(), 80.5, false},
        {"a huge number", setpoint(), 1e300, false},
        {"a number as text", setpoint(), "50", false},
        {"no value", setpoint(), nullptr, false},
        {"a boolean", setpoint(), true, false},
        {"any value without a step", setpoint(nullptr), 33.333, true},
        {"switch on", kSwitch, true, true},
        {"switch off", kSwitch, false, true},
        {"a number for a switch", kSwitch, 1, false},
        {"an echo with no value of the operator", kEcho, nullptr, true},
        {"an echo given a value", kEcho, "other", false},
        {"an undeclared command", json::object{{"action", "shell.exec"}}, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chosenValueProblem(c.declaration, c.value).empty(), c.accepted)
            << chosenValueProblem(c.declaration, c.value);
    }
    // The reason prints the value and both bounds with one decimal and the unit.
    EXPECT_EQ(chosenValueProblem(setpoint(), 85), "Значение 85.0 % вне пределов 20.0 % … 80.0 %");
}

TEST(OperatorValues, SnapToTheNearestAllowedValue)
{
    const ValueBounds bounds = *valueBounds(setpoint());
    // 57.3 is 0.2 below 57.5 and 0.3 above 57.0, so it goes to 57.5. Values out of range go to the
    // nearer bound, and NaN goes to the minimum.
    EXPECT_EQ(bounds.snap(57.3), 57.5);
    EXPECT_EQ(bounds.snap(-4), 20);
    EXPECT_EQ(bounds.snap(1e9), 80);
    EXPECT_EQ(bounds.snap(std::nan("")), 20);
    // A grid that does not reach the maximum still offers it.
    const ValueBounds uneven{0, 10, 3, ""};
    EXPECT_EQ(uneven.snap(9.9), 10);
    EXPECT_EQ(uneven.snap(8), 9);
    // A switch declaration has no numeric bounds.
    EXPECT_FALSE(valueBounds(kSwitch).has_value());
}
