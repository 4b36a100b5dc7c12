/*
 * Exercises the drawing interpreter in three ways: through DrawingSandbox, which evaluates JSON
 * instructions one after another in a scope that keeps its top-level bindings; through
 * DrawingProgram, built from whole documents and rendered onto images; and through DrawingBudget
 * directly. The checks pin down the exact value, failure message or failure kind for arithmetic,
 * assignment, loops, collections, calls, templates and text. Limits are tested at their exact
 * boundary, one inside and one past. The last test renders every kept input file and requires that
 * anything thrown derives from Error.
 */
#include "drawing_fixture.h"
#include "support/test_support.h"

#include <QFile>
#include <exception>
#include <filesystem>
#include <gtest/gtest.h>

using namespace korvela;
using namespace korvela::test;

namespace {

// Every expectation compares against the text form, so a real 2.0 and an integer 2 are told apart
// by this helper.
std::string text(const DrawingValue& value)
{
    return drawingTextForm(value).toStdString();
}

} // namespace

TEST(DrawingProgram, OperatorsFollowIntegerAndRealRules)
{
    DrawingSandbox box;
    // Each pair is an instruction and its expected text form. Integers wrap in 64 bits, so the
    // maximum times 2 is 2^64 - 2, read as -2. The ~/ operator truncates toward zero, so -7 ~/ 2
    // is -3. The / operator gives a real even for 4 / 2, which prints as 2.0. An empty expected
    // string marks a result that is only checked for truth.
    const std::pair<const char*, const char*> cases[] = {
        // The remainder is never negative (the worked example of -5 % 3 giving
        // 2 contradicts that rule; 1 is the value in 0..3).
        {R"(["binary", "%", -5, 3])", "1"},
        {R"(["binary", "%", 5, -3])", "2"},
        {R"(["binary", "%", -5.5, 3])", "0.5"},
        {R"(["binary", "%", 1.0, 0])", "NaN"},
        {R"(["binary", "~/", 7, 2])", "3"},
        {R"(["binary", "~/", -7, 2])", "-3"},
        {R"(["binary", "~/", 7.9, 2])", "3"},
        {R"(["binary", "/", 7, 2])", "3.5"},
        {R"(["binary", "/", 4, 2])", "2.0"},
        {R"(["binary", "+", 1, 2])", "3"},
        {R"(["binary", "+", 1, 2.0])", "3.0"},
        {R"(["binary", "*", 9223372036854775807, 2])", "-2"},
        {R"(["binary", "+", 9223372036854775807, 1])", "-9223372036854775808"},
        {R"(["binary", "-", -9223372036854775808, 1])", "9223372036854775807"},
        {R"(["binary", "%", -9223372036854775808, -1])", "0"},
        {R"(["binary", "%", -7, 7])", "0"},
        {R"(["binary", "<", ["get", ["ref", "double"], "nan"], 1.5])", "false"},
        {R"(["binary", ">=", ["get", ["ref", "double"], "nan"], ["get", ["ref", "double"], "nan"]])", "false"},
        {R"(["binary", "==", 1, 1.0])", "true"},
        {R"(["binary", "==", ["ref", "x"], ["ref", "x"]])", ""},
        {R"(["binary", "<", 1, ["get", ["ref", "double"], "nan"]])", "false"},
        {R"(["binary", "+", "a", 1])", "a1"},
        {R"(["binary", "+", "a", null])", "anull"},
        {R"(["binary", "+", "a", [ "list", [1, 2.5, "b"]]])", "a[1, 2.5, b]"},
        {R"(["binary", "&&", false, ["fail", "not evaluated"]])", "false"},
        {R"(["binary", "||", true, ["fail", "not evaluated"]])", "true"},
        {R"(["binary", "??", null, 4])", "4"},
        {R"(["binary", "??", 3, ["fail", "not evaluated"]])", "3"},
        {R"(["binary", "&&", true, 1])", "false"},
        {R"(["prefix", "!", null])", "true"},
        {R"(["prefix", "-", 2.5])", "-2.5"},
        {R"(["binary", "+", ["invoke", ["ref", "Offset"], [1, 2]], ["invoke", ["ref", "Offset"], [3, 4]]])", "Offset(4.0, 6.0)"},
        {R"(["binary", "*", ["invoke", ["ref", "Offset"], [1, 2]], 2])", "Offset(2.0, 4.0)"},
        {R"(["text", [1, null, true, 0.5]])", "1nulltrue0.5"},
    };
    // x is a list so that the empty-expected case compares one list value with itself.
    box.eval(R"(["define", "x", ["list", []]])");
    for (const auto& [instruction, expected] : cases) {
        // An empty expectation skips the text comparison and checks only that the result is true.
        if (std::string(expected).empty()) {
            EXPECT_TRUE(box.eval(instruction).isTrue()) << instruction;
            continue;
        }
        EXPECT_EQ(text(box.eval(instruction)), expected) << instruction;
    }
}

