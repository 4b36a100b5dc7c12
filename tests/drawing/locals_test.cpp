// Local names resolved to frame slots must answer exactly as scopes looked
// up by name do: the same values, the same failures after the same steps.
#include "drawing_fixture.h"

#include <gtest/gtest.h>

using namespace korvela;
using namespace korvela::test;

namespace {

// Template T has a static function f(p) whose body is the case's; "T" is
// also a parameter name elsewhere, so neither form folds the reference to it
// and both take the same steps around the call.
json::value caseDocument(const json::value& body)
{
    const json::value templates = decodeJson(R"({"T": {"fields": {}, "statics": {}, "functions": {
        "shadow": {"params": [{"id": "T"}], "body": ["block", []]}}}})");
    // The copy of T taken here gets the static f added with one parameter p and the case's body.
    // Each call therefore builds a fresh document from the same base, and no case sees another's
    // f.
    json::object t = templates.as_object().at("T").as_object();
    t["functions"].as_object()["f"] =
        json::object{{"static", true}, {"params", json::array{json::object{{"id", "p"}}}}, {"body", body}};
    // The entry body is an empty block and there are no constants. The only template is T, so the
    // case's code runs only through the instruction passed to run.
    return drawingDocument(json::array{"block", json::array{}}, {}, json::object{{"T", t}});
}

// What one run reports. Both forms produce one, and the two are compared field by field.
struct Outcome {
    std::string value; // the text form of the result, or the failure message
    // Steps the run took from the program's budget, counted whether the run ended in a value or a
    // failure.
    int64_t steps = 0;
};

// Builds a program of the given form from the case's document and evaluates one instruction in a
// new scope under the root. Any Error is turned into "failure: " plus its message, so an expected
// string can name a value or a failure alike. Each call builds its own program and budget, so the
// two forms of a case never share counts.
Outcome run(DrawingForm form, const json::value& body, const char* instruction)
{
    const json::value document = caseDocument(body);
    DrawingProgram program(document, {nullptr, form});
    // The instruction runs in a child of the root rather than in the root itself. The scope
    // reference stays alive until the outcome is taken.
    DrawingRef<DrawingScope> scope(program.newScope(program.root()));
    const json::value call = decodeJson(instruction);
    // The activation is held until run returns, so it spans the evaluation whose step count is
    // read below.
    const DrawingBudget::Activation active(program.budget());
    Outcome outcome;
    try {
        outcome.value = drawingTextForm(program.evaluate(call, scope.get())).toStdString();
    } catch (const Error& error) {
        outcome.value = "failure: " + error.message();
    }
    // The budget counts down from kSteps, so the difference is what this run spent. For example,
    // 10 steps remaining out of kSteps means kSteps - 10 were taken. A run that exhausted the
    // budget still yields a count here, because the catch above returns control.
    outcome.steps = DrawingBudget::kSteps - program.budget().steps;
    return outcome;
}

// One body under test. expected is either the text form of the result or "failure: " followed by
// the message.
struct Case {
    const char* name;
    const char* body;
    const char* expected;
};

