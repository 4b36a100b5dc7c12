// The archive viewer on a running station: the simulator runs on the
// window's thread, so whatever the viewer does there is time the plant's
// history does not get.
#include "core/crypto.h"
#include "platform/preferences.h"
#include "runtime/engine/engine.h"
#include "runtime/history/historian.h"
#include "runtime/tags/tag_store.h"
#include "scenario/package.h"
#include "scenario/publishing.h"
#include "test_support.h"
#include "ui/archive/archive_row_list.h"
#include "ui/archive/archive_widget.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace korvela {
namespace {

using test::await;

constexpr int kIntervalMs = 40;
// The station and scenario the earlier history belongs to, as the engine
// will name them: its rows are the ones its archive page shows.
constexpr const char* kNodeId = "0123456789abcdef0123456789abcdef";
constexpr const char* kScenario = "acme/pumps";

std::shared_ptr<const ScenarioPackage> simulatedPlant()
{
    json::object scenario = decodeJson(test::readFixture("engine/scenario.json")).as_object();
    scenario["tags"].as_object()["note"] = json::object{{"type", "string"}};
    scenario["roles"].as_object()["server"].as_object()["drivers"] = json::object{
        {"plant", json::object{{"kind", "simulator"},
                               {"intervalMs", kIntervalMs},
                               {"points", json::object{{"level", json::object{{"wave", "ramp"}, {"periodMs", 600'000}}}}}}}};
    const std::string companySeed = sha256("engine test company");
    const json::object certificate = companyCertificate(
        {"acme", ed25519FromSeed(companySeed).publicKey, 4'000'000'000, std::nullopt}, developmentRootSeed());
    return std::make_shared<const ScenarioPackage>(
        ScenarioPackage::openNow(packageBytes(certificate, encodeJson(scenario), companySeed)));
}

// A history worth paging through: a thousand earlier values of "level" and
// one long "note", recorded before the plant starts.
void recordEarlierHistory(Historian& historian, int64_t nowMs)
{
    historian.identify(kNodeId);
    historian.configure(json::parse(R"({"level":{"type":"number"},"note":{"type":"string"}})").as_object(),
                        kScenario);
    ManualClock clock{nowMs - 3'600'000};
    TagStore earlier{clock};
    for (int i = 0; i < 1000; ++i) {
        clock.advance(1000);
        earlier.setSample("level", TagSample{json::value(i * 0.5), clock.nowMs(), "good", ""});
        historian.observe(earlier);
    }
    std::string note(4 * 1024 * 1024, 'n');
    note.front() = '{';
    note.back() = '}';
    earlier.setSample("note", TagSample{json::value(note), clock.nowMs(), "good", ""});
    historian.observe(earlier);
    await(historian.flush());
}

TEST(ArchiveLive, TheSimulatorKeepsItsRateWhileTheArchiveIsQueried)
{
    QTemporaryDir directory;
    HistorianSettings settings;
    settings.sqlitePath = directory.filePath("history.sqlite").toStdString();
    auto historian = std::make_shared<Historian>(settings);
    recordEarlierHistory(*historian, SystemClock::instance().nowMs());

    auto preferences = std::make_shared<MemoryPreferences>();
    preferences->set("engine.role", "server");
    preferences->set(kNodeIdPreference, kNodeId);
    EngineEnvironment environment;
    environment.preferences = preferences;
    environment.supportDirectory = directory.path().toStdString();
    environment.passwordDerivation = test::cheapDerivation;
    environment.historian = historian;
    const std::unique_ptr<Engine> engine = await(Engine::open(environment));
    const auto access = await(engine->access());
    await(access->setup("first-password", "second-password"));
    await(access->login("first-password"));
    await(engine->apply(simulatedPlant()));

    ArchiveWidget viewer(engine.get(), true, {"level", "note"});
    viewer.resize(1000, 800);
    viewer.show();
    const int64_t startMs = SystemClock::instance().nowMs();
    QElapsedTimer elapsed;
    elapsed.start();
    int rounds = 0;
    // The operator's busiest use: the first page, the next, the long
    // record opened and closed, over and over.
    while (elapsed.elapsed() < 2000 || rounds < 2) {
        viewer.selectTag("level");
        await(viewer.load());
        ASSERT_EQ(viewer.findChild<ArchiveRowList*>("archiveRows")->rows().size(), 100u) << viewer.error().value_or("");
        await(viewer.load(true));
        viewer.selectTag("note");
        await(viewer.load());
        const json::object row = viewer.result()->at("rows").as_array().back().as_object();
        await(viewer.detail(row.at("detailRef").as_object()));
        auto* dialog = viewer.window()->findChild<QDialog*>("archiveDetailDialog");
        ASSERT_NE(dialog, nullptr) << viewer.error().value_or("");
        dialog->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ++rounds;
    }
    const int64_t endMs = SystemClock::instance().nowMs();
    await(historian->flush());
    const json::object answer =
        await(engine->query({{"kind", "history"}, {"tag", "level"}, {"from", startMs}, {"to", endMs}, {"limit", 1}}));
    // The simulator's own timer may run late under a loaded machine, so
    // half its rate is the floor; a window that froze for a second per page
    // (as one label per row did) leaves far less.
    const double expected = static_cast<double>(endMs - startMs) / kIntervalMs;
    EXPECT_GE(answer.at("total").to_number<double>(), expected / 2)
        << rounds << " rounds in " << endMs - startMs << " ms";
}

} // namespace
} // namespace korvela
