/*
 * Runs scenario-tool catalog over a directory of packages and checks the catalogue it writes, by
 * verifying it with ScenarioCatalog::verify and by checking the tool's refusals. Each test gets a
 * fresh temporary directory: packages go into site/, the catalogue is written as catalog-v1.json
 * beside it, and the helpers write, read and publish files there.
 */
#include "core/crypto.h"
#include "core/encoding.h"
#include "platform/clock.h"
#include "scenario/catalog.h"
#include "scenario/publishing.h"
#include "scenario/trust_root.h"
#include "support/catalog_fixture.h"
#include "support/test_support.h"
#include "support/tool_run.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace korvela {
namespace {

void writeFile(const QString& path, const std::string& bytes)
{
    QFile file(path);
    // ASSERT_TRUE inside a void helper returns only from the helper, so the calling test carries
    // on after a failed open.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

std::string readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, so a later comparison fails instead of
    // throwing.
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

class CatalogCommandTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }

    test::ToolRun catalog(QStringList extra = {}) const
    {
        return test::runTool(QStringList{"catalog", path("site"), "--out", path("catalog-v1.json")} + extra);
    }

    void publish(const QString& fileName, const std::string& scenarioId, const std::string& version) const
    {
        writeFile(path("site/") + fileName, test::catalogPackage("acme", scenarioId, version, nowMs));
    }

    QTemporaryDir dir;
    // Taken once per test from the real clock; packages are certified relative to it, and the
    // catalogue's generation time must not be earlier.
    const int64_t nowMs = SystemClock::instance().nowMs();
};

TEST_F(CatalogCommandTest, BuildsACatalogueTheStationAccepts)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath("site"));
    publish("boiler-1.0.0.korvela", "boiler-room", "1.0.0");
    publish("boiler-1.1.0.korvela", "boiler-room", "1.1.0");
    publish("pumps.korvela", "pumps", "2.0.0");
    writeFile(path("site/notes.txt"), "not a package, not listed");
    writeFile(path("names.json"), R"({"acme": "ООО Акме"})");

    const test::ToolRun run = catalog({"--company-names", path("names.json")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string bytes = readFile(path("catalog-v1.json"));
    const ScenarioCatalog verified = test::await(ScenarioCatalog::verify(bytes));
    // The two boiler-room versions share one scenario entry and pumps has its own, all under the
    // single company acme.
    ASSERT_EQ(verified.companies().size(), 1u);
    const json::object& acme = verified.companies()[0].as_object();
    EXPECT_EQ(acme.at("name"), "ООО Акме");
    const json::array& scenarios = acme.at("scenarios").as_array();
    ASSERT_EQ(scenarios.size(), 2u);
    // boiler-room comes first among the scenarios, and its versions are listed with 1.0.0 before
    // 1.1.0.
    const json::array& boiler = scenarios[0].at("versions").as_array();
    ASSERT_EQ(boiler.size(), 2u);
    const std::string file = readFile(path("site/boiler-1.1.0.korvela"));
    EXPECT_EQ(boiler[1].at("version"), "1.1.0");
    EXPECT_EQ(boiler[1].at("bytes"), static_cast<int64_t>(file.size()));
    EXPECT_EQ(boiler[1].at("sha256").as_string(), hex(sha256(file)));
    // The URL is built from the catalogue host and the package's file name in site/, not from its
    // scenario id or version.
    EXPECT_EQ(boiler[1].at("url").as_string(),
              "https://" + catalogHost() + "/downloads/scada/scenarios/boiler-1.1.0.korvela");
    EXPECT_GE(verified.generatedAtMs(), nowMs);

    const test::ToolRun help = test::runTool({"catalog", "--help"});
    EXPECT_NE(help.out.find("/apps/scada/catalog-v1.json"), std::string::npos);
    EXPECT_NE(help.out.find("/downloads/scada/scenarios/"), std::string::npos);
}

TEST_F(CatalogCommandTest, RefusesWhatAStationOfTheRootWouldRefuse)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath("site"));
    const test::ToolRun empty = catalog();
    // An empty site directory is refused with exit code 2, unlike the package errors below, which
    // give 1.
    EXPECT_EQ(empty.exitCode, 2);

    publish("a.korvela", "boiler-room", "1.0.0");
    publish("b.korvela", "boiler-room", "1.0.0");
    const test::ToolRun twice = catalog();
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_EQ(twice.lastErrorLine(), "Two packages carry acme / boiler-room version 1.0.0");

    // The duplicate is removed so that the next refusal comes from the root key alone.
    QFile::remove(path("site/b.korvela"));
    // Packages certified by the development root mean nothing to another root.
    writeFile(path("other-root.key"), hex(sha256("another root")) + "\n");
    QFile::setPermissions(path("other-root.key"), QFile::ReadOwner | QFile::WriteOwner);
    const test::ToolRun otherRoot = catalog({"--root-key", path("other-root.key")});
    EXPECT_EQ(otherRoot.exitCode, 1);
    EXPECT_NE(otherRoot.err.find("a.korvela"), std::string::npos) << otherRoot.err;

    writeFile(path("site/c.korvela"), "not a package");
    const test::ToolRun broken = catalog();
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_NE(broken.err.find("c.korvela"), std::string::npos) << broken.err;
    // None of the refused runs in this test leaves a catalogue file behind.
    EXPECT_FALSE(QFile::exists(path("catalog-v1.json")));
}

} // namespace
} // namespace korvela
