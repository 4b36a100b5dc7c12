/*
 * Tests for the window registry, driven through a fake host that logs every call and can be made
 * to fail on a chosen one. Each test builds a Fixture: a registry over two side-by-side displays,
 * with one window declared on the primary display and one declared full screen on the other. The
 * tests attach hosts, toggle full screen, restore, change the display layout or close a window.
 * They then check the host's call log, the remembered frames and full-screen flags, and how often
 * changed fires. Frames and flags stay remembered per key while no host is attached, and a later
 * attach reuses them.
 */
#include "core/errors.h"
#include "platform/method_channel.h"
#include "runtime/windows/windows.h"
#include "test_support.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace korvela;
using korvela::test::await;

namespace {

// A window that does what it is told and records it; a call named in
// `failing` fails with the given failure.
class FakeHost final : public WindowHost {
public:
    // Returned by bounds() and overwritten by configure; tests also set it directly to stand for a
    // window the user moved or made full screen.
    Frame frame;
    bool fullscreen = false;
    // Every call in order, including one that then fails, because record appends before it checks
    // failing.
    std::vector<std::string> calls;
    // A prefix: any call whose log text starts with it fails, so "configure" also matches
    // "configure process-page fullscreen". While it is empty, no call fails.
    std::string failing;
    // Runs when a call fails. The default throws ChannelFailure, and tests swap it to throw other
    // errors.
    std::function<void()> failure = [] { throw ChannelFailure("window", "Window not ready"); };

    QCoro::Task<Frame> bounds() override
    {
        record("bounds");
        co_return frame;
    }
    QCoro::Task<bool> isFullscreen() override
    {
        record("isFullscreen");
        co_return fullscreen;
    }
    QCoro::Task<void> configure(Frame to, std::string title, bool on) override
    {
        // The log entry is the title plus a " fullscreen" suffix, so tests can tell a full-screen
        // configure from a normal one.
        record("configure " + title + (on ? " fullscreen" : ""));
        frame = to;
        fullscreen = on;
        co_return;
    }
    QCoro::Task<void> close() override
    {
        record("close");
        co_return;
    }
    QCoro::Task<void> focus() override
    {
        record("focus");
        co_return;
    }

private:
    void record(const std::string& call)
    {
        calls.push_back(call);
        // rfind from position 0 is a prefix test. An empty prefix would match every call, which
        // the empty check rules out.
        if (call.rfind(failing, 0) == 0 && !failing.empty())
            failure();
    }
};

// The primary display is 1920 by 1080 at the origin; kSecond sits just to its right, starting at x
// = 1920.
const Frame kScreen = Frame::fromSize(0, 0, 1920, 1080);
const Frame kSecond = Frame::fromSize(1920, 0, 1280, 800);

DisplayLayout twoDisplays()
{
    // Only main carries the true flag. The tests show "primary" placing a window on main and
    // "additional1" placing it on side.
    return DisplayLayout({{"main", "Main", kScreen, true}, {"side", "Side", kSecond, false}}, {});
}

ScenarioWindow declared(std::string key, std::string target, bool fullscreen = false)
{
    // Every window declared here is 1000 by 720, with page id key + "-page"; that page id is the
    // title seen in the configure log.
    return ScenarioWindow::fromMap(key, json::object{{"pageId", key + "-page"},
                                                     {"displayTarget", target},
                                                     {"size", json::array{1000, 720}},
                                                     {"fullscreen", fullscreen}});
}

struct Fixture {
    WindowRegistry registry{twoDisplays()};
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();

    // process opens on the primary display and status opens full screen on the side one.
    Fixture() { registry.define({declared("process", "primary"), declared("status", "additional1", true)}); }
};

} // namespace

TEST(ScenarioWindow, ReadsTheDeclaration)
{
    // With no size given, the declaration falls back to 1000 by 720 and is not full screen.
    const ScenarioWindow plain = ScenarioWindow::fromMap("w", json::object{{"pageId", "p"}, {"displayTarget", "primary"}});
    EXPECT_EQ(plain.width, 1000);
    EXPECT_EQ(plain.height, 720);
    EXPECT_FALSE(plain.fullscreen);
    const ScenarioWindow sized = ScenarioWindow::fromMap(
        "w", json::object{{"pageId", "p"}, {"displayTarget", "additional2"}, {"size", json::array{1280, 800}},
                          {"fullscreen", "true"}});
    EXPECT_EQ(sized.width, 1280);
    // The text "true" is not the boolean true, so full screen stays off.
    EXPECT_FALSE(sized.fullscreen);
    EXPECT_THROW(ScenarioWindow::fromMap("w", json::object{{"pageId", 1}, {"displayTarget", "primary"}}), TypeError);
    // A declaration without displayTarget is refused with the same TypeError as one whose pageId
    // is not text.
    EXPECT_THROW(ScenarioWindow::fromMap("w", json::object{{"pageId", "p"}}), TypeError);
}

