/*
 * Tests the scenario-tool commands keygen, certify, pack and verify by running the built binary on
 * files in a temporary directory. The fixture lays out an author folder whose scenario names an
 * asset by file, writes the development root's seed as a key file and makes a company key with
 * keygen. Tests call certify before pack, because pack reads the certificate that certify writes.
 * Tests that verify a package skip unless the compiled trust root is the development root, since
 * only then do signatures made from root.key verify. Exit code 1 marks a refusal with the
 * station's own message, and 2 a tool error.
 */
#include "core/crypto.h"
#include "core/encoding.h"
#include "core/json.h"
#include "platform/clock.h"
#include "scenario/publishing.h"
#include "scenario/trust_root.h"
#include "support/test_support.h"
#include "support/tool_run.h"

#include <QDir>
#include <functional>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace korvela {
namespace {


using test::ToolRun;

ToolRun tool(const QStringList& arguments)
{
    return test::runTool(arguments);
}

void writeFile(const QString& path, const std::string& bytes)
{
    // Parent directories are created first, so paths such as author/scenes/dial.json can be
    // written into an empty temporary directory.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failing ASSERT here returns only from this helper, not from the calling test.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

std::string readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, which the tests compare like any other content.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// Certificate expiry in seconds, far beyond the time the tests run.
constexpr int64_t kFarFuture = 4'102'444'800;

// A scenario folder with an asset given by file, a company key and the
// development root's key file, as an author would have them.
class ScenarioToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        json::object scenario = decodeJson(test::readFixture("package/scenario.json")).as_object();
        // Replaces the fixture's dial asset with one that names scenes/dial.json, which pack must
        // embed from the author folder.
        scenario["assets"].as_object()["dial"] = json::object{{"mime", kSceneMime}, {"file", "scenes/dial.json"}};
        writeFile(path("author/SCENARIO.json"), encodeJson(scenario));
        writeFile(path("author/scenes/dial.json"), test::readFixture("package/dial-scene.json"));
        // The root key file holds the seed as hex with a trailing newline, the same layout keygen
        // writes.
        writeFile(path("root.key"), hex(developmentRootSeed()) + "\n");
        const ToolRun keygen = tool({"keygen", "--out", path("company.key")});
        ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
        // keygen prints the public key as its first output line; certify needs it to name the
        // company's key.
        companyPublicKey = QString::fromStdString(keygen.firstOutputLine());
    }

    QString path(const char* relative) const { return dir.filePath(relative); }

    // Writes cert.json for company "acme"; notBefore is added only when given, and the run is
    // returned for the caller to check.
    ToolRun certify(int64_t expires, std::optional<int64_t> notBefore = std::nullopt)
    {
        QStringList arguments{"certify", "--root-key", path("root.key"), "--company", "acme", "--public-key",
                              companyPublicKey, "--expires", QString::number(expires), "--out", path("cert.json")};
        if (notBefore)
            arguments << "--not-before" << QString::number(*notBefore);
        return tool(arguments);
    }

    // Extra words go after the fixed arguments, so a test can add receipt options without
    // repeating the rest.
    ToolRun pack(const QStringList& extra = {})
    {
        return tool(QStringList{"pack", path("author/SCENARIO.json"), "--company-key", path("company.key"),
                                "--certificate", path("cert.json"), "--out", path("out.korvela")}
                    + extra);
    }

    // True only when the compiled trust root's key is the public key of the development seed,
    // which is the key root.key signs with.
    static bool developmentRootCompiledIn()
    {
        return trustRootKey() == ed25519FromSeed(developmentRootSeed()).publicKey;
    }

    QTemporaryDir dir;
    QString companyPublicKey;
};

TEST_F(ScenarioToolTest, KeygenWritesAPrivateKeyFileAndPrintsItsPublicKey)
{
    // A key file is 64 hex digits plus a newline, 65 bytes in all, and 64 hex digits decode to a
    // 32-byte seed.
    const std::string text = readFile(path("company.key"));
    ASSERT_EQ(text.size(), 65u);
    const auto seed = hexDecode(text.substr(0, 64));
    ASSERT_TRUE(seed);
    EXPECT_EQ(companyPublicKey.toStdString(), base64Encode(ed25519FromSeed(*seed).publicKey));
    // Zero-initialised, so a failed stat leaves no stray values in the fields checked below.
    struct stat info {};
    ASSERT_EQ(::stat(path("company.key").toLocal8Bit().constData(), &info), 0);
    // Only the owner's read and write bits may be set; the mask drops the file type bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second keygen at the same path must fail with exit 2 and leave the key file exactly as it
    // was.
    const ToolRun again = tool({"keygen", "--out", path("company.key")});
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_NE(again.err.find("never overwritten"), std::string::npos) << again.err;
    EXPECT_EQ(readFile(path("company.key")), text);
}

