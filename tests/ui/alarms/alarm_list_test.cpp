// The alarm list: its order, its filters and tabs, the rows a screen reader
// reads, and the operator's requests from the keyboard behind the login gate.
#include "ui/alarms/alarm_screen.h"

#include "alarm_fixture.h"
#include "support/test_support.h"
#include "ui/alarms/shelve_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace korvela;

namespace {

// Ids in the model's row order, after its sorting and filtering.
std::vector<std::string> listed(const AlarmListModel& model)
{
    std::vector<std::string> ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.push_back(model.definitionAt(row).id);
    return ids;
}

// A gate that counts its questions and answers as told.
struct CountingGate {
    bool answer = true;
    int asked = 0;
    // The coroutine captures this, so the CountingGate must outlive the screen. `answer` is read
    // when the question is asked, so changing it between key presses changes the next answer.
    AlarmScreen::Gate gate()
    {
        return [this]() -> QCoro::Task<bool> {
            ++asked;
            const bool granted = answer;
            co_return granted;
        };
    }
};

} // namespace

TEST(AlarmList, SortsByPriorityThenNewestFirstAndReadsEachRowAloud)
{
    test::AlarmFixture four;
    AlarmListModel model(four.feed());
    // Raised from least to most urgent, so fire is the newest and still must sort by priority
    // first.
    four.raise("pump");
    four.raise("diag");
    four.raise("level");
    four.raise("fire");
    EXPECT_EQ(listed(model), (std::vector<std::string>{"fire", "level", "pump", "diag"}));

    test::AlarmFixture fixture(test::floodOfAlarms(3));
    AlarmListModel flood(fixture.feed());
    // An alarm flood-i is raised when flood > i. Writing 1, 2 and 3 raises flood-0, then flood-1,
    // then flood-2, a second apart, so flood-2 is the newest.
    for (int raised = 1; raised <= 3; ++raised)
        fixture.write("flood", raised); // one more alarm each second
    EXPECT_EQ(listed(flood).front(), "flood-2");
    EXPECT_EQ(listed(flood).back(), "flood-0") << "within a priority the newest comes first";

    // Acknowledging level changes the spoken text of its row, read below.
    four.acknowledge("level");
    EXPECT_EQ(model.data(model.index(0), Qt::AccessibleTextRole).toString(),
              QStringLiteral("Приоритет 1, Пожар в цехе, не квитирована"));
    EXPECT_EQ(model.data(model.index(1), Qt::AccessibleTextRole).toString(),
              QStringLiteral("Приоритет 2, Высокий уровень в резервуаре, квитирована"));
}

TEST(AlarmList, FiltersByGroupAndPriorityAndKeepsSetAsideAlarmsInTheirOwnTabs)
{
    test::AlarmFixture fixture;
    for (const char* alarm : {"fire", "level", "pump", "diag"})
        fixture.raise(alarm);
    CountingGate gate;
    AlarmScreen screen(fixture.feed(), gate.gate());
    AlarmListModel& model = screen.model();

    struct Case {
        QString group;
        int priority;
        std::vector<std::string> shown;
    };
    // A priority index n filters to priority n, and 0 means all. A group index 0 means every
    // group.
    const Case cases[] = {
        {{}, 0, {"fire", "level", "pump", "diag"}},
        {QStringLiteral("Резервуар"), 0, {"level", "pump"}},
        {QStringLiteral("Цех"), 4, {"diag"}},
        {{}, 2, {"level"}},
        {QStringLiteral("Резервуар"), 1, {}},
    };
    auto* group = screen.findChild<QComboBox*>(QStringLiteral("alarmGroupFilter"));
    auto* priority = screen.findChild<QComboBox*>(QStringLiteral("alarmPriorityFilter"));
    ASSERT_TRUE(group && priority);
    // Index 0 is "every group", followed by "Цех" and "Резервуар".
    EXPECT_EQ(group->count(), 3) << "every group, then the two groups";
    for (const Case& c : cases) {
        group->setCurrentIndex(c.group.isEmpty() ? 0 : group->findText(c.group));
        priority->setCurrentIndex(c.priority);
        EXPECT_EQ(listed(model), c.shown) << c.group.toStdString() << " " << c.priority;
    }
    group->setCurrentIndex(0);
    priority->setCurrentIndex(0);

    // Shelved directly on the alarm set, which bypasses the gate. The single question counted at
    // the end comes from the unshelve.
    fixture.alarms().shelve("level", 60'000, "ремонт датчика", "station-1");
    fixture.feed().refresh();
    EXPECT_EQ(listed(model), (std::vector<std::string>{"fire", "pump", "diag"}));
    auto* tabs = screen.findChild<QTabBar*>(QStringLiteral("alarmTabs"));
    // Tab titles carry their counts: three current and one shelved.
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Текущие (3)"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Отложенные (1)"));
    tabs->setCurrentIndex(1);
    EXPECT_EQ(listed(model), (std::vector<std::string>{"level"}));
    EXPECT_EQ(model.data(model.index(0)).toString(), QStringLiteral("Приоритет 2, Высокий уровень в резервуаре, отложена"));

    // "Вернуть" brings it back among the current alarms.
    screen.findChild<QPushButton*>(QStringLiteral("alarmUnshelve"))->click();
    // The unshelve runs through the gate and a coroutine, so the test waits for the state to
    // change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.state("level") != AlarmState::shelved; }, 2000));
    fixture.feed().refresh();
    // Still on the shelved tab, which is now empty.
    EXPECT_TRUE(listed(model).empty());
    EXPECT_EQ(gate.asked, 1);
}

