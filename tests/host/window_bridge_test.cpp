/*
 * Checks the bridge between one window and the App side. Its channel methods report displays and
 * capabilities, set and read a frame, enter and leave full screen, and close and focus the window,
 * and the bridge sends a notice when screens change. Bridged builds a hub window, a plain widget
 * and a WindowBridge with a 300 ms transition limit, then calls the bridge over the window's
 * channel as the App would. Several tests need the two-screen offscreen setup: DP-1 1920 x 1080 at
 * the origin and HDMI-1 1280 x 800 at x 1920.
 */
#include "host/window_bridge.h"
#include "platform/method_channel.h"
#include "platform/window_hub.h"
#include "test_support.h"

#include <QCoroTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace korvela;
using korvela::test::await;

namespace {

// One window with its bridge, driven over its channel as the App would.
struct Bridged {
    // Members are built in the order they are declared, so id and window exist when the
    // constructor's initialiser makes the bridge.
    WindowHub hub;
    std::string id = hub.createWindow("");
    QPointer<QWidget> window = new QWidget;
    host::WindowBridge* bridge;

    Bridged() : bridge(new host::WindowBridge(hub, id, window, std::chrono::milliseconds(300)))
    {
        // Closing the window deletes it, and the QPointer sees that; the destructor's delete then
        // acts on null if the window is already gone.
        window->setAttribute(Qt::WA_DeleteOnClose);
        hub.attach(id, window);
    }
    ~Bridged() { delete window.data(); }

