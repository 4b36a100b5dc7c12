/*
 * Tests the model source, which runs a JSON expression model carried as a scenario asset and
 * writes its outputs into tags. Helpers build expression nodes and embed the model, base64-encoded
 * and with its SHA-256 hash, into a scenario with one "plant" driver. Plant connects a
 * ManualClock, TagStore, SourceSink and ModelSource, so time moves only when a test advances the
 * clock and calls tick.
 */
#include "core/encoding.h"
#include "core/crypto.h"
#include "core/errors.h"
#include "core/json.h"
#include "platform/clock.h"
#include "runtime/sources/model_source.h"
#include "scenario/publishing.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace korvela;

namespace {

// A fixed start time for the manual clock, so every run steps the model from the same instant.
constexpr int64_t kNow = 1'700'000'000'000;

json::value op(std::string_view name, json::array args)
{
    return json::object{{"op", name}, {"args", std::move(args)}};
}

json::value var(std::string_view name)
{
    return json::object{{"var", name}};
}

// Builds a balanced tree of "add" nodes over 2^depth ones, with 2^(depth+1) − 1 nodes in all;
// depth 13 gives 16,383.
json::value balancedSum(int depth)
{
    return depth == 0 ? json::value(1) : op("add", {balancedSum(depth - 1), balancedSum(depth - 1)});
}

// A tank filled by a pump and drained through a valve: level follows
// inflow minus outflow, in litres per second.
json::object tankModel()
{
    // Level changes by dt × (inflow − outflow): the pump on gives 10, and the valve at 0.5 drains
    // 0.5 × 8 = 4, so 6 l/s net, clamped to 0 to 100.
    return json::object{
        {"format", "korvela-model/v1"},
        {"initial", json::object{{"level", 50.0}, {"pump", true}, {"valve", 0.5}}},
        {"step", json::array{json::object{
                     {"set", "level"},
                     {"value", op("clamp", {op("add", {var("level"),
                                                       op("mul", {var("dt"),
                                                                  op("sub", {op("if", {var("pump"), 10, 0}),
                                                                             op("mul", {var("valve"), 8})})})}),
                                            0, 100})}}}},
        {"outputs", json::object{{"tank.level", var("level")}, {"pump.running", var("pump")}}}};
}

// The asset's hash is taken over the same encoded bytes that are base64-encoded, so both describe
// one byte string.
json::object scenarioWith(const json::object& model, json::object driver)
{
    const std::string bytes = encodeJson(model);
    return json::object{
        {"tags", json::object{{"tank.level", json::object{{"type", "number"}}},
                              {"pump.running", json::object{{"type", "bool"}}}}},
        {"assets", json::object{{"tank", json::object{{"mime", kModelMime},
                                                      {"data", base64Encode(bytes)},
                                                      {"sha256", hex(sha256(bytes))}}}}},
        {"roles", json::object{{"server", json::object{{"drivers", json::object{{"plant", std::move(driver)}}}}}}}};
}

DriverConfig modelDriver(const json::object& scenario)
{
    return readDrivers(scenario, "server").front();
}

std::string refusalOf(const json::object& model, json::object driver)
{
    const json::object scenario = scenarioWith(model, std::move(driver));
    return test::failureOf([&] { readModelSettings(modelDriver(scenario), scenario); });
}

// A running model over a manual clock and a real tag store.
struct Plant {
    // Each output tag stays fresh for 5 s on the manual clock.
    explicit Plant(const json::object& model)
        : scenario(scenarioWith(model, json::object{{"kind", "model"}, {"asset", "tank"}, {"intervalMs", 100}}))
    {
        for (const char* name : {"tank.level", "pump.running"})
            tags.setFreshness(name, 5000);
    }

    json::value value(std::string_view tag) const { return tags.value(tag); }

    // The scenario must be built before driver and source, which read it; declaration order gives
    // that.
    json::object scenario;
    ManualClock clock{kNow};
    TagStore tags{clock};
    SourceSink sink{tags};
    DriverConfig driver = modelDriver(scenario);
    ModelSource source{driver, sink, readModelSettings(driver, scenario)};
};

} // namespace

