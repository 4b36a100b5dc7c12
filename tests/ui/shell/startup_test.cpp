/*
 * Covers the two halves of startup: decideLaunch, which turns the launch argument into a decision
 * (scenario view or not, plus an optional page id), and startApp, which builds an engine window
 * through a WindowHub. StartedWindow holds the hub, the host widget and in-memory preferences. Its
 * start creates a hub window, can install a host handler on that window's "korvela/window"
 * channel, runs startApp to completion and returns the EngineApp found under the widget. When
 * startup fails, the tests expect start to return null and the startupError label to carry the
 * message.
 */
#include "main.h"
#include "core/errors.h"
#include "platform/window_hub.h"
#include "test_support.h"
#include "ui/shell/engine_app.h"
#include "ui/shell/engine_shell.h"

#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

using namespace korvela;

TEST(Startup, ReadsTheLaunchArgument)
{
    struct Case {
        std::string argument;
        bool view;
        std::optional<std::string> pageId;
    };
    // Empty input and kinds other than "scenario-view" both give the owner decision. pageId is
    // passed through when present, and extra fields such as "owner" do not affect the decision.
    const Case cases[] = {
        {"", false, std::nullopt},
        {"{}", false, std::nullopt},
        {R"({"kind":"owner"})", false, std::nullopt},
        {R"({"kind":"scenario-view"})", true, std::nullopt},
        {R"({"kind":"scenario-view","pageId":"p1","owner":"0"})", true, "p1"},
    };
    for (const auto& c : cases) {
        const LaunchDecision decision = decideLaunch(c.argument);
        EXPECT_EQ(decision.scenarioView, c.view) << c.argument;
        EXPECT_EQ(decision.pageId, c.pageId) << c.argument;
    }
    // Non-objects and a pageId that is not a string throw Error instead of falling back to the
    // owner window.
    for (const char* bad : {"not json", "[1]", "\"text\"", R"({"pageId":5})"})
        EXPECT_THROW(decideLaunch(bad), Error) << bad;
}

namespace {

struct StartedWindow {
    WindowHub hub;
    QWidget window;
    // Shared, so that the test can read what the engine wrote into the preferences during startup.
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();

    // Answers the window channel as a host with one screen would.
    bool withHost = true;

    QWidget* start(const std::string& launchArgument)
    {
        const std::string id = hub.createWindow(launchArgument);
        if (withHost)
            hub.channel(id, "korvela/window").setHostHandler([](std::string method, json::value) -> QCoro::Task<json::value> {
                if (method == "displays")
                    co_return json::array{json::object{
                        {"id", "DP-1"}, {"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"primary", true}}};
                co_return json::object{{"multiWindow", true}, {"canPositionWindows", true}};
            });
        // The factory captures its own copy of the shared pointer, so it shares the test's
        // preferences object without referring to this struct.
        auto preferencesCopy = preferences;
        test::await(startApp({&hub, id, &window, [preferencesCopy] {
                                  EngineEnvironment environment;
                                  environment.preferences = preferencesCopy;
                                  return environment;
                              }}));
        return window.findChild<EngineApp*>();
    }

    QString errorText() const
    {
        // Returns an empty string when no startupError label exists, which is the case after a
        // successful start.
        const auto* label = window.findChild<QLabel*>(QStringLiteral("startupError"));
        return label ? label->text() : QString();
    }
};

} // namespace

TEST(Startup, AnEmptyArgumentOpensTheOwnerWindow)
{
    StartedWindow started;
    auto* root = qobject_cast<EngineApp*>(started.start(""));
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->engine(), nullptr);
    EXPECT_NE(root->findChild<EngineShell*>(), nullptr);
    EXPECT_EQ(started.window.windowTitle(), "KORVELA SCADA");
    // On a first start with empty preferences, a 32-character engine.nodeId ends up in them.
    EXPECT_EQ(started.preferences->get("engine.nodeId")->size(), 32u);
}

TEST(Startup, FailuresEndOnTheErrorScreen)
{
    // The first three arguments fail in decideLaunch. The last two parse but fail later: a
    // scenario view without a windowId, and an owner that is not ready. Each message carries the
    // same engine-open prefix.
    const std::pair<std::string, QString> cases[] = {
        {"not json", "Не удалось открыть движок: Invalid JSON"},
        {"[1, 2]", "Не удалось открыть движок: Launch argument is not a JSON object"},
        {R"({"pageId": 7})", "Не удалось открыть движок: Launch argument \"pageId\" is not a string"},
        {R"({"kind":"scenario-view"})", "Не удалось открыть движок: \"windowId\" must be text"},
        {R"({"kind":"scenario-view","windowId":"w","owner":"77"})", "Не удалось открыть движок: Window not ready"},
    };
    for (const auto& [argument, text] : cases) {
        // Each case uses a fresh hub, widget and preferences, so no state from an earlier case
        // carries over.
        StartedWindow started;
        EXPECT_EQ(started.start(argument), nullptr) << argument;
        EXPECT_EQ(started.errorText(), text) << argument;
    }

    // The owner window needs its window channel to learn the displays.
    StartedWindow bare;
    // Without a host handler, the owner window's "displays" query goes unanswered, and that error
    // ends startup on the error screen.
    bare.withHost = false;
    EXPECT_EQ(bare.start(""), nullptr);
    EXPECT_EQ(bare.errorText(), "Не удалось открыть движок: Method not implemented: displays");
}
