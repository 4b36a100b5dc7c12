// Two stations on one broker share the alarms: the server decides them and
// publishes each state, the client mirrors them, and the client's operator
// acknowledges and shelves them on the server, which checks every request
// and journals the station that asked.
#include "mosquitto_broker.h"
#include "runtime/alarms/alarm_set.h"
#include "runtime/engine/engine.h"
#include "runtime/history/historian.h"
#include "runtime/sources/mqtt_connection.h"
#include "runtime/tags/tag_store.h"
#include "support/engine_station.h"

#include <QTest>
#include <gtest/gtest.h>

namespace korvela {
namespace {

using test::await;
using test::failureOf;

// Two alarms: level-high is active while level is above 80, has priority 1 and is tied to the tag
// level. It may be shelved for at most 600000 ms (ten minutes), the limit the server checks in the
// shelve requests below: 3'600'000 is refused and 60'000 is accepted. pump-stopped is active while
// running equals false, has priority 3 and no shelving section.
constexpr const char* kAlarms = R"({
    "level-high": {"condition": {"op": "gt", "args": [{"tag": "level"}, 80]},
                   "priority": 1, "message": "Высокий уровень", "tag": "level",
                   "shelving": {"allowed": true, "maxMs": 600000}},
    "pump-stopped": {"condition": {"op": "eq", "args": [{"tag": "running"}, false]},
                     "priority": 3, "message": "Насос остановлен"}
})";

// The station link's scenario with alarms; the server runs no driver, so
// the test alone writes its values.
json::object scenario()
{
    // Starts from the shared station-link fixture and replaces its alarms with kAlarms. Both roles
    // build from this same scenario, so the client knows the same alarm ids the server publishes.
    json::object scenario = decodeJson(test::readFixture("sources/scenario.json")).as_object();
    scenario["alarms"] = decodeJson(kAlarms);
    // Assigning an empty object replaces whatever drivers the fixture gave the server role. The
    // client role's section is left as the fixture has it.
    scenario["roles"].as_object()["server"].as_object()["drivers"] = json::object();
    return scenario;
}

// qWaitFor keeps Qt's event loop running while it polls, so broker traffic, replies and timers are
// processed during the wait. It returns false after the timeout, which defaults to 10 s here, and
// callers wrap it in ASSERT_TRUE.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10'000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// One engine with its own SQLite historian, joined to the test broker in the given role. The
// constructor awaits each step before the next: log in, choose the role, apply the scenario, and
// only then save the broker connection.
struct LinkedStation : test::EngineStation {
    std::shared_ptr<Historian> historian;
    std::unique_ptr<Engine> engine;

    LinkedStation(NodeRole role, int brokerPort)
    {
        // The historian is kept as a member so that journalOf can flush it before querying the
        // journal.
        historian = sqliteHistorian();
        engine = open(historian);
        logIn(*engine);
        await(engine->chooseRole(role));
        await(engine->apply(test::openedPackage(scenario())));
        await(engine->saveConnection("", "live-endpoint", {{"host", "127.0.0.1"}, {"port", brokerPort}}));
    }

    // Looks up the alarm's index by id and reads its machine's state. The id must be one the
    // station has configured, which includes generated ones such as source._server.
    AlarmState state(const std::string& id) const
    {
        const AlarmEvaluator& alarms = engine->alarms().alarms();
        return alarms.machine(*alarms.find(id)).state();
    }

    void write(const std::string& tag, json::value value)
    {
        // The sample is stamped with the station's own clock, quality "good" and origin "test".
        // notifyListeners is what lets the alarm set re-evaluate. The test reads server.state
        // right after a write without waiting, so the server's decision is already made when write
        // returns.
        engine->tags().setSample(tag, TagSample{std::move(value), clock.nowMs(), "good", "test"});
        engine->tags().notifyListeners();
    }

    std::vector<json::object> journalOf(std::string_view kind)
    {
        // Flushes first so that journal entries still buffered in the historian are in the
        // database the query reads.
        await(historian->flush());
        // The window from 0 to 1'800'000'000'000 ms is wide, so the kind filter below, not the
        // time range, selects the entries.
        const json::object answer = await(engine->query({{"kind", "journal"}, {"from", 0}, {"to", 1'800'000'000'000}}));
        std::vector<json::object> entries;
        // Rows of every kind come back. Only those of the requested kind are kept, in the order
        // the query returned them, each with its detail_json string decoded into an object.
        for (const json::value& row : answer.at("rows").as_array())
            if (row.at("kind").as_string() == kind)
                entries.push_back(decodeJson(row.at("detail_json").as_string()).as_object());
        return entries;
    }
};