// GoogleTest prints a parameter through this overload, so a failing case reports its sentence
// rather than the struct's bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// Bodies whose names are bound, unbound, shadowed and rebound at run time.
const Case kCases[] = {
    {"a name read before the block binds it is the enclosing one",
     R"(["block", [["declare", [["x", 1]]],
        ["block", [["define", "y", ["ref", "x"]], ["declare", [["x", 2]]], ["return", ["list", [["ref", "y"], ["ref", "x"]]]]]]]])",
     "[1, 2]"},
    {"a binding made only on one branch",
     R"(["block", [["declare", [["x", 1]]],
        ["block", [["if", ["binary", ">", ["ref", "p"], 0], ["declare", [["x", 5]]], null], ["return", ["ref", "x"]]]]]])",
     "5"},
    {"each iteration starts without the last one's bindings",
     R"(["block", [["declare", [["sum", 0]]],
        ["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 3], [["postfix", "++", ["ref", "i"]]]],
          ["block", [["if", ["binary", "==", ["ref", "i"], 0], ["declare", [["t", 7]]], null],
                     ["set", "+=", ["ref", "sum"], ["ref", "t"]]]]],
        ["return", ["ref", "sum"]]]])",
     "failure: Unknown drawing symbol t"},
    {"a block does not see what a block before it bound",
     R"(["block", [["block", [["declare", [["a", 1]]]]],
        ["block", [["if", ["binary", "<", ["ref", "p"], 0], ["declare", [["b", 2]]], null], ["return", ["ref", "b"]]]]]])",
     "failure: Unknown drawing symbol b"},
    {"assigning a name bound nowhere",
     R"(["block", [["set", "=", ["ref", "z"], 1]]])", "failure: Undefined drawing variable z"},
    {"a local hides the parameter; assigning the parameter keeps it",
     R"(["block", [["set", "=", ["ref", "p"], ["binary", "+", ["ref", "p"], 1]], ["declare", [["q", ["ref", "p"]]]],
        ["block", [["declare", [["p", 10]]], ["set", "+=", ["ref", "q"], ["ref", "p"]]]],
        ["return", ["list", [["ref", "p"], ["ref", "q"]]]]]])",
     "[4, 14]"},
    {"each loops, break and continue",
     R"(["block", [["declare", [["out", ["list", []]]]],
        ["for", ["each", "v", ["list", [1, 2, 3, 4, 5]]],
          ["block", [["if", ["binary", "==", ["ref", "v"], 2], ["continue"], null],
                     ["if", ["binary", "==", ["ref", "v"], 4], ["break"], null],
                     ["expression", ["invoke", ["get", ["ref", "out"], "add"], [["ref", "v"]]]]]]],
        ["return", ["ref", "out"]]]])",
     "[1, 3]"},
    {"a cascade binds its target for its sections only",
     R"(["block", [["declare", [["seen", null]]],
        ["expression", ["cascade", ["ref", "p"], [["define", "k", ["ref", "$cascade"]], ["set", "=", ["ref", "seen"], ["ref", "k"]]]]],
        ["return", ["list", [["ref", "seen"], ["binary", "??", null, ["ref", "p"]]]]]]])",
     "[3, 3]"},
    {"the cascade's own binding is gone after it",
     R"(["block", [["expression", ["cascade", 1, [["expression", ["ref", "$cascade"]]]]], ["return", ["ref", "$cascade"]]]])",
     "failure: Unknown drawing symbol $cascade"},
    {"a closure sees bindings made after it was made",
     R"(["block", [["declare", [["x", 1]]], ["define", "g", ["function", [], ["return", ["ref", "x"]]]],
        ["set", "=", ["ref", "x"], 2], ["return", ["invoke", ["ref", "g"], []]]]])",
     "2"},
    {"closures keep the scopes around them; the scopes beside them are slots",
     R"(["block", [["declare", [["fs", ["list", []]], ["s", 0]]],
        ["for", ["each", "v", ["list", [1, 2, 3]]],
          ["block", [["declare", [["w", ["binary", "*", ["ref", "v"], 10]]]],
                     ["expression", ["invoke", ["get", ["ref", "fs"], "add"], [["function", [], ["return", ["ref", "w"]]]]]],
                     ["set", "=", ["ref", "w"], ["binary", "+", ["ref", "w"], ["ref", "p"]]]]]],
        ["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 3], [["postfix", "++", ["ref", "i"]]]],
          ["block", [["declare", [["t", ["invoke", ["index", ["ref", "fs"], ["ref", "i"]], []]]]],
                     ["set", "+=", ["ref", "s"], ["ref", "t"]]]]],
        ["return", ["list", [["ref", "s"], ["ref", "p"]]]]]])",
     "[69, 3]"},
    {"recursion keeps a frame per call",
     R"(["block", [["declare", [["a", ["ref", "p"]]]],
        ["if", ["binary", "<=", ["ref", "p"], 0], ["return", 0], null],
        ["declare", [["r", ["invoke", ["get", ["ref", "T"], "f"], [["binary", "-", ["ref", "p"], 1]]]]]],
        ["return", ["binary", "+", ["ref", "a"], ["ref", "r"]]]]])",
     "6"},
    {"unpacking into a loop's iteration",
     R"(["block", [["declare", [["s", 0]]],
        ["for", ["each", "pair", ["list", [["list", [1, 2]], ["list", [3, 4]]]]],
          ["block", [["unpack", ["a", "b"], ["ref", "pair"]], ["set", "+=", ["ref", "s"], ["binary", "*", ["ref", "a"], ["ref", "b"]]]]]],
        ["return", ["ref", "s"]]]])",
     "14"},
    {"a single-return body's collection for binds its variable per element",
     R"(["return", ["list", [["forElement",
        ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], ["ref", "p"]], [["postfix", "++", ["ref", "i"]]]],
        ["binary", "*", ["ref", "i"], ["ref", "p"]]]]]])",
     "[0, 3, 6]"},
    {"a single-return body's each element and a name it does not bind",
     R"(["return", ["list", [["forElement", ["each", "v", ["list", [1, 2]]], ["binary", "+", ["ref", "v"], ["ref", "p"]]],
        ["ref", "v"]]]])",
     "failure: Unknown drawing symbol v"},
    {"a single-return body's elements close over the loop's variable",
     R"(["return", ["invoke", ["index", ["list", [["forElement",
        ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], ["ref", "p"]], [["postfix", "++", ["ref", "i"]]]],
        ["function", [], ["return", ["ref", "i"]]]]]], 1], []]])",
     "3"},
    {"the step budget runs out at the same step",
     R"(["block", [["declare", [["n", 0]]],
        ["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 4096], [["postfix", "++", ["ref", "i"]]]],
          ["for", ["count", ["declare", [["j", 0]]], ["binary", "<", ["ref", "j"], 4096], [["postfix", "++", ["ref", "j"]]]],
            ["set", "+=", ["ref", "n"], 1]]]]])",
     "failure: Drawing resource budget exceeded"},
};

