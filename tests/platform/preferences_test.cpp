/*
 * Tests SqlitePreferences, a string key-value store kept in a SQLite file, and
 * openPreferencesRecovering, which opens such a store and recovers from damage. Most cases write
 * through one instance and then read through a fresh one on the same path, so the checks cover
 * what actually reached disk. Other cases share one instance across threads, import a former INI
 * settings file once, and map unusable paths, a full disk and damaged files to errors. The
 * recovery cases damage a typical store in several ways and check that the file is set aside
 * unchanged, the readable keys are carried over, and an unreachable location falls back to memory.
 */
#include "platform/preferences.h"

#include "core/errors.h"
#include "full_disk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace korvela;

namespace {

// Bytes a text setting may carry that a text column or an INI file would
// mangle: NUL, invalid UTF-8, line breaks, Cyrillic; long enough to spill
// over many database pages.
std::string awkwardBytes()
{
    // 8192 rounds of all 256 byte values give 2,097,152 bytes, followed by a short tail of line
    // breaks and INI-like characters.
    std::string bytes;
    for (int round = 0; round < 8192; ++round)
        for (int byte = 0; byte < 256; ++byte)
            bytes.push_back(static_cast<char>(byte));
    return bytes + "\n\r=;[section]\xd0\xbf\xd1\x80";
}

class SqlitePreferencesTest : public testing::Test {
protected:
    // Both paths live in the fixture's temporary directory, which is removed after each case.
    std::string databasePath() const { return directory.filePath("preferences.sqlite").toStdString(); }
    // The former settings file is written in INI format by writeFormerSettings.
    std::string formerPath() const { return directory.filePath("station.conf").toStdString(); }

    // sync forces the INI file onto disk before a store opens it, and checking the status catches
    // a write that failed silently.
    void writeFormerSettings(const std::map<QString, QString>& values) const
    {
        QSettings former(QString::fromStdString(formerPath()), QSettings::IniFormat);
        for (const auto& [key, value] : values)
            former.setValue(key, value);
        former.sync();
        ASSERT_EQ(former.status(), QSettings::NoError);
    }

    QTemporaryDir directory;
};

} // namespace

TEST_F(SqlitePreferencesTest, KeepsValuesExactlyAcrossStoresOnTheSameFile)
{
    const std::string awkward = awkwardBytes();
    {
        // The inner scope closes this store before the reopen, so the later checks see only what
        // was committed to the file.
        SqlitePreferences preferences(databasePath());
        EXPECT_FALSE(preferences.get("engine.nodeId").has_value());
        preferences.set("engine.nodeId", "00ff");
        preferences.set("engine.scenario", awkward);
        // An empty value must come back as present but empty, which is distinct from a missing
        // key.
        preferences.set("engine.empty", "");
        preferences.set("engine.role", "server");
        // A second set on the same key replaces the first, so "client" is what the reopen reads.
        preferences.set("engine.role", "client");
        preferences.set("engine.gone", "x");
        preferences.remove("engine.gone");
        // Removing a key that was never set must not throw.
        preferences.remove("engine.never");
    }
    SqlitePreferences reopened(databasePath());
    EXPECT_EQ(reopened.get("engine.nodeId"), "00ff");
    EXPECT_EQ(reopened.get("engine.scenario"), awkward);
    EXPECT_EQ(reopened.get("engine.empty"), "");
    EXPECT_EQ(reopened.get("engine.role"), "client");
    EXPECT_FALSE(reopened.get("engine.gone").has_value());
}

// The engine stores a large scenario on a worker while the window's thread
// goes on reading and writing its own keys.
TEST_F(SqlitePreferencesTest, WorkerThreadsShareTheStoreWithItsOwner)
{
    SqlitePreferences preferences(databasePath());
    preferences.set("engine.role", "server");
    // A 4 MiB value makes the worker's write long enough to overlap the owner's own set.
    const std::string scenario(4 * 1024 * 1024, 'S');
    std::optional<std::string> seenByWorker;
    // The worker reads a key the owner set earlier, then writes its own key while the owner writes
    // a different one. The results are checked only after join.
    std::thread worker([&] {
        seenByWorker = preferences.get("engine.role");
        preferences.set("engine.scenario", scenario);
    });
    preferences.set("engine.nodeId", "0a0b");
    worker.join();
    EXPECT_EQ(seenByWorker, "server");
    EXPECT_EQ(preferences.get("engine.scenario"), scenario);
    EXPECT_EQ(preferences.get("engine.nodeId"), "0a0b");
}

