// scenario-tool alarm-report on a real SQLite historian file whose journal
// an alarm set wrote: one alarm raised twelve times within ten minutes,
// four of them within one minute (10 s to 70 s).
#include "runtime/alarms/alarm_set.h"
#include "runtime/history/historian.h"
#include "runtime/tags/tag_store.h"
#include "support/tool_run.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace korvela {
namespace {

using test::await;

constexpr int64_t kStart = 1'797'465'600'000; // 2026-12-17 00:00 UTC

class AlarmReportCommand : public ::testing::Test {
protected:
    // Writes a real historian file through the runtime classes: the alarm set passes each journal
    // event to the historian, whose flush commits them to the SQLite file the tool later reads.
    void SetUp() override
    {
        HistorianSettings settings;
        settings.sqlitePath = path().toStdString();
        Historian historian(settings, clock);
        historian.identify("node-a");
        TagStore tags(clock);
        tags.setTagType("level", "number");
        // One hour is longer than the whole run of 480 s (8 × 10 s + 16 × 25 s).
        tags.setFreshness("level", 3'600'000);
        const json::object scenario = decodeJson(R"({"tags": {"level": {"type": "number"}}, "alarms": {
            "level-high": {"condition": {"op": "gt", "args": [{"tag": "level"}, 80]},
                           "priority": 2, "message": "Высокий уровень"}}})").as_object();
        AlarmSet alarms(tags, clock);
        alarms.setJournal([&historian](JournalEvent event) { historian.journal(std::move(event)); });
        alarms.configure({&scenario, true, {}});
        // Up and down every 20 s for the first minute, then every 50 s.
        for (int i = 0; i < 24; ++i) {
            // Steps 0 to 7 advance 10 s and steps 8 to 23 advance 25 s; even steps set 90 (above
            // 80) and raise, so raises fall at 10, 30, 50 and 70 s, then every 50 s from 105 s to
            // 455 s: twelve raises within ten minutes, four of them within 60 s.
            clock.advance(i < 8 ? 10'000 : 25'000);
            tags.setSample("level", TagSample{i % 2 == 0 ? 90 : 10, clock.nowMs(), "good", "test"});
            alarms.advance();
        }
        // The journal is committed before the historian goes out of scope at the end of SetUp, so
        // the tool opens a complete file.
        await(historian.flush());
    }

    QString path() const { return directory.filePath("history.sqlite"); }

    QTemporaryDir directory;
    ManualClock clock{kStart};
};

TEST_F(AlarmReportCommand, ReportsTheFiguresOfAHistorianFileAsTextAndCsv)
{
    // One hour from kStart holds all twelve raises.
    const test::ToolRun text =
        test::runTool({"alarm-report", path(), "--from", "2026-12-17T00:00:00Z", "--to", "2026-12-17T01:00:00Z"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.firstOutputLine(), "Отчёт о системе тревог");
    EXPECT_NE(text.out.find("Срабатываний: 12\n"), std::string::npos) << text.out;
    // The twelve raises within ten minutes exceed the limit of ten, giving one flood.
    EXPECT_NE(text.out.find("Лавины (более 10 тревог за 10 минут): 1,"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  level-high, приоритет 2: до 4 за 60 с, всего 12\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  1. level-high, приоритет 2: 12\n"), std::string::npos) << text.out;

    const test::ToolRun csv = test::runTool(
        {"alarm-report", path(), "--from", QString::number(kStart), "--to", QString::number(kStart + 600'000), "--csv"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    // The peak of 12 per ten minutes is reported against the limit of 10; CSV rows end with CRLF.
    EXPECT_NE(csv.out.find("rate,peak per 10 min,12,<=10\r\n"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find("priority,2,1.0000,0.15\r\n"), std::string::npos) << csv.out;
}

TEST_F(AlarmReportCommand, RefusesWhatItCannotRead)
{
    struct Case {
        QStringList arguments;
        int exitCode;
        std::string error;
    };
    // Argument errors, found before any file is opened, exit with 2; a named historian file that
    // is missing exits with 1.
    const Case cases[] = {
        {{"alarm-report", path(), "--from", "yesterday", "--to", "0"}, 2,
         "scenario-tool alarm-report: --from: expected a time such as 2026-12-17T10:00:00Z or milliseconds since the "
         "epoch"},
        {{"alarm-report", path(), "--from", "2000", "--to", "1000"}, 2, "scenario-tool alarm-report: --to lies before --from"},
        {{"alarm-report", "--from", "0", "--to", "1"}, 2, "scenario-tool alarm-report: expected one historian file"},
        {{"alarm-report", directory.filePath("none.sqlite"), "--from", "0", "--to", "1"}, 1,
         "Файл архива " + directory.filePath("none.sqlite").toStdString() + " не найден"},
    };
    for (const Case& c : cases) {
        const test::ToolRun run = test::runTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(run.lastErrorLine(), c.error);
    }
    // A file that exists but is not a database must give exit code 1 and the unreadable-journal
    // message, not the not-found one.
    const QString notADatabase = directory.filePath("notes.txt");
    QFile file(notADatabase);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a database at all, just some text long enough to be a header");
    file.close();
    const test::ToolRun run = test::runTool({"alarm-report", notADatabase, "--from", "0", "--to", "1"});
    EXPECT_EQ(run.exitCode, 1);
    // Only the prefix is compared, since the message may go on after "не читается".
    EXPECT_TRUE(run.lastErrorLine().starts_with("Журнал в файле архива " + notADatabase.toStdString() + " не читается"))
        << run.lastErrorLine();
}

} // namespace
} // namespace korvela
