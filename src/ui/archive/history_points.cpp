#include "ui/archive/history_points.h"

#include "runtime/engine/page_values.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The exact decimal expansion of a finite positive double: its digits and
// the power of ten of the first one. 770 digits hold every double exactly.
void exactDigits(double value, std::string& digits, int& exponent)
{
    char buffer[800];
    std::snprintf(buffer, sizeof buffer, "%.770e", value);
    const char* e = std::strchr(buffer, 'e');
    exponent = std::atoi(e + 1);
    digits.clear();
    for (const char* c = buffer; c != e; ++c) {
        if (*c != '.')
            digits.push_back(*c);
    }
}

std::optional<double> finiteNumber(const json::value& value)
{
    if (!value.is_number())
        return std::nullopt;
    const double number = value.to_number<double>();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

} // namespace

std::string precisionText(double value, int precision)
{
    std::string sign;
    if (value < 0) {
        sign = "-";
        value = -value;
    }
    std::string digits;
    int exponent = 0;
    if (value == 0) {
        digits.assign(precision, '0');
    } else {
        std::string exact;
        exactDigits(value, exact, exponent);
        digits = exact.substr(0, precision);
        // Halfway cases round up, as the browser does; the expansion is
        // exact, so a first dropped digit of 5 or more is at least half.
        if (exact[precision] >= '5') {
            int i = precision - 1;
            while (i >= 0 && digits[i] == '9')
                digits[i--] = '0';
            if (i < 0) {
                digits.insert(digits.begin(), '1');
                digits.pop_back();
                ++exponent;
            } else {
                ++digits[i];
            }
        }
    }
    if (exponent < -6 || exponent >= precision) {
        std::string text = sign + digits.substr(0, 1);
        if (precision > 1)
            text += "." + digits.substr(1);
        return text + (exponent < 0 ? "e-" : "e+") + std::to_string(std::abs(exponent));
    }
    if (exponent == precision - 1)
        return sign + digits;
    if (exponent >= 0)
        return sign + digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
    return sign + "0." + std::string(-(exponent + 1), '0') + digits;
}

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
        if (!quality || !quality->is_string() || quality->get_string() != "good" || !text || !text->is_string()
            || !observed)
            continue;
        const std::optional<double> x = finiteNumber(*observed);
        if (!x)
            continue;
        json::value decoded;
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
    if (rows == rows_)
        return;
    rows_ = rows;
    points_ = pointsOf(rows_);
    update();
}

void HistoryPoints::paintEvent(QPaintEvent*)
{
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
        const double x = spanX > 0 ? kLeft + (point.x - minX->x) / spanX * (right - kLeft) : (kLeft + right) / 2;
        const double y = spanY > 0 ? bottom - (point.y - minY->y) / spanY * (bottom - kTop) : (kTop + bottom) / 2;
        painter.drawEllipse(QPointF(x, y), kDotRadius, kDotRadius);
    }
}

} // namespace korvela