TEST_F(SqlitePreferencesTest, TakesOverTheFormerSettingsFileOnce)
{
    writeFormerSettings({{"engine.nodeId", "00ff"}, {"engine.role", "server"},
                         {"engine.scenario", QString::fromUtf8("UEsDBBQ+/=\xd0\xbf")}});
    {
        // With a former path given, the first open copies every INI key into the database.
        SqlitePreferences preferences(databasePath(), formerPath());
        EXPECT_EQ(preferences.get("engine.nodeId"), "00ff");
        EXPECT_EQ(preferences.get("engine.role"), "server");
        EXPECT_EQ(preferences.get("engine.scenario"), "UEsDBBQ+/=\xd0\xbf");
        preferences.set("engine.role", "client");
    }
    // After the import the former file is renamed with kMigratedSuffix, so it no longer exists
    // under its old name.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(formerPath())));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(formerPath() + SqlitePreferences::kMigratedSuffix)));

    // A former file that reappears (restored from a backup, say) never
    // overwrites what was set since.
    writeFormerSettings({{"engine.role", "server"}, {"engine.extra", "1"}});
    // The database already holds the import, so the reappeared file is neither read nor renamed.
    SqlitePreferences reopened(databasePath(), formerPath());
    EXPECT_EQ(reopened.get("engine.role"), "client");
    EXPECT_FALSE(reopened.get("engine.extra").has_value());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(formerPath())));
}

TEST_F(SqlitePreferencesTest, StartsEmptyWithoutAFormerSettingsFile)
{
    // Without a former file, no migrated copy is created and the store starts with no keys.
    SqlitePreferences preferences(databasePath(), formerPath());
    EXPECT_FALSE(preferences.get("engine.nodeId").has_value());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(formerPath() + SqlitePreferences::kMigratedSuffix)));
}

TEST_F(SqlitePreferencesTest, AnUnusableLocationIsAStateError)
{
    // Both a directory and a path inside a non-existent folder fail construction with StateError.
    // The store does not create the folder.
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"a directory", directory.path().toStdString()},
        {"inside a missing directory", directory.filePath("missing/preferences.sqlite").toStdString()},
    };
    for (const auto& unusable : cases)
        EXPECT_THROW(SqlitePreferences{unusable.path}, StateError) << unusable.what;
}

TEST_F(SqlitePreferencesTest, AFullDiskIsNamedKeepsTheOldValueAndGivesTheLogBack)
{
    // The helper supplies a folder whose free room the test can limit and later restore.
    test::FullDisk disk;
    const std::string folder = disk.directory().toStdString();
    // The -wal file is SQLite's write-ahead log next to the database.
    const QString log = disk.directory() + "/preferences.sqlite-wal";
    SqlitePreferences preferences(folder + "/preferences.sqlite");
    preferences.set("engine.scenario", "before");
    // With 1 MiB of room left, the 4 MiB write below cannot fit.
    disk.leaveRoom(1024 * 1024);

    // The write fills what room there is in the log before it fails.
    std::string failure;
    try {
        preferences.set("engine.scenario", std::string(4 * 1024 * 1024, 's'));
    } catch (const DiskFullError& error) {
        failure = error.message();
    }
    // The message names the folder (Russian "в папке", in the folder) and says the data was not
    // written.
    EXPECT_THAT(failure, testing::HasSubstr("в папке " + folder + " "));
    EXPECT_THAT(failure, testing::HasSubstr("данные не записаны"));
    // The failed write leaves the earlier value readable.
    EXPECT_EQ(preferences.get("engine.scenario"), "before");
    // After the failure the log must be back to at most 64 KiB, rather than still holding the
    // failed write's pages.
    EXPECT_LE(QFileInfo(log).size(), 64 * 1024) << "the failed write's pages stay in the log";

    // With room restored, the same instance writes again, and a fresh open must verify cleanly and
    // hold both values.
    disk.release();
    preferences.set("engine.role", "server");
    SqlitePreferences reopened(folder + "/preferences.sqlite");
    EXPECT_NO_THROW(reopened.verify());
    EXPECT_EQ(reopened.get("engine.scenario"), "before");
    EXPECT_EQ(reopened.get("engine.role"), "server");
}

