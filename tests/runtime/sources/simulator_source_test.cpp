/*
 * Tests the simulator driver. simulatedValue computes a tag's value from its shape, range and
 * period, a seed and the time. readSimulatorSettings fills in defaults for every declared tag and
 * refuses malformed keys. SimulatorSource writes every tag through the sink on start and on each
 * tick, and answers commands. These are the test echo and, where declared, writes to a target tag
 * within the declared bounds; a written value then holds over later ticks. A tag can also depend
 * on another, as a level that stays still while its pump tag is off.
 */
#include "core/errors.h"
#include "runtime/sources/simulator_source.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace korvela;

namespace {

// Fixed station time in ms, a multiple of 1000 and of 100000.
constexpr int64_t kNow = 1'700'000'000'000;

// A scenario with number, bool and string tags and a driver "sim" in the server role. Unlike the
// MQTT helper, it leaves the kind to the caller.
json::object scenarioWith(json::object driver)
{
    return json::object{
        {"tags", json::object{{"level", json::object{{"type", "number"}}},
                              {"running", json::object{{"type", "bool"}}},
                              {"mode", json::object{{"type", "string"}}}}},
        {"actions", json::object{{"echo", json::object{{"action", "test.echo"}}}}},
        {"roles", json::object{{"server", json::object{{"drivers", json::object{{"sim", std::move(driver)}}}}}}}};
}

// The scenario holds a single driver, so the first one read is "sim".
DriverConfig simulatorDriver(const json::object& scenario)
{
    return readDrivers(scenario, "server").front();
}

std::string refusalOf(json::object driver)
{
    const json::object scenario = scenarioWith(std::move(driver));
    return test::failureOf([&] { readSimulatorSettings(simulatorDriver(scenario), scenario); });
}

// A 1000 ms wave on "level" between 10 and 30. With boolean set, the value is true or false
// instead of a number.
SimulatedTag wave(SimulatedTag::Shape shape, bool boolean = false)
{
    return SimulatedTag{"level", shape, 10, 30, 1000, boolean};
}

} // namespace

TEST(SimulatorWaves, GiveTheValueOfTheirShapeAtEachPointOfThePeriod)
{
    using Shape = SimulatedTag::Shape;
    struct Case {
        Shape shape;
        int64_t atMs;
        json::value expected;
    };
    const int64_t start = 1'700'000'000'000; // a whole number of periods
    // Sine starts at the minimum and peaks half a period in, so 250 ms gives the midpoint 20. Ramp
    // climbs linearly: 250 ms gives 10 + 20 × 0.25 = 15, and 999 ms gives 10 + 20 × 0.999 = 29.98.
    // Square sits at the maximum in the first half of the period and at the minimum in the second.
    const Case cases[] = {
        {Shape::sine, start, 10.0},          {Shape::sine, start + 500, 30.0},  {Shape::sine, start + 250, 20.0},
        {Shape::ramp, start, 10.0},          {Shape::ramp, start + 250, 15.0}, {Shape::ramp, start + 999, 29.98},
        {Shape::square, start + 100, 30.0},  {Shape::square, start + 600, 10.0},
    };
    for (const Case& c : cases) {
        const json::value value = simulatedValue(wave(c.shape), 0, c.atMs);
        // On a failure, the shape is printed as its number along with the time.
        EXPECT_NEAR(value.as_double(), c.expected.as_double(), 1e-9) << static_cast<int>(c.shape) << " @" << c.atMs;
    }
    // As a boolean, the square's high half reads true and its low half false.
    EXPECT_EQ(simulatedValue(wave(Shape::square, true), 0, start + 100), json::value(true));
    EXPECT_EQ(simulatedValue(wave(Shape::square, true), 0, start + 600), json::value(false));
}

