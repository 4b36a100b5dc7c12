#pragma once

#include "core/export.h"
#include "ui/chart/trend_series.h"

#include <QColor>
#include <QPolygonF>
#include <QRectF>
#include <array>
#include <optional>
#include <vector>

class QPainter;

namespace korvela {

// A value axis as drawn: its lowest and highest value.
struct TrendRange {
    double low = 0;
    double high = 1;
};

// Where and what a trend shows: the plot's rectangle, the period and the
// value axes.
struct KORVELA_EXPORT TrendFrame {
    QRectF plot;
    int64_t startMs = 0;
    int64_t endMs = 1;
    std::array<TrendRange, 2> axes{};
    int axisCount = 1;

    double x(int64_t ms) const;
    int64_t msAt(double x) const;
    double y(double value, int axis) const;
};

// One pen's line to draw.
struct TrendLine {
    const TrendSeries* series = nullptr;
    QColor color;
    int axis = 0;
    // The live part's last value holds until then (its freshness, or now).
    std::optional<int64_t> holdUntilMs;
};

// The line of a series as polylines in the plot's pixels: the value holds
// until the next point (a step), a gap ends a polyline, and every pixel
// column keeps at most its first, lowest, highest and last vertex, which
// draws exactly what all of them would.
// Only the part within [fromMs, toMs] when given (a repaint of a strip).
KORVELA_EXPORT std::vector<QPolygonF> trendPolylines(const TrendFrame& frame, const TrendLine& line,
                                                     std::optional<std::pair<int64_t, int64_t>> part = {});

// The lowest and highest value a series shows in the frame's period.
KORVELA_EXPORT std::optional<TrendRange> visibleRange(const TrendSeries& series, const TrendFrame& frame,
                                                      std::optional<int64_t> holdUntilMs);

// Grid, value labels of each axis and time labels, in the station's colours;
// with `dirty`, only what falls into that rectangle.
KORVELA_EXPORT void paintTrendGrid(QPainter& painter, const TrendFrame& frame, const std::array<QColor, 2>& axisColors,
                                   const QRectF& dirty = QRectF());
KORVELA_EXPORT void paintTrendLines(QPainter& painter, const TrendFrame& frame, const std::vector<TrendLine>& lines,
                                    const QRectF& dirty = QRectF());

// Steps of the grid: "nice" values (1, 2, 5 × 10ⁿ) and times that read well
// in local time (seconds, minutes, hours, days).
KORVELA_EXPORT double niceValueStep(double range, int lines);
KORVELA_EXPORT int64_t niceTimeStep(int64_t spanMs, int lines);

} // namespace korvela
