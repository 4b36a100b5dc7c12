/*
 * Exercises the MQTT driver at three levels: readMqttSettings refusing malformed driver objects,
 * mqttSample turning payloads into tag samples, and MqttSource against a real Mosquitto broker
 * started for each test. In the live tests a second MqttConnection plays the plant. It publishes
 * values and, for commands, answers on the response topic. The source writes through a SourceSink
 * into a TagStore on a ManualClock, and the tests poll that store with waitFor while the Qt event
 * loop runs. Retained publishes let a value reach the source even when its subscription completes
 * after the publish.
 */
#include "core/errors.h"
#include "mosquitto_broker.h"
#include "runtime/sources/mqtt_source.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTest>
#include <gtest/gtest.h>

using namespace korvela;
using korvela::test::MosquittoBroker;

namespace {

// Fixed station time in ms. Samples without their own observedAt are expected to carry it, and
// observedAt values in payloads are chosen relative to it.
constexpr int64_t kNow = 1'700'000'000'000;

// Wraps one driver, named "bus", into a minimal scenario with two tags and one action. The kind is
// forced to mqtt, so callers pass only the driver's own keys.
json::object scenarioWith(json::object driver)
{
    driver["kind"] = "mqtt";
    return json::object{
        {"tags", json::object{{"level", json::object{{"type", "number"}}}, {"state", json::object{{"type", "string"}}}}},
        {"actions", json::object{{"echo", json::object{{"action", "test.echo"}}}}},
        {"roles", json::object{{"server", json::object{{"drivers", json::object{{"bus", std::move(driver)}}}}}}}};
}

// A driver that is valid against scenarioWith. "level" reads the whole payload of plant/level, and
// "state" takes pump.mode out of a JSON object on plant/status. Commands for "echo" go out on
// plant/commands, with answers expected on plant/responses.
json::object standardDriver()
{
    return json::object{{"points", json::object{{"level", json::object{{"topic", "plant/level"}}},
                                                {"state", json::object{{"topic", "plant/status"}, {"path", "pump.mode"}}}}},
                        {"commandTopic", "plant/commands"},
                        {"responseTopic", "plant/responses"},
                        {"actions", json::array{"echo"}}};
}

// Returns what test::failureOf reports for reading the driver's settings; the first settings case
// shows that a valid driver gives "ok".
std::string refusalOf(json::object driver)
{
    const json::object scenario = scenarioWith(std::move(driver));
    return test::failureOf([&] { readMqttSettings(readDrivers(scenario, "server").front(), scenario); });
}

// Runs the Qt event loop until the condition holds or the time runs out, so signals queued from
// the connection threads are delivered while waiting.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10'000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

} // namespace

TEST(MqttSettings, RefuseAMalformedDriverNamingTheKey)
{
    // Dropping only the response topic leaves the command topic without its partner.
    json::object noResponse = standardDriver();
    noResponse.erase("responseTopic");
    // With both topics gone, the declared actions have nowhere to go, and the refusal names
    // commandTopic.
    json::object actionsWithoutTopics = standardDriver();
    actionsWithoutTopics.erase("responseTopic");
    actionsWithoutTopics.erase("commandTopic");
    // Each case pairs a driver with the exact message expected, which names the driver and the
    // dotted key that failed.
    const std::pair<json::object, std::string> cases[] = {
        {standardDriver(), "ok"},
        {{{"points", json::object{{"level", json::object{}}}}}, "Invalid driver \"bus\": \"points.level.topic\" is required"},
        {{{"points", json::object{{"level", json::object{{"topic", "plant/#"}}}}}},
         "Invalid driver \"bus\": \"points.level.topic\" must be a topic without wildcards"},
        {{{"points", json::object{{"level", json::object{{"topic", "a"}, {"qos", 2}}}}}},
         "Invalid driver \"bus\": \"points.level.qos\" is not a known key"},
        {noResponse, "Invalid driver \"bus\": \"responseTopic\" is required together with its partner"},
        {actionsWithoutTopics, "Invalid driver \"bus\": \"commandTopic\" is required for \"actions\""},
        {{{"brokerPort", 1883}}, "Invalid driver \"bus\": \"brokerPort\" is not a known key"},
    };
    // The encoded driver is printed with a failure so the failing case can be told apart.
    for (const auto& [driver, expected] : cases)
        EXPECT_EQ(refusalOf(driver), expected) << encodeJson(driver);
}

