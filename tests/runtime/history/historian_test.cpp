/*
 * Exercises the historian through one fixture run once against a SQLite file and once against a
 * PostgreSQL database. Samples enter through a TagStore that the Historian observes, and events
 * enter through journal(). Rows become visible only after flush() completes; query() then answers
 * JSON requests for history, journal and detail parts. The tests cover change detection, cursor
 * paging while rows arrive, journal filters, splitting of long values, request checks, retention
 * and size pruning, and source-state journalling. Separate tests cover a database that cannot be
 * opened yet and a writer process killed mid-stream.
 */
#include "runtime/history/historian.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "runtime/history/historian_database.h"
#include "runtime/tags/tag_store.h"
#include "support/postgres_cluster.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <set>

namespace korvela {
namespace {

using test::await;

// Base time in epoch milliseconds for every sample; history queries use 0 to kStart * 2 as a range
// that covers all rows.
constexpr int64_t kStart = 1'700'000'000'000;

// One cluster for the whole program, started by the first test that needs it.
test::PostgresCluster& cluster()
{
    // A function-local static starts the cluster on the first call and keeps it until program
    // exit, so SQLite-only runs never start it.
    static test::PostgresCluster instance;
    return instance;
}

enum class Backend { sqlite, postgresql };

// Names the instantiated tests by backend, so each test reports once under SQLite and once under
// PostgreSQL.
std::string backendName(const testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL";
}

// A station's history on a fresh database of the backend under test, with
// a tag store written by hand under a manual clock.
class HistorianTest : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // A 30-day retention puts the retention test's rows, written 31 days before kStart,
        // outside the kept period.
        settings_.retentionDays = 30;
        if (GetParam() == Backend::postgresql) {
            if (!test::PostgresCluster::binaries())
                GTEST_SKIP() << "PostgreSQL server binaries (initdb, pg_ctl) are not installed";
            ASSERT_TRUE(cluster().running()) << "the test cluster did not start";
            // The counter is shared by every test of the fixture, so each test gets its own
            // database, history_1, history_2 and so on, and no rows carry over between tests on
            // the one cluster.
            static int serial = 0;
            const std::string name = "history_" + std::to_string(++serial);
            ASSERT_TRUE(cluster().createDatabase(name));
            settings_.backend = HistorianSettings::Backend::postgresql;
            settings_.port = cluster().port();
            settings_.user = "korvela";
            settings_.database = name;
        } else {
            // The SQLite file lives in the fixture's temporary directory, which is removed
            // together with the fixture.
            settings_.sqlitePath = directory_.filePath("history.sqlite").toStdString();
        }
        historian_ = std::make_unique<Historian>(settings_, clock_);
        // Only level and state are declared; samples of any other tag are not recorded, as the
        // first test checks with undeclared.
        historian_->configure(json::parse(R"({"level":{"type":"number"},"state":{"type":"text"}})").as_object());
    }

    // Stamps the sample with the manual clock's current time and lets the historian see the whole
    // store. An unchanged value with unchanged quality records nothing.
    void sample(const std::string& tag, json::value value, std::string quality = "good")
    {
        tags_.setSample(tag, TagSample{std::move(value), clock_.nowMs(), std::move(quality), ""});
        historian_->observe(tags_);
    }

    // Sends a raw JSON request and blocks until the answer arrives.
    json::object ask(const std::string& request) { return await(historian_->query(json::parse(request).as_object())); }

    // Asks for up to 100 rows of one tag over the whole test range; a non-null before continues
    // from a previous page's nextBefore cursor.
    json::object history(const std::string& tag, const json::value& before = nullptr)
    {
        json::object request{{"kind", "history"}, {"from", 0}, {"to", kStart * 2}, {"tag", tag}, {"limit", 100}};
        if (!before.is_null())
            request["before"] = before;
        return await(historian_->query(std::move(request)));
    }

