// The demo's alarms as its simulator moves the plant: the high tank level
// and the stopped pump are raised and clear again within two minutes, and
// the simulator's own connection alarm stays quiet.
#include "runtime/alarms/alarm_set.h"

#include "runtime/engine/engine.h"
#include "runtime/sources/live_sources.h"
#include "runtime/sources/simulator_source.h"
#include "scenario/package.h"
#include "support/engine_station.h"

#include <QFile>
#include <gtest/gtest.h>

#include <map>

namespace korvela {
namespace {

TEST(DemoAlarms, TheSimulatorRaisesAndClearsThem)
{
    // Skips when the demo package is not present.
    QFile file(QString::fromStdString(test::binaryPath("../examples/demo.korvela")));
    if (!file.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "the demo package is only built with the development trust root";
    test::EngineStation station;
    const auto engine = station.open();
    test::EngineStation::logIn(*engine);
    test::await(engine->chooseRole(NodeRole::server));
    test::await(engine->apply(
        std::make_shared<const ScenarioPackage>(ScenarioPackage::openNow(file.readAll().toStdString()))));
    // The simulator is reached directly so the test can tick it in step with the station's clock.
    auto* simulator = dynamic_cast<SimulatorSource*>(engine->liveSources()->source("simulator"));
    ASSERT_NE(simulator, nullptr);

    const AlarmEvaluator& alarms = engine->alarms().alarms();
    std::map<std::string, std::vector<AlarmState>> seen;
    // 480 steps of 250 ms simulate 120 s.
    for (int step = 0; step < 120 * 4; ++step) {
        station.clock.advance(250);
        simulator->tick();
        // Only state changes are recorded, so each list holds the sequence of distinct states.
        for (const char* id : {"tank-level-high", "pump-stopped", "source.simulator"}) {
            const AlarmState state = alarms.machine(*alarms.find(id)).state();
            if (seen[id].empty() || seen[id].back() != state)
                seen[id].push_back(state);
        }
    }
    for (const char* id : {"tank-level-high", "pump-stopped"}) {
        SCOPED_TRACE(id);
        const auto& states = seen[id];
        // The alarm must first reach activeUnacknowledged and then, later, clearedUnacknowledged.
        const auto raised = std::find(states.begin(), states.end(), AlarmState::activeUnacknowledged);
        ASSERT_NE(raised, states.end());
        EXPECT_NE(std::find(raised, states.end(), AlarmState::clearedUnacknowledged), states.end());
    }
    // The connection alarm never leaves normal.
    EXPECT_EQ(seen["source.simulator"], std::vector<AlarmState>{AlarmState::normal});
}

} // namespace
} // namespace korvela