TEST(DrawingProgram, OperatorFailuresCarryTheirKindAndMessage)
{
    DrawingSandbox box;
    // Each check compares only the failure's kind, not its wording. Mixed text and number operands
    // give Type, and a zero divisor for % or ~/ gives Range, even with a real dividend.
    EXPECT_EQ(box.failureKind(R"(["prefix", "-", "a"])"), ErrorKind::Type);
    EXPECT_EQ(box.failureKind(R"(["binary", "+", 1, "a"])"), ErrorKind::Type);
    EXPECT_EQ(box.failureKind(R"(["binary", "<", "a", 1])"), ErrorKind::Type);
    EXPECT_EQ(box.failureKind(R"(["binary", "%", 1, 0])"), ErrorKind::Range);
    EXPECT_EQ(box.failureKind(R"(["binary", "~/", 1, 0])"), ErrorKind::Range);
    EXPECT_EQ(box.failureKind(R"(["binary", "~/", 1.0, 0])"), ErrorKind::Range);
    EXPECT_EQ(box.failure(R"(["prefix", "++", 1])"), "Unsupported prefix");
    box.eval(R"(["declare", [["counter", 5]]])");
    // Each unsupported postfix must fail before it writes anything, which is why counter is read
    // back as 5 after each one.
    for (const char* postfix : {R"(["postfix", "+", ["ref", "counter"]])", R"(["postfix", "-", ["ref", "counter"]])"}) {
        EXPECT_EQ(box.failure(postfix), "Unsupported postfix");
        EXPECT_EQ(text(box.eval(R"(["ref", "counter"])")), "5") << postfix << " left its operand alone";
    }
    // Instructions evaluated without a document's validation meet the same
    // operator sets.
    EXPECT_EQ(box.failure(R"(["binary", "!", 1, 2])"), "Unsupported drawing expression");
    EXPECT_EQ(box.failure(R"(["prefix", "~/", 1])"), "Unsupported drawing unary expression");
    EXPECT_EQ(box.failure(R"(["set", "+", ["ref", "x"], 1])"), "Unsupported drawing assignment");
    EXPECT_EQ(box.failure(R"(["ifElement", true, 1, null])"), "Unsupported drawing opcode ifElement");
    EXPECT_EQ(box.failure(R"(["fail", "custom message"])"), "custom message");
    EXPECT_EQ(box.failure(R"(["ref", "nowhere"])"), "Unknown drawing symbol nowhere");
    EXPECT_EQ(box.failure(R"(["set", "=", ["ref", "nowhere"], 1])"), "Undefined drawing variable nowhere");
    EXPECT_EQ(box.failure(R"(["set", "=", 5, 1])"), "Invalid drawing assignment");
    EXPECT_EQ(box.failure(R"(["set", "=", ["text", []], 1])"), "Unsupported drawing assignment");
    EXPECT_EQ(box.failure(R"(["set", "=", ["index", 5, 0], 1])"), "Unsupported drawing assignment");
    // The default sandbox gives these messages. The same two instructions in a Prepared sandbox
    // give differently worded ones, so each form's wording is fixed separately.
    EXPECT_EQ(box.interpretFailure(R"(["index", 5, 0])"), "Invalid drawing index");
    EXPECT_EQ(box.interpretFailure(R"(["invoke", 5, []])"), "Unsupported drawing call");
    DrawingSandbox prepared(DrawingForm::Prepared);
    EXPECT_EQ(prepared.failure(R"(["index", 5, 0])"), "Invalid prepared drawing index");
    EXPECT_EQ(prepared.failure(R"(["invoke", 5, []])"), "Unsupported prepared drawing call");
    // Index 1 of a one-element list is out of range. Unpacking two names from one element is also
    // a Range failure, and unpacking a number is a Type failure.
    EXPECT_EQ(box.failureKind(R"(["index", ["list", [1]], 1])"), ErrorKind::Range);
    EXPECT_EQ(box.failureKind(R"(["unpack", ["a", "b"], ["list", [1]]])"), ErrorKind::Range);
    EXPECT_EQ(box.failureKind(R"(["unpack", ["a"], 1])"), ErrorKind::Type);
}

