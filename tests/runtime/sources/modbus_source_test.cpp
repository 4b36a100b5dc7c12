/*
 * Tests the Modbus TCP driver from its settings down to live polling and writing. The pure tests
 * call planModbusBlocks, decodeModbusPoint and encodeModbusPoint directly. The settings tests pass
 * scenarios built by scenarioWith through readDrivers and readModbusSettings and compare the exact
 * refusal text. The ModbusLive fixture connects a ManualClock, TagStore and SourceSink to a
 * ModbusSource that polls an in-process test server on localhost. It waits on tag values with
 * QTest::qWaitFor so the Qt event loop keeps running while polls complete. Tests that need a slow
 * or partly missing device run a server on its own thread and pass its port.
 */
#include "core/errors.h"
#include "core/text_form.h"
#include "modbus_test_server.h"
#include "runtime/engine/page_values.h"
#include "ui/page/scenario_page.h"
#include "runtime/sources/modbus_source.h"
#include "test_support.h"

#include <QTest>
#include <bit>
#include <gtest/gtest.h>

using namespace korvela;

namespace {

using Table = ModbusPoint::Table;
using Type = ModbusPoint::Type;

// Builds a point whose tag is "t" plus its address. The tag only has to be distinct, because these
// points go straight to the planner and codec and never through a scenario.
ModbusPoint point(Table table, int address, Type type = Type::uint16)
{
    ModbusPoint result;
    result.tag = "t" + std::to_string(address);
    result.table = table;
    result.address = address;
    result.type = type;
    return result;
}

// Wraps points in a scenario with one server-role driver named "plc" of kind modbus-tcp. The six
// tag names the tests use are declared as numbers so point names resolve. Keys in extra are copied
// onto the driver object, so they can add or override settings such as pollMs, maxGap or actions.
json::object scenarioWith(json::object points, json::object extra = {})
{
    json::object driver{{"kind", "modbus-tcp"}, {"points", std::move(points)}};
    for (auto& entry : extra)
        driver[entry.key()] = entry.value();
    json::object tags;
    for (const char* name : {"level", "flow", "total", "pressure", "pump", "far"})
        tags[name] = json::object{{"type", "number"}};
    return json::object{{"tags", tags},
                        {"roles", json::object{{"server", json::object{{"drivers", json::object{{"plc", driver}}}}}}}};
}

// Returns the failure text of reading the first server driver's settings; the cases expect "ok"
// when reading succeeds.
std::string refusalOf(const json::object& scenario)
{
    return test::failureOf([&] { readModbusSettings(readDrivers(scenario, "server").front(), scenario); });
}

} // namespace

TEST(ModbusBlocks, MergeEachTableIntoTheFewestRequestsTheProtocolAllows)
{
    struct Case {
        const char* name;
        std::vector<ModbusPoint> points;
        std::vector<std::pair<int, int>> blocks; // start, count
        // Defaults to kAnyGap, so in cases without a fourth field only the protocol's request size
        // limits merging.
        int maxGap = ModbusSettings::kAnyGap;
    };
    // Worked numbers: an int32 at 2 covers registers 2 and 3, so with points at 0 and 1 the block
    // is start 0, count 4. A holding read holds at most 125 registers, so points at 0 and 124 give
    // count 125, while 0 and 125 would need 126 and split. Coils allow 2000 bits. With maxGap 10,
    // points 0 and 11 leave a 10-register hole and merge, but 0 and 12 leave 11 and split. With
    // maxGap 0, the int32 at 0 ends at 1, so 2 is adjacent (count 3), while 4 leaves register 3
    // empty and starts anew.
    const Case cases[] = {
        {"neighbours and a two-word value",
         {point(Table::holding, 2, Type::int32), point(Table::holding, 0), point(Table::holding, 1)},
         {{0, 4}}},
        {"a gap inside 125 registers is read along", {point(Table::holding, 0), point(Table::holding, 124)}, {{0, 125}}},
        {"126 registers need two requests", {point(Table::holding, 0), point(Table::holding, 125)}, {{0, 1}, {125, 1}}},
        {"a two-word value ending at 125 still fits",
         {point(Table::holding, 0), point(Table::holding, 123, Type::float32)},
         {{0, 125}}},
        {"bits run to 2000", {point(Table::coil, 0, Type::boolean), point(Table::coil, 1999, Type::boolean)}, {{0, 2000}}},
        {"bit 2000 starts anew",
         {point(Table::coil, 0, Type::boolean), point(Table::coil, 2000, Type::boolean)},
         {{0, 1}, {2000, 1}}},
        {"tables never merge", {point(Table::holding, 0), point(Table::input, 1)}, {{0, 1}, {1, 1}}},
        {"a gap up to maxGap is read along", {point(Table::holding, 0), point(Table::holding, 11)}, {{0, 12}}, 10},
        {"a wider gap starts anew", {point(Table::holding, 0), point(Table::holding, 12)}, {{0, 1}, {12, 1}}, 10},
        {"maxGap 0 merges only neighbours",
         {point(Table::holding, 0, Type::int32), point(Table::holding, 2), point(Table::holding, 4)},
         {{0, 3}, {4, 1}},
         0},
    };
    // Each case checks the spans in their order and also that the blocks together carry as many
    // points as went in, so a planner that dropped a point but kept the spans would fail.
    for (const Case& c : cases) {
        const std::vector<ModbusBlock> blocks = planModbusBlocks(c.points, c.maxGap);
        std::vector<std::pair<int, int>> spans;
        size_t covered = 0;
        for (const ModbusBlock& block : blocks) {
            spans.emplace_back(block.start, block.count);
            covered += block.points.size();
        }
        EXPECT_EQ(spans, c.blocks) << c.name;
        EXPECT_EQ(covered, c.points.size()) << c.name;
    }
}