TEST_F(ScenarioToolTest, PackedScenarioVerifiesAsTheStationOpensIt)
{
    if (!developmentRootCompiledIn())
        GTEST_SKIP() << "built with another trust root";
    // A far expiry and no notBefore make the certificate valid whenever the test runs.
    ASSERT_EQ(certify(kFarFuture).exitCode, 0);
    const ToolRun packed = pack();
    ASSERT_EQ(packed.exitCode, 0) << packed.err;

    const ToolRun verified = tool({"verify", path("out.korvela")});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(verified.out, "OK\ncompany: acme\nscenario: pumps\nversion: 1.2.0\nclient pages: 2\nserver pages: 0\n");

    // The asset file went in with its hash.
    const json::value container = decodeJson(readFile(path("out.korvela")));
    // The container's payload is the base64 of the scenario JSON; decoding both layers gives the
    // scenario as it was packed.
    const json::value scenario = decodeJson(base64Decode(container.at("payload").as_string()));
    const json::object& dial = scenario.at("assets").at("dial").as_object();
    EXPECT_FALSE(dial.contains("file"));
    EXPECT_EQ(base64Decode(dial.at("data").as_string()), test::readFixture("package/dial-scene.json"));
    // The hash is the SHA-256 of the asset file's bytes, written as hex.
    EXPECT_EQ(dial.at("sha256").as_string(), hex(sha256(test::readFixture("package/dial-scene.json"))));
}

TEST_F(ScenarioToolTest, PackRefusesWhatTheStationRefusesAndWritesNothing)
{
    if (!developmentRootCompiledIn())
        GTEST_SKIP() << "built with another trust root";
    // Seconds since the epoch, the unit certify takes.
    const int64_t now = SystemClock::instance().nowMs() / 1000;
    // Valid from a day ago until a minute ago, so the certificate has already expired.
    ASSERT_EQ(certify(now - 60, now - 86400).exitCode, 0);

    const ToolRun expired = pack();
    EXPECT_EQ(expired.exitCode, 1);
    EXPECT_EQ(expired.lastErrorLine(), "Company publishing authority expired");
    // A refused pack leaves no output file behind.
    EXPECT_FALSE(QFile::exists(path("out.korvela")));

    // A receipt dated within the certificate's validity keeps it acceptable.
    const ToolRun published = pack({"--receipt-key", path("root.key"), "--published-at", QString::number(now - 3600)});
    EXPECT_EQ(published.exitCode, 0) << published.err;
    EXPECT_EQ(tool({"verify", path("out.korvela")}).firstOutputLine(), "OK");

    // Without --published-at the receipt is refused, and pack exits 1 with the message below.
    const ToolRun late = pack({"--receipt-key", path("root.key")});
    EXPECT_EQ(late.exitCode, 1);
    EXPECT_EQ(late.lastErrorLine(), "Publication receipt does not match scenario");
}

TEST_F(ScenarioToolTest, VerifyReportsTheStationsRefusalAsItsLastLine)
{
    if (!developmentRootCompiledIn())
        GTEST_SKIP() << "built with another trust root";
    // The same fixed seed as elsewhere, so the certificate itself is genuine.
    const std::string companySeed = sha256("acme company key");
    const json::object certificate = companyCertificate(
        {"acme", ed25519FromSeed(companySeed).publicKey, kFarFuture, std::nullopt}, developmentRootSeed());
    const std::string scenario = test::readFixture("package/scenario.json");
    // The payload is signed with a seed other than the certified key's, so only the signature
    // check can refuse it.
    writeFile(path("forged.korvela"), packageBytes(certificate, scenario, sha256("someone else")));

    const ToolRun run = tool({"verify", path("forged.korvela")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.lastErrorLine(), "Scenario signature mismatch");
    EXPECT_EQ(run.out, "");

    // Refused by its size before it is read.
    QFile huge(path("huge.korvela"));
    // 24 × 1024 × 1024 = 25,165,824 bytes, so this file is one byte over the limit; resize sets
    // its length without any content being written.
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(25'165'825));
    huge.close();
    const ToolRun tooLarge = tool({"verify", path("huge.korvela")});
    EXPECT_EQ(tooLarge.exitCode, 1);
    EXPECT_EQ(tooLarge.lastErrorLine(), "Scenario exceeds 24 MB");
}