    // Flattens one key of every row into strings: string values stay as they are and other values
    // become their JSON encoding, so the number 1.5 compares as "1.5".
    static std::vector<std::string> column(const json::object& answer, const char* key)
    {
        std::vector<std::string> values;
        for (const json::value& row : answer.at("rows").as_array()) {
            const json::value& value = row.at(key);
            values.push_back(value.is_string() ? std::string(value.get_string()) : encodeJson(value));
        }
        return values;
    }

    QTemporaryDir directory_;
    HistorianSettings settings_;
    // Time moves only through advance and set, which makes every observed_ms predictable.
    ManualClock clock_{kStart};
    TagStore tags_{clock_};
    std::unique_ptr<Historian> historian_;
};

TEST_P(HistorianTest, RecordsChangesOfDeclaredTagsNewestFirst)
{
    // Trace: 1.5 at kStart, the same 1.5 at +100 (dropped), 2 at +200, then 2 marked bad at +300.
    // The last one counts as a change because its quality differs, which leaves three rows.
    sample("level", 1.5);
    clock_.advance(100);
    sample("level", 1.5); // the same value again is no change
    clock_.advance(100);
    sample("level", 2);
    clock_.advance(100);
    sample("level", 2, "bad");
    sample("undeclared", 7);
    sample("state", "Открыт");
    // Rows are written in batches, so nothing is queried before the flush completes.
    await(historian_->flush());

    const json::object answer = history("level");
    EXPECT_EQ(answer.at("total"), 3);
    EXPECT_TRUE(answer.at("nextBefore").is_null());
    EXPECT_EQ(column(answer, "value_json"), (std::vector<std::string>{"2", "2", "1.5"}));
    EXPECT_EQ(column(answer, "quality"), (std::vector<std::string>{"bad", "good", "good"}));
    EXPECT_EQ(column(answer, "observed_ms"),
              (std::vector<std::string>{std::to_string(kStart + 300), std::to_string(kStart + 200),
                                        std::to_string(kStart)}));
    EXPECT_EQ(column(answer, "tag_id"), (std::vector<std::string>(3, "level")));
    EXPECT_EQ(column(history("state"), "value_json"), (std::vector<std::string>{"\"Открыт\""}));
    // Texts that mean something to SQL or to an array literal arrive as they were.
    const std::string awkward = R"(a"b\c,{d}'e NULL)";
    sample("state", json::value(awkward));
    await(historian_->flush());
    // The text comes back as its JSON encoding, with quotes, backslash, comma, braces and
    // apostrophe unchanged.
    EXPECT_EQ(column(history("state"), "value_json").front(), encodeJson(json::value(awkward)));
    EXPECT_EQ(history("undeclared").at("total"), 0);

    // The period bounds are inclusive.
    const json::object period = ask(R"({"kind":"history","tag":"level","from":1700000000100,"to":1700000000200})");
    // From +100 to +200 includes the row at +200; +100 held only the dropped repeat, so exactly
    // one row matches.
    EXPECT_EQ(column(period, "observed_ms"), (std::vector<std::string>{std::to_string(kStart + 200)}));
}

TEST_P(HistorianTest, TheCursorStaysCorrectWhileRowsArrive)
{
    // 250 rows 10 ms apart carry the values 0 to 249, from kStart + 10 to kStart + 2500.
    for (int i = 0; i < 250; ++i) {
        clock_.advance(10);
        sample("level", i);
    }
    await(historian_->flush());
    const json::object first = history("level");
    ASSERT_EQ(first.at("rows").as_array().size(), 100u);
    EXPECT_EQ(first.at("total"), 250);

    // Newer rows, and late rows older than the cursor, arrive between pages.
    for (int i = 0; i < 30; ++i) {
        clock_.advance(10);
        sample("level", 1000 + i);
    }
    // A late sample stamped kStart + 15 lies between value 0 at +10 and value 1 at +20. It
    // therefore belongs in an older page the cursor has not reached yet.
    tags_.setSample("level", TagSample{json::value(-1), kStart + 15, "good", ""});
    historian_->observe(tags_);
    await(historian_->flush());

    // The 30 newer rows are later than the first page, and the cursor only moves toward older
    // rows, so they never appear. Each later page still reports the total of 250 carried from the
    // first page.
    std::vector<std::string> seen = column(first, "value_json");
    json::value cursor = first.at("nextBefore");
    while (!cursor.is_null()) {
        const json::object page = history("level", cursor);
        EXPECT_EQ(page.at("total"), 250) << "the first page's count travels with the cursor";
        const auto values = column(page, "value_json");
        seen.insert(seen.end(), values.begin(), values.end());
        cursor = page.at("nextBefore");
    }
    std::vector<std::string> expected;
    for (int i = 249; i >= 1; --i)
        expected.push_back(std::to_string(i));
    expected.push_back("-1"); // observed between the first and the second sample
    expected.push_back("0");
    EXPECT_EQ(seen, expected);
}

