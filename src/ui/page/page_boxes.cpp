/*
 * Paints the plain decorations of a page: a box that draws its fill, optional border and rounded
 * corners under the items its canvas paints, and a one-pixel horizontal rule. Each setter returns
 * early on an unchanged value and otherwise schedules a repaint.
 */
#include "ui/page/page_boxes.h"

#include <QPainter>
#include <QPainterPath>

namespace korvela {

void PageBox::setFill(const QColor& color)
{
    if (color == fill_)
        return;
    fill_ = color;
    update();
}

void PageBox::setBorder(const QColor& color)
{
    if (color == border_)
        return;
    border_ = color;
    update();
}

void PageBox::setRadius(double radius)
{
    if (radius == radius_)
        return;
    radius_ = radius;
    update();
}

bool PageBox::paintsBackground() const
{
    // The default transparent fill with an invalid border paints nothing, which lets the canvas
    // skip a paint event entirely when it also has no items.
    return fill_.alpha() != 0 || border_.isValid();
}

void PageBox::paintBackground(QPainter& painter)
{
    if (!paintsBackground())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The border is drawn inside the box, so the stroke is inset by half a pixel.
    const QRectF area = border_.isValid() ? QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5) : QRectF(rect());
    // The radius is capped at half the shorter side: a borderless 40×20 box asked for 15 gets 10,
    // so its ends become half circles.
    const double radius = std::min(radius_, std::min(area.width(), area.height()) / 2);
    painter.setPen(border_.isValid() ? QPen(border_, 1) : Qt::NoPen);
    painter.setBrush(fill_);
    painter.drawRoundedRect(area, radius, radius);
    painter.restore();
}

PageRule::PageRule(QWidget* parent) : QWidget(parent)
{
    // A fixed vertical policy keeps a layout from stretching the rule's height.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PageRule::setColor(const QColor& color)
{
    if (color == color_)
        return;
    color_ = color;
    update();
}

void PageRule::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRect(0, height() / 2, width(), 1), color_);
}

} // namespace korvela
