#pragma once

#include "core/export.h"
#include "ui/page/page_canvas.h"

#include <QColor>
#include <QWidget>

namespace korvela {

// A painted box with a background, an optional 1-pixel border and rounded
// corners: panels, cards and coloured spacers, the canvas of the parts it
// holds. Painting it is cheap and changing its colours does not touch style
// sheets.
class KORVELA_EXPORT PageBox : public PageCanvas {
public:
    using PageCanvas::PageCanvas;

    void setFill(const QColor& color);
    void setBorder(const QColor& color); // invalid colour: no border
    void setRadius(double radius);

    QColor fill() const { return fill_; }
    QColor border() const { return border_; }
    double radius() const { return radius_; }

protected:
    bool paintsBackground() const override;
    void paintBackground(QPainter& painter) override;

private:
    QColor fill_ = Qt::transparent;
    QColor border_;
    double radius_ = 0;
};

// A horizontal rule: a 1-pixel line across the middle of its height.
class KORVELA_EXPORT PageRule : public QWidget {
public:
    explicit PageRule(QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

} // namespace korvela