TEST(DrawingProgram, RootNamesAreImmutableButDeclaredNamesAssignable)
{
    // The second argument is the constants. limits is a one-entry map, and math takes a name the
    // program otherwise knows.
    DrawingSandbox box(drawingDocument(json::array{"block", json::array{}},
                                       json::object{{"limits", decodeJson(R"(["map", [["entry", "a", 1]]])")},
                                                    {"math", 7}}));
    // Both a document constant and a built-in global such as Offset reject plain assignment.
    EXPECT_EQ(box.failure(R"(["set", "=", ["ref", "limits"], 1])"), "Drawing static binding is immutable");
    EXPECT_EQ(box.failure(R"(["set", "=", ["ref", "Offset"], 1])"), "Drawing static binding is immutable");
    // A constant named like a global hides it for the whole program.
    EXPECT_EQ(text(box.eval(R"(["ref", "math"])")), "7");
    // Entries of a constant map may change.
    box.eval(R"(["set", "=", ["index", ["ref", "limits"], "a"], 2])");
    EXPECT_EQ(text(box.eval(R"(["index", ["ref", "limits"], "a"])")), "2");
    // Assigning a name that was never declared fails; it does not create the name.
    EXPECT_EQ(box.failure(R"(["set", "=", ["ref", "y"], 1])"), "Undefined drawing variable y");
    box.eval(R"(["declare", [["y", 1]]])");
    // += yields the new value, 1 + 2 = 3. The postfix ++ after it yields the old 3 and stores 4,
    // which the final read confirms.
    EXPECT_EQ(text(box.eval(R"(["set", "+=", ["ref", "y"], 2])")), "3");
    EXPECT_EQ(text(box.eval(R"(["postfix", "++", ["ref", "y"]])")), "3");
    EXPECT_EQ(text(box.eval(R"(["ref", "y"])")), "4");
}

TEST(DrawingProgram, PersistentMapsRestrictTheirEntries)
{
    // Both constants are persistent: store is an empty map and items a two-element list.
    DrawingSandbox box(drawingDocument(json::array{"block", json::array{}},
                                       json::object{{"store", decodeJson(R"(["map", []])")},
                                                    {"items", decodeJson(R"(["list", [1, 2]])")}}));
    // A null key and a list value are refused. Only the message tells which of the two was
    // refused.
    EXPECT_EQ(box.failure(R"(["set", "=", ["index", ["ref", "store"], null], 1])"), "Drawing persistent cache key refused");
    EXPECT_EQ(box.failure(R"(["set", "=", ["index", ["ref", "store"], "k"], ["list", []]])"),
              "Drawing persistent cache value refused");
    // The constant list accepts neither growth nor element assignment; both fail with Unsupported.
    EXPECT_EQ(box.failureKind(R"(["invoke", ["get", ["ref", "items"], "add"], [3]])"), ErrorKind::Unsupported);
    EXPECT_EQ(box.failureKind(R"(["set", "=", ["index", ["ref", "items"], 0], 3])"), ErrorKind::Unsupported);
    // The oldest of 256 entries makes room for a new key.
    box.eval(R"(["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 256], [["postfix", "++", ["ref", "i"]]]],
                 ["set", "=", ["index", ["ref", "store"], ["ref", "i"]], ["ref", "i"]]])");
    // The loop fills keys 0 through 255, which is 256 entries. Adding "new" drops key 0, the first
    // inserted, so the length stays 256, key 0 reads as null and key 1 keeps its value.
    box.eval(R"(["set", "=", ["index", ["ref", "store"], "new"], 1])");
    EXPECT_EQ(text(box.eval(R"(["get", ["ref", "store"], "length"])")), "256");
    EXPECT_TRUE(box.eval(R"(["index", ["ref", "store"], 0])").isNull());
    EXPECT_EQ(text(box.eval(R"(["index", ["ref", "store"], 1])")), "1");
}

