/*
 * Tests the demo package the build produced: the scenario tool must verify it, its plant scene
 * must paint the colours its readings call for, and each page of both roles must render without
 * data and show the expected placeholder and status lines. Each test loads the package first and
 * skips when the file is absent, so a build with another trust root passes without running them.
 * Pages are driven through a TagStore fed by a ManualClock, and scenario variables are recomputed
 * from those tags each time the page asks for them.
 */
#include "core/encoding.h"
#include "core/json.h"
#include "drawing/program.h"
#include "scenario/expression.h"
#include "scenario/package.h"
#include "runtime/tags/tag_store.h"
#include "ui/page/scenario_page.h"
#include "support/test_support.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <gtest/gtest.h>

#include <cmath>

namespace korvela {
namespace {

// The package the build made from examples/demo, or nothing when this build
// trusts another root and so did not make it.
std::optional<ScenarioPackage> demoPackage()
{
    QFile file(QString::fromStdString(test::binaryPath("../examples/demo.korvela")));
    // A file that cannot be opened, whether absent or unreadable, yields nullopt, which every
    // caller turns into a skip rather than a failure.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ScenarioPackage::openNow(file.readAll().toStdString());
}

TEST(DemoPackageTest, ToolVerifiesTheBuiltDemo)
{
    const QString demo = QString::fromStdString(test::binaryPath("../examples/demo.korvela"));
    if (!QFile::exists(demo))
        GTEST_SKIP() << "the demo package is only built with the development trust root";
    QProcess process;
    // Runs the real scenario-tool binary with verify, so the check goes through the same path a
    // user takes from the command line.
    process.start(QString::fromStdString(test::binaryPath("scenario-tool")), {"verify", demo});
    // Waits at most 60 s, so a hang fails here instead of blocking the suite.
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // The output is compared whole, so any extra, missing or reordered line fails, including the
    // count of five pages per role.
    EXPECT_EQ(process.readAllStandardOutput().toStdString(),
              "OK\ncompany: korvela-demo\nscenario: demo-plant\nversion: 1.0.0\nclient pages: 5\nserver pages: 5\n");
}

QImage rendering(DrawingProgram& program, const json::array& arguments)
{
    // A fixed 800×320 canvas cleared to transparent, so any pixel the program does not paint reads
    // as transparent.
    QImage image(800, 320, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Draws the program's "plant" entry with the given arguments; the caller reuses one program
    // object, so whatever it keeps between calls carries over.
    program.render(painter, QSizeF(800, 320), "plant", arguments);
    painter.end();
    return image;
}

// The demo's scene paints what its data says, also before any data arrived.
// One program serves every case, as it does on screen, so later cases draw
// the cached backdrop instead of recording it.
TEST(DemoPackageTest, SceneShowsLevelPumpStateAndFlow)
{
    const auto package = demoPackage();
    if (!package)
        GTEST_SKIP() << "the demo package is only built with the development trust root";
    // The scene is stored as base64-encoded JSON under the asset's data field; decoding both
    // layers yields the drawing program's definition.
    const json::object& asset = package->scenario().at("assets").at("plant-scene").as_object();
    DrawingProgram program(decodeJson(base64Decode(asset.at("data").as_string())));

    // Probe points inside the 800×320 canvas, each meant to land on one element of the scene.
    const QPoint inTankBottom(100, 250);
    const QPoint onTankFloor(100, 282);
    const QPoint inPump(560, 190);
    const QPoint onFirstFlowArrow(285, 160);
    // A NaN argument stands for a reading that has not arrived yet.
    const double noData = std::nan("");
    struct Case {
        const char* what;
        json::array arguments;
        QPoint at;
        QRgb expected;
    };
    // Going by the case names, the first argument is the level, the second the pump state and an
    // optional fourth the flow; a case with three arguments has no flow reading at all.
    const Case cases[] = {
        {"liquid", {50.0, true, 0.0}, inTankBottom, 0xFF2F8FD8u},
        {"liquid below the low mark", {6.0, true, 0.0}, onTankFloor, 0xFFE0A030u},
        {"running pump", {50.0, true, 0.0}, inPump, 0xFF3FB37Fu},
        {"stopped pump", {50.0, false, 0.0}, inPump, 0xFF5F6B75u},
        {"empty tank before any data", {noData, false, noData}, inTankBottom, 0xFF0E1A24u},
        {"arrows with flow", {50.0, true, 0.0, 12.5}, onFirstFlowArrow, 0xFF54BBCDu},
        {"arrows without a flow reading", {50.0, true, 0.0}, onFirstFlowArrow, 0xFF5F6B75u},
        {"arrows at zero flow", {50.0, false, 0.0, 0.0}, onFirstFlowArrow, 0xFF5F6B75u},
    };
    // The cases run in order on one program, so every case after the first draws the backdrop from
    // its cache; a case that passes alone but fails here points at that cache.
    for (const Case& scene : cases)
        EXPECT_EQ(rendering(program, scene.arguments).pixel(scene.at), scene.expected) << scene.what;

    // Without a reading the pump is not said to be stopped: only its state
    // line tells the two apart.
    EXPECT_NE(rendering(program, {50.0, nullptr, 0.0}), rendering(program, {50.0, false, 0.0}));
}

// Every page of both roles renders before any data arrived, showing its
// placeholders rather than a page error.
TEST(DemoPackageTest, EveryPageRendersWithoutData)
{
    const auto package = demoPackage();
    if (!package)
        GTEST_SKIP() << "the demo package is only built with the development trust root";
    const ManualClock clock;
    // One empty store serves every page, so no tag has a reading.
    TagStore tags(clock);
    const json::object& assets = package->scenario().at("assets").as_object();
    // Client and server pages go through the same checks.
    for (const NodeRole role : {NodeRole::client, NodeRole::server}) {
        for (const json::value& page : package->pages(role)) {
            const std::string pageId(page.at("pageId").as_string());
            // The key names the page, company, scenario "demo-plant", version and role; the
            // variables callback reads the shared tags at whatever instant the page passes in.
            ScenarioPage screen(ScenarioPageKey{pageId, package->companyId(), "demo-plant", package->version(), role},
                                page.as_object(), assets, tags, nullptr, nullptr,
                                [&](int64_t nowMs) {
                                    return scenarioVariables(&package->scenario(), tags, {}, nowMs);
                                },
                                clock);
            // A fixed 1280×800 size keeps layout and visible texts independent of any window.
            screen.resize(1280, 800);
            screen.render();
            // gtest evaluates the streamed message only when the expectation fails, so failure()
            // is dereferenced only when it holds an error.
            EXPECT_FALSE(screen.failure()) << pageId << ": " << screen.failure()->toStdString();
            // The trends page must show its summary line with placeholders, the journal page gets
            // no placeholder check, and every other page must show the placeholder with a percent
            // unit.
            if (pageId == "trends")
                EXPECT_TRUE(screen.visibleTexts().contains(QString::fromUtf8("Сейчас — Уровень: —; Температура: —")));
            else if (pageId != "journal")
                EXPECT_TRUE(screen.visibleTexts().contains(QString::fromUtf8("— %"))) << pageId;
        }
    }
}

// A status line derived from a reading never claims more than the reading
// says: before any data, the demo's process page says the state is unknown.
TEST(DemoPackageTest, StatusLinesSayUnknownUntilTheirReadingArrives)
{
    const auto package = demoPackage();
    if (!package)
        GTEST_SKIP() << "the demo package is only built with the development trust root";
    struct Case {
        const char* what;
        json::object values;
        QStringList shown;
    };
    const Case cases[] = {
        {"no data",
         {},
         {"Уровень неизвестен", "Температура неизвестна", "Расход неизвестен", "Состояние насоса неизвестно"}},
        {"readings within limits",
         {{"tank.level", 55.0}, {"tank.temperature", 40.0}, {"feed.flow", 12.0}, {"pump.running", true}},
         {"Уровень в норме", "Температура в норме", "Расход в норме", "Насос работает"}},
        {"readings beyond limits",
         {{"tank.level", 4.0}, {"tank.temperature", 95.0}, {"feed.flow", 70.0}, {"pump.running", false}},
         {"Низкий уровень", "Перегрев", "Расход выше нормы", "Насос остановлен"}},
    };
    const ManualClock clock;
    const json::object& assets = package->scenario().at("assets").as_object();
    const json::object& page = package->scenario().at("pages").at("process").as_object();
    for (const Case& c : cases) {
        // A new store per case keeps the readings of one case out of the next.
        TagStore tags(clock);
        for (const auto& [name, value] : c.values)
            tags.setSample(name, TagSample{value, clock.nowMs(), "good", "test"});
        ScenarioPage screen(ScenarioPageKey{"process", package->companyId(), "demo-plant", package->version(),
                                            NodeRole::client},
                            page, assets, tags, nullptr, nullptr,
                            [&](int64_t nowMs) { return scenarioVariables(&package->scenario(), tags, {}, nowMs); },
                            clock);
        screen.resize(1280, 800);
        screen.render();
        const QStringList texts = screen.visibleTexts();
        // Each expected line must match one whole visible text; other texts may appear beside
        // them.
        for (const QString& line : c.shown)
            EXPECT_TRUE(texts.contains(line)) << c.what << ": " << line.toStdString();
        // With no data, no text may carry the phrase shared by the within-limits lines, not even
        // as part of a longer text.
        if (c.values.empty())
            for (const QString& text : texts)
                EXPECT_FALSE(text.contains(QStringLiteral("в норме"))) << text.toStdString();
    }
}

} // namespace
} // namespace korvela
