// The alarm screens in a station's windows: the banner in the header of the
// main window, the list in place of the page, both gone for a logged-out
// station, and a view window showing the owner's alarms from its projection.
#include "runtime/engine/engine.h"
#include "runtime/windows/engine_view.h"
#include "support/engine_station.h"
#include "ui/alarms/alarm_banner.h"
#include "ui/alarms/alarm_screen.h"
#include "ui/alarms/annunciator.h"
#include "ui/shell/auto_hide_navigation.h"
#include "ui/shell/engine_shell.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace korvela;
using test::await;

namespace {

// Builds the scenario these tests run from the shared engine fixture. The server role gets the
// single page "main", and one alarm, "level-high", is added: it compares tag "level" with 80, has
// priority 1 and points at page "main", so the alarm screen's open-page button has a page to lead
// to.
json::object scenario()
{
    json::object scenario = decodeJson(test::readFixture("engine/scenario.json")).as_object();
    scenario["roles"].as_object()["server"].as_object()["pageIds"] = json::array{"main"};
    scenario["alarms"] = decodeJson(R"({
        "level-high": {"condition": {"op": "gt", "args": [{"tag": "level"}, 80]}, "priority": 1,
                       "message": "Высокий уровень", "tag": "level", "page": "main"}})");
    return scenario;
}

// A logged-in station in the server role running that scenario. The engine comes from the base
// fixture's open() and lives for the whole test body.
struct ShellStation : test::EngineStation {
    std::unique_ptr<Engine> engine = open();

    ShellStation()
    {
        logIn(*engine);
        await(engine->chooseRole(NodeRole::server));
        await(engine->apply(test::openedPackage(scenario())));
    }

    // Stores a good-quality sample stamped with the fixture's clock, then notifies the tag store's
    // listeners so the alarm conditions see the new value. A value of 90 is above the threshold of
    // 80 and raises "level-high".
    void write(json::value level)
    {
        engine->tags().setSample("level", TagSample{std::move(level), clock.nowMs(), "good", "test"});
        engine->tags().notifyListeners();
    }
};

// Collects the labels of the navigation's destination buttons, taking the accessible name before
// the visible text. Without navigation the list is empty, so a window with no navigation also
// reads as having no alarms destination.
QStringList destinations(const EngineShell& shell)
{
    QStringList labels;
    if (shell.navigation())
        for (QAbstractButton* button : shell.navigation()->destinationButtons())
            labels.push_back(button->accessibleName().isEmpty() ? button->text() : button->accessibleName());
    return labels;
}

} // namespace

TEST(AlarmShell, TheBannerSitsInTheHeaderAndOpensTheListInPlaceOfThePage)
{
    ShellStation station;
    // An engine and no view make this the main window, the one that owns an annunciator.
    EngineShell shell(station.engine.get(), nullptr, nullptr, std::nullopt);
    shell.resize(1200, 800);
    shell.show();
    AlarmBanner* banner = shell.alarmBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(destinations(shell).join(',').contains(QStringLiteral("Тревоги"))) << destinations(shell).join(',').toStdString();

    station.write(90);
    // The only alarm has priority 1, and the first slot of the unacknowledged counts goes from 0
    // to 1 once it is raised.
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->summary().unacknowledged[0] == 1; }, 2000));
    EXPECT_TRUE(shell.annunciator()->sounding());
    EXPECT_TRUE(banner->accessibleName().startsWith(QStringLiteral("Тревоги: не квитировано — 1 срочная")));

    // The window is activated first so the F8 key press is delivered to it.
    ASSERT_TRUE(test::activate(&shell));
    QTest::keyClick(&shell, Qt::Key_F8);
    EXPECT_FALSE(shell.annunciator()->sounding()) << "F8 silences";

    // Clicking the banner replaces the page with the alarm list, selects the raised alarm and puts
    // focus on the list.
    banner->click();
    ASSERT_TRUE(shell.alarmsShown());
    EXPECT_TRUE(shell.alarmScreen()->isVisible());
    EXPECT_FALSE(shell.pageWidget()->isVisible());
    EXPECT_EQ(shell.alarmScreen()->currentAlarm(), "level-high");
    EXPECT_TRUE(shell.alarmScreen()->list()->hasFocus());

    // "Открыть страницу" leads to the alarm's page.
    shell.alarmScreen()->findChild<QPushButton*>(QStringLiteral("alarmOpenPage"))->click();
    EXPECT_FALSE(shell.alarmsShown());
    EXPECT_FALSE(shell.alarmScreen()->isVisible());
    EXPECT_TRUE(shell.pageWidget()->isVisible());
    EXPECT_EQ(shell.selectedPage(), "main");

    // Logging out goes through the engine's access object; the banner and the alarms destination
    // must follow that state.
    auto access = await(station.engine->access());
    access->logout();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !banner->isVisible(); }, 2000)) << "no alarms for a logged-out station";
    EXPECT_FALSE(destinations(shell).join(',').contains(QStringLiteral("Тревоги")));
}

TEST(AlarmShell, AViewWindowShowsTheOwnersAlarmsButLeavesTheRequestsToTheMainWindow)
{
    ShellStation station;
    // The level is written before the projection is taken, so the alarm is already in the first
    // projection the view receives.
    station.write(90);
    EngineView view(station.clock);
    view.receive(station.engine->projection());
    // No engine and a view: this window shows only what the owner's projection carries.
    EngineShell shell(nullptr, &view, nullptr, std::nullopt);
    shell.resize(1200, 800);
    shell.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.alarmBanner()->summary().unacknowledged[0] == 1; }, 2000));
    EXPECT_EQ(shell.annunciator(), nullptr) << "the tone sounds in the main window only";
    shell.alarmBanner()->click();
    AlarmScreen* screen = shell.alarmScreen();
    ASSERT_TRUE(shell.alarmsShown());
    EXPECT_EQ(screen->currentAlarm(), "level-high");
    // Acknowledging is a request left to the main window, so the button stays disabled here.
    EXPECT_FALSE(screen->findChild<QPushButton*>(QStringLiteral("alarmAcknowledge"))->isEnabled());

    await(station.engine->acknowledgeAlarm("level-high"));
    // The view changes only when it receives a new projection, so the acknowledgement made on the
    // engine shows after this second receive.
    view.receive(station.engine->projection());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.alarmBanner()->summary().unacknowledged[0] == 0; }, 2000));
    EXPECT_EQ(screen->model().data(screen->model().index(0)).toString(),
              QStringLiteral("Приоритет 1, Высокий уровень, квитирована"));

    // An owner of an earlier version sends no alarms: none shown, nothing fails.
    json::object older = station.engine->projection();
    older.erase("alarms");
    view.receive(older);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shell.alarmBanner()->isVisible(); }, 2000));
}