TEST(DrawingProgram, LoopsHonourBreakContinueAndTheirLimits)
{
    DrawingSandbox box;
    // Both counters are declared at the sandbox's top level so that the loop's assignments reach
    // them.
    box.eval(R"(["declare", [["sum", 0], ["runs", 0]]])");
    // continue still runs the updates; break ends only the inner loop.
    box.eval(R"(["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 10], [["postfix", "++", ["ref", "i"]]]],
                 ["block", [
                   ["if", ["binary", "==", ["binary", "%", ["ref", "i"], 2], 0], ["continue"], null],
                   ["for", ["each", "j", ["list", [1, 2, 3]]], ["block", [
                      ["if", ["binary", "==", ["ref", "j"], 2], ["break"], null],
                      ["set", "+=", ["ref", "runs"], 1]]]],
                   ["set", "+=", ["ref", "sum"], ["ref", "i"]]]]])");
    // Only odd i reach the sum: 1 + 3 + 5 + 7 + 9 = 25.
    EXPECT_EQ(text(box.eval(R"(["ref", "sum"])")), "25");
    // Each odd i runs the inner body once, for j = 1, before j = 2 breaks, so five odd values give
    // 5.
    EXPECT_EQ(text(box.eval(R"(["ref", "runs"])")), "5");

    const std::string exactly = R"(["for", ["each", "x", ["invoke", ["get", ["ref", "List"], "filled"], [4096, 0]]], null])";
    // failure returns an empty string when nothing fails, so 4,096 iterations are exactly within
    // the repeat limit.
    EXPECT_EQ(box.failure(exactly.c_str()), "");
    box.eval(R"(["define", "big", ["invoke", ["get", ["ref", "List"], "generate"], [4096, ["function", [{"id": "i"}], ["return", ["ref", "i"]]]]]])");
    box.eval(R"(["invoke", ["get", ["ref", "big"], "add"], [1]])");
    // big has 4,097 elements after the add. The message is the limit rather than "ran", so the
    // length is refused before the first iteration.
    EXPECT_EQ(box.failure(R"(["for", ["each", "x", ["ref", "big"]], ["fail", "ran"]])"), "Drawing repeat limit");
    box.eval(R"(["declare", [["n", 0]]])");
    // A count loop with no condition runs until the limit. n reads 4,096 afterwards, so every
    // allowed iteration ran before the failure.
    EXPECT_EQ(box.failure(R"(["for", ["count", null, null, []], ["set", "+=", ["ref", "n"], 1]])"), "Drawing repeat limit");
    EXPECT_EQ(text(box.eval(R"(["ref", "n"])")), "4096");
    // A collection-for whose condition is always true is bounded by the same limit.
    EXPECT_EQ(box.failure(R"(["list", [["forElement", ["count", null, true, []], 1]]])"), "Drawing repeat limit");
}

