/*
 * Exercises the engine through test::EngineStation, which supplies the preferences, clock and
 * support directory. Opening reads the node id, the role and a saved scenario package, restoring
 * the package only if it verifies and keeping a bad stored value untouched. apply, chooseRole,
 * execute and query all refuse to act before an operator logs in. Once logged in, apply and
 * chooseRole write preferences, advance revisions and emit changed exactly once with the whole
 * change in place. The access service is shared between concurrent callers, and bindAccess rejects
 * a service belonging to another node.
 */
#include "runtime/engine/engine.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "runtime/commands/action_intent.h"
#include "runtime/access/password_record.h"
#include "runtime/tags/tag_store.h"
#include "scenario/package.h"
#include "scenario/publishing.h"
#include "engine_station.h"
#include "full_disk.h"
#include "test_support.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace korvela;
using korvela::test::await;
using korvela::test::failureOf;

namespace {

// What scenarioError reports when the saved package cannot be decoded or verified.
constexpr const char* kRestoreFailed = "Сохранённый сценарий не прошёл проверку. Выберите подтверждённую версию.";
// The refusal every gated call returns before any operator has logged in.
constexpr const char* kFirstLoginRequired = "Требуется первый вход на этом устройстве";

json::object fixtureScenario()
{
    return decodeJson(test::readFixture("engine/scenario.json")).as_object();
}

} // namespace

