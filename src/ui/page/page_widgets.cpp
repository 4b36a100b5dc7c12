/*
 * Implements the small widgets a page is built from. PageSlot lets a parent layout squeeze its one
 * child to zero width and reports each resize. PageScrollArea bases its size hint on its content
 * along the axis that does not scroll. PageText hands measuring and painting to a TextBlock. Every
 * PageText change goes through remeasure, which asks for a new geometry only when the block
 * reports that a layout-visible size moved, and always repaints. Fonts reach the block from
 * setFont and from the widget's FontChange event, so fonts set from outside are followed too.
 */
#include "ui/page/page_widgets.h"

#include "ui/accessibility/accessibility.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

namespace korvela {

PageSlot::PageSlot(std::function<void()> resized, QWidget* parent) : QWidget(parent), resized_(std::move(resized))
{
    // Zero margins and spacing make the held child fill the slot exactly.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void PageSlot::hold(QWidget* child)
{
    // The previous child is only taken out of the layout; it keeps this slot as parent and is not
    // deleted here.
    if (child_)
        layout()->removeWidget(child_);
    child_ = child;
    if (child_) {
        layout()->addWidget(child_);
        // A child added to an already visible slot stays hidden until it is shown, so it is shown
        // explicitly.
        child_->show();
    }
}

QSize PageSlot::minimumSizeHint() const
{
    // Width 0 lets the parent narrow the slot below the child's own minimum width, while the
    // height still comes from the layout.
    return QSize(0, QWidget::minimumSizeHint().height());
}

void PageSlot::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Called after the base handler, so the callback already sees the new size.
    if (resized_)
        resized_();
}

PageScrollArea::PageScrollArea(Qt::Orientation orientation, QWidget* parent)
    : QScrollArea(parent), orientation_(orientation)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // With no background role and no auto-fill on the viewport, the page's background shows
    // through the area.
    setBackgroundRole(QPalette::NoRole);
    viewport()->setAutoFillBackground(false);
    if (orientation_ == Qt::Horizontal) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // A fixed vertical policy makes the area take exactly the height of sizeHint: content plus
        // bar.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    } else {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
}

void PageScrollArea::setContent(QWidget* content)
{
    // takeWidget hands the old content back without deleting it; its filter is removed first so it
    // no longer drives this area's geometry.
    if (QWidget* previous = widget())
        previous->removeEventFilter(this);
    takeWidget();
    if (!content)
        return;
    setWidget(content);
    content->show();
    content->setAutoFillBackground(false);
    // Layout requests of the content are caught in eventFilter so this area's own hint follows the
    // content.
    content->installEventFilter(this);
    updateGeometry();
}

namespace {

// The size a widget asks for, within the limits set on it (a scene has a
// fixed size whatever its layout would like).
QSize boundedHint(const QWidget* widget)
{
    // Example: a hint of 300x40 on a widget fixed at 200x120 expands to 300x120, then is bounded
    // to 200x120.
    return widget->sizeHint().expandedTo(widget->minimumSize()).boundedTo(widget->maximumSize());
}

} // namespace

bool PageScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    // A horizontal area follows its content's natural width and height.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        // Pinning the minimum width stops widgetResizable from squeezing the content below its
        // natural width, so the bar scrolls it instead; the comparison avoids setting an unchanged
        // width.
        if (orientation_ == Qt::Horizontal && widget()->minimumWidth() != boundedHint(widget()).width())
            widget()->setMinimumWidth(boundedHint(widget()).width());
        // The parent layout must query sizeHint again, because the hint is taken from the content.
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
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // The block starts from the widget's own font, so it measures with the font the widget would
    // draw in.
    block_.adoptFont(font());
}

void PageText::setText(const std::string& text)
{
    if (!block_.setText(text))
        return;
    remeasure();
    announceNameChange(this);
}

QColor PageText::color() const
{
    const std::optional<uint32_t> color = block_.color();
    // Without an explicit colour, the palette's window-text colour is used, so the text follows
    // the style.
    return color ? QColor::fromRgba(*color) : palette().color(QPalette::WindowText);
}

void PageText::setColor(uint32_t argb)
{
    if (block_.setColor(argb))
        update();
}

void PageText::setFont(double pixelSize, int weight, double letterSpacing)
{
    if (!block_.setFont(font(), pixelSize, weight, letterSpacing))
        return;
    // Only the widget font is set here; the FontChange event then adopts it into the block and
    // remeasures once.
    QWidget::setFont(block_.font()); // re-measured through the font-change event
}

void PageText::setAlignment(Qt::Alignment alignment)
{
    if (block_.setAlignment(alignment))
        update();
}

void PageText::setWordWrap(bool wrap)
{
    if (!block_.setWordWrap(wrap))
        return;
    QSizePolicy policy = sizePolicy();
    // Layouts call heightForWidth only when the size policy carries the flag, so it must follow
    // the wrap setting.
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    remeasure();
}

void PageText::remeasure()
{
    // A wrapped text's height is measured at the current widget width; the repaint happens even
    // when no size moved.
    if (block_.remeasure(width()))
        updateGeometry();
    update();
}

void PageText::paintEvent(QPaintEvent*)
{
    // An empty text paints nothing and opens no painter.
    if (block_.text().isEmpty())
        return;
    QPainter painter(this);
    block_.paint(painter, rect(), color());
}

void PageText::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        block_.adoptFont(font());
        remeasure();
    }
}

} // namespace korvela
