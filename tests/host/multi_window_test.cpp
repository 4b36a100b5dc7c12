/*
 * Runs a whole station in this process over a two-screen offscreen setup and checks its auxiliary
 * view windows. The tests cover what a view mirrors from the main window's engine, where it is
 * placed, how full screen and screen mapping persist across a restart, how a view runs a confirmed
 * action, and what closing it does. Station wires the hub through host::equipWindows, keeps the
 * main window's id, and reaches each window's EngineApp, engine, session and view. The tests log
 * in and apply the demo scenario before opening a view. Two Stations built over one
 * MemoryPreferences and directory, one after the other, make a restart.
 */
#include "core/crypto.h"
#include "host/host_window.h"
#include "platform/method_channel.h"
#include "platform/window_hub.h"
#include "runtime/access/device_access.h"
#include "runtime/engine/engine.h"
#include "runtime/windows/engine_view.h"
#include "runtime/tags/tag_store.h"
#include "runtime/windows/window_session.h"
#include "scenario/package.h"
#include "test_support.h"
#include "ui/shell/engine_app.h"
#include "ui/shell/auto_hide_navigation.h"
#include "ui/shell/engine_shell.h"

#include <QAbstractButton>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace korvela;
using korvela::test::await;

namespace {

// These match the two screens SetUp requires: DP-1 at the origin and HDMI-1 to its right, starting
// at x 1920.
const QRect kPrimaryScreen(0, 0, 1920, 1080);
const QRect kSecondScreen(1920, 0, 1280, 800);

// Gives the engine a password derivation that is one SHA-256 of the password followed by the salt.
std::string cheapDerivation(std::string_view password, std::string_view salt)
{
    return sha256(std::string(password) + std::string(salt));
}

std::string demoBytes()
{
    // The demo scenario is found relative to the test binary; an unreadable file yields an empty
    // string, which SetUp rejects.
    QFile file(QString::fromStdString(test::binaryPath("../examples/demo.korvela")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// The station as stationhost runs it, in this process: a facility whose
// windows each get a bridge and an App instance; preferences in memory so
// that a second station over them is a restart.
struct Station {
    WindowHub hub;
    std::string mainId;

    Station(std::shared_ptr<MemoryPreferences> preferences, const QString& directory)
    {
        host::HostOptions options;
        // The factory captures the shared preferences and directory, so every environment it
        // builds uses the same store and support directory.
        options.environment = [preferences, directory] {
            EngineEnvironment environment;
            environment.preferences = preferences;
            environment.supportDirectory = directory.toStdString();
            environment.passwordDerivation = cheapDerivation;
            return environment;
        };
        options.transitionLimit = std::chrono::milliseconds(300);
        options.sessionLimits.ready = std::chrono::milliseconds(5000);
        options.sessionLimits.frameSaving = std::chrono::hours(1);
        // The vault sits inside the temporary directory, so its data goes away with the test.
        options.vaultRoot = directory.toStdString() + "/data";
        host::equipWindows(hub, options);
        mainId = hub.createWindow("");
    }
    // Every window the hub still lists has its widget deleted when a Station goes out of scope,
    // which is what ends the first half of the restart test.
    ~Station()
    {
        for (const WindowController& window : hub.windows())
            delete hub.widget(window.windowId);
    }

    // The EngineApp is looked for among the window widget's children for up to 5 s; if none
    // appears, null is returned.
    EngineApp* app(const std::string& windowId) const
    {
        EngineApp* found = nullptr;
        (void)QTest::qWaitFor([&] { return (found = hub.widget(windowId)->findChild<EngineApp*>()) != nullptr; }, 5000);
        return found;
    }
    Engine& engine() const { return *app(mainId)->engine(); }
    WindowSession& session() const { return *app(mainId)->session(); }
    // at() throws when no view with that key is open, so these helpers work only after openWindow
    // has opened it.
    std::string viewId(const std::string& key = "process-second") const { return session().openViews().at(key); }
    QWidget* viewWindow(const std::string& key = "process-second") const { return hub.widget(viewId(key)); }
    EngineView& view(const std::string& key = "process-second") const { return *app(viewId(key))->view(); }

    // A fresh store needs setup with both passwords first; a store already set up, as after a
    // restart over the same directory, goes straight to login with the first password.
    void login()
    {
        const std::shared_ptr<DeviceAccess> access = await(engine().access());
        if (!access->ready())
            await(access->setup("first-password-1", "second-password-2"));
        await(access->login("first-password-1"));
    }
    void applyDemo()
    {
        ScenarioPackage package = await(ScenarioPackage::open(demoBytes(), engine().clock()));
        await(engine().apply(std::make_shared<const ScenarioPackage>(std::move(package))));
    }
};

bool showsSignInPrompt(QWidget* window)
{
    // Only a visible label with exactly this text counts, so a hidden prompt left in the widget
    // tree does not.
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisible() && label->text() == "Выполните вход в главном окне приложения")
            return true;
    return false;
}

// Awaits the call and returns "code: message" for a ChannelFailure, or "ok" when it replies; any
// other exception passes through.
QString channelFailureOf(QCoro::Task<json::value>&& call)
{
    try {
        await(std::move(call));
    } catch (const ChannelFailure& failure) {
        return QString::fromStdString(failure.code() + ": " + failure.what());
    }
    return QStringLiteral("ok");
}

class MultiWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The screen rectangles above assume exactly this two-screen layout.
        ASSERT_EQ(QGuiApplication::screens().size(), 2) << "run with the two-screen offscreen configuration";
        ASSERT_FALSE(demoBytes().empty()) << "the build packs the demo scenario";
    }

    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    QTemporaryDir directory;
};

} // namespace

