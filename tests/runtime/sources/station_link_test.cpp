// Two stations on one broker: the server runs the plant's drivers and shares
// them, the client reads them with an "mqtt" driver and sends its commands
// back the same way.
#include "engine_station.h"
#include "mosquitto_broker.h"
#include "runtime/sources/live_sources.h"
#include "runtime/sources/mqtt_connection.h"
#include "runtime/sources/station_connections.h"
#include "runtime/tags/tag_store.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace korvela;
using korvela::test::await;

namespace {

json::object sourcesScenario()
{
    // The fixture is decoded afresh on each call, so each station applies its own copy of the
    // scenario.
    return decodeJson(test::readFixture("sources/scenario.json")).as_object();
}

std::unique_ptr<Engine> stationInRole(test::EngineStation& station, const char* role)
{
    // The role preference is set before the engine opens, and the session is logged in before the
    // scenario is applied.
    station.preferences->set("engine.role", role);
    auto engine = station.open();
    test::EngineStation::logIn(*engine);
    await(engine->apply(test::openedPackage(sourcesScenario())));
    return engine;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10'000)
{
    // Runs the Qt event loop while waiting, so broker signals reach the engines and the listener;
    // returns false on timeout, which the ASSERTs turn into failures.
    return QTest::qWaitFor(condition, timeoutMs);
}

} // namespace

TEST(StationLink, AClientStationReadsTheServersValuesAndItsCommandsRunOnTheServer)
{
    test::MosquittoBroker broker;
    const json::object brokerFields{{"host", "127.0.0.1"}, {"port", broker.port()}};

    test::EngineStation serverStation;
    const auto server = stationInRole(serverStation, "server");
    // The server shares its values through the live endpoint, saved under an empty driver name.
    await(server->saveConnection("", "live-endpoint", brokerFields));

    test::EngineStation clientStation;
    const auto client = stationInRole(clientStation, "client");
    // The client reads through an mqtt driver named "link", and that name becomes the origin of
    // the samples it receives.
    await(client->saveConnection("link", "mqtt", brokerFields));

    ASSERT_TRUE(waitFor([&] { return client->tags().value("level").is_double(); }));
    const TagSample* shared = client->tags().sample("level");
    const TagSample* original = server->tags().sample("level");
    EXPECT_EQ(shared->origin, "link");
    // The client's sample is no later than the server's, so the link does not restamp values with
    // their arrival time.
    EXPECT_LE(shared->observedAt, original->observedAt);
    EXPECT_TRUE(client->tags().value("running").is_bool());

    // A listener of our own sees what the client sends: the action's
    // "ttlSeconds" (5) bounds the deadline, well inside the intent's two minutes.
    MqttEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = broker.port();
    MqttConnection listener(endpoint);
    json::object sent;
    bool subscribed = false;
    // Subscribing waits for the connected signal, since the connection is not ready until then.
    QObject::connect(&listener, &MqttConnection::connected, [&] { listener.subscribe({"korvela/acme/pumps/commands"}); });
    QObject::connect(&listener, &MqttConnection::messagesArrived, [&] {
        for (const MqttMessage& message : listener.takeMessages()) {
            json::object command = decodeJson(message.payload).as_object();
            // Any message, with or without an id, proves the subscription is live; only those with
            // an id are kept as commands.
            subscribed = true;
            if (command.contains("id"))
                sent = std::move(command);
        }
    });
    listener.open();
    ASSERT_TRUE(waitFor([&] { return listener.isConnected(); }));
    // Probes without an id, which the server ignores, until one comes back.
    ASSERT_TRUE(waitFor([&] {
        if (!subscribed)
            listener.publish("korvela/acme/pumps/commands", "{}", false);
        return subscribed;
    }));

    // The client can execute "echo" only once the link has brought the server's actions across.
    ASSERT_TRUE(waitFor([&] { return client->canExecute("echo"); }));
    const json::object answer = test::EngineStation::confirmedExecute(*client, "echo");
    ASSERT_TRUE(waitFor([&] { return !sent.empty(); }));
    // Exact equality needs clientStation.clock to read the same now as when the command was sent.
    EXPECT_EQ(sent.at("deadline"), json::value(clientStation.clock.nowMs() + 5000));
    EXPECT_EQ(sent.at("action"), json::value("echo"));
    EXPECT_EQ(answer.at("result").at("status"), json::value("ok"));
    EXPECT_EQ(answer.at("result").at("value"), (json::object{{"message", "ping"}}));
    EXPECT_TRUE(answer.at("acknowledgement").is_object());
}

TEST(StationLink, StationsStartedBeforeTheirBrokerConnectOnceItIsUp)
{
    test::MosquittoBroker broker;
    // The broker is stopped before either station starts, so both begin without a connection.
    broker.stop();
    const json::object brokerFields{{"host", "127.0.0.1"}, {"port", broker.port()}};

    test::EngineStation serverStation;
    const auto server = stationInRole(serverStation, "server");
    await(server->saveConnection("", "live-endpoint", brokerFields));
    test::EngineStation clientStation;
    const auto client = stationInRole(clientStation, "client");
    await(client->saveConnection("link", "mqtt", brokerFields));
    ASSERT_TRUE(waitFor([&] {
        // if_contains gives null until the driver has reported any state, so the wait tolerates
        // that.
        const json::value* state = client->tags().sourceFacts().if_contains("link.state");
        return state && *state == json::value("offline");
    }));
    EXPECT_EQ(client->tags().sourceFacts().at("link.error"), json::value("Нет связи с брокером"));
    // A set optional holding false is expected while the broker is down.
    EXPECT_EQ(server->sharingConnected(), std::optional<bool>(false));

    broker.start();
    // Both retry on their own: the publisher shares, the client reads.
    ASSERT_TRUE(waitFor([&] { return client->tags().value("level").is_double(); }, 30'000));
    EXPECT_EQ(server->sharingConnected(), std::optional<bool>(true));
    EXPECT_EQ(client->tags().sourceFacts().at("link.state"), json::value("connected"));
}
