// A history file that is damaged, a disk that fills up, a database that stays
// unwritable: what the station keeps, sets aside and tells.
#include "runtime/history/historian.h"

#include "core/errors.h"
#include "runtime/tags/tag_store.h"
#include "support/full_disk.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace korvela {
namespace {

using test::await;

constexpr int64_t kStart = 1'700'000'000'000;
// The only tag the historian is configured with; every record() writes it.
const char* const kTags = R"({"level":{"type":"number"}})";

// A station's historian on one file, with a store written by hand.
struct Station {
    // clock is declared before historian, so it is constructed first and the reference handed over
    // here is to a live object.
    explicit Station(HistorianSettings settings) : historian(std::move(settings), clock)
    {
        historian.identify("node-a");
        historian.configure(json::parse(kTags).as_object(), "acme/boiler");
    }

    void record(json::value value)
    {
        // Moving the clock 1000 ms before each sample gives every row its own, later time. For
        // example, the 200 records of writeHealthyFile fall at kStart+1000 through kStart+200000.
        clock.advance(1000);
        tags.setSample("level", TagSample{std::move(value), clock.nowMs(), "good", ""});
        // The tests read rows back only after an awaited flush().
        historian.observe(tags);
    }

    json::object page(const char* kind, const char* tag = nullptr)
    {
        // From 0 to twice kStart covers every time the ManualClock reaches in these tests.
        json::object request{{"kind", kind}, {"from", 0}, {"to", kStart * 2}};
        if (tag)
            request["tag"] = tag;
        // await hands back the query's result. On failure it throws, which is how failureOf-based
        // checks read the error text.
        return await(historian.query(std::move(request)));
    }

    std::vector<std::string> journalKinds()
    {
        std::vector<std::string> kinds;
        // A journal page takes no tag, so every journal row of the window is listed.
        const json::object journal = page("journal");
        for (const json::value& row : journal.at("rows").as_array())
            kinds.emplace_back(row.at("kind").as_string());
        return kinds;
    }

    ManualClock clock{kStart};
    TagStore tags{clock};
    Historian historian;
};

HistorianSettings sqliteAt(const QString& path)
{
    HistorianSettings settings;
    settings.sqlitePath = path.toStdString();
    // With a limit of 0 the space check does not fire. HistorianSpace raises the limit itself
    // where it wants a notice.
    settings.lowSpaceBytes = 0;
    return settings;
}

// A file of many pages: long values spread the rows over the whole file.
void writeHealthyFile(const QString& path)
{
    Station station(sqliteAt(path));
    for (int i = 0; i < 200; ++i)
        station.record(json::value(std::string(600, static_cast<char>('a' + i % 26)).c_str()));
    // The file is complete before this Station is destroyed and the damage is applied to it.
    await(station.historian.flush());
}

void overwrite(const QString& path, qint64 from, qint64 length)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(from);
    // The file is closed by QFile's destructor on return.
    file.write(QByteArray(static_cast<int>(length), '\x5a'));
}

struct Damage {
    const char* name;
    std::function<void(const QString& path)> apply;
    // False only for DroppedTable, where the file stays in place and the historian works on in it.
    bool setAside; // moved aside, or repaired in place
};

class DamagedHistoryFile : public testing::TestWithParam<Damage> {};