TEST_F(SqlitePreferencesTest, ADamagedDatabaseIsAStateError)
{
    {
        QFile damaged(QString::fromStdString(databasePath()));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        // 8192 bytes of 'x' with no database header; opening such a file must throw StateError.
        damaged.write(QByteArray(8192, 'x'));
    }
    EXPECT_THROW(SqlitePreferences{databasePath()}, StateError);
}

namespace {

// A station's store as it was before the damage: small keys around a value
// that spills over many pages, and nothing left in the log.
void writeStationStore(const std::string& path)
{
    // Three small keys plus a 512 KiB value that spans many pages. The store closes when this
    // function returns.
    SqlitePreferences preferences(path);
    preferences.set("engine.nodeId", "4f1c0a9e");
    preferences.set("engine.role", "server");
    preferences.set("engine.scenario", std::string(512 * 1024, 'S'));
    preferences.set("host.mainWindow.frame", "[0,0,800,600]");
}

// Returns an empty array when the path cannot be opened for reading.
QByteArray contentOf(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ReadWrite without truncation changes only the bytes at offset, and the file keeps its size.
void overwriteAt(const std::string& path, qint64 offset, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(offset));
    file.write(bytes);
}

// Uses its own named Qt SQL connection. The inner scope ends every handle to it before
// removeDatabase is called, as Qt requires.
void dropTable(const std::string& path)
{
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("dropping"));
        database.setDatabaseName(QString::fromStdString(path));
        ASSERT_TRUE(database.open());
        QSqlQuery(database).exec(QStringLiteral("DROP TABLE preferences"));
        database.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("dropping"));
}

} // namespace

// Every way the file has been found damaged: the file is kept aside as it
// was, the station gets a sound store with whatever could be read, and the
// trouble names the cause.
TEST_F(SqlitePreferencesTest, ADamagedStoreIsSetAsideAndWhatCanBeReadIsKept)
{
    using Keys = std::vector<std::string>;
    // Each case gives a damage form, a function that inflicts it, and the keys recovery must carry
    // over, in order.
    const struct {
        const char* form;
        std::function<void(const std::string&)> damage;
        Keys saved;
    } cases[] = {
        {"garbage over the header",
         [](const std::string& path) { overwriteAt(path, 0, QByteArray(100, '\xa5')); }, {}},
        {"cut short",
         [](const std::string& path) { ::truncate(path.c_str(), 3 * 4096); },
         {"engine.nodeId", "engine.role", "host.mainWindow.frame"}},
        {"a text file",
         [](const std::string& path) {
             // Truncate replaces the store with INI-like text, from which nothing is recovered.
             QFile file(QString::fromStdString(path));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write("role=server\nnodeId=4f1c0a9e\n");
         },
         {}},
        {"garbage over pages in the middle",
         [](const std::string& path) {
             // Overwrites 12,288 bytes starting at the file's midpoint. The three small keys are
             // still expected back, but not the large value.
             overwriteAt(path, QFileInfo(QString::fromStdString(path)).size() / 2, QByteArray(3 * 4096, '\xa5'));
         },
         {"engine.nodeId", "engine.role", "host.mainWindow.frame"}},
        {"a directory in its place",
         [](const std::string& path) {
             // A directory where the file was. Recovery still reports damage and keeps it aside
             // under a damaged name.
             QFile::remove(QString::fromStdString(path));
             QDir().mkpath(QString::fromStdString(path));
         },
         {}},
        {"its table dropped", dropTable, {}},
        {"emptied to zero length", [](const std::string& path) { ::truncate(path.c_str(), 0); }, {}},
    };
    // Each case gets a fresh home directory, so kept copies and stores from earlier cases do not
    // interfere.
    for (const auto& damaged : cases) {
        QTemporaryDir home;
        const std::string path = home.filePath("preferences.sqlite").toStdString();
        writeStationStore(path);
        damaged.damage(path);
        // The bytes are captured before recovery, so the kept copy can be compared byte for byte.
        const QByteArray found = contentOf(path);

        // Returns a usable store together with an optional trouble that describes what happened.
        const OpenedPreferences opened = openPreferencesRecovering(path);
        ASSERT_TRUE(opened.trouble.has_value()) << damaged.form;
        const PreferencesTrouble& trouble = *opened.trouble;
        EXPECT_EQ(trouble.kind, PreferencesTrouble::Kind::Damaged) << damaged.form;
        EXPECT_FALSE(trouble.cause.empty()) << damaged.form;
        // For cut-short and middle-garbage the three small keys come back; every other form keeps
        // none.
        EXPECT_EQ(trouble.savedKeys, damaged.saved) << damaged.form << ": " << trouble.cause;
        // The kept copy sits next to the store, named after it with a "damaged-" suffix.
        EXPECT_TRUE(QFileInfo(QString::fromStdString(trouble.keptAs)).fileName().startsWith("preferences.sqlite.damaged-"))
            << trouble.keptAs;
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(trouble.keptAs))) << damaged.form;
        EXPECT_EQ(contentOf(trouble.keptAs), found) << damaged.form << ": kept as it was found";

        // The new store works and holds what was saved, on disk.
        opened.store->set("engine.role", "client");
        // Reopening the original path shows that the replacement store is on disk there and
        // accepts new writes.
        SqlitePreferences reopened(path);
        EXPECT_NO_THROW(reopened.verify()) << damaged.form;
        EXPECT_EQ(reopened.get("engine.role"), "client") << damaged.form;
        // The node id is expected back exactly when the case lists it among the saved keys.
        const bool nodeIdSaved = std::count(damaged.saved.begin(), damaged.saved.end(), "engine.nodeId") > 0;
        EXPECT_EQ(reopened.get("engine.nodeId"), nodeIdSaved ? std::optional<std::string>("4f1c0a9e") : std::nullopt)
            << damaged.form;
        // In every damage form the large value is dropped.
        EXPECT_FALSE(reopened.get("engine.scenario").has_value()) << damaged.form << ": an unreadable value is dropped";
    }
}

