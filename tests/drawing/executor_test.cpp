/*
 * Tests for the prepared executor that DrawingSandbox runs. Prepared nodes are cached per JSON
 * array object. Global reads fold into single steps unless some declaration in the document reuses
 * the name. Folded calls, argument order, cascades and single-return functions must behave as they
 * do in the interpreter. Step counts are read off the program's budget, which counts down as
 * evaluation proceeds.
 */
#include "drawing_fixture.h"

#include <gtest/gtest.h>

using namespace korvela;
using namespace korvela::test;

namespace {

std::string text(const DrawingValue& value)
{
    // Gives a value's drawing text form, the form the expectations compare against, such as "3" or
    // "Offset(1.0, 2.0)".
    return drawingTextForm(value).toStdString();
}

// Steps one evaluation takes.
int64_t stepsOf(DrawingSandbox& box, const char* instruction)
{
    // The budget's steps count down, so the steps spent are before minus after: 1000 left before
    // and 997 after gives 3.
    const int64_t before = box.program.budget().steps;
    box.eval(instruction);
    return before - box.program.budget().steps;
}

} // namespace

TEST(DrawingExecutor, PreparesEachArrayOnceByIdentity)
{
    DrawingSandbox box;
    const json::value first = decodeJson(R"(["binary", "+", 1, 2])");
    const json::value copy = first;
    // Preparation is keyed by the array object itself. The same object returns the cached node,
    // while an equal copy gets a new one.
    const DrawingNode* node = box.program.prepare(first);
    EXPECT_EQ(box.program.prepare(first), node);
    EXPECT_NE(box.program.prepare(copy), node);
    EXPECT_EQ(text(box.program.evaluate(first, box.scope.get())), "3");
}

TEST(DrawingExecutor, FoldsGlobalsUnlessANameIsDeclaredAnywhere)
{
    DrawingSandbox plain(DrawingForm::Prepared);
    // The whole get folds: one step for the operation itself.
    EXPECT_EQ(stepsOf(plain, R"(["get", ["ref", "math"], "pi"])"), 1);
    // A constructor call on literal arguments folds too, so it costs one step like the get above.
    EXPECT_EQ(stepsOf(plain, R"(["invoke", ["ref", "Offset"], [1, 2]])"), 1);
    EXPECT_EQ(text(plain.eval(R"(["invoke", ["ref", "Offset"], [1, 2]])")), "Offset(1.0, 2.0)");
    // sin, cos and sqrt are computed directly, without an invocation step.
    EXPECT_EQ(stepsOf(plain, R"(["invoke", ["get", ["ref", "math"], "sin"], [0]])"), 1);
    EXPECT_EQ(text(plain.eval(R"(["invoke", ["get", ["ref", "math"], "sin"], [0]])")), "0.0");
    // Through the interpreter the same reads take their lookups and calls.
    plain.instructions.push_back(std::make_unique<json::value>(decodeJson(R"(["get", ["ref", "math"], "pi"])")));
    const int64_t before = plain.program.budget().steps;
    plain.program.interpret(*plain.instructions.back(), plain.scope.get());
    EXPECT_EQ(before - plain.program.budget().steps, 3);

    // A parameter named "math" somewhere keeps every reference a lookup.
    const json::value helper = decodeJson(R"({"Helper": {"fields": {}, "statics": {}, "functions": {
        "f": {"params": [{"id": "math"}], "body": ["return", ["ref", "math"]]}}}})");
    // The helper declares a parameter named math inside one of its functions. That alone turns off
    // folding for the whole document, so the get takes 3 steps, as through the interpreter, and
    // the sin call takes 5.
    DrawingSandbox shadowed(drawingDocument(json::array{"block", json::array{}}, {}, helper.as_object()),
                            DrawingForm::Prepared);
    EXPECT_EQ(stepsOf(shadowed, R"(["get", ["ref", "math"], "pi"])"), 3);
    EXPECT_EQ(stepsOf(shadowed, R"(["invoke", ["get", ["ref", "math"], "sin"], [0]])"), 5);
}

