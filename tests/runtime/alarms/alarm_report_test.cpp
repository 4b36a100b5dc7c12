// The alarm-system report from a journal with a known flood, a chattering
// alarm, a slow repeater that is not chattering, and alarms active for
// more than a day, inside and across the period.
#include "runtime/alarms/alarm_report.h"

#include <gtest/gtest.h>

namespace korvela {
namespace {

constexpr int64_t kStart = 1'797'465'600'000; // 2026-12-17 00:00 UTC
constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 60 * kMinute;
// A two-hour period makes twelve ten-minute intervals, the divisor behind the expected 19/12 and
// 1/12.
constexpr int64_t kEnd = kStart + 2 * kHour;

AlarmJournalRow row(int64_t at, const char* event, std::string alarm, int priority, const char* state)
{
    return AlarmJournalRow{at, event, std::move(alarm), priority, state};
}

// The counts in the period are 12 flood alarms at priority 3, 4 pump-chatter at priority 2 and 3
// slow at priority 4, which gives the 19 activations. Cleared and acknowledged rows are not
// activations.
std::vector<AlarmJournalRow> journal()
{
    std::vector<AlarmJournalRow> rows;
    // Before the period: one alarm still active at its end, one that ends
    // inside it after more than a day, one that ended before it.
    rows.push_back(row(kStart - 30 * kHour, "raised", "tank-old", 1, "activeUnacknowledged"));
    rows.push_back(row(kStart - 29 * kHour, "acknowledged", "tank-old", 1, "activeAcknowledged"));
    rows.push_back(row(kStart - 25 * kHour, "raised", "brief-old", 2, "activeUnacknowledged"));
    rows.push_back(row(kStart - 23 * kHour, "raised", "day-long", 3, "activeUnacknowledged"));
    // brief-old is active for 24 h, but it ended before the period and so is not among the stale
    // alarms.
    rows.push_back(row(kStart - 1 * kHour, "cleared", "brief-old", 2, "clearedUnacknowledged"));
    // A flood: twelve alarms within the second ten minutes.
    for (int i = 1; i <= 12; ++i)
        rows.push_back(row(kStart + 10 * kMinute + i * 30'000, "raised", "f" + std::to_string(i), 3,
                           "activeUnacknowledged"));
    rows.push_back(row(kStart + 90 * kMinute, "cleared", "day-long", 3, "clearedUnacknowledged"));
    // Three activations within 50 s, and a fourth much later.
    for (const int64_t at : {60 * kMinute, 60 * kMinute + 20'000, 60 * kMinute + 50'000, 90 * kMinute})
        rows.push_back(row(kStart + at, "raised", "pump-chatter", 2, "activeUnacknowledged"));
    // Three activations 61 s apart: never three within a minute.
    for (const int64_t at : {100 * kMinute, 101 * kMinute + 1000, 102 * kMinute + 2000})
        rows.push_back(row(kStart + at, "raised", "slow", 4, "activeUnacknowledged"));
    // Puts the grouped rows in time order. The late row is appended after the sort and is still
    // the latest.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.occurredMs < b.occurredMs; });
    // After the period: not counted.
    rows.push_back(row(kEnd + kMinute, "raised", "late", 1, "activeUnacknowledged"));
    return rows;
}

TEST(AlarmReport, GivesTheFiguresOfAKnownJournal)
{
    const AlarmReport report = buildAlarmReport(journal(), kStart, kEnd);
    // 19 = 12 + 4 + 3. The late row, dated one minute past kEnd, is left out.
    EXPECT_EQ(report.activations, 19u);
    EXPECT_NEAR(report.averagePerInterval, 19.0 / 12.0, 1e-9);
    EXPECT_EQ(report.peakPerInterval, 12u);
    // The flood rows fall at 10 min + 30 s … 16 min, all inside the interval starting at 10 min.
    EXPECT_EQ(report.peakStartMs, kStart + 10 * kMinute);

    ASSERT_EQ(report.floods.size(), 1u);
    EXPECT_EQ(report.floods[0].startMs, kStart + 10 * kMinute);
    EXPECT_EQ(report.floods[0].endMs, kStart + 20 * kMinute);
    EXPECT_EQ(report.floods[0].activations, 12u);
    // One flooded interval out of twelve.
    EXPECT_NEAR(report.floodShare, 1.0 / 12.0, 1e-9);

    ASSERT_EQ(report.chattering.size(), 1u);
    EXPECT_EQ(report.chattering[0].alarm, "pump-chatter");
    EXPECT_EQ(report.chattering[0].mostInWindow, 3u);
    EXPECT_EQ(report.chattering[0].activations, 4u);

    ASSERT_EQ(report.stale.size(), 2u);
    EXPECT_EQ(report.stale[0].alarm, "day-long");
    // From 23 h before the start to 90 min after it.
    EXPECT_EQ(report.stale[0].activeMs, 24 * kHour + 30 * kMinute);
    EXPECT_FALSE(report.stale[0].stillActive);
    EXPECT_EQ(report.stale[1].alarm, "tank-old");
    // tank-old never clears, so it is counted from 30 h before the start up to kEnd, 2 h after it:
    // 32 h.
    EXPECT_EQ(report.stale[1].activeMs, 32 * kHour);
    EXPECT_TRUE(report.stale[1].stillActive);

    // Ten entries: pump-chatter with 4, slow with 3, then eight flood alarms with 1 each, so 15 of
    // the 19 activations.
    ASSERT_EQ(report.frequent.size(), 10u);
    EXPECT_EQ(report.frequent[0].alarm, "pump-chatter");
    EXPECT_EQ(report.frequent[1].alarm, "slow");
    EXPECT_NEAR(report.frequentShare, 15.0 / 19.0, 1e-9);
    // Indexed by priority 1 to 4: none at 1, 4 at 2, 12 at 3 and 3 at 4.
    EXPECT_EQ(report.byPriority, (std::array<size_t, 4>{0, 4, 12, 3}));
}

TEST(AlarmReport, TextAndCsvPutEachFigureBesideItsTarget)
{
    const AlarmReport report = buildAlarmReport(journal(), kStart, kEnd);
    const std::string text = alarmReportText(report);
    // The figures are rounded for text: 19/12 gives 1.58, 1/12 gives 8.3 %, and priority 2's share
    // is 4 out of the 16 non-diagnostic activations, 25.0 %.
    for (const char* line : {"Период: 2026-12-17 00:00:00 UTC — 2026-12-17 02:00:00 UTC\n",
                             "Тревог за 10 минут в среднем: 1.58 (цель: не более 1, предел 2)\n",
                             "Тревог за 10 минут наибольшее: 12 (с 2026-12-17 00:10:00 UTC) (цель: не более 10)\n",
                             "Лавины (более 10 тревог за 10 минут): 1, доля времени в лавине 8.3 % (цель: менее 1.0 %)\n",
                             "  pump-chatter, приоритет 2: до 3 за 60 с, всего 4\n",
                             "  tank-old, приоритет 1: активна 32.0 ч с 2026-12-15 18:00:00 UTC, активна и сейчас\n",
                             "  Приоритет 2 (высокий): 4, 25.0 % (цель: около 15.0 %)\n",
                             "  Приоритет 4 (диагностический): 3, в распределение не входит\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;

    const std::string csv = alarmReportCsv(report);
    // CSV rows end in CRLF and give shares as fractions with four decimals: 1/12 is 0.0833 and
    // 12/16 is 0.7500.
    for (const char* line : {"section,item,value,target\r\n", "rate,peak per 10 min,12,<=10\r\n",
                             "flood,share of time,0.0833,<0.01\r\n", "chattering,pump-chatter,3,\r\n",
                             "priority,3,0.7500,0.80\r\n"})
        EXPECT_NE(csv.find(line), std::string::npos) << line << "\nin\n" << csv;
}

TEST(AlarmReport, AnEmptyPeriodHasNoFiguresToDivideBy)
{
    // With no rows and a period of zero length there are no intervals, and the averages and shares
    // come out 0 instead of being divided by zero.
    const AlarmReport report = buildAlarmReport({}, kStart, kStart);
    EXPECT_EQ(report.activations, 0u);
    EXPECT_EQ(report.averagePerInterval, 0.0);
    EXPECT_EQ(report.frequentShare, 0.0);
    EXPECT_NE(alarmReportText(report).find("Приоритет 1 (срочный): 0, 0.0 %"), std::string::npos);
}

TEST(AlarmReport, TakesOnlyAlarmEntriesOfTheJournal)
{
    // Rejected because the kind is not an alarm kind. The next row has an alarm kind but no
    // priority or state and is rejected as well. Accepted rows lose the "alarm." prefix from the
    // event.
    EXPECT_FALSE(alarmJournalRow(JournalEvent{1, "login", "access", "info", "", {{"alarm", "x"}, {"priority", 1}}}));
    EXPECT_FALSE(alarmJournalRow(JournalEvent{1, "alarm.raised", "alarms", "info", "", {{"alarm", "x"}}}));
    const auto raised = alarmJournalRow(JournalEvent{
        5, "alarm.raised", "alarms", "error", "", {{"alarm", "x"}, {"priority", 1}, {"state", "activeUnacknowledged"}}});
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->event, "raised");
    EXPECT_EQ(raised->alarm, "x");
    EXPECT_EQ(raised->priority, 1);
    EXPECT_EQ(raised->state, "activeUnacknowledged");
}

} // namespace
} // namespace korvela
