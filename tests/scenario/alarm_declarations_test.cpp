// The scenario's "alarms": what a well-formed definition may hold and how a
// malformed one is refused, naming the alarm and the key.
#include "scenario/validator.h"

#include "core/errors.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvela {
namespace {

using test::outcome;

// The validator's fixture (tags "boiler.temp" and "boiler.on", pages "main"
// and "trends") with the given "alarms" value.
std::string validated(const json::value& alarms)
{
    // Read afresh on each call, so one case's "alarms" never carries into the next.
    json::value scenario = decodeJson(test::readFixture("validator/scenario.json"));
    scenario.as_object()["alarms"] = alarms;
    // outcome gives "ok" when validate returns and the failure's text otherwise; every comparison
    // below relies on that.
    return outcome([&] { ScenarioValidator::validate(scenario); });
}

json::object hot()
{
    // The smallest accepted definition: a condition, a priority and a message.
    return decodeJson(R"({"condition": {"op": "gt", "args": [{"tag": "boiler.temp"}, 90]},
                          "priority": 1, "message": "Перегрев котла"})")
        .as_object();
}

json::object hotWith(std::string_view key, json::value value)
{
    json::object definition = hot();
    // Adds the key or replaces its value, leaving the rest of hot() as it was.
    definition[key] = std::move(value);
    return definition;
}

json::value one(json::object definition)
{
    // Wraps the definition under the id "boiler-hot", which is the id the expected messages name.
    return json::object{{"boiler-hot", std::move(definition)}};
}

const std::string kOk = "ok";

TEST(AlarmDeclarations, AbsentOrCompleteDefinitionsPass)
{
    json::value scenario = decodeJson(test::readFixture("validator/scenario.json"));
    // Confirms the fixture itself has no alarms, so this first check covers an absent key.
    ASSERT_FALSE(scenario.as_object().contains("alarms"));
    EXPECT_EQ(outcome([&] { ScenarioValidator::validate(scenario); }), kOk);
    // A null "alarms" and an empty object pass just as an absent one does.
    EXPECT_EQ(validated(nullptr), kOk);
    EXPECT_EQ(validated(json::object()), kOk);
    EXPECT_EQ(validated(one(hot())), kOk);
    // Uses every known key at once, with onDelayMs at 0, priority at 4, offDelayMs at 3600000 and
    // shelving.maxMs at 86400000, each at an edge of its range. The page names the fixture's
    // "trends", and suppressWhen may read a "source." variable.
    EXPECT_EQ(validated(decodeJson(R"({"boiler-hot": {
        "condition": {"op": "and", "args": [{"tag": "boiler.on"}, {"op": "gt", "args": [{"tag": "boiler.temp"}, 90]}]},
        "suppressWhen": {"op": "not", "args": [{"var": "source.plc.state"}]},
        "priority": 4, "message": "Перегрев", "tag": "boiler.temp", "onDelayMs": 0, "offDelayMs": 3600000,
        "latched": true, "group": "Котельная", "guidance": "Снизьте нагрузку", "page": "trends",
        "shelving": {"allowed": true, "maxMs": 86400000}}})")),
              kOk);
    // Shelving that is not allowed needs no maxMs.
    EXPECT_EQ(validated(one(hotWith("shelving", json::object{{"allowed", false}}))), kOk);
}

