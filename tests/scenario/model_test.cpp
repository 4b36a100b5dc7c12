/*
 * Checks that ScenarioModel::validate accepts a fixture model and refuses each altered copy with
 * the message of the first rule it breaks. Every case copies the decoded fixture, changes it in
 * one respect and compares the result of outcome with "ok", an error message or "type error". The
 * helpers build state sets, transitions and outputs of a given count so that each limit is tried
 * at its bound and one past it. A second test shows that the order of the rules decides which
 * message wins.
 */
#include "scenario/model.h"

#include "core/errors.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace korvela {
namespace {

// Returns whatever test::outcome reports for validate. The cases below show this is "ok", the
// thrown message, or "type error".
std::string outcome(const json::value& model)
{
    return test::outcome([&] { ScenarioModel::validate(model); });
}

const json::value& fixtureModel()
{
    // Decoded once and kept in a function-local static. Each case takes its own copy at the start
    // of the loop, so edits never carry over to later cases.
    static const json::value model = decodeJson(test::readFixture("validator/model.json"));
    return model;
}

// Makes n states named s0, s1, … all set to 0. The set never contains "level", which the fixture's
// transitions name, so the "1,024 states" case also empties step.
json::object states(size_t n)
{
    json::object initial;
    for (size_t i = 0; i < n; ++i)
        initial["s" + std::to_string(i)] = 0;
    return initial;
}

// Every transition sets "level" to 1, which the fixture's state accepts: 4,096 of them pass, while
// 4,097 fail only on the count.
json::array transitions(size_t n)
{
    return json::array(n, json::value{{"set", "level"}, {"value", 1}});
}

// Makes n outputs named o0, o1, … each reading the variable "level".
json::object outputs(size_t n)
{
    json::object entries;
    for (size_t i = 0; i < n; ++i)
        entries["o" + std::to_string(i)] = json::value{{"var", "level"}};
    return entries;
}

// One validator case. mutate edits the top-level object of a fresh fixture copy, and expected is
// the outcome string.
struct Case {
    std::string name;
    std::function<void(json::object&)> mutate;
    std::string expected;
};

TEST(ScenarioModelTest, RulesInOrder)
{
    // The cases follow the order in which the rules are applied. An empty initial state counts as
    // breaking the state limit. A name of 64 characters is the longest accepted, and a
    // 65-character name fails with the same message as a bad value. A transition may leave out
    // "value".
    const std::vector<Case> cases{
        {"fixture", [](json::object&) {}, "ok"},
        {"format v2", [](json::object& m) { m["format"] = "korvela-model/v2"; }, "Unsupported model format"},
        {"format absent", [](json::object& m) { m.erase("format"); }, "Unsupported model format"},
        {"empty initial state", [](json::object& m) { m["initial"] = json::object{}; }, "Model state limit"},
        {"1,024 states", [](json::object& m) { m["initial"] = states(1024); m["step"] = json::array{}; }, "ok"},
        {"1,025 states", [](json::object& m) { m["initial"] = states(1025); }, "Model state limit"},
        {"dt in the state", [](json::object& m) { m["initial"].as_object()["dt"] = 0.1; },
         "dt is a reserved model input"},
        {"state name of 64 characters",
         [](json::object& m) { m["initial"].as_object()["a" + std::string(63, '_')] = 1; }, "ok"},
        {"state name of 65 characters",
         [](json::object& m) { m["initial"].as_object()["a" + std::string(64, '_')] = 1; },
         "Model state must contain finite numbers or booleans"},
        {"state name with a dot", [](json::object& m) { m["initial"].as_object()["tank.level"] = 1; },
         "Model state must contain finite numbers or booleans"},
        {"state name starting with a digit", [](json::object& m) { m["initial"].as_object()["1st"] = 1; },
         "Model state must contain finite numbers or booleans"},
        {"text state", [](json::object& m) { m["initial"].as_object()["mode"] = "auto"; },
         "Model state must contain finite numbers or booleans"},
        {"null state", [](json::object& m) { m["initial"].as_object()["mode"] = nullptr; },
         "Model state must contain finite numbers or booleans"},
        {"infinite state",
         [](json::object& m) { m["initial"].as_object()["x"] = std::numeric_limits<double>::infinity(); },
         "Model state must contain finite numbers or booleans"},
        {"4,096 transitions", [](json::object& m) { m["step"] = transitions(4096); }, "ok"},
        {"4,097 transitions", [](json::object& m) { m["step"] = transitions(4097); }, "Model step limit"},
        {"transition with a third key", [](json::object& m) { m["step"].as_array()[0].as_object()["when"] = true; },
         "Invalid model state transition"},
        {"transition to an unknown state", [](json::object& m) { m["step"].as_array()[0].as_object()["set"] = "dt"; },
         "Invalid model state transition"},
        {"transition without a target", [](json::object& m) { m["step"].as_array()[0].as_object().erase("set"); },
         "Invalid model state transition"},
        {"transition without a value", [](json::object& m) { m["step"].as_array()[0].as_object().erase("value"); },
         "ok"},
        {"malformed transition value",
         [](json::object& m) { m["step"].as_array()[1].as_object()["value"] = json::value{{"op", "lt"}}; },
         "Unsupported expression or wrong arity"},
        {"no outputs", [](json::object& m) { m["outputs"] = json::object{}; }, "ok"},
        {"16,384 outputs", [](json::object& m) { m["outputs"] = outputs(16'384); }, "ok"},
        {"16,385 outputs", [](json::object& m) { m["outputs"] = outputs(16'385); }, "Model output limit"},
        {"malformed output", [](json::object& m) { m["outputs"].as_object()["bad"] = json::value{{"var", 1}}; },
         "Unsupported expression or wrong arity"},
        {"initial as a list", [](json::object& m) { m["initial"] = json::array{}; }, "type error"},
        {"step absent", [](json::object& m) { m.erase("step"); }, "type error"},
        {"transition as text", [](json::object& m) { m["step"].as_array()[0] = "level"; }, "type error"},
        {"outputs as a list", [](json::object& m) { m["outputs"] = json::array{}; }, "type error"},
    };
    for (const auto& c : cases) {
        // Labels any failure with the case name, because all cases share one EXPECT_EQ.
        SCOPED_TRACE(c.name);
        json::value model = fixtureModel();
        // as_object gives mutable access to the copy's top level, so mutate can change the model
        // in place.
        c.mutate(model.as_object());
        EXPECT_EQ(outcome(model), c.expected);
    }
    // A model that is not an object at all is reported as a type error.
    EXPECT_EQ(outcome(json::array{}), "type error");
}

TEST(ScenarioModelTest, RuleOrderDecidesTheMessage)
{
    // dt is reported before the state values are looked at, and the step
    // limit before any single transition.
    json::value model = fixtureModel();
    // The "mode" text alone would be refused. The dt message wins, so reserved names are checked
    // first.
    model.as_object()["initial"] = json::value{{"mode", "auto"}, {"dt", 0}};
    EXPECT_EQ(outcome(model), "dt is a reserved model input");

    model = fixtureModel();
    // Makes a 4,097-entry step whose first transition names an unknown state and has no value. The
    // step-limit message still wins.
    json::array step = transitions(4097);
    step[0] = json::value{{"set", "nope"}};
    model.as_object()["step"] = step;
    EXPECT_EQ(outcome(model), "Model step limit");
}

} // namespace
} // namespace korvela