TEST_F(MultiWindow, AViewMirrorsTheOwnerAndFollowsItsLogin)
{
    Station station(preferences, directory.path());
    station.login();
    station.applyDemo();
    // Only the window whose page belongs to this station's role is defined.
    ASSERT_EQ(station.session().registry().windows().size(), 1u);
    EXPECT_EQ(station.session().registry().windows()[0].key, "process-second");

    ASSERT_TRUE(await(station.session().openWindow("process-second")));
    ASSERT_EQ(station.hub.windows().size(), 2u);
    QWidget* window = station.viewWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Процесс") << "the page's title, not its identifier";
    // "additional1" lands on the second screen, the declared 1280 x 800 made reachable there.
    EXPECT_EQ(window->frameGeometry(), kSecondScreen);

    EngineView& view = station.view();
    EXPECT_TRUE(view.authenticated());
    ASSERT_NE(view.scenario(), nullptr);
    EXPECT_EQ(view.appliedRevision(), station.engine().scenarioRevision());
    auto* shell = window->findChild<EngineShell*>();
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->selectedPage(), std::optional<std::string>("process"));

    // A tag change in the owner reaches the view's own store.
    TagStore& tags = station.engine().tags();
    // The sample is set, and listeners are notified, in two steps. The view's own store gets the
    // value asynchronously, so the check below waits up to 3 s.
    tags.setSample("tank.level", {json::value(42.5), tags.clock().nowMs(), "good", "test"});
    tags.notifyListeners();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.tags().value("tank.level") == json::value(42.5); }, 3000));

    // Only the main window reaches the client vault.
    EXPECT_EQ(await(station.hub.channel(station.mainId, "korvela/client-vault").invokeHost("read", nullptr)),
              json::value(json::object{}));
    // The view's channel answers the vault read with the not-implemented code, which
    // channelFailureOf puts at the start of its text.
    EXPECT_TRUE(channelFailureOf(station.hub.channel(station.viewId(), "korvela/client-vault").invokeHost("read", nullptr))
                    .startsWith(kNotImplementedCode));

    // Opening it again only brings it forward.
    ASSERT_TRUE(await(station.session().openWindow("process-second")));
    EXPECT_EQ(station.hub.windows().size(), 2u);

    // A request made with revisions the owner has moved past is refused.
    const json::object stale{{"viewId", "process-second"}, {"scenarioRevision", 0}, {"accessRevision", 0},
                             {"request", json::object{}}};
    EXPECT_EQ(channelFailureOf(station.hub.invokeMethod(station.mainId, "dataQuery", stale)),
              "state: Сценарий или доступ изменился. Обновите окно.");
    // A method the main window does not know fails with the unsupported code.
    EXPECT_EQ(channelFailureOf(station.hub.invokeMethod(station.mainId, "resize", nullptr)),
              "unsupported: Unsupported view request");

    await(station.engine().access())->logout();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.authenticated(); }, 3000));
    // Logging out in the owner clears the view's authentication and empties the tag store it
    // mirrors.
    EXPECT_EQ(view.tags().samples().size(), 0u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsSignInPrompt(window); }, 3000));
}