TEST(MqttPayloads, AreReadAsBareValuesOrSampleObjects)
{
    struct Case {
        const char* payload;
        std::vector<std::string> path;
        std::optional<json::value> value;
        int64_t observedAt;
        const char* quality;
    };
    // A bare JSON value becomes the value, dated kNow with quality good. An object with value,
    // observedAt and quality supplies those fields instead. A path walks object keys, and array
    // indexes given as text: "list", "1" reaches {"value": 3}, which is then read as a sample
    // object. An object without these fields and without a path is itself the value. A missing
    // path, or text that is not JSON, gives no sample.
    const Case cases[] = {
        {"42.5", {}, json::value(42.5), kNow, "good"},
        // Integers stay integers; beyond 64 bits only a real can hold them.
        {"-2", {}, json::value(-2), kNow, "good"},
        {"9223372036854775807", {}, json::value(INT64_MAX), kNow, "good"},
        {"18446744073709551615", {}, json::value(18446744073709551615.0), kNow, "good"},
        {"\"open\"", {}, json::value("open"), kNow, "good"},
        {R"({"value": 7, "observedAt": 1600000000000, "quality": "uncertain"})", {}, json::value(7), 1600000000000,
         "uncertain"},
        {R"({"pump": {"mode": "auto"}})", {"pump", "mode"}, json::value("auto"), kNow, "good"},
        {R"({"list": [1, {"value": 3}]})", {"list", "1"}, json::value(3), kNow, "good"},
        {R"({"a": 1})", {}, json::value(json::object{{"a", 1}}), kNow, "good"},
        {R"({"a": 1})", {"b"}, std::nullopt, 0, ""},
        {R"({"list": [1]})", {"list", "5"}, std::nullopt, 0, ""},
        {"not json", {}, std::nullopt, 0, ""},
    };
    for (const Case& c : cases) {
        // Point "level" on topic "t"; only the path changes between cases.
        const MqttPoint point{"level", "t", c.path};
        const std::optional<TagSample> sample = mqttSample(point, c.payload, kNow, "bus");
        // ASSERT stops the test on a mismatch, so the dereferences below never touch an empty
        // optional.
        ASSERT_EQ(sample.has_value(), c.value.has_value()) << c.payload;
        if (!sample)
            continue;
        EXPECT_EQ(sample->value, *c.value) << c.payload;
        EXPECT_EQ(sample->observedAt, c.observedAt) << c.payload;
        EXPECT_EQ(sample->quality, c.quality) << c.payload;
        // The origin is the driver id passed as the last argument to mqttSample.
        EXPECT_EQ(sample->origin, "bus");
    }
}