TEST(DrawingProgram, CollectionsAndElementForms)
{
    DrawingSandbox box;
    // An ifElement whose condition is false adds nothing without an else, or its else value, 4,
    // when one is given. The forElement maps 5 and 6 to 50 and 60.
    EXPECT_EQ(text(box.eval(R"(["list", [1, ["ifElement", false, 2, null], ["ifElement", false, 3, 4],
                                         ["forElement", ["each", "x", ["list", [5, 6]]], ["binary", "*", ["ref", "x"], 10]]]])")),
              "[1, 4, 50, 60]");
    // A repeated key keeps its first position but takes the later value, hence {a: 3, b: 2}.
    EXPECT_EQ(text(box.eval(R"(["map", [["entry", "a", 1], ["entry", "b", 2], ["entry", "a", 3]]])")), "{a: 3, b: 2}");
    EXPECT_EQ(box.failureKind(R"(["map", [1]])"), ErrorKind::Type);
    // part holds 4,096 zeros, so four spreads of it make a list of 16,384 elements.
    box.eval(R"(["define", "part", ["invoke", ["get", ["ref", "List"], "filled"], [4096, 0]]])");
    box.eval(R"(["define", "full", ["list", [["forElement", ["each", "y", ["ref", "part"]], 0], ["forElement", ["each", "y", ["ref", "part"]], 0],
                                          ["forElement", ["each", "y", ["ref", "part"]], 0], ["forElement", ["each", "y", ["ref", "part"]], 0]]]])");
    EXPECT_EQ(text(box.eval(R"(["get", ["ref", "full"], "length"])")), "16384");
    // Adding one more to the 16,384-element list, or building a literal of 16,385, fails with the
    // collection limit. That makes 16,384 the largest size allowed.
    EXPECT_EQ(box.failure(R"(["invoke", ["get", ["ref", "full"], "add"], [0]])"), "Drawing collection limit");
    EXPECT_EQ(box.failure(R"(["list", [["forElement", ["each", "y", ["ref", "part"]], 0], ["forElement", ["each", "y", ["ref", "part"]], 0],
                                      ["forElement", ["each", "y", ["ref", "part"]], 0], ["forElement", ["each", "y", ["ref", "part"]], 0], 1]])"),
              "Drawing collection limit");
    // A list made by List.filled refuses add with the Unsupported kind, whereas the literal list
    // above accepted growth up to the limit.
    EXPECT_EQ(box.failureKind(R"(["invoke", ["get", ["ref", "part"], "add"], [0]])"), ErrorKind::Unsupported);
}

TEST(DrawingProgram, CallsBindParametersDefaultsAndNamedArguments)
{
    DrawingSandbox box;
    box.eval(R"(["define", "f", ["function", [{"id": "a"}, {"id": "b", "default": 2}], ["return", ["list", [["ref", "a"], ["ref", "b"]]]]]])");
    // b falls back to its default of 2 when only one positional argument is given, and takes 3
    // when two are given.
    EXPECT_EQ(text(box.eval(R"(["invoke", ["ref", "f"], [1]])")), "[1, 2]");
    EXPECT_EQ(text(box.eval(R"(["invoke", ["ref", "f"], [1, 3]])")), "[1, 3]");
    EXPECT_EQ(box.failure(R"(["invoke", ["ref", "f"], [1, 2, 3]])"), "Extra drawing arguments");
    box.eval(R"(["define", "g", ["function", [{"id": "a", "named": true, "required": true},
                                             {"id": "b", "named": true, "default": ["binary", "+", ["ref", "a"], 1]}],
                                 ["return", ["list", [["ref", "a"], ["ref", "b"]]]]]])");
    // The unknown named argument zz is ignored without failing. b's default is computed from the
    // bound a, giving 5 + 1 = 6.
    EXPECT_EQ(text(box.eval(R"(["invoke", ["ref", "g"], [["named", "a", 5], ["named", "zz", 0]]])")), "[5, 6]");
    EXPECT_EQ(box.failure(R"(["invoke", ["ref", "g"], []])"), "Required drawing input a missing");
    // A body that is not a single return: its return signal ends it.
    box.eval(R"(["define", "h", ["function", [{"id": "n"}], ["block", [
                  ["for", ["count", ["declare", [["i", 0]]], true, [["postfix", "++", ["ref", "i"]]]],
                     ["if", ["binary", "==", ["ref", "i"], ["ref", "n"]], ["return", ["binary", "*", ["ref", "i"], 10]], null]],
                  ["return", -1]]]]])");
    // The loop has no end condition of its own. At i = 4 the return inside it ends the whole call
    // with 40, so the trailing return of -1 is never reached.
    EXPECT_EQ(text(box.eval(R"(["invoke", ["ref", "h"], [4]])")), "40");
    box.eval(R"(["define", "nothing", ["function", [], ["block", []]]])");
    // An empty block body returns null.
    EXPECT_TRUE(box.eval(R"(["invoke", ["ref", "nothing"], []])").isNull());
}

