/*
 * Checks how the host's main window opens. It opens maximised, and its normal frame comes from a
 * "[x,y,width,height]" preference: cut to the available area, or replaced by a default when
 * missing, unreadable or off every screen. Closing the window writes that frame back, and the
 * window opens full screen when asked. Each case gets a fresh hub and in-memory preferences, so no
 * case sees another's stored frame.
 */
#include "host/host_window.h"
#include "platform/preferences.h"
#include "platform/window_hub.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using namespace korvela;

TEST(HostWindow, TheMainWindowOpensMaximisedOverItsRememberedNormalFrame)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        QRect normal;
    };
    // With a 1920 x 1080 available area at the origin, the oversized frame becomes 100,120 1820 x
    // 960, and every fallback becomes 48,48 1824 x 984, which is the area less 48 on each side.
    const Case cases[] = {
        {"a remembered frame", "[100,120,600,400]", QRect(100, 120, 600, 400)},
        {"a frame larger than the screen is cut to it", "[100,120,5000,5000]", QRect(100, 120, available.width() - 100, available.height() - 120)},
        {"nothing remembered", std::nullopt, available.marginsRemoved(QMargins(48, 48, 48, 48))},
        {"a damaged entry", "[100,120", available.marginsRemoved(QMargins(48, 48, 48, 48))},
        {"a frame on no screen", "[-9000,-9000,900,600]", available.marginsRemoved(QMargins(48, 48, 48, 48))},
    };
    for (const Case& c : cases) {
        WindowHub hub;
        auto preferences = std::make_shared<MemoryPreferences>();
        if (c.stored)
            preferences->set(host::kMainFrameKey, *c.stored);
        auto* window = new host::HostWindow(hub, hub.createWindow(""), preferences);
        window->showMain(false);
        EXPECT_TRUE(window->isMaximized()) << c.name;
        EXPECT_EQ(window->normalGeometry(), c.normal) << c.name;
        // The frame may settle only after the window is shown, so this polls for up to a second
        // until it lies inside the available area.
        ASSERT_TRUE(QTest::qWaitFor([&] { return available.contains(window->frameGeometry()); }, 1000)) << c.name;

        // Closing it remembers the normal frame, not the maximised one.
        window->close();
        EXPECT_EQ(preferences->get(host::kMainFrameKey),
                  "[" + std::to_string(c.normal.x()) + "," + std::to_string(c.normal.y()) + "," +
                      std::to_string(c.normal.width()) + "," + std::to_string(c.normal.height()) + "]")
            << c.name;
    }
}

TEST(HostWindow, FullScreenOnRequest)
{
    WindowHub hub;
    auto* window = new host::HostWindow(hub, hub.createWindow(""), std::make_shared<MemoryPreferences>());
    window->showMain(true);
    EXPECT_TRUE(window->isFullScreen());
    window->close();
}
