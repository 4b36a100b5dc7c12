/*
 * Paints the header mark: a wordmark image drawn once and cached, tinted on every frame by a red
 * gradient that a white band crosses, with the letter-spaced word "SCADA" below it. A looping
 * QVariantAnimation sends a value from 0 to 1 over kPeriod to progressed, which stores it and
 * repaints only while the glint can be seen. paintEvent asks maskedWordmark for the tinted image
 * at that value; maskedWordmark builds its colour ramp from glintStops and keeps it only where the
 * cached artwork has alpha. Showing the widget starts or resumes the loop, and hiding it pauses
 * it.
 */
#include "ui/shell/brand.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace korvela {

namespace {

constexpr QSize kWordmarkSize{Brand::kWidth, 42};
// Sizes below are logical pixels; the image holds twice as many and carries a device pixel ratio
// of 2, so it paints at kWordmarkSize.
constexpr qreal kWordmarkScale = 2.0;  // drawn at twice the size for sharp edges on dense screens
constexpr double kGlintStart = 0.75;
constexpr double kGlintSpan = 0.24;
constexpr double kGlintHalfWidth = 0.1;
const QString kText = QStringLiteral("SCADA");

double clamp01(double x)
{
    return std::clamp(x, 0.0, 1.0);
}

// Our wordmark: a slanted bar followed by the station's name in heavy condensed
// capitals, right-aligned in its box.
QImage drawWordmark()
{
    // With a 245 × 42 box and scale 2 this gives a 490 × 84 pixel image.
    const QSize pixels = kWordmarkSize * kWordmarkScale;
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(kWordmarkScale, kWordmarkScale);

    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    font.setStretch(QFont::Condensed);
    font.setWeight(QFont::Black);
    font.setPixelSize(36);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 2.0);
    QPainterPath name;
    name.addText(0, 0, font, QStringLiteral("KORVELA"));
    const QRectF nameBox = name.boundingRect();
    // The name is scaled to fill the box height less 3 px above and below: 42 − 6 = 36 px,
    // whatever height the font gives it.
    const double height = kWordmarkSize.height() - 6.0;
    const double scale = height / nameBox.height();
    QTransform fit;
    // Applied to a point in reverse order: move the text's bounding box to the origin, scale it,
    // then shift it so its right edge sits 1 px inside the box and its top 3 px down.
    fit.translate(kWordmarkSize.width() - nameBox.width() * scale - 1.0, 3.0);
    fit.scale(scale, scale);
    fit.translate(-nameBox.left(), -nameBox.top());
    const QPainterPath fitted = fit.map(name);

    // The bar is placed from the fitted text, 8 px to its left, so it follows the text wherever
    // the font puts the name.
    const double barRight = fitted.boundingRect().left() - 8.0;
    QPainterPath bar;
    // A parallelogram 12 px wide that leans right: its bottom edge starts 22 px left of barRight
    // and its top edge ends at barRight.
    bar.moveTo(barRight - 22.0, kWordmarkSize.height() - 3.0);
    bar.lineTo(barRight - 10.0, 3.0);
    bar.lineTo(barRight, 3.0);
    bar.lineTo(barRight - 12.0, kWordmarkSize.height() - 3.0);
    bar.closeSubpath();

    painter.fillPath(fitted, Qt::white);
    painter.fillPath(bar, Qt::white);
    painter.end();
    // Set after painting, so the drawing itself used the explicit painter scale rather than the
    // ratio.
    image.setDevicePixelRatio(kWordmarkScale);
    return image;
}

} // namespace

Brand::Brand(QWidget* parent) : QWidget(parent), controller_(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("brand"));
    setAccessibleName(QStringLiteral("SCADA"));
    setFixedSize(sizeHint());
    controller_->setStartValue(0.0);
    controller_->setEndValue(1.0);
    // Loop count −1 repeats without end; each 10 s pass sends values 0 to 1 through valueChanged.
    controller_->setDuration(static_cast<int>(kPeriod.count()));
    controller_->setLoopCount(-1);
    connect(controller_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { progressed(value.toDouble()); });
}

