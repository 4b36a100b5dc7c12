/*
 * Measures and paints a single block of text for page widgets, keeping the work per change small.
 * TextAdvances caches per-character widths for each font key, shared by every block that uses the
 * same font. TextBlock's setters store a property and return true only when it actually changed.
 * measure works out the natural size; heightForWidth caches the wrapped height for the last width
 * asked. paint clips only when the text overflows and reuses a cached QStaticText for a single
 * top-left aligned line.
 */
#include "ui/page/page_text_block.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <array>
#include <cmath>

namespace korvela {

// Widths of single-line texts in one font. Page values change many times a
// second and most are digits, Latin or Cyrillic letters: their advances are
// looked up once per font and summed, and only other texts (other scripts,
// letter spacing) are shaped in full.
class TextAdvances {
public:
    // Letter or word spacing changes widths beyond the per-character advances, so such fonts
    // always measure the whole string.
    explicit TextAdvances(const QFont& font)
        : metrics_(font), simple_(font.letterSpacing() == 0 && font.wordSpacing() == 0)
    {
        // -1 marks an advance not yet measured.
        advances_.fill(-1);
    }

    static std::shared_ptr<TextAdvances> forFont(const QFont& font)
    {
        // A function-local cache keyed by the font's key; entries are never removed, so each
        // distinct font is set up once for the program's lifetime.
        static QHash<QString, std::shared_ptr<TextAdvances>> cache;
        std::shared_ptr<TextAdvances>& entry = cache[font.key()];
        if (!entry)
            entry = std::make_shared<TextAdvances>(font);
        return entry;
    }

    const QFontMetricsF& metrics() const { return metrics_; }

    qreal width(const QString& text)
    {
        if (!simple_)
            return metrics_.horizontalAdvance(text);
        qreal sum = 0;
        // For example, "12.5" sums four cached advances, and each character is measured only the
        // first time it is met.
        for (const QChar c : text) {
            const char16_t code = c.unicode();
            // Combining marks and everything past Cyrillic may shape into
            // something else than the sum of its characters.
            if (code >= advances_.size() || (code >= 0x300 && code < 0x370) || (code >= 0x483 && code < 0x48A))
                return metrics_.horizontalAdvance(text);
            // The table covers codes 0 to 0x4FF; the check above sends every other code to full
            // shaping.
            float& advance = advances_[code];
            if (advance < 0)
                advance = static_cast<float>(metrics_.horizontalAdvance(c));
            sum += advance;
        }
        return sum;
    }

private:
    QFontMetricsF metrics_;
    bool simple_;
    std::array<float, 0x500> advances_;
};

TextBlock::TextBlock() = default;

bool TextBlock::setText(const std::string& text)
{
    // textSet_ makes the first call count as a change even when the text equals the empty default.
    if (textSet_ && text == utf8_)
        return false;
    utf8_ = text;
    textSet_ = true;
    text_ = QString::fromStdString(utf8_);
    // The cached static text holds the old string, so it must be rebuilt on the next paint.
    staticText_.reset();
    return true;
}

bool TextBlock::setFont(const QFont& base, double pixelSize, int weight, double letterSpacing)
{
    // Qt sizes fonts in whole pixels; a zero size would be refused.
    const int pixels = std::max(1, static_cast<int>(std::lround(pixelSize)));
    // The check uses the rounded size, so 13.6 followed by 14.2 both give 14 and, with the same
    // weight and spacing, report no change.
    if (pixels == pixelSize_ && weight == weight_ && letterSpacing == letterSpacing_)
        return false;
    pixelSize_ = pixels;
    weight_ = weight;
    letterSpacing_ = letterSpacing;
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    adoptFont(font);
    return true;
}

void TextBlock::adoptFont(const QFont& font)
{
    font_ = font;
    advances_ = TextAdvances::forFont(font_);
    // The natural size and the static layout both depend on the font, so both are invalidated.
    measured_ = false;
    staticText_.reset();
}

bool TextBlock::setColor(uint32_t argb)
{
    if (color_ == argb)
        return false;
    color_ = argb;
    return true;
}

bool TextBlock::setAlignment(Qt::Alignment alignment)
{
    if (alignment == alignment_)
        return false;
    alignment_ = alignment;
    return true;
}

bool TextBlock::setWordWrap(bool wrap)
{
    if (wrap == wrap_)
        return false;
    wrap_ = wrap;
    // Wrapping changes the height for a given width, so the cached height is dropped.
    hfwWidth_ = -1;
    return true;
}

void TextBlock::measure() const
{
    // A block measured before any font was set looks up advances for its current font here.
    if (!advances_)
        advances_ = TextAdvances::forFont(font_);
    const QFontMetricsF& metrics = advances_->metrics();
    lineHeight_ = static_cast<int>(std::ceil(metrics.height()));
    if (text_.contains(QLatin1Char('\n'))) {
        // Text with line breaks is measured by laying it out in a very large area, so no break is
        // added beyond its own.
        const QSizeF size = metrics.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, text_).size();
        natural_ = QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
    } else {
        natural_ = QSize(static_cast<int>(std::ceil(advances_->width(text_))), lineHeight_);
    }
    // A new measurement can change the wrapped height, so the cached height-for-width is dropped.
    hfwWidth_ = -1;
    measured_ = true;
}