TEST(ModbusDecoding, KeepsIntegersIntegersAndScalesIntoReals)
{
    // The bit pattern of 1.5f is split into its high and low words below, so the float cases need
    // no hard-coded hex.
    const uint32_t onePointFive = std::bit_cast<uint32_t>(1.5f);
    struct Case {
        Type type;
        bool little;
        std::vector<uint16_t> words;
        double scale;
        double offset;
        json::value expected;
    };
    // Worked cases: 0xFFFF reads as -1 for int16 and 65535 for uint16. 250 × 0.1 − 5 gives the
    // real 20.0, and int16 4 with scale 2 gives the real 8.0, so any scaling turns an integer into
    // a real. The int32 words 0xFFFF,0xFFFE form 0xFFFFFFFE, which is -2, and little order takes
    // the same words swapped. uint32 {1,0} is 65536 in big order and 1 in little order. The float
    // case computes 1.5 × 2 + 1 = 4.0. Any non-zero word decodes as true.
    const Case cases[] = {
        {Type::int16, false, {0xFFFF}, 1, 0, -1},
        {Type::uint16, false, {0xFFFF}, 1, 0, 65535},
        {Type::uint16, false, {250}, 0.1, -5, 20.0},
        {Type::uint16, false, {250}, 1, 0.5, 250.5},
        {Type::int16, false, {4}, 2, 0, 8.0},
        {Type::int32, false, {0xFFFF, 0xFFFE}, 1, 0, -2},
        {Type::int32, true, {0xFFFE, 0xFFFF}, 1, 0, -2},
        {Type::uint32, false, {0x0001, 0x0000}, 1, 0, 65536},
        {Type::uint32, true, {0x0001, 0x0000}, 1, 0, 1},
        {Type::uint32, false, {0xFFFF, 0xFFFF}, 1, 0, 4294967295},
        {Type::float32, false, {uint16_t(onePointFive >> 16), uint16_t(onePointFive)}, 2, 1, 4.0},
        {Type::float32, false, {0x4000, 0x0000}, 1, 0, 2.0},
        {Type::float32, true, {uint16_t(onePointFive), uint16_t(onePointFive >> 16)}, 1, 0, 1.5},
        {Type::boolean, false, {7}, 1, 0, true},
        {Type::boolean, false, {0}, 1, 0, false},
    };
    for (const Case& c : cases) {
        ModbusPoint p = point(Table::holding, 0, c.type);
        p.littleWordOrder = c.little;
        p.scale = c.scale;
        p.offset = c.offset;
        // decodeModbusPoint reads the point's words from the pointer; c.words holds exactly one
        // word per register of the type here.
        const json::value value = decodeModbusPoint(p, c.words.data());
        // The kind matters: an integer shows as "-2", a real as "-2.0".
        ASSERT_EQ(value.kind(), c.expected.kind()) << static_cast<int>(c.type) << " " << textForm(value);
        // Reals are compared with a tolerance because results such as 250 × 0.1 − 5 are not exact
        // in binary.
        if (c.expected.is_double())
            EXPECT_NEAR(value.as_double(), c.expected.as_double(), 1e-9) << static_cast<int>(c.type) << c.little;
        else
            EXPECT_EQ(value, c.expected) << static_cast<int>(c.type);
    }
}