TEST(DrawingProgram, CallDepthLimitIsExact)
{
    // Paint itself is call 1; recursing until the depth counter says n.
    const auto paintRecursing = [](int depth) {
        // down(n) recurses until n is 0, so an argument of d makes d + 1 calls of down.
        const json::value body = decodeJson(R"(["block", [["define", "down", ["function", [{"id": "n"}],
            ["if", ["binary", ">", ["ref", "n"], 0], ["return", ["invoke", ["ref", "down"], [["binary", "-", ["ref", "n"], 1]]]], ["return", 0]]]],
            ["expression", ["invoke", ["ref", "down"], [)" + std::to_string(depth) + "]]]]]");
        return drawingDocument(body);
    };
    QImage image = transparentImage();
    DrawingProgram fits(paintRecursing(62), drawingOptions()); // paint + 63 calls of down = 64
    EXPECT_EQ(renderInto(fits, image), "");
    // An argument of 63 makes 64 calls of down on top of paint, one past the depth limit. The
    // failure comes back as the budget message.
    DrawingProgram deeper(paintRecursing(63), drawingOptions());
    EXPECT_EQ(renderInto(deeper, image), "Drawing resource budget exceeded");
}

TEST(DrawingProgram, GettersRunOnEveryLookup)
{
    const json::value templates = decodeJson(R"({"Counter": {"fields": {"count": 0}, "statics": {}, "functions": {
        "next": {"params": [], "get": true, "body": ["block", [["set", "+=", ["ref", "count"], 1], ["return", ["ref", "count"]]]]}}}})");
    DrawingSandbox box(drawingDocument(json::array{"block", json::array{}}, {}, templates.as_object()));
    box.eval(R"(["define", "c", ["invoke", ["ref", "Counter"], []]])");
    // The body runs on each get, with nothing cached, so reads give 1 and then 2.
    EXPECT_EQ(text(box.eval(R"(["get", ["ref", "c"], "next"])")), "1");
    EXPECT_EQ(text(box.eval(R"(["get", ["ref", "c"], "next"])")), "2");
}

TEST(DrawingProgram, ConstructionOrderFieldsInitializersAndFieldParameters)
{
    // area is a field initializer that calls the instance function twice, so area = 2 * (3 * 2) =
    // 12. scaled comes from the constructor initializer as height * unit, so with height 3 it is 3
    // * 10 = 30. seen is set by the constructor body.
    const json::value templates = decodeJson(R"({"Box": {
        "fields": {"width": 2, "area": ["binary", "*", ["ref", "width"], ["invoke", ["ref", "twice"], [3]]], "seen": null},
        "statics": {"unit": 10, "Self": ["ref", "Box"]},
        "functions": {
          "twice": {"params": [{"id": "x"}], "body": ["return", ["binary", "*", ["ref", "x"], 2]]},
          "make": {"params": [], "static": true, "body": ["return", ["construct", "Box", null, [["named", "height", 1]]]]}},
        "constructor": {
          "params": [{"id": "height", "named": true, "field": true, "default": 5}, {"id": "label", "default": "none"}],
          "initializers": [["field", "scaled", ["binary", "*", ["ref", "height"], ["ref", "unit"]]]],
          "body": ["set", "=", ["ref", "seen"], ["ref", "height"]]}}})");
    DrawingSandbox box(drawingDocument(json::array{"block", json::array{}}, {}, templates.as_object()));
    box.eval(R"(["define", "b", ["construct", "Box", null, [["named", "height", 3]]]])");
    EXPECT_EQ(text(box.eval(R"(["get", ["ref", "b"], "area"])")), "12");
    EXPECT_EQ(text(box.eval(R"(["get", ["ref", "b"], "height"])")), "3");
    EXPECT_EQ(text(box.eval(R"(["get", ["ref", "b"], "scaled"])")), "30");
    EXPECT_EQ(text(box.eval(R"(["get", ["ref", "b"], "seen"])")), "3");
    // The static make constructs with height 1. Invoking Box with no arguments falls back to the
    // default height of 5.
    EXPECT_EQ(text(box.eval(R"(["get", ["construct", "Box", "make", []], "height"])")), "1");
    EXPECT_EQ(text(box.eval(R"(["get", ["invoke", ["ref", "Box"], []], "height"])")), "5");
    // The static Self refers back to Box, so unit is reached through it.
    EXPECT_EQ(text(box.eval(R"(["get", ["get", ["ref", "Box"], "Self"], "unit"])")), "10");
    box.eval(R"(["set", "=", ["get", ["ref", "b"], "width"], 7])");
    EXPECT_EQ(text(box.eval(R"(["get", ["ref", "b"], "width"])")), "7");
    // unit is a static, so it stays immutable even when reached through an instance. The ordinary
    // field width, by contrast, accepted 7.
    EXPECT_EQ(box.failure(R"(["set", "=", ["get", ["ref", "b"], "unit"], 1])"), "Drawing static binding is immutable");
    // A template is not an object: its members go to property assignment.
    EXPECT_EQ(box.failure(R"(["set", "=", ["get", ["ref", "Box"], "make"], 1])"),
              "Unsupported drawing property assignment make");
    EXPECT_EQ(box.failure(R"(["set", "=", ["get", ["ref", "b"], "absent"], 1])"), "Undefined drawing variable absent");
}

