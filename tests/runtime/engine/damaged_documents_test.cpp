// The station's private files found damaged at start: nothing is replaced,
// and the operator reads in Russian which file and what to do.
#include "runtime/engine/engine.h"

#include "support/engine_station.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvela {
namespace {

using test::EngineStation;
using testing::HasSubstr;

// One way a private file can be found spoiled. `name` labels the case in the SCOPED_TRACE output
// of each test loop, so a failure shows which damage caused it.
struct Damage {
    const char* name;
    QByteArray content; // what lies in the file's place
};

// Four damages each test loops over: a zero-length file, text that is not JSON, JSON cut off
// inside a string, and well-formed JSON whose "format" names another format. Each case gets a
// fresh station, so one planted file never carries over into the next case.
const Damage kDamages[] = {
    {"empty", ""},
    {"text", "not json at all"},
    {"truncated", R"({"format": "korv)"},
    {"another format", R"({"format": "something-else/v1"})"},
};

// Puts `content` where the store keeps "<basename>.json".
QString plant(EngineStation& station, const char* store, const char* basename, const QByteArray& content)
{
    // Builds "<station dir>/engine-next/<store>/<basename>.json". For example, store "access" with
    // basename "access" gives ".../engine-next/access/access.json". mkpath creates the folder, so
    // the file is in place before the engine is first opened.
    const QString directory = station.directory.filePath(QStringLiteral("engine-next/") + store);
    QDir().mkpath(directory);
    const QString path = directory + "/" + basename + ".json";
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    // The returned path is what the expected messages must quote exactly.
    return path;
}

// Reads the file back whole, so a test can check byte for byte that the engine left the damaged
// content as it was.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

TEST(DamagedDocuments, AccessIsRefusedNamingTheFileAndTheWayBack)
{
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        EngineStation station;
        const QString path = plant(station, "access", "access", damage.content);
        const std::unique_ptr<Engine> engine = station.open();
        const std::string message = test::failureOf(engine->access());
        EXPECT_THAT(message, HasSubstr("Файл доступа " + path.toStdString() + " не читается"));
        EXPECT_THAT(message, HasSubstr("README"));
        EXPECT_EQ(contentOf(path), damage.content) << "the damaged file is left for the administrator";
    }
}

TEST(DamagedDocuments, ADamagedIdentityIsNeverReplacedByANewOne)
{
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        EngineStation station;
        const QString path = plant(station, "device-identity", "private", damage.content);
        const std::unique_ptr<Engine> engine = station.open();
        const std::string message = test::failureOf(engine->control());
        EXPECT_THAT(message, HasSubstr("Файл идентичности устройства " + path.toStdString() + " не читается"));
        EXPECT_THAT(message, HasSubstr("Новая идентичность не создана"));
        EXPECT_EQ(contentOf(path), damage.content);
    }
}

TEST(DamagedDocuments, DamagedConnectionsAreExplainedAndKept)
{
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        EngineStation station;
        const QString path = plant(station, "connections", "connections", damage.content);
        const std::unique_ptr<Engine> engine = station.open();
        // A damaged access or identity file makes its call fail. A damaged connections file does
        // not fail the open: the engine comes up with no connections object and keeps the reason
        // in connectionsProblem.
        EXPECT_EQ(engine->connections(), nullptr);
        EXPECT_THAT(engine->connectionsProblem(), HasSubstr("Файл подключений " + path.toStdString()));
        EXPECT_EQ(contentOf(path), damage.content);
    }
    // A station with nothing planted reports an empty problem, so the non-empty text in the loop
    // comes from the damage alone.
    EngineStation healthy;
    EXPECT_EQ(healthy.open()->connectionsProblem(), "");
}

} // namespace
} // namespace korvela
