#pragma once

#include "core/export.h"
#include "ui/chart/trend_series.h"

#include <string>
#include <vector>

namespace korvela {

// One pen's samples of the exported period.
struct TrendCsvPen {
    std::string tag;
    std::string label;
    std::string unit;
    std::vector<TrendPoint> points;
};

// The exported period as CSV (RFC 4180, UTF-8): a header, then one row per
// sample of each pen in time order — local time with its offset and
// milliseconds, the tag, the pen's label and unit, the value (empty in a
// gap) and "good" or "bad". A text a spreadsheet would take for a formula
// gets a leading apostrophe.
KORVELA_EXPORT std::string trendCsv(const std::vector<TrendCsvPen>& pens);

} // namespace korvela