TEST(DrawingProgram, CascadeUnpackAndBlockScopes)
{
    DrawingSandbox box;
    // Inside the sections, $cascade names the target list. The cascade's value is that same list
    // after both adds.
    box.eval(R"(["define", "items", ["cascade", ["list", []], [
        ["invoke", ["get", ["ref", "$cascade"], "add"], [1]],
        ["invoke", ["get", ["ref", "$cascade"], "add"], [2]]]]])");
    EXPECT_EQ(text(box.eval(R"(["ref", "items"])")), "[1, 2]");
    // Unpacking binds a and b to the two elements, so a + b = 1 + 2 = 3.
    box.eval(R"(["unpack", ["a", "b"], ["ref", "items"]])");
    EXPECT_EQ(text(box.eval(R"(["binary", "+", ["ref", "a"], ["ref", "b"]])")), "3");
    // A block's own bindings end with it; assignment reaches outer ones.
    box.eval(R"(["block", [["define", "inner", 1], ["set", "=", ["ref", "a"], 10]]])");
    EXPECT_EQ(box.failure(R"(["ref", "inner"])"), "Unknown drawing symbol inner");
    EXPECT_EQ(text(box.eval(R"(["ref", "a"])")), "10");
    EXPECT_EQ(box.failure(R"(["ref", "$cascade"])"), "Unknown drawing symbol $cascade");
    // A function value sees the scope it was made in.
    box.eval(R"(["define", "adder", ["function", [{"id": "n"}], ["return", ["function", [{"id": "m"}], ["return", ["binary", "+", ["ref", "n"], ["ref", "m"]]]]]]])");
    // The inner function keeps n = 2 from the call that made it and adds m = 3.
    EXPECT_EQ(text(box.eval(R"(["invoke", ["invoke", ["ref", "adder"], [2]], [3]])")), "5");
}

