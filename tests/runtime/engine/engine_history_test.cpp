// The engine with a historian: what it records of tags, logins, commands and
// scenario changes, and how it answers the archive viewer.
#include "runtime/engine/engine.h"

#include "core/crypto.h"
#include "core/errors.h"
#include "runtime/history/historian.h"
#include "runtime/tags/tag_store.h"
#include "scenario/package.h"
#include "scenario/publishing.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace korvela {
namespace {

using test::await;
using test::failureOf;

// The first password, used by both setup and login. The second password is fixed as
// "second-password".
constexpr const char* kPassword = "first-password";

// Signs the scenario as a package of company "acme", with a key from a fixed seed, under a
// certificate from the development root seed. It then opens the package, so each call yields a
// verified package.
std::shared_ptr<const ScenarioPackage> packageOf(const json::object& scenario)
{
    const std::string companySeed = sha256("engine test company");
    const json::object certificate = companyCertificate(
        {"acme", ed25519FromSeed(companySeed).publicKey, 4'000'000'000, std::nullopt}, developmentRootSeed());
    return std::make_shared<const ScenarioPackage>(
        ScenarioPackage::openNow(packageBytes(certificate, encodeJson(scenario), companySeed)));
}

// Replaces only the "level" tag declaration with the given JSON text, so each test can vary its
// archive rule.
json::object scenarioWith(const char* levelDeclaration)
{
    json::object scenario = decodeJson(test::readFixture("engine/scenario.json")).as_object();
    scenario["tags"].as_object()["level"] = json::parse(levelDeclaration);
    return scenario;
}

// The historian writes SQLite under the temporary directory and uses the same manual clock as the
// engine, which is handed the historian through its environment.
struct Station {
    QTemporaryDir directory;
    ManualClock clock{1'700'000'000'000};
    std::shared_ptr<Historian> historian;
    std::unique_ptr<Engine> engine;

    Station()
    {
        HistorianSettings settings;
        settings.sqlitePath = directory.filePath("history/history.sqlite").toStdString();
        historian = std::make_shared<Historian>(settings, clock);
        EngineEnvironment environment;
        environment.preferences = std::make_shared<MemoryPreferences>();
        environment.clock = &clock;
        environment.supportDirectory = directory.path().toStdString();
        environment.passwordDerivation = test::cheapDerivation;
        environment.historian = historian;
        engine = await(Engine::open(environment));
    }

    // Sets the passwords only while the service is not ready, so later calls reuse the existing
    // setup.
    std::shared_ptr<DeviceAccess> access()
    {
        auto service = await(engine->access());
        if (!service->ready())
            await(service->setup(kPassword, "second-password"));
        return service;
    }

    // Flushes the historian first, so records made just before the query are visible to it.
    json::object ask(json::object request)
    {
        await(historian->flush());
        return await(engine->query(std::move(request)));
    }

    json::object journal()
    {
        // Asks for the journal from 0 to 1'800'000'000'000 ms, which covers the station clock's
        // start at 1'700'000'000'000.
        return ask({{"kind", "journal"}, {"from", 0}, {"to", 1'800'000'000'000}});
    }

    // Journal rows come newest first, so walking them in reverse gives the kinds in the order they
    // happened.
    std::vector<std::string> kinds()
    {
        std::vector<std::string> kinds;
        const json::object answer = journal();
        for (auto it = answer.at("rows").as_array().rbegin(); it != answer.at("rows").as_array().rend(); ++it)
            kinds.emplace_back(it->at("kind").as_string());
        return kinds;
    }
};

TEST(EngineHistory, JournalsLoginsCommandsAndScenarioChangesWithoutSecrets)
{
    Station station;
    auto access = station.access();
    // Five wrong logins each journal "login.failed" and then block. The right password during the
    // block gives "login.blocked" and then "login.refused". After 61'000 ms the login goes
    // through.
    for (int i = 0; i < 5; ++i)
        EXPECT_THROW(await(access->login("wrong-password")), StateError);
    EXPECT_THROW(await(access->login(kPassword)), StateError) << "blocked";
    station.clock.advance(61'000);
    await(access->login(kPassword));

    await(station.engine->apply(packageOf(scenarioWith(R"({"type":"number"})"))));
    await(station.engine->chooseRole(NodeRole::server));
    // execute without a confirmation is refused, yet it is still journaled as an outgoing command
    // carrying its failure.
    EXPECT_THROW(await(station.engine->execute("echo")), StateError);

    EXPECT_EQ(station.kinds(),
              (std::vector<std::string>{"login.failed", "login.failed", "login.failed", "login.failed", "login.failed",
                                        "login.blocked", "login.refused", "login", "scenario.applied", "role.changed",
                                        "command"}));
    const json::array rows = station.journal().at("rows").as_array();
    // Newest first: row 0 is the command, row 1 the role change, and row 2 the applied scenario.
    const json::object& command = rows.at(0).as_object();
    EXPECT_EQ(command.at("direction"), "out");
    EXPECT_EQ(command.at("detail_json"), R"({"action":"echo","failure":"Доступ к команде не подтверждён"})");
    EXPECT_EQ(rows.at(1).at("detail_json"), R"({"from":"client","to":"server"})");
    EXPECT_EQ(rows.at(2).at("detail_json"),
              R"({"company":"acme","scenario":"pumps","version":"1.0.0","role":"client","source":"file"})");
    // No journaled detail may contain the word "password".
    for (const json::value& row : rows) {
        const std::string detail(row.at("detail_json").as_string());
        EXPECT_EQ(detail.find("password"), std::string::npos) << detail;
    }

    // After logout, reading the journal is itself refused. After logging in again, index 11, the
    // twelfth entry, follows the eleven checked above and is the logout.
    access->logout();
    EXPECT_EQ(failureOf(station.engine->query({{"kind", "journal"}, {"from", 0}, {"to", 1}})),
              "Требуется первый вход на этом устройстве");
    await(access->login(kPassword));
    EXPECT_EQ(station.kinds().at(11), "logout");
}

TEST(EngineHistory, RecordsTheSamplesOfTheAppliedScenarioUnderItsRules)
{
    Station station;
    await(station.access()->login(kPassword));
    await(station.engine->apply(packageOf(scenarioWith(R"({"type":"number","archive":{"deadband":1}})"))));
    TagStore& tags = station.engine->tags();
    // Deadband 1 keeps a value only when it moves at least 1. 10 is kept, 10.5 is within 1 of it,
    // 12 is kept, and 12.2 is within 1 of 12. That gives a total of 2, newest first: 12.0, then
    // 10.0.
    for (const double value : {10.0, 10.5, 12.0, 12.2}) {
        station.clock.advance(100);
        tags.setSample("level", TagSample{json::value(value), station.clock.nowMs(), "good", "simulator"});
        tags.setSample("state", TagSample{json::value("run"), station.clock.nowMs(), "good", "simulator"});
        tags.notifyListeners();
    }
    const json::object answer =
        station.ask({{"kind", "history"}, {"from", 0}, {"to", 1'800'000'000'000}, {"tag", "level"}});
    EXPECT_EQ(answer.at("total"), 2);
    EXPECT_EQ(answer.at("rows").at(0).at("value_json"), "12.0");
    EXPECT_EQ(answer.at("rows").at(1).at("value_json"), "10.0");

    // A malformed archive rule refuses the scenario before anything changes.
    EXPECT_THROW(await(station.engine->apply(packageOf(scenarioWith(R"({"archive":{"deadband":"big"}})")))),
                 FormatError);
    // The refused apply leaves the revision at 1, the value from the one good apply.
    EXPECT_EQ(station.engine->scenarioRevision(), 1);
}

// With no historian in the environment, the query is refused even after a successful login.
TEST(EngineHistory, WithoutAHistorianQueriesAreRefused)
{
    QTemporaryDir directory;
    EngineEnvironment environment;
    environment.preferences = std::make_shared<MemoryPreferences>();
    environment.supportDirectory = directory.path().toStdString();
    environment.passwordDerivation = test::cheapDerivation;
    const auto engine = await(Engine::open(environment));
    auto access = await(engine->access());
    await(access->setup(kPassword, "second-password"));
    await(access->login(kPassword));
    EXPECT_EQ(failureOf(engine->query({{"kind", "journal"}, {"from", 0}, {"to", 1}})), "Чтение архива не подключено");
}

} // namespace
} // namespace korvela