TEST(AlarmDeclarations, MalformedDefinitionsNameTheAlarmAndTheKey)
{
    // Messages about one definition start with this prefix; the registry-level and identifier
    // failures below do not.
    const std::string prefix = "Invalid alarm \"boiler-hot\": ";
    struct Case {
        const char* what;
        json::value alarms;
        std::string expected;
    };
    json::object noCondition = hot();
    noCondition.erase("condition");
    json::object noMessage = hot();
    noMessage.erase("message");
    // A missing condition is reported as required, but a missing message gets the same text as an
    // empty or over-long one. Priority 1.0 fails although it equals 1, so the JSON type counts as
    // well as the value. Keys inside shelving are named with a dotted path.
    const std::vector<Case> cases{
        {"a list of alarms", json::array{}, "Invalid alarm registry"},
        {"an identifier with a blank", json::object{{"boiler hot", hot()}}, "Invalid stable identifier"},
        {"a data source's identifier",
         json::object{{"source.plc", hot()}},
         "Invalid alarm \"source.plc\": identifiers beginning with \"source.\" belong to the data sources' alarms"},
        {"a definition that is a text", json::object{{"boiler-hot", "hot"}}, prefix + "not an object"},
        {"an unknown key", one(hotWith("onDelay", 5)), prefix + "\"onDelay\" is not a known key"},
        {"no condition", one(noCondition), prefix + "\"condition\" is required"},
        {"a condition written as text", one(hotWith("condition", "boiler.temp > 90")),
         prefix + "\"condition\" must be an expression object"},
        {"a condition on an undeclared tag", one(hotWith("condition", json::object{{"tag", "boiler.level"}})),
         prefix + "\"condition\" is not a valid expression: Unknown tag reference"},
        {"a condition with a wrong arity", one(hotWith("condition", decodeJson(R"({"op": "gt", "args": [1]})"))),
         prefix + "\"condition\" is not a valid expression: Unsupported expression or wrong arity"},
        {"a malformed suppression", one(hotWith("suppressWhen", decodeJson(R"({"op": "nope", "args": []})"))),
         prefix + "\"suppressWhen\" is not a valid expression: Unsupported expression or wrong arity"},
        {"priority 0", one(hotWith("priority", 0)), prefix + "\"priority\" must be an integer from 1 to 4"},
        {"priority 5", one(hotWith("priority", 5)), prefix + "\"priority\" must be an integer from 1 to 4"},
        {"priority 1.0", one(hotWith("priority", 1.0)), prefix + "\"priority\" must be an integer from 1 to 4"},
        {"no message", one(noMessage), prefix + "\"message\" must be a text of 1 to 200 characters"},
        {"an empty message", one(hotWith("message", "")), prefix + "\"message\" must be a text of 1 to 200 characters"},
        {"a message of 201 characters", one(hotWith("message", json::string(std::string(201, 'x')))),
         prefix + "\"message\" must be a text of 1 to 200 characters"},
        {"an undeclared tag", one(hotWith("tag", "boiler.level")), prefix + "\"tag\" must name a declared tag"},
        {"a negative on delay", one(hotWith("onDelayMs", -1)),
         prefix + "\"onDelayMs\" must be an integer from 0 to 3600000"},
        {"an off delay beyond an hour", one(hotWith("offDelayMs", 3'600'001)),
         prefix + "\"offDelayMs\" must be an integer from 0 to 3600000"},
        {"latched as text", one(hotWith("latched", "yes")), prefix + "\"latched\" must be true or false"},
        {"an empty group", one(hotWith("group", "")), prefix + "\"group\" must be a text of 1 to 64 characters"},
        {"guidance as a number", one(hotWith("guidance", 3)),
         prefix + "\"guidance\" must be a text of 1 to 2000 characters"},
        {"a missing page", one(hotWith("page", "nowhere")), prefix + "\"page\" must name a page of the scenario"},
        {"shelving as true", one(hotWith("shelving", true)), prefix + "\"shelving\" must be an object"},
        {"shelving without allowed", one(hotWith("shelving", json::object{{"maxMs", 1000}})),
         prefix + "\"shelving.allowed\" must be true or false"},
        {"allowed shelving without a limit", one(hotWith("shelving", json::object{{"allowed", true}})),
         prefix + "\"shelving.maxMs\" is required when shelving is allowed"},
        {"shelving beyond a day",
         one(hotWith("shelving", json::object{{"allowed", true}, {"maxMs", 86'400'001}})),
         prefix + "\"shelving.maxMs\" must be an integer from 1 to 86400000"},
        {"an unknown shelving key",
         one(hotWith("shelving", json::object{{"allowed", true}, {"maxMs", 1000}, {"reason", "x"}})),
         prefix + "\"shelving.reason\" is not a known key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SCOPED_TRACE attaches the case's description to any failure.
        EXPECT_EQ(validated(c.alarms), c.expected);
    }
}

TEST(AlarmDeclarations, AtMostTenThousandDefinitions)
{
    json::object alarms;
    // The ids "a0" to "a9999" make exactly 10,000 definitions, which is still accepted.
    for (int i = 0; i < 10'000; ++i)
        alarms["a" + std::to_string(i)] = hot();
    EXPECT_EQ(validated(alarms), kOk);
    alarms["a10000"] = hot();
    // The 10,001st definition is refused with a message that names no alarm.
    EXPECT_EQ(validated(alarms), "Alarm limit");
}

} // namespace
} // namespace korvela
