/*
 * Turns trend series into pixels. TrendFrame maps times and values to plot coordinates, and
 * trendPolylines walks a series through visit into a ColumnPolyline, which thins the vertices in
 * each pixel column. paintTrendLines draws the resulting runs clipped to the plot. paintTrendGrid
 * draws the frame, the value lines and labels of each axis, and time ticks aligned to local time,
 * while visibleRange and the nice step functions supply axis ranges and grid spacing. Both
 * painters accept a dirty rectangle and then limit their work to it.
 */
#include "ui/chart/trend_painter.h"

#include "runtime/engine/page_values.h"

#include <QDateTime>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <cmath>

namespace korvela {

namespace {

constexpr QRgb kGrid = 0xFF23394B;
constexpr double kFar = 1e6;

// Collects a polyline column by column: of all vertices falling into one
// pixel column only the first, the extremes and the last are kept.
class ColumnPolyline {
public:
    void add(double x, double y)
    {
        // Vertices are grouped by the floor of x; the first vertex of a new column flushes what
        // the previous column kept.
        const int column = static_cast<int>(std::floor(x));
        if (column != column_)
            flush(column);
        // The first vertex of a column seeds every tracked value; lowAt_ and highAt_ record
        // arrival order so the extremes can be emitted in the order they occurred.
        if (count_ == 0) {
            firstX_ = x;
            first_ = low_ = high_ = last_ = y;
            lowAt_ = highAt_ = 0;
        } else {
            if (y < low_) {
                low_ = y;
                lowAt_ = count_;
            }
            if (y > high_) {
                high_ = y;
                highAt_ = count_;
            }
            last_ = y;
        }
        lastX_ = x;
        ++count_;
    }

    QPolygonF take()
    {
        // Flushing with INT_MIN empties the last column and guarantees the next add starts a new
        // one.
        flush(INT_MIN);
        QPolygonF result = std::move(out_);
        out_ = QPolygonF();
        column_ = INT_MIN;
        return result;
    }

private:
    void put(double x, double y)
    {
        // Consecutive equal vertices are skipped, for example when the last vertex equals an
        // extreme.
        if (out_.isEmpty() || out_.constLast() != QPointF(x, y))
            out_.append(QPointF(x, y));
    }

    void flush(int next)
    {
        if (count_ > 0) {
            put(firstX_, first_);
            if (count_ > 2) {
                // Both extremes go at the column's centre, in the order they arrived. For x 10.1 y
                // 5, 10.4 y 9, 10.6 y 2, 10.9 y 4 the output is (10.1,5) (10.5,9) (10.5,2)
                // (10.9,4).
                const double column = std::floor(firstX_) + 0.5;
                put(column, lowAt_ <= highAt_ ? low_ : high_);
                put(column, lowAt_ <= highAt_ ? high_ : low_);
            }
            // A column with two vertices keeps both, and one with a single vertex keeps only that
            // one.
            if (count_ > 1)
                put(lastX_, last_);
        }
        count_ = 0;
        column_ = next;
    }

    QPolygonF out_;
    int column_ = INT_MIN;
    int count_ = 0;
    double firstX_ = 0, lastX_ = 0;
    double first_ = 0, low_ = 0, high_ = 0, last_ = 0;
    int lowAt_ = 0, highAt_ = 0;
};

QString valueLabel(double value, double step)
{
    // Decimals come from the step: 0.05 gives ceil(1.30) = 2, a step of 1 or more gives none, and
    // the count is capped at 6.
    const int decimals = step >= 1 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step))));
    return QString::number(value, 'f', decimals);
}

} // namespace

double TrendFrame::x(int64_t ms) const
{
    // The mapping is linear; for start 0, end 1000, plot left 0 and width 500, the time 250 maps
    // to x 125. Times far outside the period are clamped to 2 px beyond the plot's edges.
    const double span = static_cast<double>(endMs - startMs);
    const double at = plot.left() + static_cast<double>(ms - startMs) / span * plot.width();
    return std::clamp(at, plot.left() - 2, plot.right() + 2);
}

int64_t TrendFrame::msAt(double at) const
{
    const double span = static_cast<double>(endMs - startMs);
    // This is the inverse of x, rounded to the nearest millisecond.
    return startMs + static_cast<int64_t>(std::llround((at - plot.left()) / plot.width() * span));
}

