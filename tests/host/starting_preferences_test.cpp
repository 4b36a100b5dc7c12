/*
 * Checks how the starting preferences are opened when the SQLite preferences file is sound,
 * damaged or missing, and how the node identifier is recovered from the private stores. The
 * helpers write the files a support directory can hold: an access document and a device identity,
 * each a JSON map with a format and a device id. They also write a preferences file, which is
 * either real or plain text. The first test calls openStartingPreferences for each arrangement;
 * the second runs the real program on damaged preferences and reads what it prints.
 */
#include "host/starting_preferences.h"
#include "runtime/access/device_access.h"
#include "runtime/control/device_identity.h"
#include "runtime/engine/engine.h"
#include "station_process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace korvela;

namespace {

void writeFile(const std::string& path, const std::string& content)
{
    // Parent directories are made first, because a private store's directory does not exist yet in
    // a fresh home.
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // ASSERT_TRUE here leaves only this helper, so a failed open is reported while the caller goes
    // on.
    file.write(content.data(), qint64(content.size()));
}

void writePrivateDocument(const std::string& support, const char* store, const char* name, std::string_view format,
                          const char* deviceId)
{
    // Each document carries only its format and device id, and the format decides whether
    // openStartingPreferences takes it.
    writeFile(privateStoreDirectoryUnder(support, store) + "/" + name,
              encodeJson(json::object{{"format", format}, {"deviceId", deviceId}}));
}

void writeAccess(const std::string& support, const char* deviceId)
{
    writePrivateDocument(support, "access", "access.json", kAccessDocumentFormat, deviceId);
}

void writeIdentity(const std::string& support, const char* deviceId)
{
    writePrivateDocument(support, "device-identity", "private.json", kDeviceIdentityFormat, deviceId);
}

void writePreferences(const std::string& support, const char* nodeId)
{
    SqlitePreferences(support + "/preferences.sqlite").set(kNodeIdPreference, nodeId);
}

void damagePreferences(const std::string& support)
{
    // Plain text where a SQLite database is expected is what makes the preferences count as
    // damaged.
    writeFile(support + "/preferences.sqlite", "role=server\n");
}

} // namespace

// The node identifier outlives its preferences: whatever the private stores
// were written for is what the station stays, and nothing else is taken.
TEST(StartingPreferences, TheStationKeepsTheIdentifierItsPrivateStoresBelongTo)
{
    const struct {
        const char* situation;
        std::function<void(const std::string&)> arrange;
        std::optional<std::string> nodeId;
        const char* noticeSays; // nullptr: no notice
    } cases[] = {
        {"damaged preferences, the access document names the station",
         [](const std::string& s) {
             // With damaged preferences and both stores naming a device, the access document's id
             // is taken over the device identity's.
             damagePreferences(s);
             writeAccess(s, "a1");
             writeIdentity(s, "b2");
         },
         "a1", "восстановлен из хранилища доступа"},
        {"deleted preferences, only the device identity is left",
         [](const std::string& s) { writeIdentity(s, "b2"); }, "b2", nullptr},
        {"sound preferences that agree", [](const std::string& s) {
             writePreferences(s, "c3");
             writeAccess(s, "c3");
         },
         "c3", nullptr},
        {"sound preferences are never overwritten", [](const std::string& s) {
             // An id already held in sound preferences is kept, even when the access document
             // names another.
             writePreferences(s, "d4");
             writeAccess(s, "e5");
         },
         "d4", nullptr},
        {"damaged preferences and no private store", damagePreferences, std::nullopt, "Файл настроек станции повреждён"},
        {"a private document of another kind is not taken",
         [](const std::string& s) {
             damagePreferences(s);
             // The location and device id are right, but the format is not the access format, so
             // no id is recovered.
             writePrivateDocument(s, "access", "access.json", "korvela-something-else/v1", "f6");
         },
         std::nullopt, "Файл настроек станции повреждён"},
    };
    // Each case runs in its own temporary home, so no file from an earlier case is seen.
    for (const auto& c : cases) {
        QTemporaryDir home;
        const std::string support = home.filePath("korvela/station").toStdString();
        QDir().mkpath(QString::fromStdString(support));
        c.arrange(support);
        const host::StartingPreferences starting = host::openStartingPreferences(support);
        EXPECT_EQ(starting.store->get(kNodeIdPreference), c.nodeId) << c.situation;
        // Whether a notice exists must match the case, and its text is looked into only when both
        // have one.
        EXPECT_EQ(starting.notice.has_value(), c.noticeSays != nullptr) << c.situation;
        if (starting.notice && c.noticeSays)
            EXPECT_NE(starting.notice->indexOf(QString::fromUtf8(c.noticeSays)), -1)
                << c.situation << ": " << starting.notice->toStdString();
    }
}

// The real program on a home whose preferences are a text file: it starts,
// keeps the file aside, tells the operator, and keeps the station's
// identifier.
TEST(StartingPreferences, TheStationStartsOnDamagedPreferencesAndSaysSo)
{
    test::StationHome home;
    const std::string support = home.supportDirectory();
    damagePreferences(support);
    writeAccess(support, "0123456789abcdef0123456789abcdef");

    std::unique_ptr<QProcess> station = home.start();
    QString told;
    // Standard error is read as it arrives and gathered in told, until the reason marker shows the
    // notice has been printed, within 30 s.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            told += QString::fromUtf8(station->readAllStandardError());
            return told.contains(QStringLiteral("Причина:"));
        },
        30000))
        << told.toStdString();
    EXPECT_NE(told.indexOf(QStringLiteral("Файл настроек станции повреждён")), -1) << told.toStdString();
    EXPECT_NE(told.indexOf(QStringLiteral("Идентификатор устройства восстановлен")), -1) << told.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.listening() != 0; }, 30000));
    EXPECT_EQ(station->state(), QProcess::Running);

    // The damaged file is kept beside the new one under a name beginning
    // "preferences.sqlite.damaged-": exactly one such file, with its bytes unchanged.
    const QStringList aside = QDir(QString::fromStdString(support)).entryList({"preferences.sqlite.damaged-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QDir(QString::fromStdString(support)).filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("role=server\n"));
    // A new preferences file now exists at the old path and holds the id taken from the access
    // document.
    SqlitePreferences reopened(support + "/preferences.sqlite");
    EXPECT_EQ(reopened.get(kNodeIdPreference), "0123456789abcdef0123456789abcdef");
    test::stopStation(*station);
}
