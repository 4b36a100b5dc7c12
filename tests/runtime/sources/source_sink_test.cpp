// What the drivers' samples go through before the store takes them: values
// that are not finite numbers and observation times the station cannot use
// become "bad" samples with a reason in the driver's error, from a real
// broker and a real Modbus server alike, and a burst is recorded whole.
#include "modbus_test_server.h"
#include "mosquitto_broker.h"
#include "platform/preferences.h"
#include "runtime/alarms/alarm_set.h"
#include "runtime/history/historian.h"
#include "runtime/engine/page_values.h"
#include "runtime/sources/live_publisher.h"
#include "runtime/sources/modbus_source.h"
#include "runtime/sources/mqtt_source.h"
#include "runtime/sources/source_sink.h"
#include "test_support.h"
#include "ui/page/scenario_page.h"

#include <QSignalSpy>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>
#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>

using namespace korvela;
using korvela::test::await;

namespace {

constexpr int64_t kNow = 1'700'000'000'000;
// Expected error texts for the three refusals. kAhead's 300 s is the default future skew.
constexpr const char* kNotFinite = "Значение тега «level» отклонено: это не конечное число";
constexpr const char* kOutOfRange = "Значение тега «level» отклонено: время наблюдения вне допустимого диапазона дат";
constexpr const char* kAhead =
    "Значение тега «level» отклонено: время наблюдения опережает часы станции больше чем на 300 с";

// Runs the Qt event loop until the condition holds or the time runs out.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10'000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// A store with the tags "level", "flow" and "state" declared, the sink in
// front of it, and the station's historian recording it on SQLite.
struct Station {
    // Declares the three tags and opens a historian on a SQLite file in a temporary directory. The
    // historian is then made to observe the store after every notification.
    Station()
    {
        for (const char* name : {"level", "flow", "state"})
            tags.setFreshness(name, 60'000);
        HistorianSettings settings;
        settings.sqlitePath = directory.filePath("history.sqlite").toStdString();
        historian = std::make_unique<Historian>(settings, clock);
        historian->configure(json::parse(R"({"level":{},"flow":{},"state":{}})").as_object());
        // The listener is keyed by this and removed in the destructor, so no notification reaches
        // the historian while the members are torn down.
        tags.notifier().addListener({this}, [this] { historian->observe(tags); });
    }
    ~Station() { tags.notifier().removeListener({this}); }

    // Returns the "<driver>.error" fact, or "(none)" when the fact is missing or not text. A
    // missing fact therefore fails a comparison with "" instead of passing it.
    std::string error(const std::string& driver) const
    {
        const json::value* fact = tags.sourceFacts().if_contains(driver + ".error");
        return fact && fact->is_string() ? std::string(fact->get_string()) : "(none)";
    }

    // "value quality" of each recorded row of a tag, oldest first.
    std::vector<std::string> recorded(const std::string& tag)
    {
        // Flushes first, so rows still queued are in the database before the query.
        await(historian->flush());
        std::vector<std::string> rows;
        json::value before;
        // Pages back through the history 100 rows at a time, passing nextBefore as before until it
        // comes back null. Each row goes to the front, so rows that come newest first end up
        // oldest first.
        do {
            // to is kNow * 2, far past any observedAt written here.
            json::object request{{"kind", "history"}, {"from", 0}, {"to", kNow * 2}, {"tag", tag}, {"limit", 100}};
            if (!before.is_null())
                request["before"] = before;
            const json::object page = await(historian->query(std::move(request)));
            for (const json::value& row : page.at("rows").as_array())
                rows.insert(rows.begin(), std::string(row.at("value_json").as_string()) + " " +
                                              std::string(row.at("quality").as_string()));
            before = page.at("nextBefore");
        } while (!before.is_null());
        return rows;
    }

    // Member order matters: the directory exists before the historian's path is taken, and the
    // store is built on the clock and the sink on the store.
    QTemporaryDir directory;
    ManualClock clock{kNow};
    TagStore tags{clock};
    SourceSink sink{tags};
    std::unique_ptr<Historian> historian;
};

// The tags "level", "flow" and "state" and one driver of the server role.
json::object scenarioWithDriver(const char* driverId, json::object driver)
{
    // Each tag is declared with an empty object, since only the names matter here.
    const json::object tags{{"level", json::object{}}, {"flow", json::object{}}, {"state", json::object{}}};
    const json::object drivers{{driverId, std::move(driver)}};
    return json::object{{"tags", tags}, {"roles", json::object{{"server", json::object{{"drivers", drivers}}}}}};
}

TagWrite levelAt(json::value value, int64_t observedAt)
{
    // A good sample of level from driver plc.
    return {"level", TagSample{std::move(value), observedAt, "good", "plc"}};
}

} // namespace

TEST(SourceSinkRefusals, AnUnusableSampleLandsBadWithItsReasonAndTheRestOfTheBatchLands)
{
    struct Case {
        const char* name;
        TagWrite write;
        int64_t futureSkewMs;
        const char* error; // nullptr: the sample is taken as it is
    };
    // 1e400 overflows a double when decoded, so it is not finite. A NaN inside a list is refused
    // too, and the whole value goes with it. The largest finite double is kept.
    const Case cases[] = {
        {"decoded 1e400", levelAt(decodeJson("1e400"), kNow), SourceSink::kDefaultFutureSkewMs, kNotFinite},
        {"NaN in a list", levelAt(json::array{1, std::nan("")}, kNow), SourceSink::kDefaultFutureSkewMs, kNotFinite},
        {"largest real", levelAt(std::numeric_limits<double>::max(), kNow), SourceSink::kDefaultFutureSkewMs, nullptr},
        {"a year ago", levelAt(1, kNow - 31'536'000'000), SourceSink::kDefaultFutureSkewMs, nullptr},
        {"at the skew", levelAt(1, kNow + 300'000), SourceSink::kDefaultFutureSkewMs, nullptr},
        {"past the skew", levelAt(1, kNow + 300'001), SourceSink::kDefaultFutureSkewMs, kAhead},
        {"past a zero skew", levelAt(1, kNow + 1), 0,
         "Значение тега «level» отклонено: время наблюдения опережает часы станции больше чем на 0 с"},
        {"past a skew of 1.5 s", levelAt(1, kNow + 1501), 1500,
         "Значение тега «level» отклонено: время наблюдения опережает часы станции больше чем на 1500 мс"},
        {"beyond the dates", levelAt(1, TagStore::kObservedAtLimitMs + 1), SourceSink::kDefaultFutureSkewMs, kOutOfRange},
        {"int64 max", levelAt(1, std::numeric_limits<int64_t>::max()), SourceSink::kDefaultFutureSkewMs, kOutOfRange},
        {"before the dates", levelAt(1, std::numeric_limits<int64_t>::min()), SourceSink::kDefaultFutureSkewMs,
         kOutOfRange},
    };
    // Each case as a write by name and as one by the id a driver resolved.
    for (const bool byId : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(byId ? "by id" : "by name");
        // A fresh station for each case, so errors and history from one case do not carry into the
        // next.
        Station station;
        int notifications = 0;
        station.tags.notifier().addListener({&notifications}, [&] { ++notifications; });
        station.sink.setFutureSkewMs(c.futureSkewMs);
        // Gives plc an empty error, so any error seen afterwards comes from the refusal.
        station.sink.setFacts("plc", "connected", "");
        // Resets the count so the notification from setFacts is not counted.
        notifications = 0;
        TagWrite write = c.write;
        if (byId)
            write = TagWrite{{}, write.sample, station.sink.resolve(write.tag)};
        // A good flow sample in the same batch shows that a refusal does not hold back the rest.
        std::vector<TagWrite> batch{write, {"flow", TagSample{json::value(2.5), kNow, "good", "plc"}}};
        station.sink.write(batch);

        const TagSample& level = *station.tags.sample("level");
        // One batch gives one notification, whether or not a sample in it was refused.
        EXPECT_EQ(notifications, 1) << c.name;
        EXPECT_EQ(station.tags.value("flow"), json::value(2.5)) << c.name;
        EXPECT_EQ(level.origin, "plc") << c.name;
        if (!c.error) {
            EXPECT_EQ(level.quality, "good") << c.name;
            EXPECT_EQ(level.value, c.write.sample.value) << c.name;
            EXPECT_EQ(station.error("plc"), "") << c.name;
            continue;
        }
        EXPECT_EQ(level.quality, "bad") << c.name;
        EXPECT_TRUE(level.value.is_null()) << c.name;
        // A refused time is no time to keep: such a sample is dated when it came.
        const bool timeRefused = std::string(c.error) != kNotFinite;
        // A non-finite value keeps its own observedAt. A time past the skew or the dates becomes
        // the clock's kNow.
        EXPECT_EQ(level.observedAt, timeRefused ? kNow : c.write.sample.observedAt) << c.name;
        EXPECT_EQ(station.error("plc"), c.error) << c.name;
        // The bad sample is recorded with a null value.
        EXPECT_EQ(station.recorded("level"), (std::vector<std::string>{"null bad"})) << c.name;
    }
}

TEST(SourceSinkRefusals, TheReasonStaysUntilTheTagIsReadWellAndGivesWayToTheDriversOwnError)
{
    Station station;
    station.sink.setFacts("plc", "connected", "");
    // Two non-finite values from plc, and a state from driver other dated a day ahead. Each driver
    // gets its own reason.
    std::vector<TagWrite> batch{levelAt(decodeJson("1e400"), kNow),
                                {"flow", TagSample{decodeJson("-1e400"), kNow, "good", "plc"}},
                                {"state", TagSample{json::value("run"), kNow + 86'400'000, "good", "other"}}};
    station.sink.write(batch);
    // With two refused tags, the reason of the last one, flow, is shown with the count appended.
    EXPECT_EQ(station.error("plc"),
              "Значение тега «flow» отклонено: это не конечное число (тегов с отклонёнными значениями: 2)");
    EXPECT_EQ(station.error("other"),
              "Значение тега «state» отклонено: время наблюдения опережает часы станции больше чем на 300 с");

    // The same refusal again changes nothing and tells nobody twice.
    int notifications = 0;
    station.tags.notifier().addListener({&notifications}, [&] { ++notifications; });
    // flow is refused again for the same reason.
    batch = {{"flow", TagSample{decodeJson("-1e400"), kNow, "good", "plc"}}};
    station.sink.write(batch);
    EXPECT_EQ(notifications, 1);

    // The driver's own error replaces the refusal text while it is set. Clearing it brings the
    // refusal text back.
    station.sink.setFacts("plc", "offline", "Нет связи с устройством");
    EXPECT_EQ(station.error("plc"), "Нет связи с устройством");
    station.sink.setFacts("plc", "connected", "");
    EXPECT_EQ(station.error("plc"),
              "Значение тега «flow» отклонено: это не конечное число (тегов с отклонёнными значениями: 2)");

    // flow now reads well, leaving one refused tag, so the text loses its count and names level.
    batch = {{"flow", TagSample{json::value(3), kNow, "good", "plc"}}};
    station.sink.write(batch);
    EXPECT_EQ(station.error("plc"), kNotFinite);
    // level reads well too, so no refusal is left and the error is empty.
    batch = {levelAt(4, kNow)};
    station.sink.write(batch);
    EXPECT_EQ(station.error("plc"), "");
    EXPECT_EQ(station.tags.value("level"), json::value(4));
    // History keeps the bad row and then the good one.
    EXPECT_EQ(station.recorded("level"), (std::vector<std::string>{"null bad", "4 good"}));
}

// A driver resolves its tags when it starts; a tag the scenario (as applied
// later) no longer declares is dropped from its writes, as by name.
TEST(SourceSinkRefusals, WritesByIdLandOnlyOnTagsDeclaredAtTheTimeOfTheWrite)
{
    Station station;
    const TagStore::TagId level = station.sink.resolve("level");
    // other is resolved even though the store does not declare it yet.
    const TagStore::TagId other = station.sink.resolve("other");
    int notifications = 0;
    station.tags.notifier().addListener({&notifications}, [&] { ++notifications; });
    // A write by other's id lands nowhere and notifies no one.
    std::vector<TagWrite> batch{{{}, TagSample{json::value(1), kNow, "good", "plc"}, other}};
    station.sink.write(batch);
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(station.tags.sample("other"), nullptr);

    batch = {{{}, TagSample{json::value(2), kNow, "good", "plc"}, level}};
    station.sink.write(batch);
    EXPECT_EQ(station.tags.value("level"), json::value(2));

    // After reconfiguring, other is declared and level is not. Ids resolved earlier are checked
    // against the declarations at the time of the write.
    station.tags.clearConfiguration();
    station.tags.setFreshness("other", 1000);
    batch = {{{}, TagSample{json::value(3), kNow, "good", "plc"}, level},
             {{}, TagSample{json::value(4), kNow, "good", "plc"}, other}};
    station.sink.write(batch);
    EXPECT_EQ(station.tags.sample("level")->value, json::value(2));
    EXPECT_EQ(station.tags.value("other"), json::value(4));
    // One notification for the level write and one for this batch. The first batch wrote nothing
    // and gave none.
    EXPECT_EQ(notifications, 2);
}

TEST(SourceSinkSettings, TheFutureSkewIsAStationSettingWithinADay)
{
    // The value is read from sources.futureSkewMs. Integer text from 0 to 86,400,000 is taken as
    // it is. Absent or empty text, a negative number, more than a day or text that is not a number
    // gives the 300 s default.
    const std::pair<const char*, int64_t> cases[] = {
        {nullptr, 300'000}, {"0", 0},          {"60000", 60'000}, {"86400000", 86'400'000},
        {"86400001", 300'000}, {"-1", 300'000}, {"5 min", 300'000}, {"", 300'000},
    };
    for (const auto& [text, expected] : cases) {
        MemoryPreferences preferences;
        if (text)
            preferences.set("sources.futureSkewMs", text);
        EXPECT_EQ(SourceSink::futureSkewSetting(preferences), expected) << (text ? text : "(absent)");
    }
}

namespace {

MqttEndpoint local(const test::MosquittoBroker& broker)
{
    MqttEndpoint endpoint;
    // Plain TCP to the test broker on loopback.
    endpoint.host = "127.0.0.1";
    endpoint.port = broker.port();
    return endpoint;
}

// A plain client of the test's own: the plant's side of the broker.
std::unique_ptr<MqttConnection> connectedClient(const MqttEndpoint& endpoint)
{
    auto connection = std::make_unique<MqttConnection>(endpoint);
    // The spy is attached before open, so a connect that completes quickly is not missed.
    QSignalSpy connected(connection.get(), &MqttConnection::connected);
    connection->open();
    EXPECT_TRUE(connected.wait(10'000));
    return connection;
}

std::unique_ptr<MqttSource> mqttSource(SourceSink& sink, const test::MosquittoBroker& broker)
{
    // A driver "bus" that reads level and flow from plant/level and plant/flow into the given
    // sink.
    const json::object scenario = scenarioWithDriver(
        "bus", json::object{{"kind", "mqtt"},
                            {"points", json::object{{"level", json::object{{"topic", "plant/level"}}},
                                                    {"flow", json::object{{"topic", "plant/flow"}}}}}});
    const DriverConfig config = readDrivers(scenario, "server").front();
    auto source = std::make_unique<MqttSource>(config, sink, readMqttSettings(config, scenario), local(broker));
    source->start();
    return source;
}

} // namespace

TEST(SourceSinkLive, MqttPayloadsThatCannotBeUsedAreBadWithTheirReasonAndLaterOnesStillLand)
{
    test::MosquittoBroker broker;
    Station station;
    const auto plant = connectedClient(local(broker));
    const auto source = mqttSource(station.sink, broker);
    ASSERT_TRUE(waitFor([&] { return source->state() == SourceState::connected; }));
    // Retained: "connected" does not yet mean the subscription is in place.
    plant->publish("plant/flow", "0", true);
    ASSERT_TRUE(waitFor([&] { return station.tags.value("flow") == json::value(0); }));

    // 9000000000000000 ms lies past the store's dates and -9223372036854775808 before them. kNow
    // plus an hour is beyond the default 300 s skew.
    const std::pair<std::string, const char*> cases[] = {
        {"1e400", kNotFinite},
        {R"({"value": 1e999})", kNotFinite},
        {R"({"value": [1, -1e400]})", kNotFinite},
        {R"({"value": 1, "observedAt": 9000000000000000})", kOutOfRange},
        {R"({"value": 1, "observedAt": -9223372036854775808})", kOutOfRange},
        {R"({"value": 1, "observedAt": )" + std::to_string(kNow + 3'600'000) + "}", kAhead},
    };
    int flow = 0;
    for (const auto& [payload, error] : cases) {
        // Each case starts from a good level of 1 and no error.
        plant->publish("plant/level", "1", false);
        ASSERT_TRUE(waitFor([&] { return station.tags.value("level") == json::value(1); })) << payload;
        EXPECT_EQ(station.error("bus"), "") << payload;
        // The refused value and the next message in one burst.
        plant->publish("plant/level", payload, false);
        plant->publish("plant/flow", std::to_string(++flow), false);
        // Waiting for flow means the level message published just before it has been handled too.
        ASSERT_TRUE(waitFor([&] { return station.tags.value("flow") == json::value(flow); })) << payload;
        EXPECT_EQ(station.tags.sample("level")->quality, "bad") << payload;
        EXPECT_TRUE(station.tags.sample("level")->value.is_null()) << payload;
        EXPECT_EQ(station.error("bus"), error) << payload;
        // The store's snapshot must still encode as JSON, with no infinity or NaN left in it.
        EXPECT_NO_THROW(encodeJson(station.tags.snapshot())) << payload;
    }
    // Each case leaves a good 1 followed by a bad null in the history.
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        expected.push_back("1 good");
        expected.push_back("null bad");
    }
    EXPECT_EQ(station.recorded("level"), expected);
}

TEST(SourceSinkLive, ModbusRegistersThatGiveNoFiniteNumberAreBadAndTheOtherPointsRead)
{
    test::ModbusTestServer server;
    server.start();
    // Splits a float's bits over two registers: the high word at the address, the low word at the
    // next.
    const auto setFloat = [&](int address, float value) {
        const uint32_t bits = std::bit_cast<uint32_t>(value);
        server.setHolding(address, quint16(bits >> 16));
        server.setHolding(address + 1, quint16(bits & 0xFFFF));
    };
    Station station;
    const json::object scenario = scenarioWithDriver(
        "plc", json::object{{"kind", "modbus-tcp"},
                            // Room for a poll under the sanitizers, whose overrun
                            // notice would take the driver's error.
                            {"pollMs", 300},
                            {"points", json::object{{"level", json::object{{"address", 0}, {"type", "float32"}}},
                                                    {"flow", json::object{{"address", 2}, {"scale", 1e308}}},
                                                    {"state", json::object{{"address", 3}}}}}});
    const DriverConfig config = readDrivers(scenario, "server").front();
    // flow's register starts at 0, and 0 × 1e308 is 0, a finite value.
    server.setHolding(2, 0);
    server.setHolding(3, 7);
    setFloat(0, 1.0f);
    ModbusSource source(config, station.sink, readModbusSettings(config, scenario),
                        json::object{{"host", "127.0.0.1"}, {"port", server.port()}});
    source.start();
    // NaN and both infinities, each preceded by a good 1.0 so the error has cleared first.
    for (const float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()}) {
        setFloat(0, 1.0f);
        ASSERT_TRUE(waitFor([&] { return station.tags.value("level") == json::value(1.0); })) << value;
        EXPECT_EQ(station.error("plc"), "") << value;
        setFloat(0, value);
        ASSERT_TRUE(waitFor([&] { return station.tags.sample("level")->quality == "bad"; })) << value;
        EXPECT_TRUE(station.tags.sample("level")->value.is_null()) << value;
        EXPECT_EQ(station.error("plc"), kNotFinite) << value;
        // state at address 3 keeps reading 7, so one bad point does not stop the others.
        EXPECT_EQ(station.tags.value("state"), json::value(7)) << value;
    }
    // The page shows its placeholder, as for any unusable sample, and the
    // rounding that once failed on infinity gives no value either.
    const json::object rounded{{"op", "round"}, {"args", json::array{json::object{{"tag", "level"}}, 1}}};
    const json::object metric{{"id", "m"},
                              {"type", "metric"},
                              {"props", json::object{{"title", "Level"}, {"value", rounded}}}};
    ScenarioPage page({"main", "acme", "pumps", "1.0.0", NodeRole::server, 1},
                      json::object{{"title", "Main"}, {"root", metric}}, {}, station.tags, nullptr, nullptr, {},
                      station.clock);
    page.render();
    EXPECT_TRUE(page.visibleTexts().contains(QString::fromUtf8(page_texts::kNoValue)))
        << page.visibleTexts().join('|').toStdString();
    // A good float again clears the error.
    setFloat(0, 12.5f);
    ASSERT_TRUE(waitFor([&] { return station.tags.value("level") == json::value(12.5); }));
    EXPECT_EQ(station.error("plc"), "");

    // A raw register times a scale beyond the reals.
    server.setHolding(2, 2);
    ASSERT_TRUE(waitFor([&] { return station.tags.sample("flow")->quality == "bad"; }));
    EXPECT_EQ(station.error("plc"), "Значение тега «flow» отклонено: это не конечное число");
    EXPECT_EQ(station.tags.value("state"), json::value(7));
}

TEST(SourceSinkLive, ABurstOfMessagesIsRecordedChangeByChange)
{
    test::MosquittoBroker broker;
    Station station;
    const auto plant = connectedClient(local(broker));
    const auto source = mqttSource(station.sink, broker);
    ASSERT_TRUE(waitFor([&] { return source->state() == SourceState::connected; }));
    plant->publish("plant/flow", "0", true);
    ASSERT_TRUE(waitFor([&] { return station.tags.value("flow") == json::value(0); }));

    // Counts notifications from here on, to compare with the message count.
    int batches = 0;
    station.tags.notifier().addListener({&batches}, [&] { ++batches; });
    constexpr int kMessages = 400;
    for (int i = 1; i <= kMessages; ++i)
        plant->publish("plant/level", std::to_string(i), false);
    // The window's thread is busy meanwhile, as under a real flood, so the
    // messages wait in the source's inbox and land in few batches.
    QThread::msleep(300);
    // The last value, 400, lands once the inbox is drained.
    ASSERT_TRUE(waitFor([&] { return station.tags.value("level") == json::value(kMessages); }));

    std::vector<std::string> expected;
    for (int i = 1; i <= kMessages; ++i)
        expected.push_back(std::to_string(i) + " good");
    // Every message becomes its own history row, in order, even though the messages arrived in
    // fewer batches.
    EXPECT_EQ(station.recorded("level"), expected);
    // Otherwise the burst would not have tested anything.
    EXPECT_LT(batches, kMessages);
}

TEST(SourceSinkLive, ThePublisherSharesARefusedSampleAsBadAndEveryTagAfterIt)
{
    test::MosquittoBroker broker;
    Station station;
    // The publisher takes an alarm set; this one is built on the same store and clock.
    AlarmSet noAlarms(station.tags, station.clock);
    // Publishes the store's tags under korvela/acme/pumps, one topic per tag, as the subscription
    // below expects.
    LivePublisher publisher(station.tags, noAlarms, nullptr, {}, "korvela/acme/pumps", local(broker));
    publisher.start();
    ASSERT_TRUE(waitFor([&] { return publisher.connected(); }));

    const auto peer = connectedClient(local(broker));
    std::map<std::string, json::object> received;
    // Keeps the last payload received on each topic.
    QObject::connect(peer.get(), &MqttConnection::messagesArrived, [&] {
        for (const MqttMessage& message : peer->takeMessages())
            received[message.topic] = decodeJson(message.payload).as_object();
    });
    peer->subscribe({"korvela/acme/pumps/tags/level", "korvela/acme/pumps/tags/flow", "korvela/acme/pumps/tags/state"});

    // level is refused between two good tags in the same batch.
    std::vector<TagWrite> batch{{"flow", TagSample{json::value(1), kNow, "good", "plc"}},
                                levelAt(decodeJson("1e400"), kNow),
                                {"state", TagSample{json::value("run"), kNow, "good", "plc"}}};
    station.sink.write(batch);
    // All three tag topics arrive, including the one after the refused tag.
    ASSERT_TRUE(waitFor([&] { return received.size() == 3; }));
    // The refused sample is shared with a null value and bad quality, dated kNow.
    EXPECT_EQ(received.at("korvela/acme/pumps/tags/level"),
              (json::object{{"value", nullptr}, {"observedAt", kNow}, {"quality", "bad"}}));
    EXPECT_EQ(received.at("korvela/acme/pumps/tags/state").at("value"), json::value("run"));
    EXPECT_EQ(received.at("korvela/acme/pumps/tags/flow").at("value"), json::value(1));
}