double TrendFrame::y(double value, int axis) const
{
    // An axis index out of range falls back to the nearest valid axis. Values grow upward, so low
    // maps to the bottom, and the result is clamped to kFar pixels beyond the plot.
    const TrendRange& range = axes[static_cast<size_t>(std::clamp(axis, 0, axisCount - 1))];
    const double at = plot.bottom() - (value - range.low) / (range.high - range.low) * plot.height();
    return std::clamp(at, plot.top() - kFar, plot.bottom() + kFar);
}

std::vector<QPolygonF> trendPolylines(const TrendFrame& frame, const TrendLine& line,
                                      std::optional<std::pair<int64_t, int64_t>> part)
{
    // Without a part, the whole period of the frame is drawn.
    const auto [fromMs, toMs] = part.value_or(std::pair(frame.startMs, frame.endMs));
    std::vector<QPolygonF> runs;
    ColumnPolyline polyline;
    std::optional<TrendPoint> held;
    // A run with a single vertex gets a second one 1 px to the right, so it is still drawn.
    const auto endRun = [&] {
        QPolygonF run = polyline.take();
        if (run.size() == 1)
            run.append(run.constFirst() + QPointF(1, 0)); // a lone value still shows
        if (!run.isEmpty())
            runs.push_back(std::move(run));
    };
    line.series->visit(fromMs, toMs, [&](const TrendPoint& point) {
        const double x = frame.x(point.ms);
        // Before a point's own vertex, the held value is carried to its x, which makes a step:
        // held (x1,5) then point (x2,7) give (x1,5), (x2,5), (x2,7).
        if (held)
            polyline.add(x, frame.y(held->value, line.axis));
        // At a gap the held value has just been drawn up to the gap's time, and the run ends
        // there.
        if (point.gap()) {
            if (held)
                endRun();
            held.reset();
            return;
        }
        polyline.add(x, frame.y(point.value, line.axis));
        held = point;
    });
    // Only when the last value drawn is the live part's newest point is it extended horizontally
    // to holdUntilMs, and never to the left of its own time.
    if (held && line.holdUntilMs && line.series->live().size() > 0 && held->ms == line.series->live().back().ms)
        polyline.add(frame.x(std::max(held->ms, *line.holdUntilMs)), frame.y(held->value, line.axis));
    endRun();
    return runs;
}

std::optional<TrendRange> visibleRange(const TrendSeries& series, const TrendFrame& frame,
                                       std::optional<int64_t> holdUntilMs)
{
    std::optional<TrendRange> range;
    const auto include = [&range](double value) {
        range = range ? TrendRange{std::min(range->low, value), std::max(range->high, value)}
                      : TrendRange{value, value};
    };
    std::optional<TrendPoint> previous;
    series.visit(frame.startMs, frame.endMs, [&](const TrendPoint& point) {
        // A value shows from its point until the next one.
        if (previous && !previous->gap() && point.ms > frame.startMs && previous->ms <= frame.endMs)
            include(previous->value);
        previous = point;
    });
    // The final point counts if it begins before the end and its hold reaches the start. Without
    // holdUntilMs the hold is the point's own time, so a final point before the start is excluded.
    if (previous && !previous->gap() && previous->ms <= frame.endMs
        && std::max(previous->ms, holdUntilMs.value_or(previous->ms)) >= frame.startMs)
        include(previous->value);
    return range;
}

double niceValueStep(double range, int lines)
{
    // A range that is zero, negative or NaN (which fails the comparison), or fewer than one line,
    // yields a step of 1.
    if (!(range > 0) || lines < 1)
        return 1;
    // The step is the smallest of 1, 2, 5 or 10 times the decade of range/lines that is at least
    // that value: 100 over 4 lines gives raw 25, magnitude 10 and step 50.
    const double raw = range / lines;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0})
        if (raw <= factor * magnitude)
            return factor * magnitude;
    return 10 * magnitude;
}