// A peer of our own on the broker, for what a station would never send.
struct RawPeer {
    // Publishes hand-written payloads straight to the alarm-requests topic and keeps every answer
    // from alarm-responses. No engine sits in between, so the server's own validation sees exactly
    // these payloads.
    MqttConnection connection;
    std::vector<json::object> answers;

    explicit RawPeer(int port) : connection(MqttEndpoint{"127.0.0.1", port, {}, {}, {}, {}})
    {
        // The subscription is made in the connected handler because the connection is opened only
        // at the end of the constructor.
        QObject::connect(&connection, &MqttConnection::connected,
                         [this] { connection.subscribe({"korvela/acme/pumps/alarm-responses"}); });
        // Every answer on the topic is kept, including answers to other ids. ask picks out its own
        // answer by id.
        QObject::connect(&connection, &MqttConnection::messagesArrived, [this] {
            for (const MqttMessage& message : connection.takeMessages())
                answers.push_back(decodeJson(message.payload).as_object());
        });
        connection.open();
    }

    // Sends until answered: the first may go out before the subscription
    // to the answers stands. The first answer counts.
    json::object ask(const std::string& payload)
    {
        // Reads the request's id from the payload itself so the matching answer can be found among
        // all the collected ones.
        const json::value id = decodeJson(payload).at("id");
        const json::object* found = nullptr;
        int polls = 0;
        // The predicate runs repeatedly. Nothing is sent while disconnected, because it returns
        // before polls moves. Once connected, the payload is published on the first poll and then
        // on every 50th poll (0, 50, 100…) until an answer with the id appears.
        waitFor([&] {
            if (!connection.isConnected())
                return false;
            // Once found is set, later answers with the same id, such as replies to resends, are
            // ignored.
            for (const json::object& answer : answers)
                if (!found && answer.at("id") == id)
                    found = &answer;
            if (!found && polls++ % 50 == 0)
                connection.publish("korvela/acme/pumps/alarm-requests", payload, false);
            return found != nullptr;
        });
        // On timeout an empty object is returned, so the caller's at("status") throws and the test
        // fails there.
        return found ? *found : json::object();
    }
};

