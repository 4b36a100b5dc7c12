#pragma once

#include "core/export.h"
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvela {

// What a trend ("chart" page element) draws, read from its props. The same
// reading refuses a malformed node when a scenario is applied and configures
// the chart on the page, so the two never disagree.
struct ChartPen {
    std::string tag;
    std::string label;              // the tag's name when not given
    std::optional<uint32_t> color;  // AARRGGBB; a colour of the station's own when not given
    std::string unit;
    int axis = 0;
};

// A value axis: scaled to what is shown, unless "min" or "max" fix an end.
struct ChartAxis {
    std::optional<double> min;
    std::optional<double> max;
};

struct KORVELA_EXPORT ChartProps {
    static constexpr size_t kPenLimit = 8;
    static constexpr size_t kAxisLimit = 2;
    static constexpr int64_t kDefaultSpanMs = 600'000;
    static constexpr int64_t kMinSpanMs = 1'000;
    static constexpr int64_t kMaxSpanMs = 31'622'400'000; // 366 days

    std::vector<ChartPen> pens;
    std::vector<ChartAxis> axes; // at least one
    int64_t spanMs = kDefaultSpanMs;
    bool live = true;

    // FormatError `Invalid chart "<id>": "<key>" …` naming the node and the key.
    static ChartProps read(const std::string& nodeId, const json::object& props);
};

// Reads the props of every "chart" node of every page; the first malformed
// one refuses the scenario.
KORVELA_EXPORT void checkChartNodes(const json::object& scenario);

} // namespace korvela