TEST(ModelSettings, RefuseADriverThatNamesNoUsableModel)
{
    json::object writesUndeclared = tankModel();
    writesUndeclared["outputs"].as_object()["ghost"] = var("level");
    json::object invalid = tankModel();
    invalid["initial"].as_object()["dt"] = 1;
    const json::object model = tankModel();
    struct Case {
        json::object model;
        json::object driver;
        std::string expected;
    };
    // Each case needs only a substring of the refusal: a missing or unknown asset, an interval of
    // 5 ms, an unsupported seed key, dt set as initial state, and an output that writes an
    // undeclared tag.
    const Case cases[] = {
        {model, {{"kind", "model"}}, "Invalid driver \"plant\": \"asset\""},
        {model, {{"kind", "model"}, {"asset", "other"}}, "\"asset\" names no asset of the scenario"},
        {model, {{"kind", "model"}, {"asset", "tank"}, {"intervalMs", 5}}, "\"intervalMs\""},
        {model, {{"kind", "model"}, {"asset", "tank"}, {"seed", 1}}, "\"seed\""},
        {invalid, {{"kind", "model"}, {"asset", "tank"}}, "is not a valid model: dt is a reserved model input"},
        {writesUndeclared, {{"kind", "model"}, {"asset", "tank"}}, "writes \"ghost\", which is no declared tag"},
    };
    for (const Case& c : cases)
        EXPECT_NE(refusalOf(c.model, c.driver).find(c.expected), std::string::npos)
            << refusalOf(c.model, c.driver) << " should say " << c.expected;
    EXPECT_EQ(refusalOf(model, {{"kind", "model"}, {"asset", "tank"}}), "ok");
}

TEST(ModelSource, StepsTheStateByTheElapsedTimeAndWritesItsOutputs)
{
    Plant plant(tankModel());
    plant.source.start();
    EXPECT_EQ(plant.source.state(), SourceState::connected);
    EXPECT_EQ(plant.value("tank.level"), json::value(50.0)) << "the first tick shows the initial state";
    EXPECT_EQ(plant.value("pump.running"), json::value(true));

    // 10 l/s in, 4 l/s out: 6 l/s for 2.5 s.
    plant.clock.advance(2'500);
    plant.source.tick();
    // 50 + 2.5 × 6 = 65.
    EXPECT_DOUBLE_EQ(plant.value("tank.level").to_number<double>(), 65.0);
    plant.clock.advance(10'000);
    plant.source.tick();
    // 65 + 10 × 6 = 125, clamped to the 100 brim.
    EXPECT_DOUBLE_EQ(plant.value("tank.level").to_number<double>(), 100.0) << "clamped at the brim";
    EXPECT_FALSE(plant.source.plantState().contains("dt")) << "dt is an input, never a state";
    EXPECT_EQ(plant.tags.sample("tank.level")->origin, "plant");
}

TEST(ModelSource, AFailingExpressionMarksItsOutputsBadAndTheStationRunsOn)
{
    json::object model = tankModel();
    // A transition that yields no number once the level passes 60.
    model["step"].as_array().push_back(json::object{
        {"set", "valve"}, {"value", op("if", {op("gt", {var("level"), 60}), nullptr, var("valve")})}});
    // An output that runs out of its budget: a sum of 2^13 ones takes 16,383 nodes.
    model["outputs"].as_object()["pump.running"] = balancedSum(13);
    Plant plant(model);

    plant.source.start();
    EXPECT_EQ(plant.value("tank.level"), json::value(50.0));
    ASSERT_NE(plant.tags.sample("pump.running"), nullptr);
    EXPECT_EQ(plant.tags.sample("pump.running")->quality, "bad");
    EXPECT_EQ(plant.value("pump.running"), json::value()) << "a failing output gives no value";
    EXPECT_NE(plant.source.error().find("Выход «pump.running»"), std::string::npos) << plant.source.error();

    plant.clock.advance(2'500);
    plant.source.tick();
    // After this tick the new level would be 65, past 60, so the valve transition yields null. The
    // whole step is dropped and every output marked bad, while the state keeps its level of 50.
    EXPECT_EQ(plant.tags.sample("tank.level")->quality, "bad") << "a failed transition spoils every output";
    EXPECT_DOUBLE_EQ(plant.source.plantState().at("level").to_number<double>(), 50.0) << "and changes no state";
    EXPECT_NE(plant.source.error().find("Переход «valve»"), std::string::npos) << plant.source.error();
    EXPECT_EQ(plant.source.state(), SourceState::connected);
}