TEST_P(HistorianTest, JournalFiltersMatchExactlyAndTopicsByPlainText)
{
    // Topics containing % and _ and a query containing a quote test whether topic filters match
    // literal text rather than patterns.
    const std::vector<JournalEvent> events = {
        {kStart, "login", "access", "info", "", {{"password", "first"}}},
        {kStart + 1, "login.failed", "access", "warning", "", {}},
        {kStart + 2, "command", "engine", "info", "out", {{"action", "echo"}}},
        {kStart + 3, "source.state", "pump_50%", "warning", "", {}},
        {kStart + 4, "source.state", "pump_500", "info", "", {}},
        {kStart + 5, "message", "Access", "info", "in", {}},
    };
    for (const JournalEvent& event : events)
        historian_->journal(event);
    await(historian_->flush());
    struct Case {
        const char* filter;
        std::vector<std::string> kinds;
    };
    // An empty eventKind applies no filter, and rows come newest first. Topic matches a
    // case-sensitive literal substring: acc misses Access, and 50% and % match only the topic that
    // holds a real percent sign, not pump_500.
    const Case cases[] = {
        {R"("eventKind":"")", {"message", "source.state", "source.state", "command", "login.failed", "login"}},
        {R"("eventKind":"login")", {"login"}},
        {R"("severity":"warning")", {"source.state", "login.failed"}},
        {R"("direction":"out")", {"command"}},
        {R"("topic":"acc")", {"login.failed", "login"}},
        {R"("topic":"50%")", {"source.state"}},
        {R"("topic":"p_5")", {"source.state", "source.state"}},
        {R"("topic":"%")", {"source.state"}},
        {R"("topic":"' OR 1=1 --")", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const json::object answer =
            ask(std::string(R"({"kind":"journal","from":0,"to":1800000000000,)") + c.filter + "}");
        EXPECT_EQ(column(answer, "kind"), c.kinds);
        EXPECT_EQ(answer.at("total"), static_cast<int64_t>(c.kinds.size()));
    }
    const json::object login = ask(R"({"kind":"journal","from":0,"to":1800000000000,"eventKind":"login"})");
    // detail_json holds the event's detail map as compact JSON, and occurred_ms holds the event's
    // own time.
    EXPECT_EQ(login.at("rows").at(0).at("detail_json"), R"({"password":"first"})");
    EXPECT_EQ(login.at("rows").at(0).at("occurred_ms"), kStart);
}

TEST_P(HistorianTest, LongValuesAreCutInPagesAndReadWholeInParts)
{
    std::string text;
    // The text grows past two detail parts plus 200'000 bytes, so its JSON encoding needs a third
    // part.
    while (text.size() < 2 * HistorianDatabase::kDetailPartBytes + 200'000)
        text += "Значение ";
    sample("state", json::value(text));
    await(historian_->flush());
    const json::object row = history("state").at("rows").at(0).as_object();
    const QString shown = QString::fromStdString(std::string(row.at("value_json").as_string()));
    // The inline value is cut to kInlineLimit characters, counted in UTF-16 units by QString,
    // followed by one ellipsis character.
    EXPECT_EQ(shown.size(), HistorianDatabase::kInlineLimit + 1);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
    ASSERT_TRUE(row.at("detailRef").is_object());

    std::string gathered;
    int64_t offset = 0;
    int parts = 0;
    for (;;) {
        // The detailRef object is itself a detail request; adding an offset fetches the part that
        // starts at that byte of the full encoded value.
        json::object request = row.at("detailRef").as_object();
        request["offset"] = offset;
        const json::object part = await(historian_->query(request));
        const std::string bytes = base64Decode(part.at("base64").as_string());
        EXPECT_LE(static_cast<int64_t>(bytes.size()), HistorianDatabase::kDetailPartBytes);
        EXPECT_EQ(part.at("isNull"), false);
        gathered += bytes;
        ++parts;
        if (part.at("nextOffset").is_null())
            break;
        offset = part.at("nextOffset").as_int64();
    }
    EXPECT_EQ(gathered, encodeJson(json::value(text)));
    const auto partBytes = static_cast<size_t>(HistorianDatabase::kDetailPartBytes);
    // The part count is the ceiling of the total bytes over the part size: bytes worth 2.3 parts
    // need 3 requests.
    EXPECT_EQ(parts, static_cast<int>((gathered.size() + partBytes - 1) / partBytes));
    EXPECT_EQ(parts, 3);

    const json::object shortRow = [&] {
        sample("level", 3);
        await(historian_->flush());
        return history("level").at("rows").at(0).as_object();
    }();
    // A value short enough to show whole carries no detailRef.
    EXPECT_FALSE(shortRow.contains("detailRef"));
}

TEST_P(HistorianTest, MalformedRequestsAreRefusedWithTheirKey)
{
    // Each malformed request must fail with the exact message naming its key. The last case is
    // well formed but asks for an id that is absent from an empty table.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"kind":"rows","from":0,"to":1})", "Invalid archive request: kind"},
        {R"({"kind":"history","from":0,"to":1})", "Invalid archive request: tag"},
        {R"({"kind":"history","from":"0","to":1,"tag":"level"})", "Invalid archive request: from"},
        {R"({"kind":"history","from":0,"to":1,"tag":"level","limit":0})", "Invalid archive request: limit"},
        {R"({"kind":"history","from":0,"to":1,"tag":"level","before":"12:x:3"})", "Invalid archive request: before"},
        {R"({"kind":"detail","table":"users","id":1,"offset":0})", "Invalid archive request: table"},
        {R"({"kind":"detail","table":"history","id":1,"offset":-1})", "Invalid archive request: offset"},
        {R"({"kind":"detail","table":"history","id":99,"offset":0})", "Запись архива не найдена"},
    };
    for (const auto& [request, message] : cases) {
        SCOPED_TRACE(request);
        try {
            ask(request);
            ADD_FAILURE() << "accepted";
        } catch (const Error& error) {
            EXPECT_EQ(error.message(), message);
        }
    }
    // 150 rows asked for with a limit of 500 check that a page holds at most 100 rows.
    for (int i = 0; i < 150; ++i) {
        clock_.advance(1);
        sample("level", i);
    }
    await(historian_->flush());
    const json::object capped = ask(R"({"kind":"history","from":0,"to":1800000000000,"tag":"level","limit":500})");
    EXPECT_EQ(capped.at("rows").as_array().size(), 100u) << "a page holds at most 100 rows";
}

TEST_P(HistorianTest, RetentionPrunesOldRowsAndTheSizeCapTheOldestRows)
{
    // Ten samples and a login written 31 days before kStart fall outside the 30-day retention;
    // after prune, only the sample and the logout at kStart remain.
    clock_.set(kStart - 31LL * 86'400'000);
    for (int i = 0; i < 10; ++i) {
        clock_.advance(1);
        sample("level", i);
    }
    historian_->journal({clock_.nowMs(), "login", "access", "info", "", {}});
    clock_.set(kStart);
    sample("level", 100);
    historian_->journal({clock_.nowMs(), "logout", "access", "info", "", {}});
    await(historian_->flush());
    await(historian_->prune());
    EXPECT_EQ(column(history("level"), "value_json"), (std::vector<std::string>{"100"}));
    EXPECT_EQ(column(ask(R"({"kind":"journal","from":0,"to":1800000000000})"), "kind"),
              (std::vector<std::string>{"logout"}));

    // Past the size cap the oldest rows go, whatever their age. A shared
    // server manages its own space, so the cap is the station's file's.
    if (GetParam() == Backend::postgresql)
        return;
    // 3000 rows of about 400 bytes each make the file large enough that a cap of half its used
    // size forces deletions.
    const std::string padding(400, 'x');
    for (int i = 0; i < 3000; ++i) {
        clock_.advance(1);
        sample("state", json::value(padding + std::to_string(i)));
    }
    await(historian_->flush());
    // The historian is released before the database is opened directly. It is then rebuilt with
    // the halved cap, so that prune applies the cap.
    historian_.reset();
    HistorianDatabase database(settings_);
    const int64_t used = database.usedBytes();
    settings_.sizeCapBytes = used / 2;
    historian_ = std::make_unique<Historian>(settings_, clock_);
    await(historian_->prune());
    EXPECT_LE(database.usedBytes(), settings_.sizeCapBytes);
    const json::object kept = history("state");
    EXPECT_GT(kept.at("total").as_int64(), 0);
    EXPECT_LT(kept.at("total").as_int64(), 3000);
    // The newest row survives, because the cap removes the oldest rows first.
    EXPECT_EQ(column(kept, "value_json").front(), encodeJson(json::value(padding + "2999")));
}

TEST_P(HistorianTest, ChangesOfSourceStatesAreJournalled)
{
    // The first observe journals simulator connecting. The second journals simulator connected and
    // mqtt offline with its error. The third sees no change and adds nothing, which leaves three
    // events, newest first.
    tags_.sourceFacts()["simulator.state"] = "connecting";
    historian_->observe(tags_);
    tags_.sourceFacts()["simulator.state"] = "connected";
    tags_.sourceFacts()["mqtt.state"] = "offline";
    tags_.sourceFacts()["mqtt.error"] = "Connection refused";
    historian_->observe(tags_);
    historian_->observe(tags_);
    await(historian_->flush());
    const json::object answer = ask(R"({"kind":"journal","from":0,"to":1800000000000,"eventKind":"source.state"})");
    EXPECT_EQ(column(answer, "topic"), (std::vector<std::string>{"mqtt", "simulator", "simulator"}));
    EXPECT_EQ(column(answer, "severity"), (std::vector<std::string>{"warning", "info", "info"}));
    EXPECT_EQ(answer.at("rows").at(0).at("detail_json"),
              R"({"from":"","to":"offline","error":"Connection refused"})");
}

INSTANTIATE_TEST_SUITE_P(Backends, HistorianTest, testing::Values(Backend::sqlite, Backend::postgresql),
                         backendName);

TEST(HistorianFailure, RowsWaitForADatabaseThatCannotBeWrittenYet)
{
    QTemporaryDir directory;
    // A plain file sits where the SQLite file's directory should be, so the database cannot be
    // opened. The flush and queries fail until the file is removed; the next flush then writes the
    // kept batch together with the new row.
    const QString blocker = directory.filePath("historian");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)); // a file where the directory should be
    file.close();
    HistorianSettings settings;
    settings.sqlitePath = (blocker + "/history.sqlite").toStdString();
    ManualClock clock{kStart};
    TagStore tags{clock};
    Historian historian(settings, clock);
    historian.configure(json::parse(R"({"level":{}})").as_object());
    tags.setSample("level", TagSample{json::value(1), kStart, "good", ""});
    historian.observe(tags);
    historian.journal({kStart, "login", "access", "info", "", {}});
    try {
        await(historian.flush());
        ADD_FAILURE() << "the flush reported success";
    } catch (const StateError& error) {
        // rfind from position 0 tests that the message starts with the prefix.
        EXPECT_EQ(error.message().rfind("Архив недоступен: ", 0), 0u) << error.message();
    }
    EXPECT_THROW(await(historian.query(json::object{{"kind", "journal"}, {"from", 0}, {"to", kStart}})), StateError);

    ASSERT_TRUE(QFile::remove(blocker));
    clock.advance(1);
    tags.setSample("level", TagSample{json::value(2), clock.nowMs(), "good", ""});
    historian.observe(tags);
    await(historian.flush());
    const json::object answer = await(historian.query(
        json::object{{"kind", "history"}, {"from", 0}, {"to", kStart * 2}, {"tag", "level"}}));
    EXPECT_EQ(answer.at("total"), 2) << "the rows of the failed batch were kept";
    // The journal event from the failed batch was kept too.
    EXPECT_EQ(await(historian.query(json::object{{"kind", "journal"}, {"from", 0}, {"to", kStart}})).at("total"), 1);
}

