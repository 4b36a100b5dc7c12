/*
 * Turns archive rows into chart dots and draws them. setRows keeps the last rows and rebuilds the
 * points only when the new array differs, then asks for a repaint. paintEvent scales each point
 * linearly between the plotting margins, using the smallest and largest x and y among the current
 * points, and writes the largest and smallest value at the left edge. pointsOf is static, so the
 * same filtering can run without a widget.
 */
#include "ui/archive/history_points.h"

#include "core/round_decimal.h"
#include "runtime/engine/page_values.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <optional>

namespace korvela {

namespace {

constexpr double kLeft = 70;
constexpr double kRightMargin = 16;
constexpr double kTop = 16;
constexpr double kBottomMargin = 28;
constexpr double kDotRadius = 2.5;
constexpr int kLabelWidth = 65;
constexpr uint32_t kDotColor = 0xFF58D6C4;

// Any JSON number is accepted, but NaN and infinities are rejected, so one bad value cannot make a
// span infinite or NaN and misplace every dot.
std::optional<double> finiteNumber(const json::value& value)
{
    if (!value.is_number())
        return std::nullopt;
    const double number = value.to_number<double>();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

} // namespace

HistoryPoints::HistoryPoints(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

std::vector<HistoryPoints::Point> HistoryPoints::pointsOf(const json::array& rows)
{
    std::vector<Point> points;
    for (const json::value& row : rows) {
        const json::object* map = row.if_object();
        if (!map)
            continue;
        const json::value* quality = map->if_contains("quality");
        const json::value* text = map->if_contains("value_json");
        const json::value* observed = map->if_contains("observed_ms");
        // A row is skipped unless "quality" is exactly the string "good", "value_json" is a string
        // and "observed_ms" is present. Rows that are not objects are skipped the same way,
        // without an error.
        if (!quality || !quality->is_string() || quality->get_string() != "good" || !text || !text->is_string()
            || !observed)
            continue;
        const std::optional<double> x = finiteNumber(*observed);
        if (!x)
            continue;
        json::value decoded;
        // "value_json" holds JSON text, so a string such as "42.5" decodes to a number. Text that
        // fails to decode drops only that row; the rest of the conversion goes on.
        try {
            decoded = decodeJson(text->get_string());
        } catch (const std::exception&) {
            continue;
        }
        if (const std::optional<double> y = finiteNumber(decoded))
            points.push_back({*x, *y});
    }
    return points;
}

void HistoryPoints::setRows(const json::array& rows)
{
    // Equal rows return here without rebuilding points or repainting, so a repeated identical
    // answer costs only one comparison.
    if (rows == rows_)
        return;
    rows_ = rows;
    points_ = pointsOf(rows_);
    update();
}

void HistoryPoints::paintEvent(QPaintEvent*)
{
    // The early return also guarantees that both minmax_element calls below see a non-empty vector
    // and return valid iterators.
    if (points_.empty() || width() < 100)
        return;
    const auto [minX, maxX] = std::minmax_element(points_.begin(), points_.end(),
                                                  [](const Point& a, const Point& b) { return a.x < b.x; });
    const auto [minY, maxY] = std::minmax_element(points_.begin(), points_.end(),
                                                  [](const Point& a, const Point& b) { return a.y < b.y; });
    const double right = width() - kRightMargin;
    const double bottom = height() - kBottomMargin;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor axis = QColor::fromRgba(page_colors::kSecondaryText);
    painter.setPen(QPen(axis, 1));
    painter.drawLine(QPointF(kLeft, kTop), QPointF(kLeft, bottom));
    painter.drawLine(QPointF(kLeft, bottom), QPointF(right, bottom));

    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    // Labels are elided to kLabelWidth (65 px), just under kLeft (70), so long numbers end in an
    // ellipsis instead of running into the vertical axis.
    const auto label = [&](double y, double value) {
        const QString text = metrics.elidedText(QString::fromStdString(precisionText(value, 5)), Qt::ElideRight,
                                                kLabelWidth);
        painter.drawText(QRectF(0, y, kLabelWidth, metrics.height()), Qt::AlignLeft | Qt::AlignTop, text);
    };
    label(kTop, maxY->y);
    label(bottom - 12, minY->y);

    const double spanX = maxX->x - minX->x;
    const double spanY = maxY->y - minY->y;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kDotColor));
    for (const Point& point : points_) {
        // Example: a 400-px-wide widget gives right = 384, so a point halfway between minX and
        // maxX lands at 70 + 0.5 × 314 = 227. When every point has the same time (spanX 0), all
        // dots go to the middle instead of dividing by zero. y works the same way but is flipped,
        // so larger values are drawn higher.
        const double x = spanX > 0 ? kLeft + (point.x - minX->x) / spanX * (right - kLeft) : (kLeft + right) / 2;
        const double y = spanY > 0 ? bottom - (point.y - minY->y) / spanY * (bottom - kTop) : (kTop + bottom) / 2;
        painter.drawEllipse(QPointF(x, y), kDotRadius, kDotRadius);
    }
}

} // namespace korvela
