/*
 * Tests how live data sources feed the tag store and how the engine starts and stops source
 * drivers for its role. SourceSink is checked directly on a TagStore, counting change
 * notifications per batch. The engine tests use a fixture scenario whose server role declares
 * drivers and an "echo" command. ServerStation opens an engine as server, logs in and applies that
 * scenario, then reads driver facts such as "sim.state" from the tag store.
 */
#include "core/errors.h"
#include "engine_station.h"
#include "runtime/commands/action_intent.h"
#include "runtime/sources/live_sources.h"
#include "runtime/tags/tag_store.h"

#include <gtest/gtest.h>

using namespace korvela;
using korvela::test::await;
using korvela::test::failureOf;

namespace {

json::object sourcesScenario()
{
    return decodeJson(test::readFixture("sources/scenario.json")).as_object();
}

// Replaces only the server role's drivers and keeps the rest of the fixture scenario.
json::object withServerDrivers(json::object drivers)
{
    json::object scenario = sourcesScenario();
    scenario["roles"].as_object()["server"].as_object()["drivers"] = std::move(drivers);
    return scenario;
}

struct ServerStation : test::EngineStation {
    std::unique_ptr<Engine> engine;

    explicit ServerStation(const json::object& scenario)
    {
        // The role is set before the engine opens, so the server's drivers start when the scenario
        // is applied.
        preferences->set("engine.role", "server");
        engine = open();
        logIn(*engine);
        await(engine->apply(test::openedPackage(scenario)));
    }

    std::string fact(const std::string& key) const
    {
        // Reports "(none)" when a fact is missing or is not a string, so a stopped driver's facts
        // can be compared as text.
        const json::value* value = engine->tags().sourceFacts().if_contains(key);
        return value && value->is_string() ? std::string(value->get_string()) : "(none)";
    }
};

} // namespace

TEST(SourceSink, WritesOnlyDeclaredTagsWithOneNotificationPerBatch)
{
    ManualClock clock;
    TagStore tags(clock);
    // Only "level" is given a freshness here; "secret" is not, and the sink stores "level" and
    // drops "secret".
    tags.setFreshness("level", 5000);
    int notifications = 0;
    tags.notifier().addListener({&notifications}, [&] { ++notifications; });
    SourceSink sink(tags);

    std::vector<TagWrite> batch{{"level", {1.5, 10, "good", "d"}}, {"secret", {2, 10, "good", "d"}}};
    sink.write(batch);
    EXPECT_EQ(notifications, 1);
    EXPECT_NE(tags.sample("level"), nullptr);
    EXPECT_EQ(tags.sample("secret"), nullptr);
    // write consumes the batch and leaves the caller's vector empty.
    EXPECT_TRUE(batch.empty());

    std::vector<TagWrite> undeclared{{"secret", {2, 10, "good", "d"}}};
    sink.write(undeclared);
    // A batch with only undeclared tags causes no notification.
    EXPECT_EQ(notifications, 1) << "nothing written, nobody told";

    sink.markBad({"level", "secret"});
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(tags.sample("level")->quality, "bad");
    // Marking bad changes quality and keeps the last value.
    EXPECT_EQ(tags.sample("level")->value, json::value(1.5));
    sink.markBad({"level"});
    EXPECT_EQ(notifications, 2) << "already bad";

    sink.setFacts("d", "connected", "");
    sink.setFacts("d", "connected", "");
    // Setting the same facts twice notifies only once, so unchanged facts send no change notice.
    EXPECT_EQ(notifications, 3);
}

TEST(EngineSources, ApplyStartsTheRoleDriversAndTheDemoCommandRoundTrips)
{
    ServerStation station(sourcesScenario());
    Engine& engine = *station.engine;
    ASSERT_NE(engine.liveSources(), nullptr);
    EXPECT_EQ(station.fact("sim.state"), "connected");
    EXPECT_TRUE(engine.tags().value("level").is_double());
    EXPECT_TRUE(engine.tags().value("running").is_bool());

    EXPECT_TRUE(engine.canExecute("echo"));
    EXPECT_FALSE(engine.canExecute("other"));
    const json::object answer = test::EngineStation::confirmedExecute(engine, "echo");
    EXPECT_EQ(answer.at("result").at("status"), json::value("ok"));
    EXPECT_EQ(answer.at("result").at("value"), (json::object{{"message", "ping"}}));
    // The command result carries a 16-character id.
    EXPECT_EQ(answer.at("result").at("id").as_string().size(), 16u);
}