QGradientStops Brand::glintStops(double t)
{
    const QColor red = QColor::fromRgba(kRed);
    // Maps t to a band centre v from −1 to 2: at t = 0.75 v = −1, at 0.87 v = 0.5, at 0.99 and
    // above v = 2. The band is inside the mark only while v is between 0 and 1.
    const double v = 3.0 * clamp01((t - kGlintStart) / kGlintSpan) - 1.0;
    const double before = clamp01(v - kGlintHalfWidth);
    const double centre = clamp01(v);
    const double after = clamp01(v + kGlintHalfWidth);
    // A band squeezed onto an edge has no width left to show.
    if (before == after)
        return {{0.0, red}, {1.0, red}};
    QGradientStops stops;
    // Stops are pushed only where they add something: at t = 0.87 the list is 0 red, 0.4 red, 0.5
    // white, 0.6 red, 1 red. When the band touches the left edge (v = −0.05) the first red stops
    // are skipped and the ramp starts white.
    if (centre > 0.0)
        stops.push_back({0.0, red});
    if (before > 0.0)
        stops.push_back({before, red});
    stops.push_back({centre, Qt::white});
    if (after < 1.0)
        stops.push_back({after, red});
    if (stops.back().first < 1.0)
        stops.push_back({1.0, red});
    return stops;
}

const QImage& Brand::wordmark()
{
    // Built on first use and kept for the life of the process; every Brand shares it.
    static const QImage image = drawWordmark();
    return image;
}

QImage Brand::maskedWordmark(double t)
{
    const QImage& mark = wordmark();
    QImage image(mark.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(mark.devicePixelRatio());
    const QRectF box(QPointF(0, 0), mark.deviceIndependentSize());
    // (-1, -0.35) to (1, 0.35) of the box, with -1 and 1 its edges.
    QLinearGradient gradient(QPointF(box.left(), box.top() + box.height() * 0.325),
                             QPointF(box.right(), box.top() + box.height() * 0.675));
    gradient.setStops(glintStops(t));
    QPainter painter(&image);
    // Source writes the gradient unblended into the new, uninitialised image, so every pixel is
    // defined.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(box, gradient);
    // DestinationIn keeps the gradient only where the artwork is opaque, which turns the white
    // artwork into a mask.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(box, mark);
    painter.end();
    return image;
}

QFont Brand::textFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("OpenGOST"), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("DejaVu Sans")});
    font.setPixelSize(kTextPixelSize);
    return font;
}

bool Brand::animating() const
{
    return controller_->state() == QAbstractAnimation::Running;
}

QSize Brand::sizeHint() const
{
    const QFontMetricsF metrics(textFont());
    // The mark's height, the gap and the rounded-up text height: 42 + 5 + the text font's line
    // height.
    return {kWidth, kWordmarkSize.height() + kGap + static_cast<int>(std::ceil(metrics.height()))};
}

void Brand::progressed(double t)
{
    // Below the glint the mark is plain red: no repaint needed until it starts.
    const bool unchanged = t < kGlintStart && shownProgress_ < kGlintStart;
    shownProgress_ = t;
    if (!unchanged)
        update();
}

void Brand::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage mark = maskedWordmark(shownProgress_);
    const QSizeF markSize = mark.deviceIndependentSize();
    painter.drawImage(QPointF(width() - markSize.width(), 0), mark);
    paintText(painter, markSize.height() + kGap);
}

void Brand::paintText(QPainter& painter, double top)
{
    const QFont font = textFont();
    const QFontMetricsF metrics(font);
    std::vector<double> advances;
    double total = 0.0;
    // Each letter is drawn on its own so that the spacing can be added; the last letter gets the
    // smaller spacing, which keeps the right inset close to kTextRightInset.
    for (qsizetype i = 0; i < kText.size(); ++i) {
        const double spacing = i + 1 == kText.size() ? kFinalLetterSpacing : kLetterSpacing;
        advances.push_back(metrics.horizontalAdvance(kText.at(i)) + spacing);
        total += advances.back();
    }
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(kTextColour));
    // The text is right-aligned: x starts at the total advance, with the inset, back from the
    // right edge.
    double x = width() - kTextRightInset - total;
    const double baseline = top + metrics.ascent();
    for (qsizetype i = 0; i < kText.size(); ++i) {
        painter.drawText(QPointF(x, baseline), QString(kText.at(i)));
        x += advances[static_cast<size_t>(i)];
    }
}

void Brand::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A paused loop continues from where it stopped, so hiding and showing the header does not
    // restart the glint cycle.
    if (controller_->state() == QAbstractAnimation::Paused)
        controller_->resume();
    else if (controller_->state() == QAbstractAnimation::Stopped)
        controller_->start();
}

void Brand::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Pausing while hidden stops valueChanged and the repaints that would follow.
    if (controller_->state() == QAbstractAnimation::Running)
        controller_->pause();
}

} // namespace korvela