int64_t niceTimeStep(int64_t spanMs, int lines)
{
    static constexpr int64_t kSteps[] = {
        100,       200,       500,        1'000,      2'000,      5'000,      10'000,      15'000,
        30'000,    60'000,    120'000,    300'000,    600'000,    900'000,    1'800'000,   3'600'000,
        7'200'000, 10'800'000, 21'600'000, 43'200'000, 86'400'000, 172'800'000, 604'800'000, 2'592'000'000};
    // The first table step at least span/lines is chosen: 600000 ms over 5 lines gives 120000.
    // Beyond the table, the largest step is used.
    const int64_t raw = spanMs / std::max(lines, 1);
    for (const int64_t step : kSteps)
        if (raw <= step)
            return step;
    return kSteps[std::size(kSteps) - 1];
}

void paintTrendGrid(QPainter& painter, const TrendFrame& frame, const std::array<QColor, 2>& axisColors,
                    const QRectF& dirty)
{
    // Without a dirty rectangle, everything counts as shown.
    const auto shown = [&dirty](const QRectF& box) { return dirty.isNull() || dirty.intersects(box); };
    const QRectF& plot = frame.plot;
    painter.save();
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    painter.setPen(QPen(QColor::fromRgba(kGrid), 1));
    painter.drawRect(plot);

    // Value lines of the first axis, labels of each axis on its side.
    const int valueLines = std::max(2, static_cast<int>(plot.height() / 48));
    for (int axis = 0; axis < frame.axisCount; ++axis) {
        const TrendRange& range = frame.axes[static_cast<size_t>(axis)];
        const double step = niceValueStep(range.high - range.low, valueLines);
        // This is the first multiple of the step at or above the axis's low value.
        const double first = std::ceil(range.low / step) * step;
        // Counted, not summed: a step below the values' precision would
        // never move a sum on.
        for (int line = 0; line <= valueLines * 3; ++line) {
            const double value = first + line * step;
            // A tolerance of a billionth of a step keeps a line that lands exactly on high despite
            // rounding.
            if (value > range.high + step * 1e-9)
                break;
            const double y = frame.y(value, axis);
            if (axis == 0) {
                painter.setPen(QPen(QColor::fromRgba(kGrid), 1));
                painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            }
            // Grid lines belong to the first axis only. Its labels sit right-aligned left of the
            // plot, and the second axis's labels sit left-aligned to the right of it.
            const QRectF box = axis == 0 ? QRectF(0, y - 8, plot.left() - 6, 16)
                                         : QRectF(plot.right() + 6, y - 8, 200, 16);
            if (!shown(box))
                continue;
            painter.setPen(axisColors[static_cast<size_t>(axis)]);
            // Values within a billionth of a step of zero are labelled 0.
            const QString label = valueLabel(std::abs(value) < step * 1e-9 ? 0.0 : value, step);
            painter.drawText(box, (axis == 0 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, label);
        }
    }

    // Time lines on whole local seconds, minutes, hours or days.
    const int64_t span = frame.endMs - frame.startMs;
    // There is one time line per 110 px of width, with at least 2.
    const int64_t step = niceTimeStep(span, std::max(2, static_cast<int>(plot.width() / 110)));
    const int64_t offset =
        int64_t{QDateTime::fromMSecsSinceEpoch(frame.startMs).offsetFromUtc()} * 1000;
    // Ticks are shifted into local time, rounded down to the step and shifted back, using the
    // offset at startMs. A tick before the start moves on one step: with 15-minute steps a start
    // at local 10:07 yields 10:15 first.
    int64_t tick = (frame.startMs + offset) / step * step - offset;
    if (tick < frame.startMs)
        tick += step;
    const QString format = span > 2 * 86'400'000 ? QStringLiteral("dd.MM HH:mm")
                           : step < 1000         ? QStringLiteral("HH:mm:ss.zzz")
                           : step < 60'000       ? QStringLiteral("HH:mm:ss")
                                                 : QStringLiteral("HH:mm");
    for (; tick <= frame.endMs; tick += step) {
        const double x = frame.x(tick);
        painter.setPen(QPen(QColor::fromRgba(kGrid), 1));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        // Time lines are always drawn, and their labels only where they meet the dirty rectangle.
        if (!shown(QRectF(x - 60, plot.bottom() + 4, 120, 16)))
            continue;
        painter.setPen(QColor::fromRgba(page_colors::kSecondaryText));
        const QString label = QDateTime::fromMSecsSinceEpoch(tick).toString(format);
        const double width = metrics.horizontalAdvance(label);
        painter.drawText(QRectF(x - width / 2 - 2, plot.bottom() + 4, width + 4, 16), Qt::AlignCenter, label);
    }
    painter.restore();
}

void paintTrendLines(QPainter& painter, const TrendFrame& frame, const std::vector<TrendLine>& lines,
                     const QRectF& dirty)
{
    std::optional<std::pair<int64_t, int64_t>> part;
    if (!dirty.isNull())
        part = std::pair(frame.msAt(dirty.left() - 2), frame.msAt(dirty.right() + 2));
    painter.save();
    painter.setClipRect(frame.plot.adjusted(0, -1, 1, 1));
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const TrendLine& line : lines) {
        QPen pen(line.color, 1.5);
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        for (const QPolygonF& run : trendPolylines(frame, line, part))
            painter.drawPolyline(run);
    }
    painter.restore();
}

} // namespace korvela
