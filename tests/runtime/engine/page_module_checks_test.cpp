/*
 * Checks that checkPageModules accepts well-formed props of slider, switch and table nodes and
 * refuses malformed ones with a message naming the node and the offending key. scenarioWith places
 * one node "n" under a column root on page "main", next to three actions of different kinds.
 * outcome runs the check on that scenario and returns the failure text, and each case compares it
 * with "ok" or the expected message.
 */
#include "core/errors.h"
#include "core/json.h"
#include "runtime/engine/page_module_checks.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace korvela;

namespace {

// Three actions, one of each kind: "setpoint" is the only value.write action, "pump" the only
// switch.set and "echo" neither. That is why a slider naming "pump" and a switch naming "echo" are
// refused.
json::object scenarioWith(json::object props, const char* type)
{
    json::object node{{"id", "n"}, {"type", type}, {"props", std::move(props)}};
    json::object root{{"id", "root"}, {"type", "column"}, {"children", json::array{node}}};
    return json::object{
        {"actions", json::object{{"setpoint", json::object{{"action", "value.write"}}},
                                 {"pump", json::object{{"action", "switch.set"}}},
                                 {"echo", json::object{{"action", "test.echo"}}}}},
        {"pages", json::object{{"main", json::object{{"root", root}}}}}};
}

// Returns what test::failureOf reports for the check. The cases expect "ok" when the check passes
// and the error text otherwise.
std::string outcome(const json::object& props, const char* type)
{
    return test::failureOf([&] { checkPageModules(scenarioWith(props, type)); });
}

} // namespace

TEST(PageModuleChecks, RefuseMalformedPropsNamingNodeAndKey)
{
    // One row with a label, a tag-bound value and a unit, for the valid table case with one
    // column. As the messages below show, without "columns" a row's "values" may hold at most 1
    // expression and "sortColumn" runs only from 0 to 1.
    const json::array rows{json::object{{"label", "Уровень"}, {"value", json::object{{"tag", "t"}}}, {"unit", "%"}}};
    struct Case {
        const char* type;
        json::object props;
        const char* expected;
    };
    // An empty props object passes for every type. A wrong action kind, an unknown action name and
    // a non-text action all give the same message.
    const Case cases[] = {
        {"slider", {}, "ok"},
        {"slider", {{"action", "setpoint"}, {"title", "Уставка"}}, "ok"},
        {"slider", {{"action", "pump"}},
         "Invalid page node \"n\": \"action\" must name a \"value.write\" action of the scenario"},
        {"slider", {{"action", "missing"}},
         "Invalid page node \"n\": \"action\" must name a \"value.write\" action of the scenario"},
        {"slider", {{"action", 3}}, "Invalid page node \"n\": \"action\" must name a \"value.write\" action of the scenario"},
        {"slider", {{"title", json::array{}}}, "Invalid page node \"n\": \"title\" must be a text"},
        {"switch", {{"action", "pump"}}, "ok"},
        {"switch", {{"action", "echo"}},
         "Invalid page node \"n\": \"action\" must name a \"switch.set\" action of the scenario"},
        {"table", {}, "ok"},
        {"table", {{"rows", rows}, {"columns", json::array{"Сейчас"}}, {"sortColumn", 1}}, "ok"},
        {"table", {{"rows", json::object{}}}, "Invalid page node \"n\": \"rows\" must be a list of at most 10000 rows"},
        {"table", {{"rows", json::array{5}}}, "Invalid page node \"n\": \"rows[0]\" must be an object"},
        {"table", {{"rows", json::array{json::object{{"value", 1}}}}},
         "Invalid page node \"n\": \"rows[0].label\" must be a text"},
        {"table", {{"rows", json::array{json::object{{"label", "a"}, {"colour", 1}}}}},
         "Invalid page node \"n\": \"rows[0].colour\" is not a known key"},
        {"table", {{"rows", json::array{json::object{{"label", "a"}, {"values", json::array{1, 2}}}}}},
         "Invalid page node \"n\": \"rows[0].values\" must be a list of at most 1 expressions"},
        {"table", {{"columns", json::array{}}}, "Invalid page node \"n\": \"columns\" must be a list of 1 to 8 texts"},
        {"table", {{"sortColumn", 2}}, "Invalid page node \"n\": \"sortColumn\" must be an integer from 0 to 1"},
        {"table", {{"height", "200"}}, "Invalid page node \"n\": \"height\" must be a number"},
    };
    for (const Case& c : cases) {
        // Many cases share a type and an expected message, so the encoded props identify which
        // case failed.
        SCOPED_TRACE(encodeJson(c.props));
        EXPECT_EQ(outcome(c.props, c.type), c.expected);
    }
}
