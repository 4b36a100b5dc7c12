/*
 * Implements the page's small widgets: a slot that can be squeezed below its child's minimum and
 * reports every resize, a scroll area that sizes itself to its content, and a text widget that
 * paints itself. PageText keeps what was last applied, so a setter given the same value again does
 * nothing. It measures its natural size lazily through TextAdvances, a per-font table of character
 * widths shared through a static cache keyed by the font's key. Changing the text, the wrapping or
 * the font invalidates the measurement, and updateGeometry is called only when the natural size or
 * the wrapped height actually changed.
 */
#include "ui/page_widgets.h"

#include "ui/accessibility.h"

#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <array>
#include <cmath>
#include <memory>

namespace korvela {

// Widths of single-line texts in one font. Page values change many times a
// second and most are digits, Latin or Cyrillic letters: their advances are
// looked up once per font and summed, and only other texts (other scripts,
// letter spacing) are shaped in full.
class TextAdvances {
public:
    explicit TextAdvances(const QFont& font)
        : metrics_(font), simple_(font.letterSpacing() == 0 && font.wordSpacing() == 0)
    {
        // -1 marks a character whose advance has not been measured yet; it is filled on that
        // character's first use.
        advances_.fill(-1);
    }

    static std::shared_ptr<TextAdvances> forFont(const QFont& font)
    {
        // The cache is static, has no lock and never evicts, so one table per distinct font key
        // lives for the rest of the process.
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
        for (const QChar c : text) {
            // These are UTF-16 code units, so every surrogate half is at least 0x500 and takes the
            // full-shaping path.
            const char16_t code = c.unicode();
            // Combining marks and everything past Cyrillic may shape into
            // something else than the sum of its characters.
            if (code >= advances_.size() || (code >= 0x300 && code < 0x370) || (code >= 0x483 && code < 0x48A))
                return metrics_.horizontalAdvance(text);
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
    // Indexed by code unit, which covers every code unit below 0x500.
    std::array<float, 0x500> advances_;
};

PageSlot::PageSlot(std::function<void()> resized, QWidget* parent) : QWidget(parent), resized_(std::move(resized))
{
    auto* layout = new QVBoxLayout(this);
    // With no margins, the held child fills the slot exactly.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void PageSlot::hold(QWidget* child)
{
    // Removing the old child first keeps at most one widget in the layout.
    if (child_)
        layout()->removeWidget(child_);
    child_ = child;
    if (child_) {
        layout()->addWidget(child_);
        child_->show();
    }
}

QSize PageSlot::minimumSizeHint() const
{
    // Only the width minimum is released; the child's minimum height still holds.
    return QSize(0, QWidget::minimumSizeHint().height());
}

void PageSlot::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The callback runs after the base handling, so the new size is already in place when the page
    // re-decides.
    if (resized_)
        resized_();
}

PageScrollArea::PageScrollArea(Qt::Orientation orientation, QWidget* parent)
    : QScrollArea(parent), orientation_(orientation)
{
    setFrameShape(QFrame::NoFrame);
    // A resizable widget is stretched to the viewport; for a horizontal area, eventFilter raises
    // its minimum width so it can still overflow and scroll.
    setWidgetResizable(true);
    setBackgroundRole(QPalette::NoRole);
    viewport()->setAutoFillBackground(false);
    if (orientation_ == Qt::Horizontal) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // A fixed vertical policy makes the horizontal area exactly as tall as its sizeHint.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    } else {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
}

void PageScrollArea::setContent(QWidget* content)
{
    // The filter is removed from the old content before it is taken out, so its layout requests no
    // longer re-hint this area.
    if (QWidget* previous = widget())
        previous->removeEventFilter(this);
    // takeWidget hands the old content back without deleting it; the scroll area stops owning it.
    takeWidget();
    // A null content leaves the area empty, and sizeHint then reports 0 by 0.
    if (!content)
        return;
    setWidget(content);
    content->show();
    content->setAutoFillBackground(false);
    // The filter turns each layout request of the content into a new size hint for this area.
    content->installEventFilter(this);
    updateGeometry();
}

namespace {

// The size a widget asks for, within the limits set on it (a scene has a
// fixed size whatever its layout would like).
QSize boundedHint(const QWidget* widget)
{
    // Example: a hint of 300x40 with a 0x0 minimum and a 200x200 maximum gives 200x40; when the
    // minimum exceeds the maximum, the maximum wins.
    return widget->sizeHint().expandedTo(widget->minimumSize()).boundedTo(widget->maximumSize());
}

} // namespace

bool PageScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    // A horizontal area follows its content's natural width and height.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        // Comparing before setting avoids a new minimum, and another layout request, when the
        // width has not changed.
        if (orientation_ == Qt::Horizontal && widget()->minimumWidth() != boundedHint(widget()).width())
            widget()->setMinimumWidth(boundedHint(widget()).width());
        // The parent layout is asked to query sizeHint again after any change to the content's
        // layout.
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}

QSize PageScrollArea::sizeHint() const
{
    if (!widget())
        return QSize(0, 0);
    const QSize content = boundedHint(widget());
    if (orientation_ == Qt::Horizontal)
        return QSize(content.width(), content.height() + horizontalScrollBar()->sizeHint().height());
    return content;
}

QSize PageScrollArea::minimumSizeHint() const
{
    if (orientation_ == Qt::Horizontal)
        return QSize(0, sizeHint().height());
    return QSize(0, 0);
}

PageText::PageText(QWidget* parent) : QWidget(parent)
{
    // paintEvent draws only the glyphs, so whatever lies behind the widget must show through.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void PageText::setText(const std::string& text)
{
    // textSet_ makes the first call take effect even when the text is empty.
    if (textSet_ && text == utf8_)
        return;
    utf8_ = text;
    textSet_ = true;
    text_ = QString::fromStdString(utf8_);
    remeasure();
    // Assistive tools are notified only when the text really changed.
    announceNameChange(this);
}

QColor PageText::color() const
{
    // Without a set colour, the text follows the palette's window text colour.
    return color_ ? QColor::fromRgba(*color_) : palette().color(QPalette::WindowText);
}

void PageText::setColor(uint32_t argb)
{
    // color_ is optional, and an empty optional compares unequal to any value, so the first call
    // always applies.
    if (color_ == argb)
        return;
    color_ = argb;
    update();
}

void PageText::setFont(double pixelSize, int weight, double letterSpacing)
{
    // Qt sizes fonts in whole pixels; a zero size would be refused.
    const int pixels = std::max(1, static_cast<int>(std::lround(pixelSize)));
    if (pixels == pixelSize_ && weight == weight_ && letterSpacing == letterSpacing_)
        return;
    pixelSize_ = pixels;
    weight_ = weight;
    letterSpacing_ = letterSpacing;
    QFont font = this->font();
    font.setPixelSize(pixels);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    QWidget::setFont(font); // re-measured through the font-change event
}

void PageText::setAlignment(Qt::Alignment alignment)
{
    if (alignment == alignment_)
        return;
    alignment_ = alignment;
    update();
}

void PageText::setWordWrap(bool wrap)
{
    if (wrap == wrap_)
        return;
    wrap_ = wrap;
    QSizePolicy policy = sizePolicy();
    // Height-for-width in the policy makes layouts call heightForWidth while wrapping is on.
    policy.setHeightForWidth(wrap_);
    setSizePolicy(policy);
    remeasure();
}

void PageText::measure() const
{
    // advances_ is filled lazily here because a const measurement may run before any font change
    // has set it.
    if (!advances_)
        advances_ = TextAdvances::forFont(font());
    const QFontMetricsF& metrics = advances_->metrics();
    lineHeight_ = static_cast<int>(std::ceil(metrics.height()));
    // A multi-line text is measured by a bounding rectangle with a practically unbounded area; a
    // single line is measured by summed advances.
    if (text_.contains(QLatin1Char('\n'))) {
        const QSizeF size = metrics.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, text_).size();
        natural_ = QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
    } else {
        natural_ = QSize(static_cast<int>(std::ceil(advances_->width(text_))), lineHeight_);
    }
    // Any new measurement invalidates the cached wrapped height.
    hfwWidth_ = -1;
    measured_ = true;
}

void PageText::remeasure()
{
    const bool wasMeasured = measured_;
    const QSize before = natural_;
    // The old wrapped height is taken before measure, because measure resets the height-for-width
    // cache.
    const int heightBefore = wrap_ && wasMeasured ? heightForWidth(width()) : 0;
    measure();
    // Example: a wrapped text that keeps its natural size but needs three lines instead of two at
    // the current width still calls updateGeometry.
    const bool moved = !wasMeasured || natural_ != before || (wrap_ && heightForWidth(width()) != heightBefore);
    if (moved)
        updateGeometry();
    update();
}

QSize PageText::sizeHint() const
{
    if (!measured_)
        measure();
    return natural_;
}

QSize PageText::minimumSizeHint() const
{
    if (!measured_)
        measure();
    // A wrapping text can narrow to zero width while keeping one line's height; a non-wrapping
    // text never goes below its natural size.
    return wrap_ ? QSize(0, lineHeight_) : natural_;
}

int PageText::heightForWidth(int width) const
{
    if (!wrap_)
        return -1;
    if (!measured_)
        measure();
    if (width != hfwWidth_) {
        // At or beyond the natural width nothing wraps, so the natural height holds without laying
        // the text out.
        if (width >= natural_.width() || text_.isEmpty()) {
            hfwHeight_ = natural_.height();
        } else {
            // The width is raised to at least 1 so that a zero or negative width still lays out.
            const QRectF area(0, 0, std::max(width, 1), 1e6);
            hfwHeight_ = static_cast<int>(
                std::ceil(advances_->metrics().boundingRect(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_).height()));
        }
        hfwWidth_ = width;
    }
    return hfwHeight_;
}

void PageText::paintEvent(QPaintEvent*)
{
    // An empty text paints nothing, which leaves the background behind untouched.
    if (text_.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(color());
    painter.setFont(font());
    painter.drawText(rect(), static_cast<int>(alignment_) | (wrap_ ? Qt::TextWordWrap : 0), text_);
}

void PageText::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Clearing measured_ makes remeasure treat the text as unmeasured, so it always calls
        // updateGeometry after a font change.
        advances_ = TextAdvances::forFont(font());
        measured_ = false;
        remeasure();
    }
}

} // namespace korvela