TEST(DrawingExecutor, InvalidFoldedNumbersFailWhenEvaluated)
{
    // The program builds; the render that reaches the folded point fails.
    DrawingProgram program(drawingDocument(decodeJson(R"(["expression", ["invoke", ["ref", "Offset"], [2e9, 0]]])")),
                           drawingOptions());
    // 2e9 is beyond the range the number checks accept (1e9 passes in the intrinsics tests), yet
    // building the program succeeds. The check runs only when evaluation reaches the folded call.
    QImage image = transparentImage();
    EXPECT_EQ(renderInto(program, image), "Invalid drawing number: 2000000000.0");
    // A second render on the same program fails the same way as the first.
    EXPECT_EQ(renderInto(program, image), "Invalid drawing number: 2000000000.0");
}

TEST(DrawingExecutor, PositionalArgumentsAreEvaluatedBeforeNamedOnes)
{
    DrawingSandbox box(DrawingForm::Prepared);
    // log records the order in which the two argument expressions run. In the call, the named
    // argument is written first.
    box.eval(R"(["define", "log", ["list", []]])");
    box.eval(R"(["define", "f", ["function", [{"id": "p"}, {"id": "n", "named": true}], ["return", null]]])");
    const char* call = R"(["invoke", ["ref", "f"], [["named", "n", ["invoke", ["get", ["ref", "log"], "add"], ["named"]]],
                                                     ["invoke", ["get", ["ref", "log"], "add"], ["positional"]]]])";
    box.eval(call);
    EXPECT_EQ(text(box.eval(R"(["ref", "log"])")), "[positional, named]");
}

TEST(DrawingExecutor, FastCascadeSetsPropertiesWithoutBindingTheTarget)
{
    DrawingSandbox box(DrawingForm::Prepared);
    // The value side reads $cascade, which a cascade made only of property sets never binds, so
    // the lookup fails.
    EXPECT_EQ(box.failure(R"(["cascade", ["invoke", ["ref", "Paint"], []],
        [["set", "=", ["get", ["ref", "$cascade"], "strokeWidth"], ["get", ["ref", "$cascade"], "x"]]]])"),
              "Unknown drawing symbol $cascade");
    box.eval(R"(["define", "p", ["cascade", ["invoke", ["ref", "Paint"], []], [
        ["set", "=", ["get", ["ref", "$cascade"], "strokeWidth"], 3],
        ["set", "=", ["get", ["ref", "$cascade"], "style"], ["get", ["ref", "PaintingStyle"], "stroke"]]]]])");
    // p holds the Paint the cascade built, so its setters still apply their checks: 5000 exceeds
    // the stroke limit that 4096 passes.
    EXPECT_EQ(box.failure(R"(["set", "=", ["get", ["ref", "p"], "strokeWidth"], 5000])"), "Drawing stroke limit");
    // A cascade with any other section binds "$cascade" as the interpreter does.
    EXPECT_EQ(text(box.eval(R"(["cascade", ["list", [1]], [["invoke", ["get", ["ref", "$cascade"], "add"], [2]]]])")),
              "[1, 2]");
}

TEST(DrawingExecutor, SingleReturnBodiesReadParameterSlots)
{
    DrawingSandbox box;
    box.eval(R"(["define", "inc", ["function", [{"id": "a"}], ["return", ["binary", "+", ["ref", "a"], 1]]]])");
    // inc reads a from its parameter slot: 41 + 1 gives 42.
    EXPECT_EQ(text(box.eval(R"(["invoke", ["ref", "inc"], [41]])")), "42");
    // Assignments in the expression keep it as written (and working).
    box.eval(R"(["define", "reset", ["function", [{"id": "a"}], ["return", ["set", "=", ["ref", "a"], 1]]]])");
    // The return assigns 1 to the parameter a and yields the assigned value 1.
    EXPECT_EQ(text(box.eval(R"(["invoke", ["ref", "reset"], [41]])")), "1");
    // A default may read an earlier parameter; the slot rewrite keeps that.
    box.eval(R"(["define", "pair", ["function", [{"id": "a"}, {"id": "b", "default": ["ref", "a"]}],
                  ["return", ["list", [["ref", "a"], ["ref", "b"]]]]]])");
    // b defaults to a, so pair(7) gives [7, 7].
    EXPECT_EQ(text(box.eval(R"(["invoke", ["ref", "pair"], [7]])")), "[7, 7]");
}