TEST_P(DamagedHistoryFile, IsMovedAsideKeptWholeAndANewOneStarted)
{
    QTemporaryDir directory;
    const QString path = directory.filePath("history.sqlite");
    writeHealthyFile(path);
    GetParam().apply(path);
    const QFileInfo damaged(path);
    // -1 marks a path that is no longer a file (the Directory case), so the size check below
    // compares -1 with -1.
    const qint64 damagedSize = damaged.isFile() ? damaged.size() : -1;

    // A fresh historian opens the damaged path and must still take the new sample.
    Station station(sqliteAt(path));
    station.record(42);
    await(station.historian.flush());

    const HistorianStatus status = station.historian.status();
    EXPECT_EQ(status.problem, "");
    // The new row is readable whether the file was set aside or repaired.
    EXPECT_EQ(station.page("history", "level").at("rows").at(0).at("value_json"), "42");
    if (!GetParam().setAside) {
        EXPECT_TRUE(status.setAside.empty());
        return;
    }
    ASSERT_EQ(status.setAside.size(), 1u);
    const QFileInfo moved(QString::fromStdString(status.setAside.front()));
    // The damaged copy stays in the same directory as the history file.
    EXPECT_EQ(moved.dir(), QFileInfo(path).dir());
    EXPECT_TRUE(moved.fileName().startsWith("history.damaged-")) << moved.fileName().toStdString();
    EXPECT_TRUE(moved.fileName().endsWith(".sqlite")) << moved.fileName().toStdString();
    EXPECT_EQ(moved.isFile() ? moved.size() : -1, damagedSize) << "the damaged file is kept as it was";
    // Total 1: the new file holds only the 42 row, while the 200 earlier rows stay in the
    // set-aside copy.
    EXPECT_EQ(station.page("history", "level").at("total"), 1);
    const json::object journal = station.page("journal");
    // The fresh file's journal holds just the one entry that reports the damage.
    ASSERT_EQ(journal.at("total"), 1);
    const json::object& entry = journal.at("rows").at(0).as_object();
    EXPECT_EQ(entry.at("kind"), "historian.damaged");
    const std::string detail(entry.at("detail_json").as_string());
    // The journal detail names the set-aside path and contains the Russian word for "damaged".
    EXPECT_NE(detail.find(status.setAside.front()), std::string::npos) << detail;
    EXPECT_NE(detail.find("повреждён"), std::string::npos) << detail;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DamagedHistoryFile,
    testing::Values(
        Damage{"GarbageHeader", [](const QString& path) { overwrite(path, 0, 100); }, true},
        Damage{"Truncated", [](const QString& path) { QFile::resize(path, QFileInfo(path).size() / 2); }, true},
        Damage{"TextFile",
               [](const QString& path) {
                   QFile file(path);
                   ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                   file.write("these are not the rows you are looking for\n");
               },
               true},
        Damage{"GarbageMiddlePages",
               [](const QString& path) { overwrite(path, 4096, QFileInfo(path).size() - 8192); }, true},
        Damage{"Directory",
               [](const QString& path) {
                   // A directory now stands at the file's path.
                   ASSERT_TRUE(QFile::remove(path));
                   ASSERT_TRUE(QDir().mkdir(path));
               },
               true},
        Damage{"DroppedTable",
               [](const QString& path) {
                   {
                       // The inner scope destroys db before removeDatabase, so the named
                       // connection is no longer in use when Qt removes it.
                       QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "damage");
                       db.setDatabaseName(path);
                       ASSERT_TRUE(db.open());
                       ASSERT_TRUE(QSqlQuery(db).exec("DROP TABLE history"));
                   }
                   QSqlDatabase::removeDatabase("damage");
               },
               false}),
    [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

// A database that stays unwritable: the journal waits up to its limit, and
// what was given up is counted and journalled once writing works again.
TEST(HistorianBacklog, GivesUpTheOldestBeyondItsLimitAndSaysHowMany)
{
    QTemporaryDir directory;
    // A plain file named "historian" occupies the place of the directory that the database path
    // needs, so the file cannot be created under it.
    const QString blocker = directory.filePath("historian");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)); // a file where the directory should be
    file.close();
    Station station(sqliteAt(blocker + "/history.sqlite"));
    constexpr size_t kExtra = 25;
    // The limit plus 25 events, each at its own time, so the 25 given up are countable.
    for (size_t i = 0; i < Historian::kBacklogEventLimit + kExtra; ++i)
        station.historian.journal({kStart + static_cast<int64_t>(i), "login", "access", "info", "", {}});
    // While the path is blocked, flush fails with StateError.
    EXPECT_THROW(await(station.historian.flush()), StateError);
    HistorianStatus status = station.historian.status();
    // 25 dropped and exactly the limit still waiting: the oldest beyond the limit were given up.
    EXPECT_EQ(status.droppedRows, static_cast<int64_t>(kExtra));
    EXPECT_EQ(status.waitingRows, static_cast<int64_t>(Historian::kBacklogEventLimit));
    EXPECT_NE(status.problem.find("Архив недоступен"), std::string::npos) << status.problem;

    // With the blocker gone, the next flush succeeds and the waiting rows are written.
    ASSERT_TRUE(QFile::remove(blocker));
    station.record(1);
    await(station.historian.flush());
    status = station.historian.status();
    EXPECT_EQ(status.problem, "");
    EXPECT_EQ(status.waitingRows, 0);
    // The note of the restored archive follows the rows it waited behind.
    station.record(2);
    await(station.historian.flush());
    // The eventKind filter picks out the single restored entry. Its detail carries the 25 dropped
    // rows.
    const json::object journal = await(station.historian.query(
        json::object{{"kind", "journal"}, {"from", 0}, {"to", kStart * 2}, {"eventKind", "historian.restored"}}));
    ASSERT_EQ(journal.at("total"), 1);
    const json::value detail = json::parse(journal.at("rows").at(0).at("detail_json").as_string());
    EXPECT_EQ(detail.at("droppedRows"), static_cast<int64_t>(kExtra));
    // All waiting login events reached the database, exactly kBacklogEventLimit of them.
    EXPECT_EQ(await(station.historian.query(json::object{
                      {"kind", "journal"}, {"from", 0}, {"to", kStart * 2}, {"eventKind", "login"}}))
                  .at("total"),
              static_cast<int64_t>(Historian::kBacklogEventLimit));
}

