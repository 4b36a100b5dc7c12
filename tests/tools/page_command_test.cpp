/*
 * Runs the scenario-tool page command against a package built in SetUp and checks the texts it
 * lists, the PNG it writes and the ways it refuses. SetUp signs a fixture scenario with a company
 * key certified by the development root. It writes that package, a tag snapshot and a package
 * holding only a format field into a temporary directory. Each test passes paths from that
 * directory to test::runTool and compares exit codes and output.
 */
#include "core/crypto.h"
#include "core/json.h"
#include "scenario/publishing.h"
#include "support/test_support.h"
#include "support/tool_run.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace korvela {
namespace {

// Certificate expiry in seconds, far beyond any --now the tests pass.
constexpr int64_t kFarFuture = 4'102'444'800;
// Milliseconds, the unit the --now option takes here.
constexpr const char* kNow = "1700000001000";


class PageCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The company seed is derived from a fixed phrase, so every run produces the same key.
        const std::string companySeed = sha256("acme company key");
        const json::object certificate =
            companyCertificate({"acme", ed25519FromSeed(companySeed).publicKey, kFarFuture, std::nullopt},
                               developmentRootSeed());
        // boiler.korvela is the only valid package; broken.korvela does not open as a package.
        write("boiler.korvela", packageBytes(certificate, test::readFixture("pages/scenario.json"), companySeed));
        write("tags.json", test::readFixture("pages/tags.json"));
        write("broken.korvela", "{\"format\":\"korvela-scenario\"}");
    }

    QString path(const char* name) const { return dir.filePath(name); }

    void write(const char* name, const std::string& bytes)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    static test::ToolRun tool(const QStringList& arguments) { return test::runTool(arguments); }

    QTemporaryDir dir;
};

TEST_F(PageCommandTest, PrintsTheVisibleTextsOfTheRenderedPage)
{
    struct Case {
        const char* name;
        QStringList arguments;
        const char* texts;
    };
    const Case cases[] = {
        {"live values at the given instant",
         {"--page", "boiler", "--tags", path("tags.json"), "--now", kNow},
         "Котёл К-1: 21.50 бар\nДавление\n21.50 бар\nГорелка\nвключена\n"
         "Тренд без перьев: в свойстве «pens» не назван ни один тег\n"},
        // The pressure goes stale after the default 5 s, the burner after its own 60 s.
        {"stale values show their placeholders",
         {"--page", "boiler", "--tags", path("tags.json"), "--now", "1700000006001"},
         "Котёл К-1: — бар\nДавление\n— бар\nГорелка\nвключена\n"
         "Тренд без перьев: в свойстве «pens» не назван ни один тег\n"},
        {"without tags",
         {"--page", "boiler", "--now", kNow},
         "Котёл К-1: — бар\nДавление\n— бар\nГорелка\nвыключена\n"
         "Тренд без перьев: в свойстве «pens» не назван ни один тег\n"},
        {"page failure is rendered too",
         {"--page", "broken", "--tags", path("tags.json"), "--now", kNow},
         "Ошибка страницы: Invalid precision\n"},
        {"page of the server role", {"--page", "service", "--role", "server"}, "Сервисная страница\n"},
    };
    // The failing case loads a page named broken from the boiler package, not the broken.korvela
    // file, and still exits 0 because the page error is itself rendered as text.
    for (const Case& c : cases) {
        // Every expectation inside the loop reports which case it came from.
        SCOPED_TRACE(c.name);
        // --texts asks for the visible texts one per line; the case arguments follow the package
        // and that flag.
        const test::ToolRun run = tool(QStringList{"page", path("boiler.korvela"), "--texts"} + c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, c.texts);
    }
}

TEST_F(PageCommandTest, WritesThePageAsPng)
{
    const test::ToolRun run = tool({"page", path("boiler.korvela"), "--page", "boiler", "--size", "640x360", "--out",
                              path("boiler.png"), "--tags", path("tags.json"), "--now", kNow});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Loading the written file back shows that it is a readable image of the requested size.
    const QImage image(path("boiler.png"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(640, 360));
    // The station's dark background, and the metric's surface where the first metric sits.
    EXPECT_EQ(image.pixel(600, 340), 0xFF101B25u);
    EXPECT_EQ(image.pixel(20, 52), 0xFF122433u);
}

TEST_F(PageCommandTest, RefusalsAndMistakes)
{
    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* lastLine; // nullptr: not checked
    };
    // Only the package that fails to open exits 1; wrong arguments, roles, sizes and snapshots
    // exit 2.
    const Case cases[] = {
        {"package that does not open", {"page", path("broken.korvela"), "--page", "boiler"}, 1, nullptr},
        {"page of another role", {"page", path("boiler.korvela"), "--page", "service"}, 2,
         "scenario-tool page: the client role has no page service"},
        {"unknown role", {"page", path("boiler.korvela"), "--page", "boiler", "--role", "admin"}, 2,
         "scenario-tool page: --role must be client or server"},
        {"bad size", {"page", path("boiler.korvela"), "--page", "boiler", "--size", "0x10"}, 2, nullptr},
        {"tags that are not a snapshot", {"page", path("boiler.korvela"), "--page", "boiler", "--tags",
                                          path("boiler.korvela")}, 2, nullptr},
        {"missing page", {"page", path("boiler.korvela")}, 2, "scenario-tool page: missing option --page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ToolRun run = tool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // Standard output stays empty on every refusal.
        EXPECT_TRUE(run.out.empty());
        // Without an expected message, any last error line passes as long as there is one.
        if (c.lastLine)
            EXPECT_EQ(run.lastErrorLine(), c.lastLine);
        else
            EXPECT_FALSE(run.lastErrorLine().empty());
    }
}

} // namespace
} // namespace korvela