TEST(AlarmLink, TheClientMirrorsTheServersAlarmsAndItsOperatorActsOnTheServer)
{
    // Each test starts its own broker, and every station joins it on the port that broker reports.
    test::MosquittoBroker broker;
    LinkedStation server(NodeRole::server, broker.port());
    LinkedStation client(NodeRole::client, broker.port());
    // The client must report its mirrored list as current before the server changes anything.
    ASSERT_TRUE(waitFor([&] { return client.engine->alarms().current(); }));

    server.write("level", 90);
    // The server decides locally, so its state is checked at once. The client sees the change only
    // after the broker delivers it, hence the waitFor.
    ASSERT_EQ(server.state("level-high"), AlarmState::activeUnacknowledged);
    ASSERT_TRUE(waitFor([&] { return client.state("level-high") == AlarmState::activeUnacknowledged; }));
    // The client's pages read the mirrored states like their own.
    const json::object variables = client.engine->variableValues(client.clock.nowMs());
    // Mirrored alarms appear under the same alarm.<id>.<field> variable names a local alarm would
    // use.
    EXPECT_EQ(variables.at("alarm.level-high.active"), true);
    EXPECT_EQ(variables.at("alarm.level-high.priority"), 1);

    // Acknowledged on the client: decided and journalled on the server,
    // with the client as the station that asked, and seen back on the client.
    await(client.engine->acknowledgeAlarm("level-high"));
    // Awaiting the client's request is enough for the server's state to have changed already. The
    // client's own mirror still has to wait for the published state.
    EXPECT_EQ(server.state("level-high"), AlarmState::activeAcknowledged);
    ASSERT_TRUE(waitFor([&] { return client.state("level-high") == AlarmState::activeAcknowledged; }));
    const std::vector<json::object> acknowledged = server.journalOf("alarm.acknowledged");
    ASSERT_EQ(acknowledged.size(), 1u);
    // The journal names the client's node id as the requester, not the server's.
    EXPECT_EQ(acknowledged[0].at("station"), json::value(client.engine->localNodeId()));
    EXPECT_EQ(acknowledged[0].at("alarm"), "level-high");
    EXPECT_EQ(acknowledged[0].at("priority"), 1);
    // The client journals nothing of the server's transitions.
    EXPECT_TRUE(client.journalOf("alarm.raised").empty());

    // The server's checks answer the client's operator.
    EXPECT_EQ(failureOf(client.engine->acknowledgeAlarm("level-high")), "Тревога «level-high» не ждёт квитирования");
    EXPECT_EQ(failureOf(client.engine->shelveAlarm("level-high", 3'600'000, "Ремонт")),
              "Срок откладывания тревоги «level-high» — не более 10 мин");
    EXPECT_EQ(failureOf(client.engine->shelveAlarm("level-high", 60'000, " ")),
              "Укажите причину, по которой тревога откладывается");
    EXPECT_EQ(failureOf(client.engine->setAlarmOutOfService("level-high", true, "Ремонт")),
              "Тревогой «level-high» управляет станция-сервер");

    // 60'000 ms is within the 600000 ms limit, so the request is accepted and the mirror turns
    // shelved.
    await(client.engine->shelveAlarm("level-high", 60'000, "Датчик на поверке"));
    ASSERT_TRUE(waitFor([&] { return client.state("level-high") == AlarmState::shelved; }));
    // The mirrored deadline must equal the server's clock plus the requested 60'000 ms.
    EXPECT_EQ(client.engine->alarms().alarms().machine(0).shelvedUntil(), server.clock.nowMs() + 60'000);
    const std::vector<json::object> shelved = server.journalOf("alarm.shelved");
    ASSERT_EQ(shelved.size(), 1u);
    EXPECT_EQ(shelved[0].at("reason"), "Датчик на поверке");
    EXPECT_EQ(shelved[0].at("durationMs"), 60'000);
    // The alarm was activeAcknowledged before the shelf. After unshelving it comes back
    // activeUnacknowledged, so the earlier acknowledgement is not restored.
    await(client.engine->unshelveAlarm("level-high"));
    ASSERT_TRUE(waitFor([&] { return client.state("level-high") == AlarmState::activeUnacknowledged; }));

    // "All" from the client takes the server's alarms in one request.
    server.write("running", false);
    ASSERT_TRUE(waitFor([&] { return client.state("pump-stopped") == AlarmState::activeUnacknowledged; }));
    // The count is 2: pump-stopped, newly raised, and level-high, unacknowledged again since the
    // unshelve. Both are taken in one request.
    EXPECT_EQ(await(client.engine->acknowledgeAllAlarms()), 2u);
    EXPECT_EQ(server.state("pump-stopped"), AlarmState::activeAcknowledged);
    EXPECT_EQ(server.state("level-high"), AlarmState::activeAcknowledged);

    // Acknowledged on the server: the client follows.
    server.write("level", 50);
    server.write("level", 95);
    ASSERT_TRUE(waitFor([&] { return client.state("level-high") == AlarmState::activeUnacknowledged; }));
    // Acknowledged directly on the server. The client learns of it only through the published
    // state.
    await(server.engine->acknowledgeAlarm("level-high"));
    ASSERT_TRUE(waitFor([&] { return client.state("level-high") == AlarmState::activeAcknowledged; }));
}

TEST(AlarmLink, AClientThatLosesTheBrokerSaysItsListIsNotCurrentAndRaisesItsOwnAlarm)
{
    test::MosquittoBroker broker;
    // Only a client joins the broker here, with no server station present.
    LinkedStation client(NodeRole::client, broker.port());
    // Even with no server on the broker, the client's list turns current once it is connected.
    ASSERT_TRUE(waitFor([&] { return client.engine->alarms().current(); }));
    // source._server is the client's own alarm about its link to the server.
    EXPECT_EQ(client.state("source._server"), AlarmState::normal);

    broker.stop();
    // With the broker stopped, the list stops being current.
    ASSERT_TRUE(waitFor([&] { return !client.engine->alarms().current(); }));
    // While the list is not current, the request is refused locally without being sent.
    EXPECT_EQ(failureOf(client.engine->acknowledgeAlarm("level-high")), "Нет связи с сервером: запрос не отправлен");
    // The station's clock moves only when advanced, so time is stepped by hand and the alarms are
    // re-evaluated to raise the link alarm.
    client.clock.advance(5'000);
    client.engine->alarms().advance();
    EXPECT_EQ(client.state("source._server"), AlarmState::activeUnacknowledged);
    EXPECT_EQ(client.engine->variableValues(client.clock.nowMs()).at("alarm.source._server.active"), true);

    broker.start();
    // Reconnecting to the restarted broker gets a longer 30 s allowance.
    ASSERT_TRUE(waitFor([&] { return client.engine->alarms().current(); }, 30'000));
    // The link condition has cleared but was never acknowledged, so the alarm is
    // clearedUnacknowledged rather than normal.
    EXPECT_EQ(client.state("source._server"), AlarmState::clearedUnacknowledged);
}

TEST(AlarmLink, TheServerRefusesEveryRequestThatIsNotAnAcknowledgementOrShelfOfAnExistingAlarm)
{
    test::MosquittoBroker broker;
    LinkedStation server(NodeRole::server, broker.port());
    // level 90 leaves level-high activeUnacknowledged, so every request below names an alarm that
    // could be acknowledged or shelved.
    server.write("level", 90);
    RawPeer peer(broker.port());

    struct Case {
        const char* payload;
        const char* reason;
    };
    // Each case is a payload and the exact reason expected back. r1 names an unknown alarm. r2 is
    // an unknown request. r3 is a shelve with no reason. r4 (86'400'001) and r5 (−5) both fail the
    // duration check. r6 has no station. r7 carries an extra field. r8 uses the list form with
    // unshelve. r9 is a list with one unknown id. r10 puts a reason on an acknowledge.
    const Case cases[] = {
        {R"({"id": "r1", "station": "peer", "request": "acknowledge", "alarm": "no-such"})",
         "Тревога «no-such» не найдена"},
        {R"({"id": "r2", "station": "peer", "request": "reset", "alarm": "level-high"})",
         "Запрос станции не принят: неизвестный запрос"},
        {R"({"id": "r3", "station": "peer", "request": "shelve", "alarm": "level-high", "durationMs": 60000})",
         "Запрос станции не принят: причина не указана"},
        {R"({"id": "r4", "station": "peer", "request": "shelve", "alarm": "level-high", "durationMs": 86400001, "reason": "x"})",
         "Срок откладывания тревоги «level-high» — не более 10 мин"},
        {R"({"id": "r5", "station": "peer", "request": "shelve", "alarm": "level-high", "durationMs": -5, "reason": "x"})",
         "Срок откладывания тревоги «level-high» — не более 10 мин"},
        {R"({"id": "r6", "request": "acknowledge", "alarm": "level-high"})", "Запрос станции не принят: не указана станция"},
        {R"({"id": "r7", "station": "peer", "request": "acknowledge", "alarm": "level-high", "value": 5})",
         "Запрос станции не принят: неизвестное поле «value»"},
        {R"({"id": "r8", "station": "peer", "request": "unshelve", "alarms": ["level-high"]})",
         "Запрос станции не принят: неверный список тревог"},
        {R"({"id": "r9", "station": "peer", "request": "acknowledge", "alarms": ["level-high", "no-such"]})",
         "Тревога «no-such» не найдена"},
        {R"({"id": "r10", "station": "peer", "request": "acknowledge", "alarm": "level-high", "reason": "x"})",
         "Запрос станции не принят: срок и причина бывают только у откладывания"},
    };
    // Every case has its own id, so ask matches each case to its own answer and not to an earlier
    // one.
    for (const Case& c : cases) {
        const json::object answer = peer.ask(c.payload);
        EXPECT_EQ(answer.at("status"), "rejected") << c.payload;
        EXPECT_EQ(answer.at("reason"), json::value(c.reason)) << c.payload;
    }
    // Nothing of it changed the alarm, which a good request still acknowledges.
    EXPECT_EQ(server.state("level-high"), AlarmState::activeUnacknowledged);
    // The list form is accepted for acknowledge, and count reports how many alarms it took.
    const json::object done =
        peer.ask(R"({"id": "ok1", "station": "peer", "request": "acknowledge", "alarms": ["level-high"]})");
    EXPECT_EQ(done.at("status"), "ok");
    EXPECT_EQ(done.at("count"), 1);
    EXPECT_EQ(server.state("level-high"), AlarmState::activeAcknowledged);
    // The journal records whatever station the request names.
    EXPECT_EQ(server.journalOf("alarm.acknowledged").at(0).at("station"), "peer");
}

} // namespace
} // namespace korvela