TEST(HistorianSpace, LowFreeSpaceIsANoticeAndOneJournalEntry)
{
    QTemporaryDir directory;
    HistorianSettings settings = sqliteAt(directory.filePath("history.sqlite"));
    settings.lowSpaceBytes = INT64_MAX; // every disk is short of this
    Station station(settings);
    // Two flushes both see low space, yet the journal gets only one lowSpace entry.
    station.record(1);
    await(station.historian.flush());
    station.record(2);
    await(station.historian.flush());
    const HistorianStatus status = station.historian.status();
    EXPECT_EQ(status.problem, "");
    EXPECT_NE(status.spaceNotice.find("Мало места на диске"), std::string::npos) << status.spaceNotice;
    // The notice names the directory the history file lives in.
    EXPECT_NE(status.spaceNotice.find(directory.path().toStdString()), std::string::npos) << status.spaceNotice;
    const std::vector<std::string> kinds = station.journalKinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "historian.lowSpace"), 1);
}

TEST(HistorianSpace, AFullDiskIsNamedItsLogIsTruncatedAndNothingIsLost)
{
    test::FullDisk disk;
    const QString path = disk.directory() + "/history.sqlite";
    HistorianSettings settings = sqliteAt(path);
    settings.lowSpaceBytes = 1'000'000;
    Station station(settings);
    station.record(0);
    await(station.historian.flush());
    // The argument is the history file's current size or 64 KiB, whichever is larger.
    disk.exhaust(std::max<qint64>(QFileInfo(path).size(), 64 * 1024));

    constexpr int kRows = 400;
    // Each value is about 2 KB, some 800 KB over the 400 rows.
    for (int i = 1; i <= kRows; ++i)
        station.record(json::value((std::to_string(i) + std::string(2000, 'x')).c_str()));
    // The flush's failure text is the same text the status shows as its problem.
    const std::string failure = test::failureOf(station.historian.flush());
    HistorianStatus status = station.historian.status();
    EXPECT_EQ(failure, status.problem);
    EXPECT_NE(failure.find("нет места"), std::string::npos) << failure;
    EXPECT_NE(failure.find(disk.directory().toStdString()), std::string::npos) << failure;
    // The write-ahead log next to the file is at size 0 after the failure.
    EXPECT_EQ(QFileInfo(path + "-wal").size(), 0) << "the log gives its space back";

    disk.release();
    station.record(1);
    await(station.historian.flush());
    EXPECT_EQ(station.historian.status().problem, "");
    // kRows + 2 rows: the first row 0, all 400 written while the disk was full, and row 1, so none
    // were lost.
    EXPECT_EQ(station.page("history", "level").at("total"), kRows + 2);
}

} // namespace
} // namespace korvela