TEST(EngineSources, TheChecksInFrontOfTheCommandPathStillHold)
{
    ServerStation station(sourcesScenario());
    Engine& engine = *station.engine;

    auto expired = std::make_shared<ActionIntent>(station.clock);
    // A cancelled intent is refused before the command reaches a driver.
    expired->cancel();
    EXPECT_EQ(failureOf(engine.execute("echo", expired)), "Действие отменено или срок подтверждения истёк");

    engine.boundAccess()->logout();
    // After logout the same command is refused at the access check.
    EXPECT_EQ(failureOf(engine.execute("echo")), "Требуется первый вход на этом устройстве");
}

TEST(EngineSources, ARoleChangeStopsTheDriversAndStartsTheNewRoles)
{
    ServerStation station(sourcesScenario());
    Engine& engine = *station.engine;
    const int64_t revision = engine.dataRevision();
    await(engine.chooseRole(NodeRole::client));
    // The role change raises the data revision, so readers see that the data changed.
    EXPECT_GT(engine.dataRevision(), revision);
    ASSERT_EQ(engine.liveSources()->sources().size(), 1u);
    // The simulator's facts are gone once its driver stops; the client role starts one source, a
    // link that reports itself unconfigured with an error fact.
    EXPECT_EQ(station.fact("sim.state"), "(none)");
    EXPECT_EQ(station.fact("link.state"), "unconfigured");
    EXPECT_EQ(station.fact("link.error"), "Подключение не настроено");
    EXPECT_FALSE(engine.canExecute("echo"));
    EXPECT_EQ(failureOf(engine.execute("echo")), "Доступ к команде не подтверждён");

    await(engine.chooseRole(NodeRole::server));
    EXPECT_TRUE(engine.canExecute("echo"));
}

TEST(EngineSources, RestoreStartsTheDriversOfTheSavedScenario)
{
    ServerStation first(sourcesScenario());
    // Drops the engine and reopens it on the same preferences, so the stored scenario is restored
    // without applying it again.
    first.engine.reset();
    const auto reopened = first.open();
    ASSERT_NE(reopened->liveSources(), nullptr);
    EXPECT_EQ(reopened->liveSources()->sources().size(), 1u);
    EXPECT_TRUE(reopened->tags().value("level").is_double());
}

TEST(EngineSources, AnUnknownKindIsUnconfiguredAndDoesNotStopTheOthers)
{
    ServerStation station(withServerDrivers(json::object{
        {"future", json::object{{"kind", "opc-ua"}, {"endpointPath", "x"}}},
        {"sim", json::object{{"kind", "simulator"}}},
    }));
    EXPECT_EQ(station.fact("future.state"), "unconfigured");
    EXPECT_EQ(station.fact("future.error"), "Неизвестный тип источника: opc-ua");
    EXPECT_EQ(station.fact("sim.state"), "connected");
    // Expressions read the facts as variables.
    const json::object variables = station.engine->variableValues(station.clock.nowMs());
    // Facts are exposed as variables named "source.<driver>.<fact>".
    EXPECT_EQ(variables.at("source.future.state"), json::value("unconfigured"));
}

TEST(EngineSources, ApplyRefusesAMalformedDriverOfEitherRoleAndKeepsTheCurrentScenario)
{
    ServerStation station(sourcesScenario());
    const std::optional<std::string> stored = station.preferences->get("engine.scenario");

    json::object scenario = sourcesScenario();
    // The bad driver sits in the client role, which this server station does not run, and apply
    // still refuses it.
    scenario["roles"].as_object()["client"].as_object()["drivers"] =
        json::object{{"plc", json::object{{"kind", "simulator"}, {"intervalMs", 1}}}};
    try {
        await(station.engine->apply(test::openedPackage(scenario)));
        FAIL() << "applied";
    } catch (const FormatError& error) {
        // intervalMs of 1 is below the allowed range of 20 to 60000.
        EXPECT_STREQ(error.what(), "Invalid driver \"plc\": \"intervalMs\" must be an integer from 20 to 60000");
    }
    // The stored scenario is unchanged and the running simulator keeps its state.
    EXPECT_EQ(station.preferences->get("engine.scenario"), stored);
    EXPECT_EQ(station.fact("sim.state"), "connected");
}
