#pragma once

#include "drawing/value.h"

#include <QTextLayout>
#include <memory>
#include <optional>

class QPainter;

namespace korvela {

class DrawingTextStyle : public DrawingHeap {
public:
    std::optional<QString> fontFamily;
    double fontSize = 14;
    std::optional<DrawingColor> color;
    std::optional<double> height; // line height as a multiple of the font size
};

class DrawingTextSpan : public DrawingHeap {
public:
    std::optional<QString> text;
    DrawingRef<DrawingTextStyle> style;
};

// A laid-out paragraph that paints itself.
class DrawingTextPainter : public DrawingHeap {
public:
    static constexpr int kTextLimit = 512;
    // Bulk units (DrawingBudget) per code unit laid out: shaping and line
    // breaking cost about as much per character as copying fifty values.
    static constexpr int64_t kLayoutUnitsPerCodeUnit = 64;

    DrawingTextPainter(DrawingRef<DrawingTextSpan> span, TextDirectionValue direction);
    QString plainText() const;
    bool laidOut() const { return layout_ != nullptr; }
    void layout(double minWidth, double maxWidth);
    double width() const { return width_; }
    double height() const { return height_; }
    void paint(QPainter& painter, QPointF offset) const;
    void dispose();
    bool disposed() const { return disposed_; }

private:
    DrawingRef<DrawingTextSpan> span_;
    TextDirectionValue direction_;
    std::unique_ptr<QTextLayout> layout_;
    double width_ = 0;
    double height_ = 0;
    double lineShift_ = 0;
    bool disposed_ = false;
};

} // namespace korvela
