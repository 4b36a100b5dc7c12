/*
 * Declares the paint heap object, which holds a colour, a fill or stroke style, a stroke width and
 * a stroke cap, together with the colour conversions used for it.
 */
#pragma once

#include "drawing/value.h"

#include <QColor>

namespace korvela {

class DrawingPaint : public DrawingHeap {
public:
    static constexpr double kStrokeLimit = 4096;

    // Alpha is the first channel, as drawingColorFromArgb fills it, so this is alpha 1 with zero
    // red, green and blue.
    DrawingColor color{1, 0, 0, 0}; // opaque black
    PaintingStyleValue style = PaintingStyleValue::fill;
    double strokeWidth = 0;
    StrokeCapValue strokeCap = StrokeCapValue::butt;
};

DrawingValue makeDrawingPaint();
// The colour of a 32-bit 0xAARRGGBB integer.
DrawingColor drawingColorFromArgb(uint32_t argb);
uint32_t drawingColorToArgb(const DrawingColor& color);
QColor toQColor(const DrawingColor& color);

} // namespace korvela
