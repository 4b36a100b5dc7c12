// The demo as an operator first meets it: applied in the server role, its
// overview page moves without any setup.
#include "platform/preferences.h"
#include "runtime/engine/engine.h"
#include "runtime/access/password_record.h"
#include "scenario/package.h"
#include "test_support.h"
#include "ui/shell/engine_shell.h"
#include "ui/page/scenario_page.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace korvela;
using korvela::test::await;

namespace {

// Reads the demo package from beside the test binary. A failed open is only recorded as a test
// failure; readAll then returns an empty string, and opening the package fails later.
std::string demoPackage()
{
    QFile file(QString::fromStdString(test::binaryPath("../examples/demo.korvela")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "the build packs the demo";
    return file.readAll().toStdString();
}

// The value line under a metric's title, or "" when the title is not shown.
QString metricValue(const ScenarioPage& page, const QString& title)
{
    const QStringList texts = page.visibleTexts();
    const qsizetype at = texts.indexOf(title);
    // Depends on the page listing a metric's value as the text right after its title. The bounds
    // check returns an empty string when the title is missing or is the last text.
    return at >= 0 && at + 1 < texts.size() ? texts[at + 1] : QString();
}

} // namespace

TEST(LiveDemo, TheServerRolesOverviewShowsMovingValuesWithinASecondOfApplying)
{
    QTemporaryDir directory;
    // The role is stored before Engine::open, so the engine opens in the server role without any
    // stored configuration.
    auto preferences = std::make_shared<MemoryPreferences>();
    preferences->set("engine.role", "server");
    EngineEnvironment environment;
    environment.preferences = preferences;
    environment.supportDirectory = directory.path().toStdString();
    // A cheap derivation keeps the password setup and login below fast.
    environment.passwordDerivation = test::cheapDerivation;
    const auto engine = await(Engine::open(environment));
    const auto access = await(engine->access());
    await(access->setup("first-password", "second-password"));
    await(access->login("first-password"));

    // The shell starts on the "overview" page, and the scenario is applied only after the shell is
    // shown. The page must therefore take up the scenario live rather than when it is built.
    EngineShell shell(engine.get(), nullptr, nullptr, std::string("overview"));
    shell.resize(1200, 900);
    shell.show();
    await(engine->apply(std::make_shared<const ScenarioPackage>(ScenarioPackage::openNow(demoPackage()))));
    // A zero-length wait runs the pending events, so that the shell's page can react to the apply
    // before it is inspected.
    QTest::qWait(0);

    auto* page = dynamic_cast<ScenarioPage*>(shell.pageWidget());
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->key().pageId, "overview");
    const QString title = QStringLiteral("Уровень в резервуаре");
    const QString first = metricValue(*page, title);
    EXPECT_TRUE(first.endsWith(QStringLiteral(" %"))) << first.toStdString();
    // The first read must already show a number with its " %" unit rather than the "—"
    // placeholder. The wait below then needs the text to change within 1000 ms, which shows that
    // the demo drives the value.
    EXPECT_FALSE(first.startsWith(QStringLiteral("—"))) << "a value at once, not the placeholder";
    EXPECT_TRUE(QTest::qWaitFor([&] { return metricValue(*page, title) != first; }, 1000))
        << "still " << first.toStdString();
    EXPECT_TRUE(page->visibleTexts().contains(QStringLiteral("Проверить связь")));
}
