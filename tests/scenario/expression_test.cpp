#include "core/errors.h"
#include "core/json.h"
#include "runtime/tags/tag_store.h"
#include "scenario/expression.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace korvela {
namespace {

struct Case {
    const char* expression;
    const char* expected; // compact JSON of the result: 3 and 3.0 differ
};

// An evaluator over two list variables with equal content, an object
// variable and a tag reader that hands out a fresh copy on every read.
class Evaluator {
public:
    explicit Evaluator(int budget = Expression::kDefaultBudget)
        : variables_(std::make_shared<json::object>(json::object{
              {"a", json::array{1}}, {"b", json::array{1}}, {"o", json::object{{"k", 1}}}, {"n", 7}}))
        , expression_(variables_, [this](std::string_view name) { return readTag(name); }, budget)
    {
    }

    std::string evaluate(const std::string& text) { return encodeJson(expression_.evaluate(decodeJson(text))); }
    Expression& expression() { return expression_; }
    int tagReads() const { return tagReads_; }

private:
    json::value readTag(std::string_view name)
    {
        ++tagReads_;
        if (name == "list")
            return json::array{1, 2};
        if (name == "level")
            return 42.5;
        return nullptr;
    }

    std::shared_ptr<json::object> variables_;
    Expression expression_;
    int tagReads_ = 0;
};

std::string evaluate(const std::string& text)
{
    return Evaluator().evaluate(text);
}

TEST(ExpressionEvaluate, ArithmeticKeepsIntegerAndRealKinds)
{
    const Case cases[] = {
        {R"({"op":"sub","args":[5]})", "-5"},
        {R"({"op":"sub","args":[5,7]})", "-2"},
        {R"({"op":"sub","args":[5,0.5]})", "4.5"},
        {R"({"op":"mul","args":[2,3]})", "6"},
        {R"({"op":"mul","args":[2,1.5]})", "3.0"},
        {R"({"op":"add","args":[1,2]})", "3"},
        {R"({"op":"add","args":[1,2.0]})", "3.0"},
        {R"({"op":"div","args":[6,3]})", "2.0"},
        {R"({"op":"div","args":[1,0]})", "null"},
        {R"({"op":"div","args":[1,-0.0]})", "null"},
        {R"({"op":"mod","args":[1,0.0]})", "null"},
        {R"({"op":"mod","args":[-7,3]})", "2"},
        {R"({"op":"mod","args":[7,-3]})", "1"},
        {R"({"op":"mod","args":[-7.5,2]})", "0.5"},
        {R"({"op":"abs","args":[-3]})", "3"},
        {R"({"op":"abs","args":[-3.5]})", "3.5"},
        {R"({"op":"sqrt","args":[4]})", "2.0"},
        {R"({"op":"sqrt","args":[-1]})", "null"},
        {R"({"op":"sin","args":[0]})", "0.0"},
        {R"({"op":"cos","args":[0]})", "1.0"},
        {R"({"op":"min","args":[3,1.0,1]})", "1.0"},
        {R"({"op":"max","args":[1,2,2.0]})", "2"},
        {R"({"op":"clamp","args":[5,0,3]})", "3"},
        {R"({"op":"clamp","args":[-1,0.0,3]})", "0.0"},
        {R"({"op":"clamp","args":[2,0,3]})", "2"},
        {R"({"op":"clamp","args":[1,3,0]})", "null"},
        {R"({"op":"lt","args":[1,1.5]})", "true"},
        {R"({"op":"ge","args":[2,2.0]})", "true"},
        {R"({"op":"gt","args":[2,2.0]})", "false"},
        // Integers and reals compare exactly, not through a rounded conversion.
        {R"({"op":"le","args":[9007199254740993,9007199254740992.0]})", "false"},
        {R"({"op":"add","args":[{"tag":"level"},1]})", "43.5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evaluate(c.expression), c.expected) << c.expression;
}

TEST(ExpressionEvaluate, IntegerArithmeticWrapsAt64Bits)
{
    const Case cases[] = {
        {R"({"op":"add","args":[9223372036854775807,1]})", "-9223372036854775808"},
        {R"({"op":"sub","args":[-9223372036854775808,1]})", "9223372036854775807"},
        {R"({"op":"mul","args":[4611686018427387904,4]})", "0"},
        {R"({"op":"mul","args":[3037000500,3037000500]})", "-9223372036709301616"},
        {R"({"op":"sub","args":[-9223372036854775808]})", "-9223372036854775808"},
        {R"({"op":"abs","args":[-9223372036854775808]})", "-9223372036854775808"},
        {R"({"op":"mod","args":[-9223372036854775808,-1]})", "0"},
        {R"({"op":"mod","args":[-9223372036854775807,-9223372036854775808]})", "1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evaluate(c.expression), c.expected) << c.expression;
}

TEST(ExpressionEvaluate, UnusableOperandsAndNonFiniteResultsGiveNull)
{
    const Case cases[] = {
        {R"({"op":"add","args":[1,null]})", "null"},
        {R"({"op":"add","args":["1",2]})", "null"},
        {R"({"op":"mul","args":[true,2]})", "null"},
        {R"({"op":"lt","args":[[1],2]})", "null"},
        {R"({"op":"add","args":[{"tag":"missing"},1]})", "null"},
        {R"({"op":"mul","args":[1e308,10]})", "null"},
        {R"({"op":"round","args":[null,2]})", "null"},
        {"1e400", "null"},
        {"-1e400", "null"},
        // Beyond the signed range an integer literal counts as a real.
        {"18446744073709551615", "18446744073709552000.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evaluate(c.expression), c.expected) << c.expression;
}

TEST(ExpressionEvaluate, LogicTextAndReads)
{
    const Case cases[] = {
        {R"({"op":"not","args":[null]})", "true"},
        {R"({"op":"not","args":["true"]})", "true"},
        {R"({"op":"not","args":[true]})", "false"},
        {R"({"op":"present","args":[false]})", "true"},
        {R"({"op":"present","args":[{"tag":"missing"}]})", "false"},
        {R"({"op":"if","args":["yes",1,2]})", "2"},
        {R"({"op":"if","args":[true,1,2]})", "1"},
        {R"({"op":"and","args":[true,1]})", "false"},
        {R"({"op":"and","args":[true,true]})", "true"},
        {R"({"op":"or","args":[null,true]})", "true"},
        {R"({"op":"or","args":[1,"true"]})", "false"},
        {R"({"op":"coalesce","args":[null,{"var":"missing"},2,3]})", "2"},
        {R"({"op":"coalesce","args":[null]})", "null"},
        {R"({"op":"eq","args":[1,1.0]})", "true"},
        {R"({"op":"eq","args":["a","a"]})", "true"},
        {R"({"op":"eq","args":[null,null]})", "true"},
        {R"({"op":"eq","args":[true,1]})", "false"},
        {R"({"op":"eq","args":[9007199254740993,9007199254740992.0]})", "false"},
        {R"({"op":"join","args":[[1,2.5,"a",null,true],"-"]})", R"("1-2.5-a-null-true")"},
        {R"({"op":"join","args":[[[1,2],{"var":"o"}],"; "]})", R"("[1, 2]; {k: 1}")"},
        {R"({"op":"join","args":[[],"-"]})", R"("")"},
        {R"({"var":"n"})", "7"},
        {R"({"var":"missing"})", "null"},
        {R"({"var":5})", "null"},
        {R"({"tag":"level"})", "42.5"},
        {R"({"tag":"missing"})", "null"},
        {R"(["s",{"op":"add","args":[1,1]},[null]])", R"(["s",2,[null]])"},
        // evaluate is more lenient than validate: extra entries are ignored.
        {R"({"op":"add","args":[1],"note":"x"})", "1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evaluate(c.expression), c.expected) << c.expression;
}

TEST(ExpressionEvaluate, FormatWritesFixedPointWithTiesAwayFromZero)
{
    const Case cases[] = {
        {R"({"op":"format","args":[null,2]})", "\"\u2014\""},
        {R"({"op":"format","args":[null,"not checked"]})", "\"\u2014\""},
        {R"({"op":"format","args":[3.14159,2]})", R"("3.14")"},
        {R"({"op":"format","args":["x",2]})", "null"},
        {R"({"op":"format","args":[1,2]})", R"("1.00")"},
        {R"({"op":"format","args":[2.5,0]})", R"("3")"},
        {R"({"op":"format","args":[-2.5,0]})", R"("-3")"},
        {R"({"op":"format","args":[0.125,2]})", R"("0.13")"},
        {R"({"op":"format","args":[1.005,2]})", R"("1.00")"},
        {R"({"op":"format","args":[0.000001,8]})", R"("0.00000100")"},
        {R"({"op":"format","args":[-0.001,2]})", R"("-0.00")"},
        {R"({"op":"format","args":[123.456,1.9]})", R"("123.5")"},
        {R"({"op":"format","args":[123456789012345678,0]})", R"("123456789012345680")"},
        {R"({"op":"format","args":[9.5e20,8]})", R"("950000000000000000000.00000000")"},
        {R"({"op":"format","args":[1e21,2]})", R"("1e+21")"},
        {R"({"op":"format","args":[-1.5e22,0]})", R"("-1.5e+22")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evaluate(c.expression), c.expected) << c.expression;
}

TEST(ExpressionEvaluate, RoundUsesTheExactStoredValue)
{
    const Case cases[] = {
        {R"({"op":"round","args":[2.5,0]})", "2.0"},
        {R"({"op":"round","args":[3.5,0]})", "4.0"},
        {R"({"op":"round","args":[-2.5,0]})", "-2.0"},
        {R"({"op":"round","args":[0.125,2]})", "0.12"},
        {R"({"op":"round","args":[0.375,2]})", "0.38"},
        {R"({"op":"round","args":[1.005,2]})", "1.0"},
        {R"({"op":"round","args":[2.675,2.9]})", "2.67"},
        {R"({"op":"round","args":[7,3]})", "7.0"},
        {R"({"op":"round","args":[-0.4,0]})", "-0.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evaluate(c.expression), c.expected) << c.expression;
}

TEST(ExpressionRoundDecimal, RoundsHalfToEvenAndRefusesBadInput)
{
    struct Rounding {
        int digits;
        double x;
        double expected;
    };
    const Rounding cases[] = {
        {0, 0.5, 0.0},
        {0, 1.5, 2.0},
        {1, 0.25, 0.2},
        {1, 0.35, 0.3}, // stored below 0.35
        {8, 5e-324, 0.0},
        {8, 1.23456789012, 1.23456789},
        {8, 0.000000015, 0.00000001}, // stored below the tie
        // Scaled values beyond 2^53 are divided back without rounding twice.
        {4, -3820337727100017.5, -3820337727100017.5},
        {4, 4290325018324.2539, 4290325018324.254},
        // An integral value stays itself, however large.
        {2, 1e308, 1e308},
        {8, 9007199254740993.0, 9007199254740993.0},
    };
    for (const Rounding& c : cases)
        EXPECT_EQ(Expression::roundDecimal(c.digits, c.x), c.expected) << c.digits << " " << c.x;
    EXPECT_TRUE(std::signbit(Expression::roundDecimal(0, -0.0)));
    EXPECT_TRUE(std::signbit(Expression::roundDecimal(2, -0.001)));

    const std::pair<int, double> refused[] = {
        {0, std::numeric_limits<double>::infinity()},
        {0, std::numeric_limits<double>::quiet_NaN()},
        {-1, 1.0},
        {9, 1.0},
    };
    for (const auto& [digits, x] : refused) {
        try {
            Expression::roundDecimal(digits, x);
            ADD_FAILURE() << digits << " " << x;
        } catch (const FormatError& error) {
            EXPECT_STREQ(error.what(), "Invalid rounding");
        }
    }
}

TEST(ExpressionEvaluate, FailuresCarryTheirMessages)
{
    struct Failure {
        const char* expression;
        const char* message;
        ErrorKind kind;
    };
    const Failure cases[] = {
        {R"({"op":"format","args":[1,9]})", "Invalid precision", ErrorKind::Format},
        {R"({"op":"format","args":[1,-1]})", "Invalid precision", ErrorKind::Format},
        {R"({"op":"format","args":[1,"2"]})", "Invalid precision", ErrorKind::Format},
        {R"({"op":"format","args":["x",9]})", "Invalid precision", ErrorKind::Format},
        {R"({"op":"round","args":[1,9]})", "Invalid rounding", ErrorKind::Format},
        {R"({"op":"round","args":[1,-0.5e10]})", "Invalid rounding", ErrorKind::Format},
        {R"({"op":"join","args":[1,","]})", "Invalid join", ErrorKind::Format},
        {R"({"op":"join","args":[[1],1]})", "Invalid join", ErrorKind::Format},
        {R"({"op":"join","args":[{"tag":"missing"},","]})", "Invalid join", ErrorKind::Format},
        {R"({"tag":"level","x":1})", "Unknown expression", ErrorKind::Format},
        {"{}", "Unknown expression", ErrorKind::Format},
        {R"({"op":"nope","args":[1]})", "Unknown expression", ErrorKind::Format},
        {R"({"op":"add","args":[]})", "Unknown expression", ErrorKind::Format},
        {R"({"op":"add","args":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33]})",
         "Unknown expression", ErrorKind::Format},
        {R"({"op":"sub","args":[1,2,3]})", "Unknown expression", ErrorKind::Format},
        {R"({"op":"add","args":1})", "Unknown expression", ErrorKind::Format},
        {R"({"op":1,"args":[1]})", "Unknown expression", ErrorKind::Format},
        {R"([1,{"op":"if","args":[true,1]}])", "Unknown expression", ErrorKind::Format},
        {R"({"tag":5})", nullptr, ErrorKind::Type},
    };
    for (const Failure& c : cases) {
        try {
            evaluate(c.expression);
            ADD_FAILURE() << "no failure for " << c.expression;
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.expression;
            if (c.message)
                EXPECT_STREQ(error.what(), c.message) << c.expression;
        }
    }
}

TEST(ExpressionEvaluate, LazyOperatorsEvaluateOnlyWhatTheyNeed)
{
    const std::string failing = R"({"op":"join","args":[1,1]})";
    const std::pair<std::string, const char*> cases[] = {
        {R"({"op":"if","args":[true,1,)" + failing + "]}", "1"},
        {R"({"op":"if","args":[false,)" + failing + ",2]}", "2"},
        {R"({"op":"and","args":[false,)" + failing + "]}", "false"},
        {R"({"op":"or","args":[true,)" + failing + "]}", "true"},
        {R"({"op":"coalesce","args":[0,)" + failing + "]}", "0"},
    };
    for (const auto& [expression, expected] : cases)
        EXPECT_EQ(evaluate(expression), expected) << expression;
    EXPECT_THROW(evaluate(R"({"op":"present","args":[)" + failing + "]}"), FormatError);

    // Skipped arguments cost no budget and read no tags.
    Evaluator evaluator;
    const int before = evaluator.expression().budget();
    evaluator.evaluate(R"({"op":"if","args":[true,1,{"op":"add","args":[{"tag":"level"},2]}]})");
    EXPECT_EQ(before - evaluator.expression().budget(), 3);
    EXPECT_EQ(evaluator.tagReads(), 0);
}

std::string nestedLists(int levels)
{
    return std::string(levels - 1, '[') + "1" + std::string(levels - 1, ']');
}

std::string nestedOperators(int levels)
{
    std::string text = "1";
    for (int level = 1; level < levels; ++level)
        text = R"({"op":"abs","args":[)" + text + "]}";
    return text;
}

TEST(ExpressionEvaluate, DepthLimitAllowsFortyOneLevels)
{
    for (const auto& nested : {nestedLists, nestedOperators}) {
        EXPECT_NO_THROW(evaluate(nested(41)));
        try {
            evaluate(nested(42));
            ADD_FAILURE() << "42 levels evaluated";
        } catch (const FormatError& error) {
            EXPECT_STREQ(error.what(), "Expression budget exceeded");
        }
    }
}

std::string listOfOnes(size_t count)
{
    std::string text = "[";
    for (size_t k = 0; k < count; ++k)
        text += k ? ",1" : "1";
    return text + "]";
}

TEST(ExpressionEvaluate, BudgetIsSharedByEveryEvaluationOfOneEvaluator)
{
    Evaluator evaluator;
    EXPECT_NO_THROW(evaluator.evaluate(listOfOnes(9998))); // 9,999 nodes
    EXPECT_EQ(evaluator.evaluate("true"), "true");         // the 10,000th
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            evaluator.evaluate("1");
            ADD_FAILURE() << "budget not enforced";
        } catch (const FormatError& error) {
            EXPECT_STREQ(error.what(), "Expression budget exceeded");
        }
    }
    EXPECT_THROW(Evaluator().evaluate(listOfOnes(10000)), FormatError);
    EXPECT_NO_THROW(Evaluator(3).evaluate(R"({"op":"add","args":[1,2]})"));
    EXPECT_THROW(Evaluator(2).evaluate(R"({"op":"add","args":[1,2]})"), FormatError);
}

TEST(ExpressionEvaluate, ListsAndObjectsAreEqualOnlyToTheSameStoredValue)
{
    const Case cases[] = {
        {R"({"op":"eq","args":[{"var":"a"},{"var":"a"}]})", "true"},
        {R"({"op":"eq","args":[{"var":"a"},{"var":"b"}]})", "false"},
        {R"({"op":"eq","args":[{"var":"o"},{"var":"o"}]})", "true"},
        {R"({"op":"eq","args":[{"var":"a"},[1]]})", "false"},
        {R"({"op":"eq","args":[[1],[1]]})", "false"},
        {R"({"op":"eq","args":[[],[]]})", "false"},
        {R"({"op":"eq","args":[{"op":"if","args":[true,{"var":"a"},0]},{"var":"a"}]})", "true"},
        {R"({"op":"eq","args":[{"op":"coalesce","args":[null,{"var":"o"}]},{"var":"o"}]})", "true"},
        {R"({"op":"eq","args":[{"tag":"list"},{"tag":"list"}]})", "true"},
        {R"({"op":"eq","args":[{"tag":"list"},{"var":"a"}]})", "false"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evaluate(c.expression), c.expected) << c.expression;

    // Reads are copies in the result: the stored value stays untouched.
    Evaluator evaluator;
    EXPECT_EQ(evaluator.evaluate(R"([{"var":"a"},{"var":"a"}])"), "[[1],[1]]");
    EXPECT_EQ(encodeJson(evaluator.expression().variables().at("a")), "[1]");
}

TEST(ExpressionValidate, AcceptsWellFormedExpressions)
{
    const char* valid[] = {
        "null",
        "1.5",
        R"("text")",
        R"([1,{"tag":"a"},{"var":"v"}])",
        R"({"op":"add","args":[1,{"op":"sub","args":[2]}]})",
        R"({"op":"coalesce","args":[{"tag":"a"},0]})",
    };
    for (const char* text : valid)
        EXPECT_NO_THROW(Expression::validate(decodeJson(text))) << text;
    EXPECT_NO_THROW(Expression::validate(decodeJson(nestedLists(41))));
    EXPECT_NO_THROW(Expression::validate(decodeJson(nestedOperators(41))));
}

TEST(ExpressionValidate, RefusesMalformedExpressions)
{
    const char* arity = "Unsupported expression or wrong arity";
    const std::pair<std::string, const char*> cases[] = {
        {R"({"tag":5})", arity},
        {R"({"var":null})", arity},
        {R"({"tag":"a","x":1})", arity},
        {R"({"op":"add","args":[1],"x":1})", arity},
        {R"({"op":"add"})", arity},
        {R"({"op":"add","args":[]})", arity},
        {R"({"op":"if","args":[1,2]})", arity},
        {R"({"op":"nope","args":[1]})", arity},
        {R"({"op":"add","args":{"a":1}})", arity},
        {"{}", arity},
        {R"([1,{"op":"not","args":[{"tag":1}]}])", arity},
        {nestedLists(42), "Expression depth limit"},
        {nestedOperators(42), "Expression depth limit"},
    };
    for (const auto& [text, message] : cases) {
        try {
            Expression::validate(decodeJson(text));
            ADD_FAILURE() << "accepted " << text;
        } catch (const FormatError& error) {
            EXPECT_STREQ(error.what(), message) << text;
        }
    }
}

TEST(ScenarioVariables, LaterVariablesSeeEarlierOnesAndFactsAndAnimations)
{
    ManualClock clock(10'000);
    TagStore tags(clock);
    tags.setSample("level", TagSample{json::value(4), 9'000, "good", ""});
    tags.sourceFacts()["driver"] = "sim";
    const json::object scenario = decodeJson(R"({"variables":{
        "early": {"var":"late"},
        "double": {"op":"mul","args":[{"tag":"level"},2]},
        "spin": {"op":"add","args":[{"var":"double"},{"var":"conveyor"}]},
        "source": {"var":"source.driver"},
        "conveyor": "replaced",
        "late": 1
    }})").get_object();
    const json::object animations{{"conveyor", 0.5}, {"source.driver", "animation wins"}};

    const json::object variables = scenarioVariables(&scenario, tags, animations, 10'000);
    EXPECT_EQ(encodeJson(variables),
              R"({"source.driver":"animation wins","conveyor":"replaced","early":null,"double":8,)"
              R"("spin":8.5,"source":"animation wins","late":1})");

    // The tags are read as of the given time, not the clock's.
    EXPECT_TRUE(scenarioVariables(&scenario, tags, {}, 20'000).at("double").is_null());
    EXPECT_EQ(encodeJson(scenarioVariables(nullptr, tags, animations, 10'000)),
              R"({"source.driver":"animation wins","conveyor":0.5})");
}

TEST(ScenarioVariables, OneBudgetForAllVariablesAndFailuresReachTheCaller)
{
    TagStore tags;
    const json::object exhausting = decodeJson(R"({"variables":{"first":)" + listOfOnes(9990) +
                                               R"(,"second":)" + listOfOnes(20) + "}}")
                                        .get_object();
    EXPECT_THROW(scenarioVariables(&exhausting, tags, {}, 0), FormatError);
    const json::object malformed = decodeJson(R"({"variables":{"a":1,"b":{"op":"nope","args":[]}}})").get_object();
    EXPECT_THROW(scenarioVariables(&malformed, tags, {}, 0), FormatError);
}

// A list of `count` references to a variable.
std::string referencesTo(const std::string& name, int count)
{
    std::string list = "[";
    for (int i = 0; i < count; ++i)
        list += (i ? "," : "") + std::string(R"({"var":")") + name + R"("})";
    return list + "]";
}

// Each variable a list of 32 references to the one before: the values grow
// 32-fold per level, so five levels would need tens of gigabytes.
TEST(ScenarioVariables, ChainsThatMultiplyTheirSizeStopAtTheSizeLimit)
{
    TagStore tags;
    std::string variables = R"({"v0":)" + listOfOnes(32);
    for (int level = 1; level <= 5; ++level)
        variables += ",\"v" + std::to_string(level) + "\":" + referencesTo("v" + std::to_string(level - 1), 32);
    const json::object scenario = decodeJson(R"({"variables":)" + variables + "}}").get_object();
    try {
        scenarioVariables(&scenario, tags, {}, 0);
        ADD_FAILURE() << "the chain was evaluated";
    } catch (const FormatError& error) {
        EXPECT_STREQ(error.what(), "Expression budget exceeded");
    }

    // Two levels (about 33,000 elements) are ordinary.
    const json::object shallow = decodeJson(R"({"variables":{"v0":)" + listOfOnes(32) + R"(,"v1":)" +
                                            referencesTo("v0", 32) + R"(,"v2":)" + referencesTo("v1", 32) + "}}")
                                     .get_object();
    EXPECT_EQ(scenarioVariables(&shallow, tags, {}, 0).at("v2").as_array().size(), 32u);
}

TEST(ExpressionEvaluate, TextsAndCopiesCountTowardsTheSizeLimit)
{
    // A joined text of a large list: every character counts.
    Evaluator evaluator;
    const std::string big = R"({"op":"join","args":[)" + referencesTo("a", 40) + R"(,")" + std::string(5'000, 'x') +
                            R"("]})";
    EXPECT_EQ(evaluator.evaluate(big).size(), 40u * 3 + 39u * 5'000 + 2);
    const std::string hundredTimes = "[" + [&] {
        std::string items;
        for (int i = 0; i < 100; ++i)
            items += (i ? "," : "") + big;
        return items;
    }() + "]";
    EXPECT_THROW(evaluator.evaluate(hundredTimes), FormatError);
}

} // namespace
} // namespace korvela