TEST(ModbusSettings, RefuseAMalformedDriverNamingTheKey)
{
    const json::object level{{"address", 0}};
    // The driver's actions list names "echo", and the scenario-level actions map then gives echo
    // an empty declaration, which is neither of the two write actions a Modbus driver accepts.
    json::object withAction = scenarioWith({{"level", level}}, {{"actions", json::array{"echo"}}});
    withAction["actions"] = json::object{{"echo", json::object{}}};
    // Ranges checked: pollMs 50 to 3600000, unitId 0 to 255, and maxGap an integer from 0 to 2000,
    // so 2.5 is refused like -1. A coil point may only be bool. A uint32 at 65535 would need
    // register 65536, past the 16-bit address space. Unknown point keys and points naming
    // undeclared tags are refused by their dotted path.
    const std::pair<json::object, std::string> cases[] = {
        {scenarioWith({{"level", level}}), "ok"},
        {scenarioWith({{"level", level}}, {{"pollMs", 49}}),
         "Invalid driver \"plc\": \"pollMs\" must be an integer from 50 to 3600000"},
        {scenarioWith({{"level", level}}, {{"unitId", 256}}),
         "Invalid driver \"plc\": \"unitId\" must be an integer from 0 to 255"},
        {scenarioWith({{"level", json::object{}}}), "Invalid driver \"plc\": \"points.level.address\" is required"},
        {scenarioWith({{"level", json::object{{"address", 0}, {"table", "register"}}}}),
         "Invalid driver \"plc\": \"points.level.table\" must be one of \"holding\", \"input\", \"coil\", \"discrete\""},
        {scenarioWith({{"pump", json::object{{"address", 0}, {"table", "coil"}, {"type", "int16"}}}}),
         "Invalid driver \"plc\": \"points.pump.type\" must be one of \"bool\""},
        {scenarioWith({{"total", json::object{{"address", 65535}, {"type", "uint32"}}}}),
         "Invalid driver \"plc\": \"points.total.address\" leaves no room for the value's registers"},
        {scenarioWith({{"level", json::object{{"address", 0}, {"wordOrder", "middle"}}}}),
         "Invalid driver \"plc\": \"points.level.wordOrder\" must be one of \"big\", \"little\""},
        {scenarioWith({{"level", json::object{{"address", 0}, {"host", "10.0.0.1"}}}}),
         "Invalid driver \"plc\": \"points.level.host\" is not a known key"},
        {scenarioWith({{"unknown", level}}), "Invalid driver \"plc\": \"points.unknown\" names no declared tag"},
        {withAction,
         "Invalid driver \"plc\": \"actions\" may hold only \"value.write\" and \"switch.set\" actions (\"echo\")"},
        {scenarioWith({{"level", json::object{{"address", 0}, {"type", "float64"}}}}),
         "Invalid driver \"plc\": \"points.level.type\" must be one of \"int16\", \"uint16\", \"int32\", \"uint32\", "
         "\"float32\", \"bool\""},
        {scenarioWith({{"level", level}}, {{"maxGap", 10}}), "ok"},
        {scenarioWith({{"level", level}}, {{"maxGap", -1}}),
         "Invalid driver \"plc\": \"maxGap\" must be an integer from 0 to 2000"},
        {scenarioWith({{"level", level}}, {{"maxGap", 2.5}}),
         "Invalid driver \"plc\": \"maxGap\" must be an integer from 0 to 2000"},
    };
    for (const auto& [scenario, expected] : cases)
        EXPECT_EQ(refusalOf(scenario), expected);
}