TEST_F(MultiWindow, AViewMovesGoesFullScreenAndComesBackAfterARestart)
{
    {
        // The braces end the first Station before the second is built over the same preferences
        // and directory, which is what makes the second one a restart.
        Station station(preferences, directory.path());
        station.login();
        station.applyDemo();
        ASSERT_TRUE(await(station.session().openWindow("process-second")));
        WindowRegistry& registry = station.session().registry();
        QWidget* window = station.viewWindow();

        await(registry.setFullscreen("process-second", true));
        // Full screen fills exactly its screen.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->isFullScreen() && window->frameGeometry() == kSecondScreen; }, 3000));

        // "Перенести на экран" while in full screen: additional1 now maps to the primary screen.
        await(station.session().mapDisplay("additional1", "DP-1"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->isFullScreen() && window->frameGeometry() == kPrimaryScreen; }, 3000))
            << window->frameGeometry().x() << "," << window->frameGeometry().y();
        EXPECT_EQ(preferences->get(WindowSession::kMappingKey), R"({"additional1":"DP-1"})");
        // Leaving full screen keeps it on the screen it was moved to.
        await(registry.setFullscreen("process-second", false));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isFullScreen(); }, 3000));
        EXPECT_TRUE(kPrimaryScreen.contains(window->frameGeometry())) << window->frameGeometry().x();

        await(registry.setFullscreen("process-second", true));
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->isFullScreen() && window->frameGeometry() == kPrimaryScreen; }, 3000))
            << window->frameGeometry().x() << "," << window->frameGeometry().y();
        // The full-screen state reaches preferences through saveFrames, stored as a map from
        // window key to flag.
        await(station.session().saveFrames());
        EXPECT_EQ(preferences->get(WindowSession::kFullscreenKey), R"({"process-second":true})");
    }
    {
        // A restart over the same preferences reopens it by itself where it
        // was, in full screen, asking for the login until there is one.
        Station station(preferences, directory.path());
        // Nothing here opens the view; the wait is for the session to reopen it from the stored
        // state.
        ASSERT_TRUE(QTest::qWaitFor([&] { return station.session().registry().host("process-second") != nullptr; }, 5000));
        QWidget* window = station.viewWindow();
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->isFullScreen() && window->frameGeometry() == kPrimaryScreen; }, 3000))
            << window->frameGeometry().x() << "," << window->frameGeometry().y();
        EXPECT_TRUE(QTest::qWaitFor([&] { return showsSignInPrompt(window); }, 3000));
        station.login();
        ASSERT_TRUE(QTest::qWaitFor([&] { return station.view().authenticated() && station.view().scenario(); }, 3000));

        // "Вернуть на основной экран" from the other screen: the window leaves
        // full screen on the primary screen and its target now means that screen.
        await(station.session().mapDisplay("additional1", "HDMI-1"));
        // Mapping to HDMI-1 first puts the full-screen window on the second screen, so restoring
        // has another screen to come back from.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->isFullScreen() && window->frameGeometry() == kSecondScreen; }, 3000));
        await(station.session().restoreWindow("process-second"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isFullScreen(); }, 3000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return kPrimaryScreen.contains(window->frameGeometry()); }, 3000));
        EXPECT_FALSE(station.session().registry().fullscreen().at("process-second"));
        // restoreWindow maps additional1 back to DP-1 as well as leaving full screen, and the
        // stored mapping follows.
        EXPECT_EQ(station.session().registry().layout().resolve("additional1").id, "DP-1");
        EXPECT_EQ(preferences->get(WindowSession::kMappingKey), R"({"additional1":"DP-1"})");
    }
}

