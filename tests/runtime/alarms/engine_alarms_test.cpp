// The station's alarms through its engine: evaluated from the tag store in
// the server role, read back as variables, changed only by a logged-in
// operator, and journalled with the alarm, its priority and the station.
#include "runtime/alarms/alarm_set.h"

#include "core/errors.h"
#include "runtime/engine/engine.h"
#include "runtime/history/historian.h"
#include "runtime/tags/tag_store.h"
#include "support/engine_station.h"

#include <gtest/gtest.h>

namespace korvela {
namespace {

using test::await;
using test::failureOf;

// Three alarms with different inputs: level-high reads the tag level directly and may be shelved
// for up to 600000 ms; pump-stopped is latched, is suppressed while the tag state equals
// "stopped", and has no shelving key; level-percent reads the scenario variable levelPercent
// instead of a tag.
constexpr const char* kAlarms = R"({
    "level-high": {"condition": {"op": "gt", "args": [{"tag": "level"}, 80]},
                   "priority": 1, "message": "Высокий уровень", "tag": "level",
                   "shelving": {"allowed": true, "maxMs": 600000}},
    "pump-stopped": {"condition": {"op": "eq", "args": [{"tag": "pump"}, false]},
                     "suppressWhen": {"op": "eq", "args": [{"tag": "state"}, "stopped"]},
                     "priority": 3, "message": "Насос остановлен", "latched": true},
    "level-percent": {"condition": {"op": "gt", "args": [{"var": "levelPercent"}, 90]},
                      "priority": 2, "message": "Уровень выше 90 %"}
})";

// Builds the scenario from the shared fixture; serverDrivers replaces the server role's drivers,
// and the default "{}" leaves that role with no data source to alarm on.
json::object scenario(const char* serverDrivers = "{}")
{
    json::object scenario = decodeJson(test::readFixture("engine/scenario.json")).as_object();
    json::object& tags = scenario["tags"].as_object();
    tags["pump"] = json::object{{"type", "bool"}};
    // Read by no alarm condition, so writing it must not trigger any evaluation.
    tags["other"] = json::object{{"type", "number"}};
    // levelPercent is level times 1, so it always equals level: 85 leaves level-percent normal, 95
    // raises it.
    scenario["variables"] = decodeJson(R"({"levelPercent": {"op": "mul", "args": [{"tag": "level"}, 1]}})");
    scenario["alarms"] = decodeJson(kAlarms);
    scenario["roles"].as_object()["server"].as_object()["drivers"] = decodeJson(serverDrivers);
    return scenario;
}

// A server station with a historian, logged in, the scenario applied.
struct AlarmStation : test::EngineStation {
    // Kept by the fixture so alarmJournal() can flush and query the entries the engine wrote.
    std::shared_ptr<Historian> historian;
    // Held as a unique_ptr so a test can destroy the engine and open a new one to act as a
    // restart.
    std::unique_ptr<Engine> engine;

    // Opens the engine, logs in, chooses the role, then applies the package, so every test begins
    // with a logged-in operator and a loaded scenario.
    explicit AlarmStation(const json::object& applied = scenario(), NodeRole role = NodeRole::server)
    {
        historian = sqliteHistorian();
        engine = open(historian);
        logIn(*engine);
        await(engine->chooseRole(role));
        await(engine->apply(test::openedPackage(applied)));
    }

    void write(const json::object& values)
    {
        // Each sample is stamped with the manual clock's current time and quality "good".
        for (const auto& [tag, value] : values)
            engine->tags().setSample(tag, TagSample{value, clock.nowMs(), "good", "test"});
        // Listeners are notified only once, after every sample of the write is set.
        engine->tags().notifyListeners();
    }

    // Dereferences find() without a check, so the id must name an existing alarm.
    const AlarmMachine& machine(const std::string& id)
    {
        const AlarmEvaluator& alarms = engine->alarms().alarms();
        return alarms.machine(*alarms.find(id));
    }

    AlarmState state(const std::string& id) { return machine(id).state(); }

    // The journal's alarm entries, oldest first, as "kind alarm state".
    std::vector<json::object> alarmJournal()
    {
        // Flushed first so entries still held by the historian appear in the query.
        await(historian->flush());
        // Asks for the whole journal over a fixed, wide time window.
        const json::object answer = await(engine->query({{"kind", "journal"}, {"from", 0}, {"to", 1'800'000'000'000}}));
        std::vector<json::object> entries;
        const json::array& rows = answer.at("rows").as_array();
        // The rows are walked from the back, turning the query's order into oldest first.
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            if (!row->at("kind").as_string().starts_with("alarm."))
                continue;
            // The entry is the decoded detail with the row's kind added, so tests can read alarm,
            // priority, station and reason from one object.
            json::object entry = decodeJson(row->at("detail_json").as_string()).as_object();
            entry["kind"] = row->at("kind");
            entries.push_back(std::move(entry));
        }
        return entries;
    }
};