bool TextBlock::remeasure(int width)
{
    const bool wasMeasured = measured_;
    const QSize before = natural_;
    // The wrapped height before is taken from the old measurement, ahead of measure, for
    // comparison.
    const int heightBefore = wrap_ && wasMeasured ? heightForWidth(width) : 0;
    measure();
    // True on the first measurement, when the natural size changed, or when the wrapped height at
    // this width changed.
    return !wasMeasured || natural_ != before || (wrap_ && heightForWidth(width) != heightBefore);
}

QSize TextBlock::sizeHint() const
{
    if (!measured_)
        measure();
    return natural_;
}

QSize TextBlock::minimumSizeHint() const
{
    if (!measured_)
        measure();
    // Wrapped text may shrink to any width but keeps at least one line of height.
    return wrap_ ? QSize(0, lineHeight_) : natural_;
}

int TextBlock::heightForWidth(int width) const
{
    if (!wrap_)
        return -1;
    if (!measured_)
        measure();
    if (width != hfwWidth_) {
        // At or above the natural width nothing wraps; for example, a 120-pixel text in a
        // 200-pixel width keeps its natural height.
        if (width >= natural_.width() || text_.isEmpty()) {
            hfwHeight_ = natural_.height();
        } else {
            // The width is raised to at least 1 so the layout area is never empty.
            const QRectF area(0, 0, std::max(width, 1), 1e6);
            hfwHeight_ = static_cast<int>(std::ceil(
                advances_->metrics().boundingRect(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_).height()));
        }
        hfwWidth_ = width;
    }
    return hfwHeight_;
}

void TextBlock::paint(QPainter& painter, const QRect& area, const QColor& color) const
{
    if (text_.isEmpty() || area.isEmpty())
        return;
    const QSize natural = sizeHint();
    // Clipping, and the save and restore around it, are done only when the text is larger than its
    // area.
    const bool fits = natural.width() <= area.width() && natural.height() <= area.height();
    if (!fits) {
        painter.save();
        painter.setClipRect(area, Qt::IntersectClip);
    }
    painter.setPen(color);
    painter.setFont(font_);
    // A line that fits, at the top left of its area, is laid out once and
    // drawn from that layout on every later paint; the rest is laid out as
    // it is drawn.
    const bool singleLine = fits && !text_.contains(QLatin1Char('\n'));
    // Other alignments, overflowing text and multi-line text are laid out again on every paint.
    if (singleLine && (alignment_ & Qt::AlignLeft) && (alignment_ & Qt::AlignTop)) {
        if (!staticText_) {
            staticText_.emplace(text_);
            staticText_->setTextFormat(Qt::PlainText);
            staticText_->setPerformanceHint(QStaticText::AggressiveCaching);
        }
        painter.drawStaticText(area.topLeft(), *staticText_);
    } else {
        painter.drawText(area, static_cast<int>(alignment_) | (wrap_ ? Qt::TextWordWrap : 0), text_);
    }
    if (!fits)
        painter.restore();
}

} // namespace korvela