// The writer of the crash test: run as a child of the test below, it commits
// batch after batch of 100 rows and reports each commit on its output.
TEST(HistorianCrash, DISABLED_WriterChild)
{
    // The child reads its database path from the environment set by the parent test. Because it is
    // disabled, it runs only when launched explicitly.
    const QString path = qEnvironmentVariable("KORVELA_CRASH_DATABASE");
    ASSERT_FALSE(path.isEmpty());
    HistorianSettings settings;
    settings.sqlitePath = path.toStdString();
    ManualClock clock{kStart};
    TagStore tags{clock};
    Historian historian(settings, clock);
    historian.configure(json::parse(R"({"level":{}})").as_object());
    // Loops until killed. Each value equals its time, so every sample is a change. Committed N is
    // printed and stdout flushed only after the batch's flush completes, so the parent never sees
    // a number for an uncommitted batch.
    for (int batch = 1;; ++batch) {
        for (int i = 0; i < 100; ++i) {
            clock.advance(1);
            tags.setSample("level", TagSample{json::value(clock.nowMs()), clock.nowMs(), "good", ""});
            historian.observe(tags);
        }
        await(historian.flush());
        std::printf("committed %d\n", batch);
        std::fflush(stdout);
    }
}

TEST(HistorianCrash, AKilledWriterLeavesEveryCommittedBatch)
{
    QTemporaryDir directory;
    const QString path = directory.filePath("history.sqlite");
    QProcess writer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KORVELA_CRASH_DATABASE", path);
    writer.setProcessEnvironment(environment);
    // Restarts this same test binary so that it runs only the writer child.
    writer.start(QCoreApplication::applicationFilePath(),
                 {"--gtest_also_run_disabled_tests", "--gtest_filter=HistorianCrash.DISABLED_WriterChild"});
    int committed = 0;
    // Reads output until 30 batches are reported, waiting up to 30 seconds for each new chunk.
    while (committed < 30 && writer.waitForReadyRead(30'000)) {
        while (writer.canReadLine()) {
            const QByteArray line = writer.readLine().trimmed();
            if (line.startsWith("committed "))
                committed = line.mid(10).toInt();
        }
    }
    ASSERT_GE(committed, 30) << "the writer did not get going";
    ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
    writer.waitForFinished();

    HistorianSettings settings;
    settings.sqlitePath = path.toStdString();
    // Only the count matters here, so limit 1 keeps the answer small.
    Historian reopened(settings);
    const json::object answer = await(reopened.query(
        json::object{{"kind", "history"}, {"from", 0}, {"to", kStart * 2}, {"tag", "level"}, {"limit", 1}}));
    const int64_t total = answer.at("total").as_int64();
    // Every reported batch must be present; one more batch may have committed after the last
    // report was read. The total must be a whole number of batches.
    EXPECT_GE(total, committed * 100);
    EXPECT_EQ(total % 100, 0) << "a batch is committed whole or not at all";
}

} // namespace
} // namespace korvela
