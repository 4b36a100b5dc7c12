/*
 * Exercises DisplayLayout, which maps display targets such as primary, additional1 and additional2
 * to host displays and moves or resizes window frames so they are reachable on the chosen display.
 * It also covers RuntimeDisplay::fromMap, which reads one display from the host's JSON map. The
 * helpers place displays in a row at y 0 and read back the id a target resolves to.
 */
#include "core/errors.h"
#include "runtime/windows/display_layout.h"

#include <gtest/gtest.h>
#include <limits>

using namespace korvela;

namespace {

RuntimeDisplay display(std::string id, double x, double width, double height, bool primary = false)
{
    // Every display gets the same name, since only ids and frames are checked.
    return {std::move(id), "Экран", Frame::fromSize(x, 0, width, height), primary};
}

std::string resolved(const DisplayLayout& layout, const char* target)
{
    return layout.resolve(target).id;
}

} // namespace

TEST(DisplayLayout, ResolvesTargetsToDisplays)
{
    struct Case {
        const char* name;
        std::vector<RuntimeDisplay> displays;
        DisplayLayout::Mapping mapping;
        std::string primary, additional1, additional2;
    };
    // Without a mapping, primary goes to the display marked primary, or to the first if none is
    // marked. Additional targets take the other displays in host order and fall back to that
    // marked or first display when they run out, even when a mapping sends primary elsewhere, as
    // the last row shows. A mapping to a present id overrides; one to a missing id is ignored.
    const Case cases[] = {
        {"one display takes every target", {display("a", 0, 1920, 1080, true)}, {}, "a", "a", "a"},
        {"a mapping to a display that is gone falls back",
         {display("a", 0, 1920, 1080, true)}, {{"additional1", "gone"}}, "a", "a", "a"},
        {"primary second in the list", {display("a", 0, 800, 600), display("b", 800, 1920, 1080, true)}, {},
         "b", "a", "b"},
        {"three displays in host order",
         {display("a", 0, 800, 600, true), display("b", 800, 800, 600), display("c", 1600, 800, 600)}, {},
         "a", "b", "c"},
        {"nothing marked primary: the first is", {display("a", 0, 800, 600), display("b", 800, 800, 600)}, {},
         "a", "b", "a"},
        {"a mapping wins", {display("a", 0, 800, 600, true), display("b", 800, 800, 600)},
         {{"primary", "b"}, {"additional1", "a"}}, "b", "a", "a"},
    };
    for (const Case& c : cases) {
        const DisplayLayout layout(c.displays, c.mapping);
        EXPECT_EQ(resolved(layout, "primary"), c.primary) << c.name;
        EXPECT_EQ(resolved(layout, "additional1"), c.additional1) << c.name;
        EXPECT_EQ(resolved(layout, "additional2"), c.additional2) << c.name;
    }
}

TEST(DisplayLayout, WithoutDisplaysNothingResolves)
{
    const DisplayLayout layout;
    for (const char* target : kDisplayTargets) {
        // With no displays, every target throws StateError, from resolve and from reachable alike.
        EXPECT_THROW(layout.resolve(target), StateError);
        EXPECT_THROW(layout.reachable(Frame::fromSize(0, 0, 100, 100), target), StateError);
    }
}

TEST(DisplayLayout, MakesFramesReachable)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Frame display;
        Frame frame;
        Frame expected;
    };
    // Frame{...} lists left, top, right and bottom, while fromSize takes a width and height; the
    // RuntimeDisplay test shows y 25 with height 875 giving bottom 900.
    const Frame hd = Frame::fromSize(0, 0, 1920, 1080);
    // Sliding keeps the size and moves the far edge onto the display's edge: 1800 + 800 exceeds
    // 1920, so x becomes 1120, and y becomes 1080 - 600 = 480. An empty, negative or non-finite
    // frame becomes 1000 × 720 at 16, 16, cut to leave 16 at each edge on 800 × 600. A display
    // smaller than 320 × 240 gives its whole area, and a frame off a second display slides onto
    // it.
    const Case cases[] = {
        {"too large shrinks to the display", hd, Frame::fromSize(10, 10, 5000, 5000), hd},
        {"too small grows to 320 x 240", hd, Frame::fromSize(100, 100, 100, 100), Frame::fromSize(100, 100, 320, 240)},
        {"off the left edge slides in", hd, Frame::fromSize(-500, 50, 800, 600), Frame::fromSize(0, 50, 800, 600)},
        {"off the bottom right slides in", hd, Frame::fromSize(1800, 1000, 800, 600), Frame::fromSize(1120, 480, 800, 600)},
        {"a fitting frame stays", hd, Frame::fromSize(24, 24, 1000, 720), Frame::fromSize(24, 24, 1000, 720)},
        {"zero width gives the default", hd, Frame::fromSize(5, 5, 0, 100), Frame{16, 16, 1016, 736}},
        {"negative height gives the default", hd, Frame::fromSize(5, 5, 100, -1), Frame{16, 16, 1016, 736}},
        {"an infinite coordinate gives the default", hd, Frame{-inf, 0, 100, 100}, Frame{16, 16, 1016, 736}},
        {"the default on a small display", Frame::fromSize(0, 0, 800, 600), Frame{}, Frame{16, 16, 784, 584}},
        {"a display smaller than the minimum", Frame::fromSize(0, 0, 300, 200), Frame::fromSize(0, 0, 100, 100),
         Frame::fromSize(0, 0, 300, 200)},
        {"a second display", Frame::fromSize(1920, 0, 1280, 800), Frame::fromSize(0, 0, 1000, 720),
         Frame::fromSize(1920, 0, 1000, 720)},
    };
    for (const Case& c : cases) {
        const DisplayLayout layout({{"d", "Экран", c.display, true}}, {});
        EXPECT_EQ(layout.reachable(c.frame, "primary"), c.expected) << c.name;
    }
}

TEST(RuntimeDisplay, ReadsTheHostsMap)
{
    const RuntimeDisplay numbered = RuntimeDisplay::fromMap(
        json::object{{"id", 69733248}, {"x", 0}, {"y", 25.0}, {"width", 1440}, {"height", 875}, {"primary", true}});
    EXPECT_EQ(numbered.id, "69733248");
    EXPECT_EQ(numbered.name, "Экран");
    EXPECT_EQ(numbered.frame, (Frame{0, 25, 1440, 900}));
    EXPECT_TRUE(numbered.primary);

    const RuntimeDisplay named = RuntimeDisplay::fromMap(
        json::object{{"id", "HDMI-1"}, {"name", "Dell U2720Q"}, {"x", 1440}, {"y", 0}, {"width", 800}, {"height", 600},
                     {"primary", "yes"}});
    EXPECT_EQ(named.id, "HDMI-1");
    EXPECT_EQ(named.name, "Dell U2720Q");
    // primary must be boolean true; the text "yes" reads as false.
    EXPECT_FALSE(named.primary);

    // Each coordinate is required and must be a number: both a missing one and one given as text
    // throw TypeError.
    for (const char* missing : {"x", "y", "width", "height"}) {
        json::object map{{"id", "a"}, {"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}};
        map.erase(missing);
        EXPECT_THROW(RuntimeDisplay::fromMap(map), TypeError) << missing;
        map[missing] = "10";
        EXPECT_THROW(RuntimeDisplay::fromMap(map), TypeError) << missing;
    }
}