// The node id is 32 lowercase hex characters and stays the same across opens of one station.
TEST(EngineOpen, CreatesTheNodeIdentifierOnceAndReadsTheRole)
{
    test::EngineStation station;
    const std::string nodeId = station.open()->localNodeId();
    EXPECT_EQ(nodeId.size(), 32u);
    EXPECT_EQ(nodeId.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(station.open()->localNodeId(), nodeId);

    // Only the exact text "server" selects the server role. A different case, a trailing space or
    // a missing value all give client.
    const std::pair<std::optional<std::string>, NodeRole> roles[] = {
        {std::nullopt, NodeRole::client}, {"server", NodeRole::server}, {"client", NodeRole::client},
        {"Server", NodeRole::client},     {"SERVER", NodeRole::client}, {"server ", NodeRole::client},
    };
    for (const auto& [stored, role] : roles) {
        if (stored)
            station.preferences->set("engine.role", *stored);
        else
            station.preferences->remove("engine.role");
        EXPECT_EQ(station.open()->role(), role) << stored.value_or("(none)");
    }
}

TEST(EngineOpen, RestoresTheSavedPackageAndConfiguresItsTags)
{
    test::EngineStation station;
    station.preferences->set("engine.scenario", base64Encode(test::signedPackage(fixtureScenario())));
    const auto engine = station.open();
    ASSERT_NE(engine->package(), nullptr);
    EXPECT_EQ(engine->package()->companyId(), "acme");
    EXPECT_FALSE(engine->scenarioError().has_value());
    // Restoring at open is not an apply, so the scenario revision stays 0.
    EXPECT_EQ(engine->scenarioRevision(), 0);
    // The freshness limits come from the restored scenario's tag declarations.
    EXPECT_EQ(engine->tags().freshnessLimit("level"), 2500);
    EXPECT_EQ(engine->tags().freshnessLimit("state"), 5000);
}

// Up to 32 MiB of Base64 is read and decoded while the window goes on.
TEST(EngineOpen, TheSavedPackageIsReadOffTheWindowsThread)
{
    // Records which thread reads "engine.scenario". The field is atomic because that thread writes
    // it while the test thread reads it.
    class WatchedPreferences final : public Preferences {
    public:
        std::optional<std::string> get(const std::string& key) const override
        {
            if (key == "engine.scenario")
                scenarioReadOn = QThread::currentThread();
            return stored.get(key);
        }
        void set(const std::string& key, const std::string& value) override { stored.set(key, value); }
        void remove(const std::string& key) override { stored.remove(key); }

        MemoryPreferences stored;
        mutable std::atomic<QThread*> scenarioReadOn = nullptr;
    };
    test::EngineStation station;
    auto preferences = std::make_shared<WatchedPreferences>();
    preferences->set("engine.scenario", base64Encode(test::signedPackage(fixtureScenario())));
    EngineEnvironment environment{preferences, &station.clock, station.directory.path().toStdString(),
                                  test::cheapDerivation};
    const auto engine = await(Engine::open(environment));
    ASSERT_NE(engine->package(), nullptr);
    ASSERT_NE(preferences->scenarioReadOn.load(), nullptr);
    // The saved package was read on a thread other than the test's own.
    EXPECT_NE(preferences->scenarioReadOn.load(), QThread::currentThread());
}

TEST(EngineOpen, ASavedPackageThatNoLongerVerifiesLeavesNoPackageAndKeepsTheStoredValue)
{
    std::string tampered = test::signedPackage(fixtureScenario());
    // Flips the lowest bit of one byte twelve characters past "payload", so the Base64 stays valid
    // but the package no longer verifies.
    tampered[tampered.find("payload") + 12] ^= 1;
    // The cases are text that is not Base64, a tampered package, valid Base64 that is not a
    // package, and one character over kSavedScenarioLimit.
    const std::string cases[] = {
        "not base64!",
        base64Encode(tampered),
        base64Encode("{}"),
        std::string(Engine::kSavedScenarioLimit + 1, 'A'),
    };
    for (const auto& saved : cases) {
        test::EngineStation station;
        station.preferences->set("engine.scenario", saved);
        const auto engine = station.open();
        EXPECT_EQ(engine->package(), nullptr);
        EXPECT_EQ(engine->scenarioError(), kRestoreFailed);
        // The stored value is left exactly as it was.
        EXPECT_EQ(station.preferences->get("engine.scenario"), saved);
    }
}

TEST(EngineGate, NothingChangesWithoutALoggedInOperator)
{
    test::EngineStation station;
    const auto engine = station.open();
    // The spy confirms that no refused call emits changed.
    QSignalSpy changes(engine.get(), &Engine::changed);
    EXPECT_EQ(failureOf(engine->apply(test::openedPackage(fixtureScenario()))), kFirstLoginRequired);
    EXPECT_EQ(failureOf(engine->chooseRole(NodeRole::server)), kFirstLoginRequired);
    EXPECT_EQ(failureOf(engine->requireFirst()), kFirstLoginRequired);
    EXPECT_EQ(failureOf(engine->execute("echo")), kFirstLoginRequired);
    EXPECT_EQ(failureOf(engine->query({})), kFirstLoginRequired);
    EXPECT_EQ(engine->package(), nullptr);
    EXPECT_FALSE(station.preferences->get("engine.scenario").has_value());
    EXPECT_FALSE(station.preferences->get("engine.role").has_value());
    EXPECT_EQ(changes.count(), 0);
}

TEST(EngineApply, StoresThePackageKeepsThePreviousOneAndAdvancesRevisions)
{
    test::EngineStation station;
    // The stale value fails to restore, yet the first apply still moves it into
    // "engine.scenario.previous".
    station.preferences->set("engine.scenario", "stale value");
    const auto engine = station.open();
    ASSERT_EQ(engine->scenarioError(), kRestoreFailed);
    test::EngineStation::logIn(*engine);
    engine->tags().setSample("level", TagSample{json::value(1.5), 0, "good", "test"});

    json::object second = fixtureScenario();
    second["manifest"].as_object()["version"] = "2.0.0";
    const auto first = test::openedPackage(fixtureScenario());
    await(engine->apply(first));
    EXPECT_EQ(station.preferences->get("engine.scenario.previous"), "stale value");
    EXPECT_FALSE(engine->scenarioError().has_value());
    // Applying a scenario drops samples held under the previous one.
    EXPECT_EQ(engine->tags().sample("level"), nullptr);

    const int64_t revisionBefore = engine->dataRevision();
    await(engine->apply(test::openedPackage(second)));
    // Two applies give scenario revision 2, and each apply raises the data revision by 1.
    EXPECT_EQ(engine->scenarioRevision(), 2);
    EXPECT_EQ(engine->dataRevision(), revisionBefore + 1);
    EXPECT_EQ(engine->package()->version(), "2.0.0");
    // The previous slot now holds the first package's bytes in Base64.
    EXPECT_EQ(station.preferences->get("engine.scenario.previous"), base64Encode(first->bytes()));
    EXPECT_EQ(station.open()->package()->version(), "2.0.0");
}

TEST(EngineApply, OnAFullDiskTheOperatorIsToldWhereAndThePreviousScenarioStays)
{
    test::FullDisk disk;
    const std::string store = disk.directory().toStdString() + "/preferences.sqlite";
    test::EngineStation station;
    EngineEnvironment environment{std::make_shared<SqlitePreferences>(store), &station.clock,
                                  station.directory.path().toStdString(), test::cheapDerivation};
    const auto engine = await(Engine::open(environment));
    test::EngineStation::logIn(*engine);
    const auto first = test::openedPackage(fixtureScenario());
    await(engine->apply(first));
    const QString log = QString::fromStdString(store) + "-wal";
    // Leaves 1 MiB free. 1536 KiB of random bytes become 2 MiB of Base64, which cannot fit.
    disk.leaveRoom(1024 * 1024);

    // Random bytes, so that the package stays larger than the room left.
    json::object larger = fixtureScenario();
    larger["manifest"].as_object()["version"] = "2.0.0";
    larger["manifest"].as_object()["notes"] = base64Encode(secureRandomBytes(1536 * 1024));
    const std::string failure = failureOf(engine->apply(test::openedPackage(larger)));
    disk.release();

    // The failure names the folder that ran out of room.
    EXPECT_THAT(failure, testing::HasSubstr("в папке " + disk.directory().toStdString() + " "));
    // The SQLite write-ahead log stays within 64 KiB after the failed write.
    EXPECT_LE(QFileInfo(log).size(), 64 * 1024);
    EXPECT_EQ(engine->package(), first.get());
    EXPECT_EQ(engine->scenarioRevision(), 1);
    // Reopening with fresh preferences on the same file still restores the first package.
    environment.preferences = std::make_shared<SqlitePreferences>(store);
    EXPECT_EQ(await(Engine::open(environment))->package()->bytes(), first->bytes());
}

TEST(EngineApply, RefusesARoleWithArchiveStorage)
{
    test::EngineStation station;
    const auto engine = station.open();
    test::EngineStation::logIn(*engine);
    json::object scenario = fixtureScenario();
    // A role that declares archive storage is refused before anything is stored.
    scenario["roles"].as_object()["client"].as_object()["storage"] = json::object{{"archive", json::object{}}};
    const std::shared_ptr<const ScenarioPackage> package = test::openedPackage(scenario);
    EXPECT_EQ(failureOf(engine->apply(package)), "Применение схемы архива ещё недоступно в этой проверочной сборке");
    EXPECT_EQ(engine->package(), nullptr);
    EXPECT_FALSE(station.preferences->get("engine.scenario").has_value());
}

// Listeners rebuild what they show on every notification: a change of role or
// scenario must reach them once, already complete.
TEST(EngineNotification, RoleAndScenarioChangesNotifyOnceWithTheWholeChange)
{
    // A snapshot taken inside each notification. The defaulted operator== lets whole vectors of
    // snapshots be compared.
    struct Seen {
        NodeRole role;
        int64_t dataRevision;
        int64_t scenarioRevision;
        bool operator==(const Seen&) const = default;
    };
    test::EngineStation station;
    const auto engine = station.open();
    test::EngineStation::logIn(*engine);
    std::vector<Seen> seen;
    QObject::connect(engine.get(), &Engine::changed, [&] {
        seen.push_back({engine->role(), engine->dataRevision(), engine->scenarioRevision()});
    });
    const int64_t revision = engine->dataRevision();

    await(engine->chooseRole(NodeRole::server));
    // The one notification already sees the new role and the advanced data revision.
    EXPECT_EQ(seen, (std::vector<Seen>{{NodeRole::server, revision + 1, 0}}));
    EXPECT_EQ(station.preferences->get("engine.role"), "server");

    seen.clear();
    await(engine->apply(test::openedPackage(fixtureScenario())));
    // apply notifies once, with the data revision up by one more and the scenario revision at 1.
    EXPECT_EQ(seen, (std::vector<Seen>{{NodeRole::server, revision + 2, 1}}));
}

TEST(EngineAccess, ConcurrentCallersShareOneServiceAndBindingFollowsItsState)
{
    test::EngineStation station;
    const auto engine = station.open();
    QSignalSpy changes(engine.get(), &Engine::changed);
    auto first = engine->access();
    auto second = engine->access();
    const auto a = await(std::move(first));
    const auto b = await(std::move(second));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.get(), engine->boundAccess());
    EXPECT_EQ(changes.count(), 1); // a new binding always notifies once

    engine->bindAccess(a);
    EXPECT_EQ(changes.count(), 1); // the same service again changes nothing

    // A service created for "another-node", so binding it must fail.
    auto foreign = std::make_shared<DeviceAccess>([] { return std::string("client"); }, "another-node",
                                                  std::nullopt, [] { return nullptr; }, nullptr);
    try {
        engine->bindAccess(foreign);
        FAIL();
    } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), "Foreign access service");
    }

    const int64_t revision = engine->dataRevision();
    test::EngineStation::logIn(*engine);
    // Logging in advances the data revision.
    EXPECT_GT(engine->dataRevision(), revision);
    a->logout();
    // Logging out through the service makes the engine unauthenticated again.
    EXPECT_FALSE(engine->authenticated());
    EXPECT_EQ(failureOf(engine->requireFirst()), kFirstLoginRequired);
}

TEST(EngineActions, NothingRunsWithoutAnActionSource)
{
    test::EngineStation station;
    const auto engine = station.open();
    test::EngineStation::logIn(*engine);
    EXPECT_FALSE(engine->canExecute("echo"));
    EXPECT_EQ(failureOf(engine->execute("echo")), "Доступ к команде не подтверждён");

    // The intent is cancelled before execute receives it.
    auto cancelled = std::make_shared<ActionIntent>(station.clock);
    cancelled->cancel();
    EXPECT_EQ(failureOf(engine->execute("echo", cancelled)), "Действие отменено или срок подтверждения истёк");

    // Once logged in, the query passes the login gate and is refused because this station has no
    // historian.
    EXPECT_EQ(failureOf(engine->query({})), "Чтение архива не подключено");
}