// Fixture holding the clock, store and sink that every MqttSource made here writes into.
// setFreshness declares both tags the scenario reads.
class MqttLive : public ::testing::Test {
protected:
    MqttLive()
    {
        for (const char* name : {"level", "state"})
            tags.setFreshness(name, 60'000);
    }

    // Builds the source from the scenario's first server driver and starts it at once. The caller
    // keeps the pointer alive for as long as the broker should see that client.
    std::unique_ptr<MqttSource> source(MqttEndpoint endpoint, json::object driver = standardDriver())
    {
        const json::object scenario = scenarioWith(std::move(driver));
        const DriverConfig config = readDrivers(scenario, "server").front();
        auto made = std::make_unique<MqttSource>(config, sink, readMqttSettings(config, scenario), std::move(endpoint));
        made->start();
        return made;
    }

    // Plain TCP to the broker on loopback, with the TLS and login fields left at their defaults.
    static MqttEndpoint local(const MosquittoBroker& broker)
    {
        MqttEndpoint endpoint;
        endpoint.host = "127.0.0.1";
        endpoint.port = broker.port();
        return endpoint;
    }

    // A plain client of the test's own: the plant side.
    static std::unique_ptr<MqttConnection> plant(const MqttEndpoint& endpoint,
                                                 MqttInbox::Limits inbox = MqttInbox::Limits())
    {
        auto connection = std::make_unique<MqttConnection>(endpoint, nullptr, inbox);
        // The spy is attached before open, so a connect that completes quickly is not missed.
        QSignalSpy connected(connection.get(), &MqttConnection::connected);
        connection->open();
        // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that
        // returns a value. A failed connect is reported and the connection is still returned.
        EXPECT_TRUE(connected.wait(10'000));
        return connection;
    }

    // Declared in this order so the store is built on the clock and the sink on the store.
    ManualClock clock{kNow};
    TagStore tags{clock};
    SourceSink sink{tags};
};

TEST_F(MqttLive, SubscribesToThePointsAndReadsRetainedAndLaterValues)
{
    MosquittoBroker broker;
    const auto publisher = plant(local(broker));
    // Retained, so the source receives the value on subscribing even though it starts after the
    // publish.
    publisher->publish("plant/level", "12.5", true);
    const auto live = source(local(broker));
    ASSERT_TRUE(waitFor([&] { return tags.value("level") == json::value(12.5); }));
    // Source facts are keyed "<driver>.state", and the driver here is "bus".
    EXPECT_EQ(tags.sourceFacts().at("bus.state"), json::value("connected"));

    publisher->publish("plant/status", R"({"pump": {"mode": "manual"}})", false);
    // 1700000000500 is kNow + 500, so the sample keeps the payload's time instead of the clock's.
    publisher->publish("plant/level", R"({"value": 13, "observedAt": 1700000000500})", false);
    ASSERT_TRUE(waitFor([&] { return tags.value("state") == json::value("manual"); }));
    ASSERT_TRUE(waitFor([&] { return tags.sample("level")->observedAt == kNow + 500; }));
    EXPECT_EQ(tags.value("level"), json::value(13));

    publisher->publish("plant/level", "garbage", false);
    // A payload that is not JSON marks the tag bad instead of leaving the old value good.
    ASSERT_TRUE(waitFor([&] { return tags.sample("level")->quality == "bad"; }));
}

TEST_F(MqttLive, ConnectsOverTlsWithTheGivenCaAndLogsIn)
{
    // The broker is started with TLS and the login the endpoint then presents, together with the
    // broker's CA file.
    MosquittoBroker broker({true, "station", "broker-pass-1"});
    MqttEndpoint endpoint = local(broker);
    endpoint.caFile = broker.caFile();
    endpoint.username = "station";
    endpoint.password = "broker-pass-1";
    const auto publisher = plant(endpoint);
    publisher->publish("plant/level", "99", true);
    const auto live = source(endpoint);
    ASSERT_TRUE(waitFor([&] { return tags.value("level") == json::value(99); }));

    // A copy with only the password changed. The broker should refuse the login, and the source
    // should go offline.
    MqttEndpoint wrongPassword = endpoint;
    wrongPassword.password = "not-it";
    const auto refused = source(wrongPassword);
    ASSERT_TRUE(waitFor([&] { return refused->state() == SourceState::offline; }));
    EXPECT_EQ(refused->error(), "Брокер отклонил имя пользователя или пароль");
    // The error text must not contain the rejected password.
    EXPECT_EQ(refused->error().find("not-it"), std::string::npos);
}

TEST_F(MqttLive, ABrokerRestartMarksTheTagsBadAndTheSourceComesBackByItself)
{
    MosquittoBroker broker;
    const auto live = source(local(broker));
    ASSERT_TRUE(waitFor([&] { return live->state() == SourceState::connected; }));
    // Retained: "connected" does not yet mean the subscription is in place.
    {
        const auto publisher = plant(local(broker));
        publisher->publish("plant/level", "1", true);
        ASSERT_TRUE(waitFor([&] { return tags.value("level") == json::value(1); }));
    }

    // With the broker gone, the source goes offline and the last value of each point is marked
    // bad.
    broker.stop();
    ASSERT_TRUE(waitFor([&] { return live->state() == SourceState::offline; }));
    EXPECT_EQ(tags.sample("level")->quality, "bad");
    EXPECT_EQ(tags.sourceFacts().at("bus.error"), json::value("Нет связи с брокером"));

    broker.start();
    // The test makes no call to reconnect, so the source comes back by itself. The wait is longer
    // than elsewhere to give its own retry time to come round.
    ASSERT_TRUE(waitFor([&] { return live->state() == SourceState::connected; }, 40'000));
    // A new plant client, since the one from before the restart was released at the end of the
    // block above.
    const auto publisher = plant(local(broker));
    publisher->publish("plant/level", "2", true);
    ASSERT_TRUE(waitFor([&] { return tags.value("level") == json::value(2); }));
}

TEST_F(MqttLive, ACommandRoundTripsThroughTheResponder)
{
    MosquittoBroker broker;
    const auto live = source(local(broker));
    ASSERT_TRUE(waitFor([&] { return live->state() == SourceState::connected; }));

    // The plant answers every command: acknowledgement first, then the result.
    const auto responder = plant(local(broker));
    json::object received;
    bool subscribed = false;
    // Runs for every message on the command topic, the probes sent below included. Probes have no
    // id: they only mark the subscription live and are then skipped.
    QObject::connect(responder.get(), &MqttConnection::messagesArrived, [&] {
        for (const MqttMessage& message : responder->takeMessages()) {
            subscribed = true;
            json::object command = decodeJson(message.payload).as_object();
            if (!command.contains("id"))
                continue;
            received = std::move(command);
            const json::value id = received.at("id");
            // Answers with the command's id in two messages: an empty acknowledgement, then a
            // result that echoes the command's value.
            responder->publish("plant/responses", encodeJson(json::object{{"id", id}, {"acknowledgement", json::object{}}}), false);
            responder->publish("plant/responses",
                               encodeJson(json::object{{"id", id}, {"result", json::object{{"status", "ok"}, {"value", received.at("value")}}}}),
                               false);
        }
    });
    responder->subscribe({"plant/commands"});
    // Probes without an id until one comes back: the subscription is active.
    ASSERT_TRUE(waitFor([&] {
        if (!subscribed)
            responder->publish("plant/commands", "{}", false);
        return subscribed;
    }));

    // The command carries id req-1, the action, the command name, the value and a deadline 5 s
    // past the clock. test::await waits for the answer the source returns.
    const json::object answer = test::await(live->execute({"req-1", "echo", "test.echo", json::object{{"n", 5}}, kNow + 5000}));
    // The published command names the action and the command and carries the deadline as given.
    EXPECT_EQ(received.at("action"), json::value("echo"));
    EXPECT_EQ(received.at("command"), json::value("test.echo"));
    EXPECT_EQ(received.at("deadline"), json::value(kNow + 5000));
    EXPECT_EQ(answer.at("result").at("status"), json::value("ok"));
    // The source's answer puts the request id back into the result.
    EXPECT_EQ(answer.at("result").at("id"), json::value("req-1"));
    EXPECT_EQ(answer.at("result").at("value"), (json::object{{"n", 5}}));
    EXPECT_TRUE(answer.at("acknowledgement").is_object());
}

TEST_F(MqttLive, AWaitingCommandEndsWithAReasonOnTimeOutOrALostConnection)
{
    MosquittoBroker broker;
    const auto live = source(local(broker));
    ASSERT_TRUE(waitFor([&] { return live->state() == SourceState::connected; }));

    // Nothing answers on the response topic here, so the result is a timeout and carries no
    // acknowledgement entry.
    const json::object late = test::await(live->execute({"req-2", "echo", "test.echo", 1, kNow + 300}));
    EXPECT_EQ(late.at("result").at("status"), json::value("timeout"));
    EXPECT_EQ(late.at("result").at("reason"), json::value("Нет ответа до истечения срока команды"));
    EXPECT_FALSE(late.contains("acknowledgement"));

    // The broker is stopped 200 ms into the wait, long before the 30 s deadline. The command
    // therefore fails on the lost connection instead of timing out, and its reason includes the
    // connection error.
    QTimer::singleShot(200, [&] { broker.stop(); });
    const json::object lost = test::await(live->execute({"req-3", "echo", "test.echo", 1, kNow + 30'000}));
    EXPECT_EQ(lost.at("result").at("status"), json::value("failed"));
    EXPECT_EQ(lost.at("result").at("reason"), json::value("Связь с брокером потеряна: Нет связи с брокером"));
}

TEST_F(MqttLive, ABrokerThatIsDownAtStartIsTriedAgainUntilItIsUp)
{
    MosquittoBroker broker;
    // Stopped before the source starts, so its first connect attempt fails.
    broker.stop();
    const auto live = source(local(broker));
    ASSERT_TRUE(waitFor([&] { return live->state() == SourceState::offline; }));
    EXPECT_EQ(live->error(), "Нет связи с брокером");

    broker.start();
    ASSERT_TRUE(waitFor([&] { return live->state() == SourceState::connected; }, 20'000));
    const auto publisher = plant(local(broker));
    publisher->publish("plant/level", "3", true);
    ASSERT_TRUE(waitFor([&] { return tags.value("level") == json::value(3); }));
}

TEST_F(MqttLive, AnOversizedOrUnreadablePayloadMarksItsTagsBadAndSaysWhy)
{
    MosquittoBroker broker;
    const auto publisher = plant(local(broker));
    publisher->publish("plant/level", "0", true);
    const auto live = source(local(broker));
    ASSERT_TRUE(waitFor([&] { return tags.value("level") == json::value(0); }));

    // One digit followed by kPayloadLimit - 1 spaces is exactly the limit and is accepted. One
    // more space makes it a byte over.
    const std::string limit(MqttConnection::kPayloadLimit - 1, ' ');
    const struct {
        const char* topic;
        std::string payload;
        const char* tag;
        const char* error; // empty: accepted
    } cases[] = {
        {"plant/level", "1" + limit, "level", ""},
        {"plant/level", "2" + limit + " ", "level", "Сообщение на теме «plant/level» больше 64 КиБ"},
        {"plant/level", "garbage", "level", "Сообщение на теме «plant/level» не является JSON"},
        {"plant/status", R"({"pump": 1})", "state", "В сообщении на теме «plant/status» нет пути «pump.mode»"},
    };
    // Counter for the good value published before each case, so each one differs from the last.
    int good = 10;
    for (const auto& c : cases) {
        // Each case starts from a good value and a source without a problem.
        clock.advance(60'000);
        publisher->publish(c.topic, c.tag == std::string("level") ? std::to_string(++good)
                                                                     : R"({"pump": {"mode": "auto"}})",
                           false);
        ASSERT_TRUE(waitFor([&] { return tags.sample(c.tag) && tags.sample(c.tag)->observedAt == clock.nowMs(); }));
        // Any error from the previous case is expected to be gone once the tag reads well again.
        ASSERT_EQ(live->error(), "");
        publisher->publish(c.topic, c.payload, false);
        // A non-empty error means the payload must be refused: the tag goes bad, the reason
        // becomes the error, and the source stays connected.
        if (*c.error) {
            ASSERT_TRUE(waitFor([&] { return tags.sample(c.tag)->quality == "bad"; })) << c.error;
            EXPECT_EQ(live->error(), c.error);
            EXPECT_EQ(live->state(), SourceState::connected);
        } else {
            // The accepted payload is 1 followed by spaces, which reads as the number 1.
            ASSERT_TRUE(waitFor([&] { return tags.value(c.tag) == json::value(1); }));
        }
    }
}

TEST_F(MqttLive, AFloodBeyondTheInboxDropsTheOldestAndCountsThemInTheError)
{
    MosquittoBroker broker;
    const auto live = source(local(broker));
    const auto publisher = plant(local(broker));
    // A second reader of the topic shows when the whole flood has gone out.
    const auto witness = plant(local(broker), {100'000, 64 << 20});
    witness->subscribe({"plant/level"});
    // Publishes "0" until both the source's tag and the witness have it, so both subscriptions are
    // live before the flood.
    ASSERT_TRUE(waitFor([&] {
        publisher->publish("plant/level", "0", false);
        return tags.value("level") == json::value(0) && !witness->takeMessages().empty();
    }));
    // Lets stray probe copies arrive so that the take below clears them all from the witness.
    QTest::qWait(100);
    witness->takeMessages();

    // The window's thread is held up while 3,000 messages arrive: the inbox
    // keeps the newest 1,000 of the topic.
    constexpr int kFlood = 3000;
    for (int i = 1; i <= kFlood; ++i)
        publisher->publish("plant/level", std::to_string(i), false);
    size_t seen = 0;
    QElapsedTimer waited;
    waited.start();
    // The witness is drained directly in this loop. Sleeping instead of running the event loop
    // keeps the source from handling its inbox meanwhile.
    while (seen < kFlood && waited.elapsed() < 20'000) {
        seen += witness->takeMessages().size();
        QThread::msleep(5);
    }
    // All 3,000 reached the witness, so the broker sent the whole flood.
    ASSERT_EQ(seen, size_t(kFlood));
    // A margin for the source's own network thread to receive the rest.
    QThread::msleep(500);

    // The newest message, 3000, survives, since the inbox drops the oldest.
    ASSERT_TRUE(waitFor([&] { return tags.value("level") == json::value(kFlood); }));
    // 2,000 unless the source's network thread was slower than the witness's.
    const std::string prefix = "Сообщения приходят быстрее, чем обрабатываются: пропущено ";
    ASSERT_EQ(live->error().rfind(prefix, 0), 0u) << live->error();
    // The dropped count follows the prefix; stoi reads its leading digits.
    const int dropped = std::stoi(live->error().substr(prefix.size()));
    // More than 1,000 still shows that a large part of the flood was dropped. At most 2,000, since
    // 1,000 of the 3,000 are kept.
    EXPECT_GT(dropped, 1000);
    EXPECT_LE(dropped, 2000);
    // Dropped messages are reported in the error but do not take the source offline.
    EXPECT_EQ(live->state(), SourceState::connected);
}