TEST(DrawingBudget, LimitsHoldExactly)
{
    // Each case pushes one counter exactly to its limit, which must not throw, then one unit past
    // it, which must throw a FormatError with the message.
    struct Case {
        const char* name;
        std::function<void(DrawingBudget&)> fill; // brings the budget to its limit
        std::function<void(DrawingBudget&)> next; // one more
        const char* message;
    };
    const Case cases[] = {
        {"steps", [](DrawingBudget& b) { for (int64_t i = 0; i < DrawingBudget::kSteps; ++i) b.tick(); },
         [](DrawingBudget& b) { b.tick(); }, "Drawing resource budget exceeded"},
        {"depth", [](DrawingBudget& b) { b.depth = 64; b.tick(); },
         [](DrawingBudget& b) { ++b.depth; b.tick(); }, "Drawing resource budget exceeded"},
        {"collections", [](DrawingBudget& b) { b.collections = 50'000; b.tick(); },
         [](DrawingBudget& b) { ++b.collections; b.tick(); }, "Drawing resource budget exceeded"},
        {"render cost", [](DrawingBudget& b) { b.draw(499'999); b.draw(1); },
         [](DrawingBudget& b) { b.draw(1); }, "Drawing render cost exceeded"},
    };
    for (const Case& c : cases) {
        DrawingBudget budget;
        EXPECT_NO_THROW(c.fill(budget)) << c.name;
        try {
            c.next(budget);
            ADD_FAILURE() << c.name << " passed its limit";
        } catch (const FormatError& error) {
            EXPECT_STREQ(error.what(), c.message) << c.name;
        }
    }
}

TEST(DrawingProgram, TextResultsStopAtTheirLimit)
{
    DrawingSandbox box;
    const std::string half(4096, 'x');
    const std::string joined = R"(["text", [")" + half + R"(", ")" + half + R"("]])";
    // Two 4,096-character pieces give exactly 8,192, the most a text result may hold.
    EXPECT_EQ(box.eval(joined.c_str()).as<DrawingText>().text.size(), 8192);
    const std::string over = R"(["text", [")" + half + R"(", ")" + half + R"(", 1]])";
    // The third piece, "1", would make 8,193.
    EXPECT_EQ(box.failure(over.c_str()), "Drawing text limit");
    const std::string sum = R"(["binary", "+", ["text", [")" + half + R"(", ")" + half + R"("]], ""])";
    // Adding an empty string keeps 8,192 and passes. Adding 1 makes 8,193 and fails.
    EXPECT_EQ(box.failure(sum.c_str()), "");
    const std::string sumOver = R"(["binary", "+", ["text", [")" + half + R"(", ")" + half + R"("]], 1])";
    EXPECT_EQ(box.failure(sumOver.c_str()), "Drawing text limit");
    // Code units, not bytes: 8,192 two-byte characters still fit.
    const std::string wide = "[\"text\", [\"" + [] { std::string s; for (int i = 0; i < 8192; ++i) s += "\xc3\xa9"; return s; }() + "\"]]";
    EXPECT_EQ(box.failure(wide.c_str()), "");
}

// The validator reads a missing "body" as a null literal; the program must
// agree (it used to fail with a JSON library error that no screen catches).
TEST(DrawingProgram, FunctionsAndConstructorsWithoutBodyHaveAnEmptyOne)
{
    // Neither the function nothing nor the constructor has a body. paint calls nothing and fails
    // with "not null" unless the result is null.
    const json::value document = decodeJson(R"({"format": "korvela-drawing/v1", "constants": {},
      "entryPoints": {"main": "Main"},
      "objects": {"Main": {"fields": {}, "statics": {},
        "constructor": {"params": [], "initializers": []},
        "functions": {
          "nothing": {"params": []},
          "paint": {"params": [{"id": "canvas"}, {"id": "size"}], "body":
            ["if", ["binary", "==", ["invoke", ["ref", "nothing"], []], null], null, ["fail", "not null"]]}}}}})");
    DrawingProgram program(document, drawingOptions());
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    EXPECT_NO_THROW(program.render(painter, QSizeF(4, 4), "main", {}));
}

// Every drawing input the fuzzer keeps and every drawing fixture, built and
// rendered twice: whatever fails must fail with the station's own errors, the
// only ones the scene component and the tools catch.
TEST(DrawingProgram, OnlyTheStationsOwnErrorsLeaveForAnyKeptInput)
{
    // Inputs come from the fuzz corpus and three fixture directories, searched recursively.
    const std::filesystem::path fixtures = fixturePath("");
    std::vector<std::filesystem::path> inputs;
    for (const auto& directory : {fixtures / "../../fuzz/corpus/drawing_program", fixtures / "drawing",
                                  fixtures / "drawing_programs", fixtures / "scenes"})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
    // More than 20 inputs are required, so an empty or wrong fixture path cannot pass with nothing
    // checked.
    ASSERT_GT(inputs.size(), 20u);
    for (const std::filesystem::path& input : inputs) {
        SCOPED_TRACE(input.string());
        QFile file(QString::fromStdString(input.string()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        try {
            const json::value document = decodeScenarioJson(std::string_view(bytes.constData(), size_t(bytes.size())));
            DrawingProgram program(document, drawingOptions());
            // The first entry point in the document is the one rendered.
            const std::string entry(document.as_object().at("entryPoints").as_object().begin()->key());
            QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&image);
            // Two renders on the same program also cover state left behind by the first. An Error
            // from a render is accepted, and the loop goes on.
            for (int render = 0; render < 2; ++render) {
                try {
                    program.render(painter, QSizeF(32, 32), entry, {});
                } catch (const Error&) {
                }
            }
        } catch (const Error&) {
        } catch (const std::exception& escaped) {
            // Any other standard exception, from decoding, building or rendering, is recorded as a
            // failure for this input. The test then carries on to the remaining inputs.
            ADD_FAILURE() << "escaped: " << escaped.what();
        }
    }
}