TEST(EngineAlarms, FollowsTheTagsAndEvaluatesOnlyTheAlarmsWhoseInputsChanged)
{
    AlarmStation station;
    // Below 80 with the pump running, every alarm starts out normal.
    station.write({{"level", 50}, {"pump", true}, {"state", "running"}});
    EXPECT_EQ(station.state("level-high"), AlarmState::normal);

    // 85 > 80 raises level-high; 85 is not above 90, so level-percent stays normal.
    station.write({{"level", 85}});
    EXPECT_EQ(station.state("level-high"), AlarmState::activeUnacknowledged);
    // Each alarm is exposed as variables named alarm.<id>.<field>, read here at the current clock
    // time.
    const json::object variables = station.engine->variableValues(station.clock.nowMs());
    EXPECT_EQ(variables.at("alarm.level-high.active"), true);
    EXPECT_EQ(variables.at("alarm.level-high.acknowledged"), false);
    EXPECT_EQ(variables.at("alarm.level-high.shelved"), false);
    EXPECT_EQ(variables.at("alarm.level-high.priority"), 1);
    EXPECT_EQ(variables.at("alarm.level-high.state"), "activeUnacknowledged");
    EXPECT_EQ(variables.at("alarm.pump-stopped.active"), false);

    // A tag no condition reads costs no evaluation; the level is read by two
    // alarms, one of them through a scenario variable.
    const uint64_t before = station.engine->alarms().alarms().evaluations();
    // No condition reads other, so the evaluation counter must stay where it was.
    station.write({{"other", 1}});
    EXPECT_EQ(station.engine->alarms().alarms().evaluations(), before);
    // Level 95 re-evaluates level-high and level-percent (through levelPercent) but not
    // pump-stopped, hence exactly two more evaluations.
    station.write({{"level", 95}});
    EXPECT_EQ(station.engine->alarms().alarms().evaluations(), before + 2);
    EXPECT_EQ(station.state("level-percent"), AlarmState::activeUnacknowledged);

    // A value gone stale leaves the comparison without data: the alarm holds.
    station.clock.advance(3000);
    // advance() re-checks the alarms against the moved clock; the test expects the state kept
    // rather than cleared.
    station.engine->alarms().advance();
    EXPECT_EQ(station.state("level-high"), AlarmState::activeUnacknowledged);

    // Suppressed by design while the unit is stopped; a latched alarm stays
    // in alarm once the pump runs again.
    station.write({{"pump", false}});
    // Pump false while state is still "running", so the alarm is raised, not suppressed.
    EXPECT_EQ(station.state("pump-stopped"), AlarmState::activeUnacknowledged);
    station.write({{"pump", true}});
    // The condition is gone, but a latched alarm moves to latched instead of back to normal.
    EXPECT_EQ(station.state("pump-stopped"), AlarmState::latched);
    station.write({{"state", "stopped"}});
    // suppressWhen now holds, and it takes precedence over the latched state.
    EXPECT_EQ(station.state("pump-stopped"), AlarmState::suppressed);
}

TEST(EngineAlarms, TheClientRoleLeavesTheScenariosAlarmsToTheServer)
{
    // The client only mirrors them: its own values never move them, and
    // without a link to the server its list is not current.
    AlarmStation station(scenario(), NodeRole::client);
    // In the client role this local value must not raise level-high even though 95 > 80.
    station.write({{"level", 95}});
    const AlarmSet& alarms = station.engine->alarms();
    ASSERT_TRUE(alarms.alarms().find("level-high"));
    EXPECT_TRUE(alarms.isMirrored(*alarms.alarms().find("level-high")));
    EXPECT_EQ(station.state("level-high"), AlarmState::normal);
    // current() stays false because the client has no link to the server that owns the alarms.
    EXPECT_FALSE(alarms.current());
    // Operator requests are refused in the client role with the message about the missing link to
    // the alarm server.
    EXPECT_EQ(failureOf(station.engine->acknowledgeAlarm("level-high")),
              "Нет связи с сервером тревог: настройте публикацию для других станций (Администрирование → "
              "Подключения)");
}

