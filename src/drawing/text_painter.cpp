/*
 * Lays out a text span's string with QTextLayout and paints the result. layout builds a font from
 * the span's style, breaks lines at the maximum width, stacks them using either the style's line
 * height or each line's natural height, and records the overall width and height. paint draws only
 * the stored layout, so nothing appears until layout has run, and dispose drops it for good.
 */
#include "drawing/text_painter.h"

#include "drawing/paint.h"

#include "core/errors.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QTextLine>
#include <cmath>

namespace korvela {

DrawingTextPainter::DrawingTextPainter(DrawingRef<DrawingTextSpan> span, TextDirectionValue direction)
    : span_(std::move(span)), direction_(direction)
{
}

QString DrawingTextPainter::plainText() const
{
    // A span without text lays out as an empty string.
    return span_->text.value_or(QString());
}

void DrawingTextPainter::layout(double minWidth, double maxWidth)
{
    // Fonts exist only in a graphical application; a console one would abort.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw StateError("Drawing text needs a graphical application");
    // Style may be null; the size then falls back to 14 pixels.
    const DrawingTextStyle* style = span_->style.get();
    QFont font;
    if (style && style->fontFamily)
        font.setFamily(*style->fontFamily);
    // Rounded to whole pixels and kept at least 1; e.g. 0.3 rounds to 0 and becomes 1.
    font.setPixelSize(std::max(1, int(std::lround(style ? style->fontSize : 14.0))));
    layout_ = std::make_unique<QTextLayout>(plainText(), font);
    QTextOption option;
    option.setTextDirection(direction_ == TextDirectionValue::rtl ? Qt::RightToLeft : Qt::LeftToRight);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout_->setTextOption(option);
    // An infinite maximum becomes 1e9, so lines wrap only on explicit breaks, and a negative one
    // becomes 0.
    const double lineWidth = std::isfinite(maxWidth) ? std::max(maxWidth, 0.0) : 1e9;
    const double fontSize = style ? style->fontSize : 14.0;
    // The style height is a multiple of the font size, e.g. 1.5 with 14 gives 21; -1 means each
    // line keeps its natural height.
    const double lineHeight = style && style->height ? *style->height * fontSize : -1;
    double y = 0;
    double widest = 0;
    layout_->beginLayout();
    while (true) {
        QTextLine line = layout_->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        const double natural = line.height();
        const double height = lineHeight > 0 ? lineHeight : natural;
        // Extra line height is shared above and below the glyphs.
        line.setPosition(QPointF(0, y + (height - natural) / 2));
        y += height;
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout_->endLayout();
    // The widest line is rounded up and then clamped; e.g. 80.2 with min 0 and max 60 gives 60,
    // and an infinite max leaves 81.
    width_ = std::clamp(std::ceil(widest), minWidth, std::max(minWidth, maxWidth));
    height_ = y;
    // Right-to-left lines align to the painter's width.
    lineShift_ = 0;
    // Each right-to-left line is moved so its right edge meets width_.
    if (direction_ == TextDirectionValue::rtl)
        for (int i = 0; i < layout_->lineCount(); ++i)
            layout_->lineAt(i).setPosition(
                QPointF(width_ - layout_->lineAt(i).naturalTextWidth(), layout_->lineAt(i).position().y()));
}

void DrawingTextPainter::paint(QPainter& painter, QPointF offset) const
{
    // Draws nothing before layout or after dispose.
    if (!layout_ || disposed_)
        return;
    const DrawingTextStyle* style = span_->style.get();
    const DrawingColor color = style && style->color ? *style->color : DrawingColor{1, 0, 0, 0};
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(toQColor(color));
    layout_->draw(&painter, offset + QPointF(lineShift_, 0));
    painter.restore();
}

void DrawingTextPainter::dispose()
{
    // disposed_ is never reset, so paint stays silent even if layout runs again.
    disposed_ = true;
    layout_.reset();
}

} // namespace korvela