TEST_F(MultiWindow, AViewRunsAnActionAndLeadsBackToTheMainWindow)
{
    Station station(preferences, directory.path());
    station.login();
    // The server role makes the demo define "status-third", which the default role leaves out, as
    // the first test's count of one window shows.
    await(station.engine().chooseRole(NodeRole::server));
    station.applyDemo();
    QWidget* main = station.hub.widget(station.mainId);
    main->show();
    ASSERT_TRUE(await(station.session().openWindow("status-third")));
    EngineView& view = station.view("status-third");

    // The simulator is connected, so the view may run the action its driver
    // carries, once the owner has checked the second password.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.canExecute("echo"); }, 3000));
    EXPECT_TRUE(view.running());
    // confirmCommand checks the second password, and the string it returns is what
    // executeConfirmed takes to run the action.
    const std::string confirmation = await(view.confirmCommand("echo", "second-password-2"));
    const json::object result = await(view.executeConfirmed("echo", confirmation));
    EXPECT_EQ(result.at("result").at("status"), json::value("ok"));
    EXPECT_EQ(result.at("result").at("value").at("message"), json::value("проверка связи"));

    // With the main window hidden behind it, the view's menu brings it back.
    main->close();
    ASSERT_FALSE(main->isVisible());
    auto* shell = station.viewWindow("status-third")->findChild<EngineShell*>();
    ASSERT_NE(shell, nullptr);
    ASSERT_NE(shell->navigation(), nullptr);
    // The last destination button in the view's navigation opens the main window. Its label is
    // read from the accessible name when that is set, and from the text otherwise.
    QAbstractButton* back = shell->navigation()->destinationButtons().back();
    EXPECT_EQ(back->accessibleName().isEmpty() ? back->text() : back->accessibleName(), "Открыть главное окно");
    back->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->isVisible(); }, 3000));
    EXPECT_EQ(shell->selectedPage(), std::optional<std::string>("status")) << "the view keeps its page";
}

TEST_F(MultiWindow, ClosingAViewForgetsItAndTheMainWindowComesBack)
{
    Station station(preferences, directory.path());
    station.login();
    station.applyDemo();
    QWidget* main = station.hub.widget(station.mainId);
    main->show();
    ASSERT_TRUE(await(station.session().openWindow("process-second")));
    // A QPointer turns null when its widget is deleted, which the check after closing relies on.
    QPointer<QWidget> window = station.viewWindow();

    // A query still in flight when its view closes ends without touching what is gone.
    EngineView& view = station.view();
    auto inFlight = view.query(json::object{{"kind", "records"}});

    // The main window only hides while a view exists.
    main->close();
    EXPECT_FALSE(main->isVisible());
    EXPECT_EQ(station.hub.windows().size(), 2u);

    await(station.session().registry().closeAuxiliary("process-second"));
    EXPECT_FALSE(window);
    // The query started before the close now fails with an exception instead of returning a
    // result.
    EXPECT_THROW(await(std::move(inFlight)), std::exception);
    EXPECT_TRUE(station.session().openViews().empty());
    EXPECT_EQ(station.session().registry().host("process-second"), nullptr);
    // With no view left, the hidden main window is shown again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->isVisible(); }, 3000));
}