class ModbusLive : public ::testing::Test {
protected:
    // Gives each tag a 60 s freshness and a number type so samples stay usable while the test
    // waits. The server starts before any source tries to connect.
    ModbusLive()
    {
        for (const char* name : {"level", "flow", "total", "pressure", "pump", "far"}) {
            tags.setFreshness(name, 60'000);
            tags.setTagType(name, "number");
        }
        server.start();
    }

    // Builds and starts a source for the given points. A port of 0 means the fixture's own server,
    // and any other value is a server thread's port. The default 50 ms poll is the lowest the
    // settings accept.
    std::unique_ptr<ModbusSource> source(const json::object& points, int64_t pollMs = 50, int port = 0)
    {
        const json::object scenario = scenarioWith(points, {{"pollMs", pollMs}});
        const DriverConfig driver = readDrivers(scenario, "server").front();
        auto made = std::make_unique<ModbusSource>(driver, sink, readModbusSettings(driver, scenario),
                                                   json::object{{"host", "127.0.0.1"}, {"port", port ? port : server.port()}});
        made->start();
        return made;
    }

    // qWaitFor processes Qt events between checks, so socket replies are handled during the wait;
    // it returns false once the timeout passes.
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000)
    {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    // Members are initialised in declaration order: the clock before the tag store built on it,
    // and the store before the sink that writes into it.
    ManualClock clock;
    TagStore tags{clock};
    SourceSink sink{tags};
    test::ModbusTestServer server;
};

TEST_F(ModbusLive, ReadsScaledValuesInWordOrderAndFollowsRegisterChanges)
{
    // Expected values: level 250 × 0.1 − 5 = 20.0; flow 0xFFFF as int16 = -1; total in little
    // order has its low word 0 at 12 and high word 2 at 13, so 0x00020000 = 131072; pressure 1000
    // × 0.01 = 10.0.
    server.setHolding(10, 250);
    server.setHolding(11, 0xFFFF); // flow, int16
    server.setHolding(12, 0x0000);
    server.setHolding(13, 0x0002); // total, little word order: 0x00020000
    server.setInput(3, 1000);
    server.setCoil(5, true);
    const auto live = source({
        {"level", json::object{{"address", 10}, {"scale", 0.1}, {"offset", -5}}},
        {"flow", json::object{{"address", 11}, {"type", "int16"}}},
        {"total", json::object{{"address", 12}, {"type", "uint32"}, {"wordOrder", "little"}}},
        {"pressure", json::object{{"table", "input"}, {"address", 3}, {"scale", 0.01}}},
        {"pump", json::object{{"table", "coil"}, {"address", 5}}},
    });
    // A boolean on pump marks that a poll's batch has landed; the other tags are then checked
    // without further waiting.
    ASSERT_TRUE(waitFor([&] { return tags.value("pump").is_bool(); }));
    EXPECT_EQ(live->state(), SourceState::connected);
    EXPECT_EQ(tags.sourceFacts().at("plc.state"), json::value("connected"));
    EXPECT_NEAR(tags.value("level").as_double(), 20.0, 1e-9);
    EXPECT_EQ(tags.value("flow"), json::value(-1));
    EXPECT_EQ(tags.value("total"), json::value(131072));
    EXPECT_NEAR(tags.value("pressure").as_double(), 10.0, 1e-9);
    EXPECT_EQ(tags.value("pump"), json::value(true));
    EXPECT_EQ(tags.sample("level")->origin, "plc");

    // The next poll turns 300 into 300 × 0.1 − 5 = 25.0.
    server.setHolding(10, 300);
    ASSERT_TRUE(waitFor([&] { return tags.value("level") == json::value(25.0); }));
}

TEST_F(ModbusLive, PointsSpreadOverABlockCostOneRequestPerPoll)
{
    // The points at 0 and 60 and the float32 at 123 to 124 all fit one 125-register block starting
    // at 0, and 400 needs a second block, so each poll costs two reads. The 200 ms period keeps
    // the next poll away while the count is checked.
    const auto live = source({{"level", json::object{{"address", 0}}},
                              {"flow", json::object{{"address", 60}}},
                              {"total", json::object{{"address", 123}, {"type", "float32"}}},
                              {"far", json::object{{"address", 400}}}},
                             200);
    // The first poll's batch lands once both of its blocks are answered,
    // well before the next poll asks again.
    ASSERT_TRUE(waitFor([&] { return tags.value("far").is_int64(); }));
    EXPECT_EQ(server.readRequests(), 2);
    // A float32 decodes as a real even without scaling.
    EXPECT_TRUE(tags.value("total").is_double());
}

TEST_F(ModbusLive, ALostServerMarksTheTagsBadAndTheyRecoverWhenItReturns)
{
    server.setHolding(0, 42);
    const auto live = source({{"level", json::object{{"address", 0}}}});
    ASSERT_TRUE(waitFor([&] { return tags.value("level") == json::value(42); }));

    server.stop();
    // Once the server is gone, the sample turns bad and its value null, and the source facts
    // report the state and the connection error.
    ASSERT_TRUE(waitFor([&] { return tags.sample("level")->quality == "bad"; }));
    EXPECT_EQ(tags.value("level"), json::value(nullptr));
    EXPECT_EQ(tags.sourceFacts().at("plc.state"), json::value("offline"));
    EXPECT_EQ(tags.sourceFacts().at("plc.error"), json::value("Нет связи с устройством"));
    // Renders a page whose only metric shows level, to check that a bad sample reaches the screen
    // as the no-fresh-data text rather than the last number.
    ScenarioPage page({"main", "acme", "pumps", "1.0.0", NodeRole::server, 1},
                      json::object{{"title", "Main"},
                                   {"root", json::object{{"id", "m"}, {"type", "metric"},
                                                         {"props", json::object{{"title", "Level"},
                                                                                {"value", json::object{{"tag", "level"}}}}}}}},
                      {}, tags, nullptr, nullptr, {}, clock);
    page.render();
    EXPECT_TRUE(page.visibleTexts().contains(QString::fromUtf8(page_texts::kNoFreshData))) << page.visibleTexts().join('|').toStdString();

    server.setHolding(0, 43);
    server.start();
    // The longer timeout leaves room for the source to reconnect after the server restarts.
    ASSERT_TRUE(waitFor([&] { return tags.value("level") == json::value(43); }, 10'000));
    EXPECT_EQ(live->state(), SourceState::connected);
}

TEST_F(ModbusLive, ASlowDeviceGetsOneRequestAtATimeAndEveryPointAValue)
{
    // 100 ms per answer and four blocks: a poll takes 400 ms against a
    // period of 50 ms. Sent all at once, the later requests time out and
    // pile up in the device for ever; one at a time, each is answered.
    test::ModbusServerThread device([](test::ModbusTestServer& server) {
        server.setResponseDelayMs(100);
        // Each register holds its address plus one (1, 201, 401, 601), so every tag shows which
        // block answered it. The addresses lie far enough apart that each becomes its own block.
        for (int address : {0, 200, 400, 600})
            server.setHolding(address, static_cast<quint16>(address + 1));
    });
    const auto live = source({{"level", json::object{{"address", 0}}},
                              {"flow", json::object{{"address", 200}}},
                              {"total", json::object{{"address", 400}}},
                              {"pressure", json::object{{"address", 600}}}},
                             50, device.port());
    // The point at 600 is read last, so its value shows that the whole slow poll completed.
    ASSERT_TRUE(waitFor([&] { return tags.value("pressure") == json::value(601); }, 10'000));
    for (const auto& [tag, value] : {std::pair("level", 1), {"flow", 201}, {"total", 401}})
        EXPECT_EQ(tags.value(tag), json::value(value)) << tag;
    EXPECT_EQ(live->state(), SourceState::connected);
    // rfind with position 0 checks that the error starts with the overrun text, while the state
    // stays connected; the second check finds the 50 ms period named in the message.
    EXPECT_EQ(live->error().rfind("Опрос длится дольше периода: ", 0), 0u) << live->error();
    EXPECT_NE(live->error().find("при периоде 50 мс"), std::string::npos) << live->error();
}

TEST_F(ModbusLive, ABlockOverMissingRegistersIsSplitIntoItsPoints)
{
    // Registers 18 to 99 do not exist: the merged read of 0 to 100 is
    // refused, the points alone are not, and a point inside the hole says so.
    test::ModbusServerThread device([](test::ModbusTestServer& server) {
        server.setMissingRegisters(18, 99);
        server.setHolding(0, 7);
        server.setHolding(100, 9);
    });
    // Points at 0, 50 and 100 span 101 registers, under the 125 limit, so they merge into one read
    // that the device refuses. Read one by one, 0 and 100 succeed and only 50, inside the hole,
    // fails.
    const auto live = source({{"level", json::object{{"address", 0}}},
                              {"flow", json::object{{"address", 100}}},
                              {"far", json::object{{"address", 50}}}},
                             50, device.port());
    ASSERT_TRUE(waitFor([&] { return tags.value("flow") == json::value(9); }));
    EXPECT_EQ(tags.value("level"), json::value(7));
    ASSERT_TRUE(waitFor([&] { return tags.sample("far") && tags.sample("far")->quality == "bad"; }));
    EXPECT_EQ(live->state(), SourceState::connected);
    // The error names the table and address of the point that failed, and the same text is
    // published as the driver's error fact.
    EXPECT_EQ(live->error(), "Чтение holding 50 не удалось: Устройство не знает этих адресов");
    EXPECT_EQ(tags.sourceFacts().at("plc.error"), json::value(live->error()));
}

namespace {

// Accepts setpoint writes from 0 to 100 in steps of 0.5; the write test relies on these bounds.
const json::object kSetpoint{{"action", "value.write"}, {"target", "level"}, {"min", 0}, {"max", 100},
                             {"step", 0.5}};
const json::object kPump{{"action", "switch.set"}, {"target", "pump"}};

// The driver's actions list names both actions, and the scenario-level map then declares them, so
// the driver carries the setpoint write and the pump switch.
json::object withWrites(json::object points)
{
    json::object scenario = scenarioWith(std::move(points), {{"pollMs", 50}, {"actions", json::array{"setpoint", "pump"}}});
    scenario["actions"] = json::object{{"setpoint", kSetpoint}, {"pump", kPump}};
    return scenario;
}

} // namespace

TEST(ModbusSettings, CarryOnlyWritesOfTheirOwnWritablePoints)
{
    const json::object pumpCoil{{"table", "coil"}, {"address", 5}};
    // value.write needs a holding register, so input and coil targets are refused. switch.set
    // accepts a coil or a holding register but not a discrete input, and it is refused when the
    // scenario has no pump point at all.
    const std::pair<json::object, std::string> cases[] = {
        {withWrites({{"level", json::object{{"address", 1}}}, {"pump", pumpCoil}}), "ok"},
        {withWrites({{"level", json::object{{"address", 1}}}, {"pump", json::object{{"address", 2}}}}), "ok"},
        {withWrites({{"level", json::object{{"table", "input"}, {"address", 1}}}, {"pump", pumpCoil}}),
         "Invalid driver \"plc\": \"actions\" action \"setpoint\" must target a holding register point of the driver"},
        {withWrites({{"level", json::object{{"table", "coil"}, {"address", 1}}}, {"pump", pumpCoil}}),
         "Invalid driver \"plc\": \"actions\" action \"setpoint\" must target a holding register point of the driver"},
        {withWrites({{"level", json::object{{"address", 1}}}, {"pump", json::object{{"table", "discrete"}, {"address", 5}}}}),
         "Invalid driver \"plc\": \"actions\" action \"pump\" must target a holding register or coil point of the driver"},
        {withWrites({{"level", json::object{{"address", 1}}}}),
         "Invalid driver \"plc\": \"actions\" action \"pump\" must target a holding register or coil point of the driver"},
    };
    for (const auto& [scenario, expected] : cases)
        EXPECT_EQ(refusalOf(scenario), expected);
}

TEST(ModbusEncoding, UndoesScaleOffsetAndWordOrderOfEveryType)
{
    struct Case {
        const char* name;
        ModbusPoint point;
        json::value value;
    };
    ModbusPoint scaled = point(Table::holding, 0, Type::int16);
    scaled.scale = 0.1;
    scaled.offset = -5;
    ModbusPoint little = point(Table::holding, 0, Type::int32);
    little.littleWordOrder = true;
    // A round trip through encode and decode must give the value back. For the scaled int16,
    // (-20.5 + 5) / 0.1 = -155 goes to the register, which fits int16.
    const Case cases[] = {
        {"uint16", point(Table::holding, 0), 65535},
        {"int16 scaled with offset", scaled, -20.5},
        {"int32 little word order", little, -123456},
        {"uint32", point(Table::holding, 0, Type::uint32), 4'000'000'000},
        {"float32", point(Table::holding, 0, Type::float32), 21.5},
        {"coil", point(Table::coil, 0, Type::boolean), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto words = encodeModbusPoint(c.point, c.value);
        ASSERT_TRUE(words.has_value());
        ASSERT_EQ(static_cast<int>(words->size()), c.point.width());
        const json::value back = decodeModbusPoint(c.point, words->data());
        if (c.value.is_bool())
            EXPECT_EQ(back, c.value);
        else
            EXPECT_NEAR(back.to_number<double>(), c.value.to_number<double>(), 1e-9);
    }
    // Little word order puts the low word first, so 1 becomes {1, 0}.
    EXPECT_EQ(*encodeModbusPoint(little, 1), (std::vector<uint16_t>{1, 0}));
    // What the type cannot hold is refused, never wrapped around.
    EXPECT_FALSE(encodeModbusPoint(point(Table::holding, 0), 65536));
    EXPECT_FALSE(encodeModbusPoint(point(Table::holding, 0), -1));
    EXPECT_FALSE(encodeModbusPoint(point(Table::holding, 0, Type::int16), 40000));
    EXPECT_FALSE(encodeModbusPoint(point(Table::holding, 0, Type::float32), 1e39));
    EXPECT_FALSE(encodeModbusPoint(point(Table::coil, 0, Type::boolean), 1));
}

TEST_F(ModbusLive, WritesAreAcknowledgedByTheDeviceAndConfirmedByTheNextRead)
{
    const json::object scenario = withWrites({{"level", json::object{{"address", 10}, {"scale", 0.1}}},
                                              {"pump", json::object{{"table", "coil"}, {"address", 5}}}});
    const DriverConfig driver = readDrivers(scenario, "server").front();
    ModbusSource live(driver, sink, readModbusSettings(driver, scenario),
                      json::object{{"host", "127.0.0.1"}, {"port", server.port()}});
    live.start();
    ASSERT_TRUE(waitFor([&] { return live.state() == SourceState::connected; }));
    // Builds an ActionCommand for the declaration with a deadline 5 s ahead on the manual clock
    // and waits for the source's answer object.
    const auto send = [&](const json::object& declaration, json::value value) {
        const std::string id = declaration == kPump ? "pump" : "setpoint";
        ActionCommand command{"r-" + id, id, std::string(declaration.at("action").get_string()), std::move(value),
                              clock.nowMs() + 5000, declaration};
        return test::await(live.execute(std::move(command)));
    };

    // Reads the word the server holds and fails the test if the address is absent.
    const auto held = [&](QModbusDataUnit::RegisterType table, int address) {
        quint16 value = 0;
        EXPECT_TRUE(server.data(table, quint16(address), &value));
        return value;
    };
    const json::object written = send(kSetpoint, 57.5);
    EXPECT_EQ(written.at("result").at("status"), json::value("ok")) << encodeJson(written);
    EXPECT_TRUE(written.at("acknowledgement").is_object());
    EXPECT_NEAR(written.at("result").at("value").to_number<double>(), 57.5, 1e-9);
    // With scale 0.1, writing 57.5 puts 57.5 / 0.1 = 575 in the register.
    EXPECT_EQ(held(QModbusDataUnit::HoldingRegisters, 10), 575) << "scale undone";

    EXPECT_EQ(send(kPump, true).at("result").at("status"), json::value("ok"));
    EXPECT_NE(held(QModbusDataUnit::Coils, 5), 0);

    // Refused before anything is written: outside the bounds, off the grid.
    for (const json::value& refused : {json::value(100.5), json::value(57.2), json::value("57")}) {
        SCOPED_TRACE(encodeJson(refused));
        const json::object answer = send(kSetpoint, refused);
        EXPECT_EQ(answer.at("result").at("status"), json::value("rejected"));
        EXPECT_FALSE(answer.contains("acknowledgement"));
    }
    EXPECT_EQ(held(QModbusDataUnit::HoldingRegisters, 10), 575);

    // A device that holds another value than was written: acknowledged, but
    // the read-back says so.
    QObject::connect(&server, &QModbusServer::dataWritten, &server, [&](QModbusDataUnit::RegisterType table, int address, int) {
        if (table == QModbusDataUnit::HoldingRegisters && address == 10)
            server.setHolding(10, 800);
    });
    const json::object clamped = send(kSetpoint, 90);
    EXPECT_EQ(clamped.at("result").at("status"), json::value("mismatch"));
    EXPECT_TRUE(clamped.at("acknowledgement").is_object());
    EXPECT_EQ(clamped.at("result").at("reason"), json::value("Записано 90, прочитано 80.0"));
}