TEST(WindowRegistry, AttachPlacesANewWindowOrWhereItWas)
{
    struct Case {
        const char* name;
        std::string key;
        std::optional<Frame> remembered;
        std::optional<bool> rememberedFlag;
        Frame expected;
        std::string configure;
    };
    // On first opening a window is placed 24 pixels in from its display's origin: (24, 24) on main
    // and (1920 + 24, 24) = (1944, 24) on side. Frame{24, 24, 1024, 744} gives the same 1000 by
    // 720 frame by its right and bottom edges. The remembered (1500, 900, 800, 600) overhangs the
    // 1920 by 1080 screen, so it slides to x = 1920 − 800 = 1120 and y = 1080 − 600 = 480, keeping
    // its size.
    const Case cases[] = {
        {"first opening on the primary display", "process", {}, {}, Frame{24, 24, 1024, 744},
         "configure process-page"},
        {"first opening on the other display, full screen as declared", "status", {}, {},
         Frame::fromSize(1944, 24, 1000, 720), "configure status-page fullscreen"},
        {"a remembered frame beyond the display slides back", "process", Frame::fromSize(1500, 900, 800, 600), false,
         Frame::fromSize(1120, 480, 800, 600), "configure process-page"},
        {"a remembered flag wins over the declaration", "status", {}, false, Frame::fromSize(1944, 24, 1000, 720),
         "configure status-page"},
    };
    for (const Case& c : cases) {
        // A fresh Fixture per case keeps one case's remembered frame or flag from reaching the
        // next.
        Fixture f;
        if (c.remembered)
            f.registry.rememberFrame(c.key, *c.remembered);
        if (c.rememberedFlag)
            f.registry.rememberFullscreen(c.key, *c.rememberedFlag);
        QSignalSpy changes(&f.registry, &WindowRegistry::changed);
        // attach makes exactly one call on the host, a configure with no bounds or isFullscreen
        // query before it, as the one-entry log checks.
        await(f.registry.attach(c.key, f.host));
        EXPECT_EQ(f.host->calls, std::vector<std::string>{c.configure}) << c.name;
        EXPECT_EQ(f.registry.frames().at(c.key), c.expected) << c.name;
        EXPECT_EQ(f.registry.host(c.key), f.host) << c.name;
        EXPECT_EQ(f.registry.fullscreen().at(c.key), c.configure.ends_with("fullscreen")) << c.name;
        // Each attach emits changed exactly once, whether or not anything was remembered.
        EXPECT_EQ(changes.count(), 1) << c.name;
    }
}

TEST(WindowRegistry, AttachRefusesWhatItCannotPlace)
{
    Fixture f;
    // An undefined key, and a defined window with no display to land on, are both refused with
    // StateError.
    EXPECT_THROW(await(f.registry.attach("unknown", f.host)), StateError);
    WindowRegistry empty{DisplayLayout{}};
    empty.define({declared("process", "primary")});
    EXPECT_THROW(await(empty.attach("process", f.host)), StateError);

    f.host->failing = "configure";
    // When configure fails, the registry keeps neither the host nor a frame, so a failed attach
    // leaves nothing behind.
    EXPECT_THROW(await(f.registry.attach("process", f.host)), ChannelFailure);
    EXPECT_EQ(f.registry.host("process"), nullptr);
    EXPECT_TRUE(f.registry.frames().empty());
}

TEST(WindowRegistry, FullScreenAndRestore)
{
    Fixture f;
    await(f.registry.attach("process", f.host));
    // Stands for the user moving the window after attach; setFullscreen then takes this frame as
    // the normal one.
    f.host->frame = Frame::fromSize(100, 100, 900, 700);
    QSignalSpy changes(&f.registry, &WindowRegistry::changed);

    await(f.registry.setFullscreen("process", true));
    EXPECT_TRUE(f.host->fullscreen);
    EXPECT_TRUE(f.registry.fullscreen().at("process"));
    // The remembered frame is the host's bounds from just before it went full screen.
    EXPECT_EQ(f.registry.frames().at("process"), Frame::fromSize(100, 100, 900, 700));
    EXPECT_EQ(changes.count(), 1);

    // The full-screen bounds are never remembered as the normal frame.
    f.host->frame = kSecond;
    await(f.registry.setFullscreen("process", false));
    // Leaving full screen configures the host back to (100, 100, 900, 700), the frame taken on
    // entry, and not to kSecond.
    EXPECT_EQ(f.host->frame, Frame::fromSize(100, 100, 900, 700));
    EXPECT_FALSE(f.registry.fullscreen().at("process"));

    // Restored from full screen on the side display: its normal frame, moved onto the primary one.
    f.host->frame = Frame::fromSize(2000, 50, 900, 700);
    // The remembered normal frame (2000, 50, 900, 700) reaches x = 2900, past the primary
    // display's 1920. restore slides it to x = 1920 − 900 = 1020 and keeps y = 50.
    await(f.registry.setFullscreen("process", true));
    f.host->frame = kSecond;
    f.host->calls.clear();
    const int before = changes.count();
    await(f.registry.restore("process"));
    // restore reads the bounds and the full-screen state, configures the window out of full
    // screen, then focuses it.
    EXPECT_EQ(f.host->calls, (std::vector<std::string>{"bounds", "isFullscreen", "configure process-page", "focus"}));
    EXPECT_EQ(f.host->frame, Frame::fromSize(1020, 50, 900, 700));
    EXPECT_FALSE(f.registry.fullscreen().at("process"));
    EXPECT_GT(changes.count(), before);

    // Without a host nothing happens.
    f.host->calls.clear();
    // status was never attached, so neither call reaches a host, and no flag is recorded for it.
    await(f.registry.setFullscreen("status", true));
    await(f.registry.restore("status"));
    EXPECT_TRUE(f.host->calls.empty());
    EXPECT_FALSE(f.registry.fullscreen().contains("status"));
}

