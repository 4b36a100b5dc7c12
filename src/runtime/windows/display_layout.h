#pragma once

#include "core/export.h"
#include "core/json.h"

#include <map>
#include <string>
#include <vector>

namespace korvela {

// A window or display rectangle in station coordinates: origin at the
// top-left corner of the host's first screen, y growing downwards. Channels
// carry it as "x", "y", "width", "height".
struct Frame {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    double width() const { return right - left; }
    double height() const { return bottom - top; }
    static Frame fromSize(double x, double y, double width, double height) { return {x, y, x + width, y + height}; }
    // TypeError when one of the four keys is missing or not a number.
    static Frame fromMap(const json::object& map);
    json::object toMap() const;
    bool operator==(const Frame&) const = default;
};

// The logical display targets a scenario window may name.
inline constexpr const char* kDisplayTargets[] = {"primary", "additional1", "additional2"};
bool isDisplayTarget(std::string_view target);

// One physical display as the host reports it.
struct KORVELA_EXPORT RuntimeDisplay {
    std::string id;
    std::string name;
    Frame frame;
    bool primary = false;

    // "id" of any type (as text), "name" ("Экран" when absent), the frame,
    // "primary" only when literally true.
    static RuntimeDisplay fromMap(const json::object& map);
};

// The displays the host has and the operator's mapping of logical targets to
// display identifiers.
class KORVELA_EXPORT DisplayLayout {
public:
    using Mapping = std::map<std::string, std::string>;

    DisplayLayout() = default;
    DisplayLayout(std::vector<RuntimeDisplay> displays, Mapping mapping);

    const std::vector<RuntimeDisplay>& displays() const { return displays_; }
    const Mapping& mapping() const { return mapping_; }

    // The first display marked primary, else the first one; StateError
    // "No usable display" without displays.
    const RuntimeDisplay& primary() const;
    const RuntimeDisplay& resolve(std::string_view target) const;
    // The frame moved and sized so that it lies wholly on the target's
    // display; a frame that cannot be used gives a default frame there.
    Frame reachable(const Frame& frame, std::string_view target) const;

private:
    std::vector<RuntimeDisplay> displays_;
    Mapping mapping_;
};

} // namespace korvela