TEST(AlarmList, TheOperatorAcknowledgesFromTheKeyboardOnlyPastTheLoginGate)
{
    test::AlarmFixture fixture;
    fixture.raise("level");
    fixture.raise("fire");
    CountingGate gate;
    AlarmScreen screen(fixture.feed(), gate.gate());
    screen.resize(1000, 600);
    screen.show();
    AlarmListView* list = screen.list();
    list->setFocus();
    // Fire is the top row by priority and is current before any key is pressed.
    ASSERT_EQ(screen.currentAlarm(), "fire");

    // With a refusal, Return asks the gate once and the alarm stays unacknowledged.
    gate.answer = false;
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return gate.asked == 1; }, 2000));
    EXPECT_EQ(fixture.state("fire"), AlarmState::activeUnacknowledged) << "refused at the gate";

    gate.answer = true;
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(screen.currentAlarm(), "level");
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.state("level") == AlarmState::activeAcknowledged; }, 2000));
    fixture.feed().refresh();
    // After the refresh reorders rows, the selection follows the alarm, not the row number.
    EXPECT_EQ(screen.currentAlarm(), "level") << "the cursor stays on its alarm";
    EXPECT_EQ(fixture.state("fire"), AlarmState::activeUnacknowledged);
    EXPECT_TRUE(list->blinking()) << "the urgent one still waits";

    fixture.raise("diag");
    // The cursor is on the already acknowledged level, so only a status message results.
    QTest::keyClick(list, Qt::Key_Return); // already acknowledged: said so, nothing else moves
    EXPECT_TRUE(QTest::qWaitFor([&] { return !screen.statusText().isEmpty(); }, 2000));
    EXPECT_TRUE(screen.statusText().contains(QStringLiteral("не ждёт квитирования"))) << screen.statusText().toStdString();
}

TEST(AlarmList, AcknowledgeAllTakesOnlyTheVisibleAlarms)
{
    test::AlarmFixture fixture;
    for (const char* alarm : {"fire", "level", "pump", "diag"})
        fixture.raise(alarm);
    CountingGate gate;
    AlarmScreen screen(fixture.feed(), gate.gate());
    // Only level and pump remain visible.
    screen.findChild<QComboBox*>(QStringLiteral("alarmGroupFilter"))->setCurrentText(QStringLiteral("Резервуар"));
    screen.findChild<QPushButton*>(QStringLiteral("alarmAcknowledgeAll"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.state("pump") == AlarmState::activeAcknowledged; }, 2000));
    EXPECT_EQ(fixture.state("level"), AlarmState::activeAcknowledged);
    EXPECT_EQ(fixture.state("fire"), AlarmState::activeUnacknowledged) << "filtered out of view";
    EXPECT_EQ(fixture.state("diag"), AlarmState::activeUnacknowledged);
    // Acknowledge-all asks the gate once for all visible alarms.
    EXPECT_EQ(gate.asked, 1) << "one login question for the whole list";
}

TEST(AlarmList, ShelvingAsksForAReasonAndADurationWithinTheAlarmsLimit)
{
    ShelveDialog dialog(QStringLiteral("Высокий уровень"), 5'400'000);
    auto* minutes = dialog.findChild<QSpinBox*>(QStringLiteral("shelveMinutes"));
    auto* confirm = dialog.findChild<QPushButton*>(QStringLiteral("shelveConfirm"));
    auto* reason = dialog.findChild<QLineEdit*>(QStringLiteral("shelveReason"));
    // 5,400,000 ms is 90 minutes, the spin box's maximum.
    EXPECT_EQ(minutes->maximum(), 90);
    EXPECT_FALSE(confirm->isEnabled()) << "no reason yet";
    reason->setText(QStringLiteral("   "));
    EXPECT_FALSE(confirm->isEnabled()) << "blanks are no reason";
    // Leading and trailing blanks are trimmed from the reason.
    reason->setText(QStringLiteral(" поверка датчика "));
    minutes->setValue(90);
    EXPECT_TRUE(confirm->isEnabled());
    EXPECT_EQ(dialog.durationMs(), 5'400'000);
    EXPECT_EQ(dialog.reason(), QStringLiteral("поверка датчика"));

    // A limit below a minute is kept, not rounded up to one.
    ShelveDialog brief(QStringLiteral("Кратко"), 20'000);
    // 20,000 ms, under a minute, is kept as the duration.
    EXPECT_EQ(brief.durationMs(), 20'000);
}

TEST(AlarmList, TenThousandActiveAlarmsAreOneListOfPaintedRows)
{
    test::AlarmFixture fixture(test::floodOfAlarms(10'000));
    // An empty gate; this test makes no requests.
    AlarmScreen screen(fixture.feed(), {});
    screen.resize(1000, 700);
    screen.show();
    // 10,000 exceeds every threshold 0 to 9,999, so all alarms become active at once.
    fixture.write("flood", 10'000);
    ASSERT_EQ(screen.model().rowCount(), 10'000);
    EXPECT_TRUE(screen.list()->uniformItemSizes());
    // The viewport has no child widgets, so rows are painted, not built as widgets.
    EXPECT_TRUE(screen.list()->viewport()->findChildren<QWidget*>().isEmpty()) << "no widget per row";
    screen.list()->scrollToBottom();
    QApplication::processEvents();
    // After scrolling to the bottom, the row under the top-left corner lies near the end.
    EXPECT_GT(screen.list()->indexAt(QPoint(10, 10)).row(), 9'900);
}