TEST_F(ScenarioToolTest, PackAndVerifyRefuseDriversAndArchiveRulesAsTheStationDoes)
{
    if (!developmentRootCompiledIn())
        GTEST_SKIP() << "built with another trust root";
    ASSERT_EQ(certify(kFarFuture).exitCode, 0);
    // A minimal Modbus point holding only an address.
    const json::object modbusPoint{{"address", 0}};
    // Each case edits a fresh copy of the fixture scenario and names the message both pack and
    // verify must give.
    const struct {
        const char* name;
        std::function<void(json::object&)> change;
        const char* refusal; // the station's message when it applies the scenario
    } cases[] = {
        {"a Modbus driver carrying actions",
         [&](json::object& scenario) {
             // Declares an action that is neither value.write nor switch.set, so listing it on a
             // Modbus driver breaks the rule quoted in the refusal.
             scenario["actions"] = json::object{{"echo", json::object{{"capability", "command"},
                                                                       {"action", "test.echo"},
                                                                       {"ttlSeconds", 5},
                                                                       {"permission", "operator"},
                                                                       {"retained", false},
                                                                       {"ackRequired", true},
                                                                       {"resultRequired", true}}}};
             scenario["roles"].as_object()["server"].as_object()["drivers"] = json::object{
                 {"plc", json::object{{"kind", "modbus-tcp"}, {"actions", json::array{"echo"}},
                                      {"points", json::object{{"level", modbusPoint}}}}}};
         },
         "Invalid driver \"plc\": \"actions\" may hold only \"value.write\" and \"switch.set\" actions (\"echo\")"},
        {"a Modbus type the station does not read",
         [&](json::object& scenario) {
             // float64 is not in the listed set of types.
             scenario["roles"].as_object()["client"].as_object()["drivers"] = json::object{
                 {"plc", json::object{{"kind", "modbus-tcp"},
                                      {"points", json::object{{"level", json::object{{"address", 0}, {"type", "float64"}}}}}}}};
         },
         "Invalid driver \"plc\": \"points.level.type\" must be one of \"int16\", \"uint16\", \"int32\", "
         "\"uint32\", \"float32\", \"bool\""},
        {"an MQTT topic with a wildcard",
         [&](json::object& scenario) {
             // "#" is an MQTT wildcard, which a point topic may not hold.
             scenario["roles"].as_object()["client"].as_object()["drivers"] = json::object{
                 {"bus", json::object{{"kind", "mqtt"},
                                      {"points", json::object{{"level", json::object{{"topic", "plant/#"}}}}}}}};
         },
         "Invalid driver \"bus\": \"points.level.topic\" must be a topic without wildcards"},
        {"a negative archive deadband",
         [&](json::object& scenario) {
             // A deadband below zero must be refused.
             scenario["tags"].as_object()["level"].as_object()["archive"] = json::object{{"deadband", -1}};
         },
         "Invalid archive rule of tag level: deadband"},
    };
    const std::string companySeed = sha256("acme company key");
    const json::object certificate = companyCertificate(
        {"acme", ed25519FromSeed(companySeed).publicKey, kFarFuture, std::nullopt}, developmentRootSeed());
    for (const auto& c : cases) {
        json::object scenario = decodeJson(test::readFixture("package/scenario.json")).as_object();
        // The asset is embedded directly rather than named by file, so packageBytes below can
        // build the same scenario without the tool.
        scenario["assets"].as_object()["dial"] = assetEntry(kSceneMime, test::readFixture("package/dial-scene.json"));
        c.change(scenario);
        writeFile(path("author/SCENARIO.json"), encodeJson(scenario));
        // Removing the previous case's output first means the check below sees only this run.
        QFile::remove(path("out.korvela"));
        const ToolRun packed = pack();
        EXPECT_EQ(packed.exitCode, 1) << c.name;
        EXPECT_EQ(packed.lastErrorLine(), c.refusal) << c.name;
        EXPECT_FALSE(QFile::exists(path("out.korvela"))) << c.name;

        // A package made without the tool is refused by verify the same way.
        writeFile(path("made.korvela"), packageBytes(certificate, encodeJson(scenario), companySeed));
        const ToolRun verified = tool({"verify", path("made.korvela")});
        EXPECT_EQ(verified.exitCode, 1) << c.name;
        EXPECT_EQ(verified.lastErrorLine(), c.refusal) << c.name;
        EXPECT_EQ(verified.out, "") << c.name;
    }
}

