/*
 * Lets a canvas widget paint lightweight layout items instead of owning a child widget for each.
 * An item is attached to the canvas's layout, which places it through the QLayoutItem size
 * methods, and registers with the canvas, which keeps the list it paints and hit-tests for
 * tooltips. The canvas also bumps a revision counter whenever items or child widgets come or go.
 * An item reports a change through contentChanged, which repaints only its visible area, or
 * through contentResized, which invalidates the layout.
 */
#include "ui/page/page_canvas.h"

#include "ui/accessibility/accessibility.h"

#include <QChildEvent>
#include <QHelpEvent>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

namespace korvela {

namespace {

// The part of a widget that its ancestors do not clip away, in its own
// coordinates.
QRect unclippedArea(const QWidget* widget)
{
    QRect area = widget->rect();
    QPoint offset;
    const QWidget* current = widget;
    // Walks up to the window, cutting the area by each ancestor's rect in this widget's
    // coordinates, and stops once nothing is left: a 100×100 widget at (0,-30) in a 100×50 parent
    // keeps rows 30 to 79.
    while (!current->isWindow() && current->parentWidget() && !area.isEmpty()) {
        offset += current->pos();
        current = current->parentWidget();
        area &= current->rect().translated(-offset);
    }
    return area;
}

} // namespace

PageItem::~PageItem()
{
    forgetAccessibleItem(this);
    // An item that was never attached has no canvas to tell.
    if (canvas_)
        canvas_->forget(this);
}

void PageItem::attach(QLayout* layout)
{
    layout_ = layout;
    // The layout must already have its parent widget; the assertion that it is a canvas only runs
    // in debug builds.
    canvas_ = qobject_cast<PageCanvas*>(layout->parentWidget());
    Q_ASSERT(canvas_);
    canvas_->adopt(this);
}

void PageItem::setFixedWidth(int width)
{
    if (width == fixedWidth_)
        return;
    fixedWidth_ = width;
    contentResized();
}

void PageItem::setIgnoresWidth(bool ignores)
{
    if (ignores == ignoresWidth_)
        return;
    ignoresWidth_ = ignores;
    contentResized();
}

bool PageItem::shown() const
{
    return canvas_ && canvas_->isVisible();
}

// The sizes below are those QWidgetItem gives a widget with a layout, with
// the same rules for limits, policies and alignment, so that a painted item
// takes exactly the place its widget took.
QSize PageItem::minimumWidgetSize() const
{
    // A fixed width of -1 means none: minimum 0 and maximum unbounded; a fixed width of 120 makes
    // both 120.
    return QSize(std::max(fixedWidth_, 0), 0);
}

QSize PageItem::maximumWidgetSize() const
{
    return QSize(fixedWidth_ >= 0 ? fixedWidth_ : QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

QSize PageItem::sizeHint() const
{
    QSize size = contentSizeHint().expandedTo(contentMinimumSize());
    size = size.boundedTo(maximumWidgetSize()).expandedTo(minimumWidgetSize());
    // With an ignored width the row gets no preferred width from the item, as with
    // QSizePolicy::Ignored.
    if (ignoresWidth_)
        size.setWidth(0);
    return size;
}

QSize PageItem::minimumSize() const
{
    const QSize hint = contentMinimumSize();
    QSize size(ignoresWidth_ ? 0 : hint.width(), hint.height());
    size = size.boundedTo(maximumWidgetSize());
    // A positive fixed width overrides the content minimum even when it is smaller.
    if (fixedWidth_ > 0)
        size.setWidth(fixedWidth_);
    return size.expandedTo(QSize(0, 0));
}

QSize PageItem::maximumSize() const
{
    QSize size = maximumWidgetSize();
    // An aligned item is offered any size; setGeometry then shrinks it to its preferred size
    // inside the cell.
    if (alignment() & Qt::AlignHorizontal_Mask)
        size.setWidth(QLAYOUTSIZE_MAX);
    if (alignment() & Qt::AlignVertical_Mask)
        size.setHeight(QLAYOUTSIZE_MAX);
    return size;
}

int PageItem::heightForWidth(int width) const
{
    if (!contentHasHeightForWidth())
        return -1;
    // A negative or oversized height from the content is clamped into the range a widget could
    // report.
    return std::clamp(contentHeightForWidth(width), 0, QWIDGETSIZE_MAX);
}

void PageItem::setGeometry(const QRect& rect)
{
    QSize size = rect.size().boundedTo(maximumSize());
    const Qt::Alignment align = alignment();
    if (align & (Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask)) {
        QSize preferred = sizeHint();
        // The ignored width made the hint 0, so alignment uses the real content width; otherwise
        // an aligned item would shrink to nothing.
        if (ignoresWidth_)
            preferred.setWidth(contentSizeHint().expandedTo(minimumWidgetSize()).width());
        if (align & Qt::AlignHorizontal_Mask)
            size.setWidth(std::min(size.width(), preferred.width()));
        if (align & Qt::AlignVertical_Mask)
            size.setHeight(std::min(size.height(),
                                    hasHeightForWidth() ? heightForWidth(size.width()) : preferred.height()));
    }
    int x = rect.x();
    int y = rect.y();
    // Without a horizontal flag the item is centred: a 100-wide cell holding a 60-wide item places
    // it at x + 20.
    if (align & Qt::AlignRight)
        x += rect.width() - size.width();
    else if (!(align & Qt::AlignLeft))
        x += (rect.width() - size.width()) / 2;
    if (align & Qt::AlignBottom)
        y += rect.height() - size.height();
    else if (!(align & Qt::AlignTop))
        y += (rect.height() - size.height()) / 2;
    // A widget keeps to its own limits whatever its layout asks.
    const QSize limited = size.expandedTo(minimumWidgetSize()).boundedTo(maximumWidgetSize());
    const QRect placed(QPoint(x, y), limited);
    // A move repaints both areas: the first call clears where it was, the second paints where
    // placeContent put it. On the first placement the first call does nothing, since laidOut_ is
    // still false.
    const bool moved = placed != geometry_;
    if (moved)
        contentChanged();
    geometry_ = placed;
    laidOut_ = true;
    placeContent(geometry_);
    if (moved)
        contentChanged();
}

void PageItem::contentResized()
{
    // Before attach there is no layout to invalidate.
    if (layout_)
        layout_->invalidate();
}

void PageItem::contentChanged()
{
    // Before the first placement geometry_ is empty and there is nothing to repaint.
    if (canvas_ && laidOut_)
        canvas_->repaintArea(geometry_);
}

PageCanvas::PageCanvas(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

PageCanvas::~PageCanvas()
{
    // The layout owns the items; they go while the canvas can still be told.
    tearingDown_ = true;
    // Deleting the layout deletes the items; their destructors call forget, which returns early
    // while tearingDown_ is set.
    delete layout();
}

void PageCanvas::adopt(PageItem* item)
{
    items_.push_back(item);
    ++revision_;
}

void PageCanvas::forget(PageItem* item)
{
    if (tearingDown_)
        return;
    items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
    ++revision_;
    // The area the item left is painted again.
    update(item->geometry());
}

void PageCanvas::repaintArea(const QRect& area)
{
    // A hidden canvas is painted in full when it is shown, so there is nothing to remember.
    if (!isVisible())
        return;
    const QRect visible = area & unclippedArea(this);
    if (visible.isEmpty())
        return;
    // One growing rectangle instead of one per item: painting through a clip
    // region of many rectangles costs far more than painting a few items
    // more than changed.
    pendingRepaint_ |= visible;
    // Changes at (0,0,10,10) and (50,50,10,10) give one repaint of (0,0,60,60).
    update(pendingRepaint_);
}

void PageCanvas::paintBackground(QPainter&)
{
}

void PageCanvas::paintEvent(QPaintEvent* event)
{
    if (items_.empty() && !paintsBackground())
        return;
    // The next change after this paint starts a fresh rectangle.
    pendingRepaint_ = QRect();
    QPainter painter(this);
    paintBackground(painter);
    const QRect exposed = event->rect();
    for (const PageItem* item : items_)
        if (item->geometry().intersects(exposed)) {
            painter.save();
            item->paint(painter);
            painter.restore();
        }
}

bool PageCanvas::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // The first item in list order whose area holds the pointer wins; passing its geometry
        // hides the tip once the pointer leaves that area.
        for (const PageItem* item : items_)
            if (!item->toolTip().isEmpty() && item->geometry().contains(help->pos())) {
                QToolTip::showText(help->globalPos(), item->toolTip(), this, item->geometry());
                return true;
            }
    }
    return QWidget::event(event);
}

void PageCanvas::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    // Child widgets count as structure too, so watchers of the revision see them come and go.
    if (event->added() || event->removed())
        ++revision_;
}

} // namespace korvela
