/*
 * Creates paint values and converts colours between packed 0xAARRGGBB integers, floating-point
 * channels in 0..1 and QColor.
 */
#include "drawing/paint.h"

#include <algorithm>
#include <cmath>

namespace korvela {

DrawingValue makeDrawingPaint()
{
    return DrawingValue::heap(DrawingKind::Paint, new DrawingPaint());
}

DrawingColor drawingColorFromArgb(uint32_t argb)
{
    // Each byte is divided by 255, highest byte first, so 0x80FF0000 gives alpha 128/255 ≈ 0.502,
    // red 1, green 0 and blue 0.
    return DrawingColor{float((argb >> 24) & 0xff) / 255.0f, float((argb >> 16) & 0xff) / 255.0f,
                        float((argb >> 8) & 0xff) / 255.0f, float(argb & 0xff) / 255.0f};
}

uint32_t drawingColorToArgb(const DrawingColor& color)
{
    // Channels are clamped to 0..1 before rounding, so out-of-range floats saturate at 0 or 255
    // instead of spilling into a neighbouring byte; 0.502 becomes 128.
    const auto channel = [](float f) { return uint32_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); };
    return channel(color.alpha) << 24 | channel(color.red) << 16 | channel(color.green) << 8 | channel(color.blue);
}

QColor toQColor(const DrawingColor& color)
{
    return QColor::fromRgbF(color.red, color.green, color.blue, color.alpha);
}

} // namespace korvela