TEST_F(ScenarioToolTest, AssetFilesMayNotLeaveTheScenariosFolder)
{
    // This test does not skip under another trust root: the refusal is expected whatever root is
    // compiled in.
    ASSERT_EQ(certify(kFarFuture).exitCode, 0);
    writeFile(path("secret.json"), "{}");
    // A symbolic link inside the scenes folder that points at a file outside the author folder.
    ASSERT_TRUE(QFile::link(path("secret.json"), path("author/scenes/link.json")));
    // Covers a parent-relative path, a path that climbs out through scenes, an absolute path and
    // the link; each must be refused with exit 2.
    for (const std::string& file : {std::string("../secret.json"), std::string("scenes/../../secret.json"),
                                    path("secret.json").toStdString(), std::string("scenes/link.json")}) {
        // Reads back the scenario written by SetUp or by the previous round and changes only the
        // dial asset's file.
        json::object scenario = decodeJson(readFile(path("author/SCENARIO.json"))).as_object();
        scenario["assets"].as_object()["dial"].as_object()["file"] = file;
        writeFile(path("author/SCENARIO.json"), encodeJson(scenario));
        const ToolRun run = pack();
        EXPECT_EQ(run.exitCode, 2) << file;
        EXPECT_NE(run.err.find("scenario's folder"), std::string::npos) << run.err;
        // No pack in this test succeeds, so the output file must never appear.
        EXPECT_FALSE(QFile::exists(path("out.korvela")));
    }
}

TEST_F(ScenarioToolTest, ToolErrorsExitWithTwoAndOneLine)
{
    // A key file whose text is not hex, for the pack case below.
    writeFile(path("bad.key"), "not a key\n");
    ASSERT_EQ(certify(kFarFuture).exitCode, 0);
    // "AAAA" decodes from base64 to three bytes, too short for a 32-byte public key.
    const std::vector<std::pair<QStringList, std::string>> cases = {
        {{"verify", path("missing.korvela")}, "cannot read"},
        {{"verify"}, "exactly one"},
        {{"pack", path("author/SCENARIO.json"), "--company-key", path("bad.key"), "--certificate", path("cert.json"),
          "--out", path("out.korvela")},
         "not a key file"},
        {{"pack", path("author/SCENARIO.json"), "--company-key", path("company.key"), "--certificate",
          path("missing.json"), "--out", path("out.korvela")},
         "cannot read"},
        {{"certify", "--development-root", "--company", "acme", "--public-key", "AAAA", "--expires", "1", "--out",
          path("c.json")},
         "32-byte"},
        {{"certify", "--development-root", "--company", "acme", "--public-key", companyPublicKey, "--expires",
          "tomorrow", "--out", path("c.json")},
         "whole seconds"},
        {{"keygen"}, "missing option --out"},
        {{"keygen", "--out", path("k"), "--colour", "red"}, "unknown option --colour"},
    };
    for (const auto& [arguments, message] : cases) {
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        // Exactly one newline on standard error means each of these errors is reported on a single
        // line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

TEST_F(ScenarioToolTest, EveryCommandExplainsItself)
{
    for (const char* command : {"keygen", "certify", "pack", "verify"}) {
        const ToolRun run = tool({command, "--help"});
        EXPECT_EQ(run.exitCode, 0) << command;
        // rfind from position 0 matches only at the start, so the help must begin with the usage
        // line for that command.
        EXPECT_EQ(run.out.rfind(std::string("использование: scenario-tool ") + command, 0), 0u) << run.out;
    }
}

} // namespace
} // namespace korvela
