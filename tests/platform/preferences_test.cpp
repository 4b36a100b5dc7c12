#include "platform/preferences.h"

#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

using namespace korvela;

namespace {

// Bytes a text setting may carry that a text column or an INI file would
// mangle: NUL, invalid UTF-8, line breaks, Cyrillic; long enough to spill
// over many database pages.
std::string awkwardBytes()
{
    std::string bytes;
    for (int round = 0; round < 8192; ++round)
        for (int byte = 0; byte < 256; ++byte)
            bytes.push_back(static_cast<char>(byte));
    return bytes + "\n\r=;[section]\xd0\xbf\xd1\x80";
}

class SqlitePreferencesTest : public testing::Test {
protected:
    std::string databasePath() const { return directory.filePath("preferences.sqlite").toStdString(); }
    std::string formerPath() const { return directory.filePath("station.conf").toStdString(); }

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
        SqlitePreferences preferences(databasePath());
        EXPECT_FALSE(preferences.get("engine.nodeId").has_value());
        preferences.set("engine.nodeId", "00ff");
        preferences.set("engine.scenario", awkward);
        preferences.set("engine.empty", "");
        preferences.set("engine.role", "server");
        preferences.set("engine.role", "client");
        preferences.set("engine.gone", "x");
        preferences.remove("engine.gone");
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
    const std::string scenario(4 * 1024 * 1024, 'S');
    std::optional<std::string> seenByWorker;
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
        SqlitePreferences preferences(databasePath(), formerPath());
        EXPECT_EQ(preferences.get("engine.nodeId"), "00ff");
        EXPECT_EQ(preferences.get("engine.role"), "server");
        EXPECT_EQ(preferences.get("engine.scenario"), "UEsDBBQ+/=\xd0\xbf");
        preferences.set("engine.role", "client");
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(formerPath())));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(formerPath() + SqlitePreferences::kMigratedSuffix)));

    // A former file that reappears (restored from a backup, say) never
    // overwrites what was set since.
    writeFormerSettings({{"engine.role", "server"}, {"engine.extra", "1"}});
    SqlitePreferences reopened(databasePath(), formerPath());
    EXPECT_EQ(reopened.get("engine.role"), "client");
    EXPECT_FALSE(reopened.get("engine.extra").has_value());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(formerPath())));
}

TEST_F(SqlitePreferencesTest, StartsEmptyWithoutAFormerSettingsFile)
{
    SqlitePreferences preferences(databasePath(), formerPath());
    EXPECT_FALSE(preferences.get("engine.nodeId").has_value());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(formerPath() + SqlitePreferences::kMigratedSuffix)));
}

TEST_F(SqlitePreferencesTest, AnUnusableLocationIsAStateError)
{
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

TEST_F(SqlitePreferencesTest, ADamagedDatabaseIsAStateError)
{
    {
        QFile damaged(QString::fromStdString(databasePath()));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(8192, 'x'));
    }
    EXPECT_THROW(SqlitePreferences{databasePath()}, StateError);
}