TEST(SimulatorWaves, RandomHoldsEachPeriodInsideItsRangeAndFollowsTheSeed)
{
    const SimulatedTag random = wave(SimulatedTag::Shape::random);
    std::set<double> seen;
    // Samples the first and last millisecond of each of 50 periods. Both must be equal and lie
    // within 10..30, so random holds one value per period.
    for (int64_t step = 0; step < 50; ++step) {
        const double value = simulatedValue(random, 3, kNow + step * 1000).as_double();
        EXPECT_GE(value, 10);
        EXPECT_LE(value, 30);
        EXPECT_EQ(simulatedValue(random, 3, kNow + step * 1000 + 999).as_double(), value);
        seen.insert(value);
    }
    // More than 40 distinct values over 50 periods shows the value changes from period to period.
    EXPECT_GT(seen.size(), 40u);
    // A different seed gives a different value for the same period, and the same seed gives the
    // same one.
    EXPECT_NE(simulatedValue(random, 3, kNow), simulatedValue(random, 4, kNow));
    EXPECT_EQ(simulatedValue(random, 3, kNow), simulatedValue(random, 3, kNow));
}

TEST(SimulatorDefaults, NumbersDriftSmoothlyBooleansToggleAndTextsCycle)
{
    // No points are given, so each of the three declared tags gets default settings, in
    // declaration order.
    const json::object scenario = scenarioWith(json::object{{"kind", "simulator"}, {"seed", 11}});
    const SimulatorSettings settings = readSimulatorSettings(simulatorDriver(scenario), scenario);
    ASSERT_EQ(settings.tags.size(), 3u);

    const SimulatedTag& level = settings.tags[0];
    double previous = simulatedValue(level, 11, kNow).as_double();
    double lowest = previous;
    double highest = previous;
    // Samples every 500 ms over two minutes.
    for (int64_t t = 500; t <= 120'000; t += 500) {
        const double value = simulatedValue(level, 11, kNow + t).as_double();
        EXPECT_GE(value, 0);
        EXPECT_LE(value, 100);
        // Half a second never jumps by more than a few percent.
        EXPECT_LT(std::abs(value - previous), 5.0) << t;
        previous = value;
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
    }
    // Over those two minutes the level must also sweep more than 20 of its 0..100 range.
    EXPECT_GT(highest - lowest, 20.0) << "the value hardly moves";

    std::set<bool> states;
    for (int64_t t = 0; t <= 20'000; t += 500)
        states.insert(simulatedValue(settings.tags[1], 11, kNow + t).as_bool());
    // Both true and false appear within 20 s.
    EXPECT_EQ(states.size(), 2u);

    std::set<std::string> texts;
    for (int64_t t = 0; t <= 20'000; t += 500)
        texts.insert(std::string(simulatedValue(settings.tags[2], 11, kNow + t).as_string()));
    // Three distinct texts appear within 20 s.
    EXPECT_EQ(texts.size(), 3u);
}

TEST(SimulatorSettings, RefuseAMalformedDriverNamingTheKey)
{
    // intervalMs must be an integer in 20..60000, whether the value is too small or of the wrong
    // type. periodMs must be in 100..86400000. A point must name a declared tag, and wave takes
    // only the four listed shapes.
    const std::pair<json::object, std::string> cases[] = {
        {{{"kind", "simulator"}, {"intervalMs", 5}},
         "Invalid driver \"sim\": \"intervalMs\" must be an integer from 20 to 60000"},
        {{{"kind", "simulator"}, {"intervalMs", "fast"}},
         "Invalid driver \"sim\": \"intervalMs\" must be an integer from 20 to 60000"},
        {{{"kind", "simulator"}, {"interval", 500}}, "Invalid driver \"sim\": \"interval\" is not a known key"},
        {{{"kind", "simulator"}, {"points", json::object{{"pressure", json::object{}}}}},
         "Invalid driver \"sim\": \"points.pressure\" names no declared tag"},
        {{{"kind", "simulator"}, {"points", json::object{{"level", json::object{{"wave", "zigzag"}}}}}},
         "Invalid driver \"sim\": \"points.level.wave\" must be one of \"sine\", \"ramp\", \"square\", \"random\""},
        {{{"kind", "simulator"}, {"points", json::object{{"level", json::object{{"periodMs", 0}}}}}},
         "Invalid driver \"sim\": \"points.level.periodMs\" must be an integer from 100 to 86400000"},
        {{{"kind", "simulator"}, {"points", json::object{{"level", json::object{{"min", "low"}}}}}},
         "Invalid driver \"sim\": \"points.level.min\" must be a finite number"},
        {{{"kind", "simulator"}, {"points", json::array{}}}, "Invalid driver \"sim\": \"points\" must be an object"},
        {{{"kind", "simulator"}, {"points", json::object{{"level", json::object{{"wave", "ramp"}}}}}}, "ok"},
    };
    for (const auto& [driver, expected] : cases)
        EXPECT_EQ(refusalOf(driver), expected) << encodeJson(driver);

    // An undeclared action is refused by readDrivers itself, before any simulator setting is read.
    const json::object undeclaredAction = scenarioWith(json::object{{"kind", "simulator"}, {"actions", json::array{"stop"}}});
    EXPECT_THROW(
        {
            try {
                readDrivers(undeclaredAction, "server");
            } catch (const FormatError& error) {
                EXPECT_STREQ(error.what(), "Invalid driver \"sim\": \"actions\" must name declared actions");
                throw;
            }
        },
        FormatError);
}

TEST(SimulatorSource, WritesEveryDeclaredTagOnceATickAndEchoesTheTestCommand)
{
    const json::object scenario = scenarioWith(json::object{{"kind", "simulator"}, {"actions", json::array{"echo"}}});
    ManualClock clock(kNow);
    TagStore tags(clock);
    for (const char* name : {"level", "running", "mode"})
        tags.setFreshness(name, 5000);
    int notifications = 0;
    // Counts store notifications, to check that one tick gives exactly one.
    tags.notifier().addListener({&notifications}, [&] { ++notifications; });
    SourceSink sink(tags);
    const DriverConfig driver = simulatorDriver(scenario);
    SimulatorSource source(driver, sink, readSimulatorSettings(driver, scenario));

    source.start();
    // start writes at once, so the source is connected and every tag has a sample at kNow.
    EXPECT_EQ(source.state(), SourceState::connected);
    EXPECT_EQ(tags.sourceFacts().at("sim.state"), json::value("connected"));
    // An empty error fact is published alongside the state.
    EXPECT_EQ(tags.sourceFacts().at("sim.error"), json::value(""));
    ASSERT_EQ(tags.samples().size(), 3u);
    const TagSample* level = tags.sample("level");
    EXPECT_EQ(level->observedAt, kNow);
    EXPECT_EQ(level->quality, "good");
    EXPECT_EQ(level->origin, "sim");

    const int before = notifications;
    clock.advance(500);
    source.tick();
    EXPECT_EQ(notifications, before + 1) << "one notification per batch";
    EXPECT_EQ(tags.sample("level")->observedAt, kNow + 500);

    // The echo answer returns the command's value in the result, together with an acknowledgement.
    ActionCommand echo{"r1", "echo", "test.echo", json::object{{"message", "ping"}}, kNow + 5000};
    const json::object answer = test::await(source.execute(echo));
    EXPECT_EQ(answer.at("result").at("status"), json::value("ok"));
    EXPECT_EQ(answer.at("result").at("id"), json::value("r1"));
    EXPECT_EQ(answer.at("result").at("value"), (json::object{{"message", "ping"}}));
    EXPECT_TRUE(answer.at("acknowledgement").is_object());

    // Renaming the action to one the driver does not declare gets a rejection, even though the
    // command is still test.echo.
    echo.action = "valve.open";
    const json::object refused = test::await(source.execute(echo));
    EXPECT_EQ(refused.at("result").at("status"), json::value("rejected"));
}

TEST(SimulatorSource, SetsATargetWithinTheDeclaredBoundsAndRefusesAnyOther)
{
    // level may be written from 0 to 80 in steps of 0.5, and the switch sets running.
    const json::object setpoint{{"action", "value.write"}, {"target", "level"}, {"min", 0}, {"max", 80}, {"step", 0.5}};
    const json::object pump{{"action", "switch.set"}, {"target", "running"}};
    json::object scenario = scenarioWith(json::object{
        {"kind", "simulator"},
        {"actions", json::array{"setpoint", "pump"}},
        {"points", json::object{{"level", json::object{{"wave", "sine"}, {"min", 40}, {"max", 60}}},
                                {"mode", json::object{{"wave", "square"}}}}}});
    // Replaces the scenario's actions with the two declarations the driver names.
    scenario["actions"] = json::object{{"setpoint", setpoint}, {"pump", pump}};
    ManualClock clock(kNow);
    TagStore tags(clock);
    for (const char* name : {"level", "running", "mode"})
        tags.setFreshness(name, 5000);
    SourceSink sink(tags);
    const DriverConfig driver = simulatorDriver(scenario);
    SimulatorSource source(driver, sink, readSimulatorSettings(driver, scenario));
    source.start();

    // Builds a command whose id and action are both the given name, carries the declaration, and
    // waits for the answer.
    const auto send = [&](const char* id, const json::object& declaration, json::value value) {
        ActionCommand command{id, id, std::string(declaration.at("action").get_string()), std::move(value),
                              kNow + 5000, declaration};
        return test::await(source.execute(std::move(command)));
    };
    const json::object written = send("setpoint", setpoint, 72.5);
    EXPECT_EQ(written.at("result").at("status"), json::value("ok"));
    EXPECT_EQ(written.at("result").at("value"), json::value(72.5));
    EXPECT_EQ(tags.sample("level")->value, json::value(72.5)) << "written at once";
    // Three seconds and a tick later, the wave would have moved the level if the write had not
    // taken over.
    clock.advance(3000);
    source.tick();
    EXPECT_EQ(tags.sample("level")->value, json::value(72.5)) << "held from then on";

    // The station checks first; a plant never takes a value outside the
    // declaration either.
    for (const json::value& refused : {json::value(80.5), json::value(-1), json::value(10.2), json::value("50"),
                                       json::value(nullptr)}) {
        // 80.5 is above the max, -1 below the min, and 10.2 off the 0.5 step. The string and null
        // are not numbers, so each is refused and the held value stays.
        SCOPED_TRACE(encodeJson(refused));
        const json::object answer = send("setpoint", setpoint, refused);
        EXPECT_EQ(answer.at("result").at("status"), json::value("rejected"));
        EXPECT_EQ(tags.sample("level")->value, json::value(72.5));
    }

    // The switch takes only booleans, so 1 is refused between two accepted writes.
    EXPECT_EQ(send("pump", pump, false).at("result").at("status"), json::value("ok"));
    EXPECT_EQ(tags.sample("running")->value, json::value(false));
    EXPECT_EQ(send("pump", pump, 1).at("result").at("status"), json::value("rejected"));
    EXPECT_EQ(send("pump", pump, true).at("result").at("status"), json::value("ok"));
    EXPECT_EQ(tags.sample("running")->value, json::value(true));
}

TEST(SimulatorSource, MovesAPlantAroundItsSetpointAndStopsAFlowWhileItsPumpIsOff)
{
    // level squares between 40 and 60 while running is on, and running squares with a 100 s
    // period.
    json::object scenario = scenarioWith(json::object{
        {"kind", "simulator"},
        {"actions", json::array{"pump"}},
        {"points", json::object{{"level", json::object{{"wave", "square"}, {"min", 40}, {"max", 60},
                                                       {"runsWhile", "running"}}},
                                {"running", json::object{{"wave", "square"}, {"periodMs", 100000}}}}}});
    const json::object pump{{"action", "switch.set"}, {"target", "running"}};
    scenario["actions"] = json::object{{"pump", pump}};
    // The clock starts on a multiple of 100000, so running's square begins its period at the
    // start.
    ManualClock clock(kNow - kNow % 100000);
    TagStore tags(clock);
    for (const char* name : {"level", "running", "mode"})
        tags.setFreshness(name, 5000);
    SourceSink sink(tags);
    const DriverConfig driver = simulatorDriver(scenario);
    SimulatorSource source(driver, sink, readSimulatorSettings(driver, scenario));
    source.start();
    // At the start both squares are high, so running is true and level is at its maximum of 60.
    EXPECT_EQ(tags.sample("level")->value, json::value(60.0));
    test::await(source.execute(ActionCommand{"r", "pump", "switch.set", false, kNow + 5000, pump}));
    // Switching the pump off takes level to 0 at once, outside its 40..60 range.
    EXPECT_EQ(tags.sample("level")->value, json::value(0.0)) << "still while the pump is off";

    // A point's "around" key must also name a declared tag.
    EXPECT_EQ(refusalOf(json::object{{"kind", "simulator"},
                                     {"points", json::object{{"level", json::object{{"around", "nothing"}}}}}}),
              "Invalid driver \"sim\": \"points.level.around\" names no declared tag");
}