TEST_F(SqlitePreferencesTest, ASoundStoreOpensWithoutTrouble)
{
    writeStationStore(databasePath());
    // An intact store yields no trouble and keeps its values.
    const OpenedPreferences opened = openPreferencesRecovering(databasePath());
    EXPECT_FALSE(opened.trouble.has_value());
    EXPECT_EQ(opened.store->get("engine.nodeId"), "4f1c0a9e");
    // AllEntries also counts directories, so no kept copy of any type may appear.
    EXPECT_EQ(QDir(directory.path()).entryList({"*.damaged-*"}, QDir::AllEntries), QStringList{});
}

// A second damage on the same second does not overwrite the first one kept.
TEST_F(SqlitePreferencesTest, EveryDamagedFileIsKept)
{
    // Both rounds run close enough together to fall within the same second, yet each damaged file
    // must keep its own kept name.
    for (int round = 0; round < 2; ++round) {
        QFile file(QString::fromStdString(databasePath()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("not a database, round ") + QByteArray::number(round));
        file.close();
        ASSERT_TRUE(openPreferencesRecovering(databasePath()).trouble.has_value());
    }
    // Two kept files, one per round.
    EXPECT_EQ(QDir(directory.path()).entryList({"preferences.sqlite.damaged-*"}, QDir::Files).size(), 2);
}

// A store that cannot be opened for another reason than damage is left
// alone: the station runs on memory and says so.
TEST_F(SqlitePreferencesTest, AnUnreachableStoreLeavesTheStationOnMemory)
{
    // A path in a folder that does not exist counts as unreachable, not damaged.
    const std::string path = directory.filePath("missing/preferences.sqlite").toStdString();
    const OpenedPreferences opened = openPreferencesRecovering(path);
    ASSERT_TRUE(opened.trouble.has_value());
    // Unavailable means nothing was set aside, so keptAs is empty.
    EXPECT_EQ(opened.trouble->kind, PreferencesTrouble::Kind::Unavailable);
    EXPECT_TRUE(opened.trouble->keptAs.empty());
    // The returned store still takes and returns values, held in memory.
    opened.store->set("engine.role", "server");
    EXPECT_EQ(opened.store->get("engine.role"), "server");
    // Recovery must not create the missing folder.
    EXPECT_FALSE(QFileInfo::exists(directory.filePath("missing")));
}
