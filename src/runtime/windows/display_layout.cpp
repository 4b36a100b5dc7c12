/*
 * Reads frames and displays from channel maps, picks the display that a logical target lands on,
 * and fits window frames onto that display. primary() is the base of every lookup: resolve() calls
 * it first, so each resolve() and reachable() call throws StateError when the host listed no
 * displays. reachable() clamps a usable frame into the display that resolve() chose, and replaces
 * an unusable one with a default frame inset on that display.
 */
#include "runtime/windows/display_layout.h"

#include "core/errors.h"
#include "core/text_form.h"

#include <algorithm>
#include <cmath>

namespace korvela {
namespace {

double numberAt(const json::object& map, std::string_view key)
{
    const json::value* value = map.if_contains(key);
    if (!value || !value->is_number())
        throw TypeError("Expected a number for \"" + std::string(key) + "\"");
    return value->to_number<double>();
}

// Text ids are taken as they are; every other value type goes through textForm.
std::string idText(const json::value& id)
{
    return id.is_string() ? std::string(id.get_string()) : textForm(id);
}

} // namespace

Frame Frame::fromMap(const json::object& map)
{
    return fromSize(numberAt(map, "x"), numberAt(map, "y"), numberAt(map, "width"), numberAt(map, "height"));
}

json::object Frame::toMap() const
{
    return {{"x", left}, {"y", top}, {"width", width()}, {"height", height()}};
}

bool isDisplayTarget(std::string_view target)
{
    return std::find(std::begin(kDisplayTargets), std::end(kDisplayTargets), target) != std::end(kDisplayTargets);
}

RuntimeDisplay RuntimeDisplay::fromMap(const json::object& map)
{
    RuntimeDisplay display;
    const json::value* id = map.if_contains("id");
    // A missing id becomes the text "null", which is then compared like any other id in resolve().
    display.id = id ? idText(*id) : std::string("null");
    const json::value* name = map.if_contains("name");
    display.name = name && name->is_string() ? std::string(name->get_string()) : std::string("Экран");
    // The geometry is required: a display without the four numeric keys fails with TypeError.
    display.frame = Frame::fromMap(map);
    const json::value* primary = map.if_contains("primary");
    display.primary = primary && primary->is_bool() && primary->get_bool();
    return display;
}

DisplayLayout::DisplayLayout(std::vector<RuntimeDisplay> displays, Mapping mapping)
    : displays_(std::move(displays)), mapping_(std::move(mapping))
{
}

const RuntimeDisplay& DisplayLayout::primary() const
{
    if (displays_.empty())
        throw StateError("No usable display");
    // When several displays are marked primary, the first in host order wins; when none is, the
    // first display listed stands in.
    const auto marked = std::find_if(displays_.begin(), displays_.end(), [](const auto& d) { return d.primary; });
    return marked != displays_.end() ? *marked : displays_.front();
}

const RuntimeDisplay& DisplayLayout::resolve(std::string_view target) const
{
    const RuntimeDisplay& main = primary();
    // The operator's mapping is checked first, even for "primary"; a mapping to an id the host no
    // longer reports falls through to the positional choice below.
    if (const auto mapped = mapping_.find(std::string(target)); mapped != mapping_.end()) {
        const auto found = std::find_if(displays_.begin(), displays_.end(),
                                        [&](const auto& d) { return d.id == mapped->second; });
        if (found != displays_.end())
            return *found;
    }
    // The positional choice takes the displays whose id differs from the primary's, in host order:
    // "additional2" wants index 1 and any other target wants index 0. With displays A (primary), B
    // and C, "additional1" gives B and "additional2" gives C; with only A and B, "additional2"
    // falls back to A.
    if (target != "primary") {
        std::vector<const RuntimeDisplay*> others;
        for (const RuntimeDisplay& display : displays_)
            if (display.id != main.id)
                others.push_back(&display);
        const size_t wanted = target == "additional2" ? 1 : 0;
        if (others.size() > wanted)
            return *others[wanted];
    }
    return main;
}

Frame DisplayLayout::reachable(const Frame& frame, std::string_view target) const
{
    const Frame d = resolve(target).frame;
    // A frame with any infinite or NaN value, or with zero or negative size, counts as unusable.
    const bool usable = std::isfinite(frame.left) && std::isfinite(frame.top) && std::isfinite(frame.width())
                        && std::isfinite(frame.height()) && frame.width() > 0 && frame.height() > 0;
    if (!usable)
        return Frame::fromSize(d.left + 16, d.top + 16, std::min(d.width() - 32, 1000.0), std::min(d.height() - 32, 720.0));
    // The minimum size is 320 by 240, or the whole display when that is smaller; a 100-wide frame
    // on a 1920-wide display becomes 320 wide.
    const double width = std::clamp(frame.width(), std::min(d.width(), 320.0), d.width());
    const double height = std::clamp(frame.height(), std::min(d.height(), 240.0), d.height());
    // Because width never exceeds the display width, the clamp range is never empty; left 1800
    // with width 320 on a display spanning 0 to 1920 moves to 1600.
    const double left = std::clamp(frame.left, d.left, d.right - width);
    const double top = std::clamp(frame.top, d.top, d.bottom - height);
    return Frame::fromSize(left, top, width, height);
}

} // namespace korvela