TEST(WindowRegistry, AFailingHostKeepsWhatWasRemembered)
{
    Fixture f;
    await(f.registry.attach("process", f.host));
    const Frame before = f.registry.frames().at("process");
    f.host->failing = "isFullscreen";
    // The isFullscreen failure is passed on, and the checks below find the remembered frame and
    // flag unchanged.
    EXPECT_THROW(await(f.registry.setFullscreen("process", true)), ChannelFailure);
    EXPECT_EQ(f.registry.frames().at("process"), before);
    EXPECT_FALSE(f.registry.fullscreen().at("process"));
}

TEST(WindowRegistry, DisplaysChangedReplacesOpenWindows)
{
    Fixture f;
    auto status = std::make_shared<FakeHost>();
    await(f.registry.attach("process", f.host));
    await(f.registry.attach("status", status));
    // Redefining with only status leaves process attached but undefined, so displaysChanged skips
    // it.
    f.registry.define({declared("status", "additional1", true)});
    status->frame = kSecond;
    status->calls.clear();
    f.host->calls.clear();

    // The side display is gone: the full-screen window comes over in full screen.
    QSignalSpy changes(&f.registry, &WindowRegistry::changed);
    // status reports kSecond as its bounds; with only main left, that frame slides to x = 1920 −
    // 1280 = 640, and y stays 0.
    await(f.registry.displaysChanged(DisplayLayout({{"main", "Main", kScreen, true}}, {})));
    EXPECT_TRUE(f.host->calls.empty()) << "a window no longer defined is skipped";
    EXPECT_EQ(status->calls, (std::vector<std::string>{"bounds", "isFullscreen", "configure status-page fullscreen"}));
    EXPECT_EQ(status->frame, Frame::fromSize(640, 0, 1280, 800));
    EXPECT_EQ(changes.count(), 1);

    // Its normal frame moved along: leaving full screen keeps it on the display it was moved to.
    EXPECT_EQ(f.registry.frames().at("status"), Frame::fromSize(920, 24, 1000, 720));
    status->frame = kScreen;
    await(f.registry.setFullscreen("status", false));
    EXPECT_EQ(status->frame, Frame::fromSize(920, 24, 1000, 720));
}

TEST(WindowRegistry, CloseAuxiliaryKeepsFrameAndFlag)
{
    Fixture f;
    await(f.registry.attach("process", f.host));
    f.host->frame = Frame::fromSize(300, 200, 800, 600);
    // Remembers (300, 200, 800, 600) as the normal frame; kScreen, set next, stands for the
    // full-screen bounds at close time.
    await(f.registry.setFullscreen("process", true));
    f.host->frame = kScreen;

    await(f.registry.closeAuxiliary("process"));
    EXPECT_EQ(f.registry.host("process"), nullptr);
    // Closing while full screen keeps the earlier normal frame rather than the full-screen bounds,
    // and keeps the flag set.
    EXPECT_EQ(f.registry.frames().at("process"), Frame::fromSize(300, 200, 800, 600));
    EXPECT_TRUE(f.registry.fullscreen().at("process"));

    // It reopens in full screen over its earlier normal frame.
    auto again = std::make_shared<FakeHost>();
    await(f.registry.attach("process", again));
    // The new host receives a single call, and attach reads nothing from it first.
    EXPECT_EQ(again->calls, std::vector<std::string>{"configure process-page fullscreen"});
    EXPECT_EQ(again->frame, Frame::fromSize(300, 200, 800, 600));
}

TEST(WindowRegistry, CloseAuxiliaryKeepsTrackOfAWindowThatWouldNotClose)
{
    Fixture f;
    await(f.registry.attach("process", f.host));
    f.host->failing = "close";
    // A TimeoutError from close is passed on, and the host stays registered.
    f.host->failure = [] { throw TimeoutError("Window did not close in time"); };
    EXPECT_THROW(await(f.registry.closeAuxiliary("process")), TimeoutError);
    EXPECT_EQ(f.registry.host("process"), f.host);

    // A window that is already gone counts as closed.
    f.host->failure = [] { throw ChannelFailure("window", "Window not ready"); };
    // failing is still "close", so this close throws again, now a ChannelFailure; closeAuxiliary
    // returns normally and drops the host.
    await(f.registry.closeAuxiliary("process"));
    EXPECT_EQ(f.registry.host("process"), nullptr);
}