    json::value call(const std::string& method, json::value arguments = nullptr)
    {
        // Each call awaits the host's reply; a refusal comes out as a ChannelFailure, which
        // failure() turns into text.
        return await(hub.channel(id, "korvela/window").invokeHost(method, std::move(arguments)));
    }
    std::string failure(const std::string& method, json::value arguments)
    {
        try {
            call(method, std::move(arguments));
        } catch (const ChannelFailure& failure) {
            return failure.code() + ": " + failure.what();
        }
        return "replied";
    }
    void settle()
    {
        // Polls every 10 ms for at most 50 rounds, about half a second, while a transition runs,
        // then waits 20 ms more.
        for (int i = 0; i < 50 && bridge->transitioning(); ++i)
            QTest::qWait(10);
        QTest::qWait(20);
    }
};

json::object frame(double x, double y, double width, double height)
{
    return {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

// The map is taken by value, so each call returns a changed copy and leaves the caller's map as it
// was.
json::object with(json::object map, std::string_view key, json::value value)
{
    map[key] = std::move(value);
    return map;
}

bool twoScreens()
{
    return QGuiApplication::screens().size() == 2;
}

} // namespace

TEST(WindowBridge, ReportsTheScreensInStationCoordinates)
{
    ASSERT_TRUE(twoScreens()) << "run with the two-screen offscreen configuration";
    Bridged b;
    const json::value displays = b.call("displays");
    EXPECT_EQ(encodeJson(displays),
              R"([{"x":0.0,"y":0.0,"width":1920.0,"height":1080.0,"id":"DP-1","name":"DP-1","primary":true},)"
              R"({"x":1920.0,"y":0.0,"width":1280.0,"height":800.0,"id":"HDMI-1","name":"HDMI-1","primary":false}])");
    EXPECT_EQ(encodeJson(b.call("capabilities")), R"({"multiWindow":true,"multipleDisplays":true,"canPositionWindows":true})");
}

TEST(WindowBridge, NamesIdenticalMonitorsApartByTheirConnectors)
{
    // Two screens of one model get their connector in parentheses, a model name used once stands
    // alone, and a screen with no name is called by its connector.
    const struct {
        QList<std::pair<QString, QString>> screens;
        QStringList names;
    } cases[] = {
        {{{"Dell U2720Q", "DP-1"}, {"Dell U2720Q", "DP-2"}, {"LG 27UL850", "HDMI-1"}},
         {"Dell U2720Q (DP-1)", "Dell U2720Q (DP-2)", "LG 27UL850"}},
        {{{"Dell U2720Q", "DP-1"}, {"", "HDMI-1"}}, {"Dell U2720Q", "HDMI-1"}},
        {{{"", "DP-1"}, {"", "DP-2"}}, {"DP-1", "DP-2"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::displayNames(c.screens), c.names) << c.names.join(", ").toStdString();
}

TEST(WindowBridge, ConfigureChecksTheFrame)
{
    Bridged b;
    const json::object good = frame(100, 100, 800, 600);
    struct Case {
        const char* name;
        json::value arguments;
        std::string expected;
    };
    // Width 99 and height 16385 are refused, while width 100 and height 16384 pass. Coordinates
    // must be numbers and all four must be present, while a title or flag of the wrong type is let
    // through.
    const Case cases[] = {
        {"not a map", json::array{1, 2}, "bounds: Invalid window bounds"},
        {"width 99", with(good, "width", 99), "bounds: Invalid window bounds"},
        {"height 16385", with(good, "height", 16385), "bounds: Invalid window bounds"},
        {"a text coordinate", with(good, "x", "100"), "bounds: Invalid window bounds"},
        {"a missing coordinate", json::object{{"x", 1}, {"y", 1}, {"width", 500}}, "bounds: Invalid window bounds"},
        {"width 100", with(good, "width", 100), "replied"},
        {"height 16384", with(good, "height", 16384), "replied"},
        {"an odd title and flag", with(with(good, "title", 5), "fullscreen", "yes"), "replied"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(b.failure("configure", c.arguments), c.expected) << c.name;
    // Before any configure with a title, the window shows the bridge's default title.
    EXPECT_EQ(b.window->windowTitle(), "KORVELA SCADA");
    b.call("configure", with(good, "title", "process"));
    EXPECT_EQ(b.window->windowTitle(), "process");
    // rfind from position 0 checks that the text begins with the not-implemented code.
    EXPECT_EQ(b.failure("resize", nullptr).rfind(kNotImplementedCode, 0), 0u);
}

TEST(WindowBridge, AFrameKeepsItsSizeThroughTheDecoration)
{
    Bridged b;
    const json::object wanted = frame(200, 150, 900, 700);
    b.call("configure", wanted);
    b.window->show();
    b.settle();
    // bounds reports the outer frame, decoration included, so it equals what was configured.
    EXPECT_EQ(encodeJson(b.call("bounds")), encodeJson(wanted));
    // What is read back and configured again does not grow by the decoration.
    const json::value read = b.call("bounds");
    b.call("configure", read);
    b.settle();
    EXPECT_EQ(encodeJson(b.call("bounds")), encodeJson(wanted));
    EXPECT_LT(b.window->geometry().width(), 900) << "the client area excludes the decoration";
}

TEST(WindowBridge, FullScreenFillsTheScreenOfTheFrameAndComesBack)
{
    ASSERT_TRUE(twoScreens());
    Bridged b;
    b.window->show();
    // x 2000 lies within HDMI-1, which spans x 1920 to 3199, so full screen fills that screen.
    const json::object normal = frame(2000, 100, 800, 600);
    b.call("configure", with(normal, "fullscreen", true));
    // presentation already reports full screen before the transition has ended.
    EXPECT_EQ(b.call("presentation").at("fullscreen"), json::value(true));
    b.settle();
    EXPECT_FALSE(b.bridge->transitioning());
    EXPECT_TRUE(b.window->isFullScreen());
    EXPECT_EQ(b.window->screen()->name(), "HDMI-1");
    EXPECT_EQ(b.window->frameGeometry(), QRect(1920, 0, 1280, 800));

    // Full screen again on the screen it fills changes nothing.
    b.call("configure", with(normal, "fullscreen", true));
    EXPECT_FALSE(b.bridge->transitioning());

    // A frame without the flag leaves full screen and brings back exactly this frame.
    b.call("configure", frame(100, 100, 800, 600));
    b.settle();
    EXPECT_FALSE(b.window->isFullScreen());
    EXPECT_EQ(encodeJson(b.call("bounds")), encodeJson(frame(100, 100, 800, 600)));
    EXPECT_EQ(encodeJson(b.call("presentation")), R"({"fullscreen":false,"nativeFullscreen":false,"transitioning":false})");
}

TEST(WindowBridge, CloseRepliesFirstAndAGoneWindowIsNotReady)
{
    Bridged b;
    b.window->show();
    b.call("close");
    EXPECT_TRUE(b.window) << "the reply comes before the window closes";
    // After 20 ms of events the delete on close has run, and the pointer is null.
    QTest::qWait(20);
    EXPECT_FALSE(b.window);
    EXPECT_EQ(b.failure("bounds", nullptr), "window: Window not ready");
}

TEST(WindowBridge, FocusShowsAHiddenWindow)
{
    Bridged b;
    EXPECT_FALSE(b.window->isVisible());
    b.call("focus");
    EXPECT_TRUE(b.window->isVisible());
}

TEST(WindowBridge, FullScreenFollowsTheFrameToAnotherScreen)
{
    ASSERT_TRUE(twoScreens());
    Bridged b;
    b.window->show();
    b.call("configure", with(frame(2000, 100, 800, 600), "fullscreen", true));
    b.settle();
    EXPECT_EQ(b.window->frameGeometry(), QRect(1920, 0, 1280, 800));
    b.call("configure", frame(2000, 100, 800, 600));
    b.settle();
    // This frame spans x 640 to 1920, wholly on DP-1, so the next full screen fills the primary
    // screen instead of the one the window left.
    b.call("configure", frame(640, 0, 1280, 800));
    b.settle();
    b.call("configure", with(frame(640, 0, 1280, 800), "fullscreen", true));
    b.settle();
    EXPECT_EQ(b.window->screen()->name(), "DP-1");
    EXPECT_EQ(b.window->frameGeometry(), QRect(0, 0, 1920, 1080));
}

TEST(WindowBridge, TellsTheAppOnceForABurstOfScreenChanges)
{
    Bridged b;
    int told = 0;
    // The handler counts every displaysChanged call the bridge makes to the App side.
    b.hub.channel(b.id, "korvela/window").setAppHandler([&](std::string method, json::value) -> QCoro::Task<json::value> {
        told += method == "displaysChanged";
        co_return json::value();
    });
    QScreen* screen = QGuiApplication::screens().first();
    // Signals are public: this is what Qt emits when a display is rearranged.
    emit screen->geometryChanged(screen->geometry());
    emit screen->availableGeometryChanged(screen->availableGeometry());
    emit qGuiApp->primaryScreenChanged(screen);
    // The first notice comes within a second, and 100 ms more bring no second one for the three
    // signals.
    ASSERT_TRUE(QTest::qWaitFor([&] { return told > 0; }, 1000));
    QTest::qWait(100);
    EXPECT_EQ(told, 1);
}

TEST(WindowBridge, APlacementDuringATransitionWaitsAndTheLastOneWins)
{
    ASSERT_TRUE(twoScreens());
    Bridged b;
    b.window->show();
    b.settle();
    b.call("configure", with(frame(100, 100, 800, 600), "fullscreen", true));
    // Entering full screen on a shown window starts a transition, during which the next two
    // placements arrive.
    ASSERT_TRUE(b.bridge->transitioning());
    EXPECT_EQ(encodeJson(b.call("presentation")), R"({"fullscreen":true,"nativeFullscreen":true,"transitioning":true})");

    // Both placements wait for the transition, and the later one replaces the earlier.
    b.call("configure", frame(300, 200, 700, 500));
    b.call("configure", frame(400, 300, 640, 480));
    EXPECT_EQ(b.call("presentation").at("fullscreen"), json::value(false)) << "heading for the pending placement";
    b.settle();
    EXPECT_FALSE(b.window->isFullScreen());
    // Once settled, only the last frame is applied, and full screen is left.
    EXPECT_EQ(encodeJson(b.call("bounds")), encodeJson(frame(400, 300, 640, 480)));
}