// The parameterized suite that runs every entry of kCases.
class FrameSlots : public ::testing::TestWithParam<Case> {};

TEST_P(FrameSlots, AnswerAsScopesDo)
{
    const json::value body = decodeJson(GetParam().body);
    // Every case is entered through T.f with argument 3, so p starts at 3. In the recursion case
    // that gives 3 + 2 + 1 + 0 = 6. In the closure case each w becomes 10v + 3, so the three
    // closures return 13, 23 and 33, and their sum is 69. In the hiding case p becomes 4 and q
    // starts at 4. The inner p of 10 is then added to q, giving [4, 14].
    const char* call = R"(["invoke", ["get", ["ref", "T"], "f"], [3]])";
    // The prepared form resolves names to frame slots, and the reference form looks names up in
    // scopes. Both get the same body and the same call.
    const Outcome prepared = run(DrawingForm::Prepared, body, call);
    const Outcome reference = run(DrawingForm::Reference, body, call);
    // Only the prepared result is checked against the written expectation. The reference form is
    // then tied to it by the next two checks, which require the same value or message and the same
    // number of steps.
    EXPECT_EQ(prepared.value, GetParam().expected);
    EXPECT_EQ(prepared.value, reference.value);
    EXPECT_EQ(prepared.steps, reference.steps);
}

// Case names contain spaces, which GoogleTest does not accept in test names, so each instance is
// named from its index instead.
INSTANTIATE_TEST_SUITE_P(Bodies, FrameSlots, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

// Instructions evaluated in a scope of their own: what they bind at their
// top level stays in that scope; what their blocks bind does not.
TEST(FrameSlots, EvaluatedInstructionsBindInTheScopeGiven)
{
    // A sandbox keeps one scope across its eval calls, so a top-level declare stays visible to
    // later instructions.
    DrawingSandbox box;
    box.eval(R"(["declare", [["kept", 1]]])");
    // The block's declare of gone ends with the block. The += still reaches kept in the sandbox
    // scope, making it 1 + 2 = 3.
    box.eval(R"(["block", [["declare", [["gone", 2]]], ["set", "+=", ["ref", "kept"], ["ref", "gone"]]]])");
    EXPECT_EQ(drawingTextForm(box.eval(R"(["ref", "kept"])")).toStdString(), "3");
    // The block's binding is not visible afterwards, unlike kept.
    EXPECT_EQ(box.failure(R"(["ref", "gone"])"), "Unknown drawing symbol gone");
}

} // namespace