TEST(EngineAlarms, RequestsNeedALoggedInOperatorAndAreJournalledWithTheStation)
{
    AlarmStation station;
    // Level 85 raises level-high before the operator logs out.
    station.write({{"level", 85}, {"pump", true}});
    // After logout both requests fail with the first-login message and the alarm state is left
    // unchanged.
    station.engine->boundAccess()->logout();
    EXPECT_EQ(failureOf(station.engine->acknowledgeAlarm("level-high")), "Требуется первый вход на этом устройстве");
    EXPECT_EQ(failureOf(station.engine->shelveAlarm("level-high", 1000, "проверка")),
              "Требуется первый вход на этом устройстве");
    EXPECT_EQ(station.state("level-high"), AlarmState::activeUnacknowledged);

    test::EngineStation::logIn(*station.engine);
    await(station.engine->acknowledgeAlarm("level-high"));
    EXPECT_EQ(station.state("level-high"), AlarmState::activeAcknowledged);

    // Pairs a label, a request made against the engine and its expected failure; the lambdas
    // capture nothing, so they convert to the plain function pointer.
    struct Refusal {
        const char* what;
        QCoro::Task<void> (*request)(Engine&);
        std::string message;
    };
    // At this point level-high is acknowledged, not shelved and in service, and pump-stopped has
    // no shelving allowed, so every request below has to be refused.
    const Refusal refusals[] = {
        {"an unknown alarm", [](Engine& e) { return e.acknowledgeAlarm("nothing"); }, "Тревога «nothing» не найдена"},
        {"acknowledged twice", [](Engine& e) { return e.acknowledgeAlarm("level-high"); },
         "Тревога «level-high» не ждёт квитирования"},
        {"shelving not allowed", [](Engine& e) { return e.shelveAlarm("pump-stopped", 1000, "ремонт"); },
         "Откладывать тревогу «pump-stopped» не разрешено"},
        {"shelved beyond the limit", [](Engine& e) { return e.shelveAlarm("level-high", 600'001, "ремонт"); },
         "Срок откладывания тревоги «level-high» — не более 10 мин"},
        {"shelved for no time", [](Engine& e) { return e.shelveAlarm("level-high", 0, "ремонт"); },
         "Срок откладывания тревоги «level-high» — не более 10 мин"},
        {"shelved without a reason", [](Engine& e) { return e.shelveAlarm("level-high", 1000, "  "); },
         "Укажите причину, по которой тревога откладывается"},
        {"unshelved while not shelved", [](Engine& e) { return e.unshelveAlarm("level-high"); },
         "Тревога «level-high» не отложена"},
        {"reset while not held", [](Engine& e) { return e.resetAlarm("level-high"); },
         "Тревога «level-high» не удерживается"},
        {"out of service without a reason", [](Engine& e) { return e.setAlarmOutOfService("level-high", true, ""); },
         "Укажите причину вывода тревоги из работы"},
        {"in service already", [](Engine& e) { return e.setAlarmOutOfService("level-high", false, ""); },
         "Тревога «level-high» уже в работе"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        EXPECT_EQ(failureOf(refusal.request(*station.engine)), refusal.message);
    }
    EXPECT_EQ(station.state("level-high"), AlarmState::activeAcknowledged);

    // Shelved for a minute, the shelf runs out by itself and the still
    // abnormal level is announced afresh.
    await(station.engine->shelveAlarm("level-high", 60'000, "  датчик на поверке "));
    EXPECT_EQ(station.state("level-high"), AlarmState::shelved);
    EXPECT_EQ(station.engine->variableValues(station.clock.nowMs()).at("alarm.level-high.shelved"), true);
    // Exactly 60000 ms after shelving the shelf ends; the level is still above 80, so the alarm
    // returns as unacknowledged.
    station.clock.advance(60'000);
    station.engine->alarms().advance();
    EXPECT_EQ(station.state("level-high"), AlarmState::activeUnacknowledged);
    // Only level-high waits for acknowledgement at this point, so acknowledgeAllAlarms reports
    // one.
    EXPECT_EQ(await(station.engine->acknowledgeAllAlarms()), 1u);

    // Taken out of service before the pump stops, so the raised condition shows as outOfService
    // and writes no alarm.raised entry.
    await(station.engine->setAlarmOutOfService("pump-stopped", true, "замена насоса"));
    station.write({{"pump", false}});
    EXPECT_EQ(station.state("pump-stopped"), AlarmState::outOfService);
    await(station.engine->setAlarmOutOfService("pump-stopped", false, ""));
    // Back in service with the pump still off, the alarm appears as unacknowledged.
    EXPECT_EQ(station.state("pump-stopped"), AlarmState::activeUnacknowledged);
    await(station.engine->acknowledgeAlarm("pump-stopped"));
    station.write({{"pump", true}});
    // The latched alarm is acknowledged and its condition cleared before resetAlarm returns it to
    // normal.
    await(station.engine->resetAlarm("pump-stopped"));
    EXPECT_EQ(station.state("pump-stopped"), AlarmState::normal);

    const std::string self = station.engine->localNodeId();
    const auto entries = station.alarmJournal();
    std::vector<std::string> seen;
    for (const json::object& entry : entries)
        seen.push_back(std::string(entry.at("kind").as_string()) + " " + std::string(entry.at("alarm").as_string()));
    // Ten entries in order; the shelf's expiry logs alarm.unshelved and no fresh alarm.raised, and
    // the pump alarm raised while out of service has no alarm.raised entry.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "alarm.raised level-high", "alarm.acknowledged level-high", "alarm.shelved level-high",
                        "alarm.unshelved level-high", "alarm.acknowledged level-high",
                        "alarm.outOfService pump-stopped", "alarm.inService pump-stopped",
                        "alarm.acknowledged pump-stopped", "alarm.cleared pump-stopped", "alarm.reset pump-stopped"}));
    // The first entry is level-high's raise, carrying its priority 1 and the value 85 that raised
    // it.
    EXPECT_EQ(entries.at(0).at("priority"), 1);
    EXPECT_EQ(entries.at(0).at("value"), 85);
    EXPECT_FALSE(entries.at(0).contains("station")) << "raised by the process, not by anyone";
    // Operator actions carry the station's own node id.
    EXPECT_EQ(entries.at(1).at("station"), json::value(self));
    EXPECT_EQ(entries.at(2).at("reason"), "датчик на поверке");
    EXPECT_EQ(entries.at(2).at("durationMs"), 60'000);
    // The unshelve came from expiry and records the state the alarm returned to.
    EXPECT_EQ(entries.at(3).at("expired"), true);
    EXPECT_EQ(entries.at(3).at("state"), "activeUnacknowledged");
    EXPECT_EQ(entries.at(5).at("reason"), "замена насоса");
    // Entry 9 is the reset of pump-stopped, with its priority 3 and the operator's station.
    EXPECT_EQ(entries.at(9).at("priority"), 3);
    EXPECT_EQ(entries.at(9).at("station"), json::value(self));
}

TEST(EngineAlarms, ADataSourceThatIsNotConnectedRaisesItsOwnAlarm)
{
    // The server role gets one OPC UA source named plc, which nothing in the test connects.
    AlarmStation station(scenario(R"({"plc": {"kind": "opc-ua"}})"));
    EXPECT_EQ(station.state("source.plc"), AlarmState::normal) << "a source gets a moment to connect";
    // After 5000 ms and advance() the source alarm is raised.
    station.clock.advance(5000);
    station.engine->alarms().advance();
    EXPECT_EQ(station.state("source.plc"), AlarmState::activeUnacknowledged);
    const AlarmEvaluator& alarms = station.engine->alarms().alarms();
    const AlarmDefinition& definition = alarms.definition(*alarms.find("source.plc"));
    // The generated alarm has priority 4 and a message naming the source.
    EXPECT_EQ(definition.priority, 4);
    EXPECT_EQ(definition.message, "Нет связи с источником данных «plc»");
    const auto entries = station.alarmJournal();
    // Level and pump are never written here, so the source alarm is the only journal entry.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].at("kind"), "alarm.raised");
    EXPECT_EQ(entries[0].at("alarm"), "source.plc");
}

TEST(EngineAlarms, AShelfOutlivesARestartUntilItsTime)
{
    AlarmStation station;
    station.write({{"level", 85}, {"pump", true}});
    // Shelved while active for 300000 ms; until is taken from the clock at the moment of shelving.
    await(station.engine->shelveAlarm("level-high", 300'000, "Датчик на поверке"));
    const int64_t until = station.clock.nowMs() + 300'000;
    station.clock.advance(60'000);

    // The station starts again from its preferences, with no values yet.
    station.engine.reset();
    station.engine = station.open();
    EXPECT_EQ(station.state("level-high"), AlarmState::shelved);
    // The shelf comes back with the same end time, 60000 ms into its 300000 ms.
    EXPECT_EQ(station.machine("level-high").shelvedUntil(), until);
    // No values exist after the restart, so pump-stopped starts normal.
    EXPECT_EQ(station.state("pump-stopped"), AlarmState::normal);

    // 60000 + 240000 reaches the end time exactly, and advance() ends the shelf.
    station.clock.advance(240'000);
    station.engine->alarms().advance();
    EXPECT_FALSE(station.machine("level-high").shelved());
    // Once over, it is not brought back by the next start.
    station.engine.reset();
    station.engine = station.open();
    EXPECT_FALSE(station.machine("level-high").shelved());
}

} // namespace
} // namespace korvela
