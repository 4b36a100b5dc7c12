/*
 * Implements a wrapping, centred layout whose height depends on its width. arrange() is the single
 * placement routine: heightForWidth runs it only to measure, and setGeometry runs it again to move
 * the items, so both agree on where runs break. Every change to the items, the spacing or the cell
 * width goes through invalidate(), which also drops the one-entry height cache kept for the last
 * width asked.
 */
#include "ui/base/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace korvela {

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent)
{
    // Margins start at zero, so the layout adds no inset of its own inside its parent's.
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items. Each one still held is deleted here, taking from the front until
    // takeAt returns null.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::setSpacing(int spacing)
{
    if (spacing == spacing_)
        return;
    spacing_ = spacing;
    invalidate();
}

void FlowLayout::setRunSpacing(int spacing)
{
    if (spacing == runSpacing_)
        return;
    runSpacing_ = spacing;
    invalidate();
}

void FlowLayout::setCellWidth(std::optional<int> width)
{
    if (width == cellWidth_)
        return;
    cellWidth_ = width;
    invalidate();
}

void FlowLayout::addItem(QLayoutItem* item)
{
    items_.append(item);
    invalidate();
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    // An out-of-range index gives null, as QLayout expects for indexes past the end.
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= items_.size())
        return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

void FlowLayout::invalidate()
{
    // Forgetting the cached width makes the next heightForWidth measure again with the new items
    // or spacing.
    cachedWidth_ = -1;
    QLayout::invalidate();
}

QSize FlowLayout::itemSize(QLayoutItem* item, int width) const
{
    // A fixed cell width wins. Otherwise the preferred width is limited to the available width but
    // never goes below the item's minimum: hint 300 and minimum 80 give 200 at width 200, and 80
    // at width 50.
    const int itemWidth = cellWidth_ ? *cellWidth_
                                     : std::clamp(item->sizeHint().width(), item->minimumSize().width(),
                                                  std::max(width, item->minimumSize().width()));
    // Height follows the chosen width for items whose height depends on it, such as word-wrapped
    // labels.
    const int itemHeight = item->hasHeightForWidth() ? item->heightForWidth(itemWidth) : item->sizeHint().height();
    return {itemWidth, itemHeight};
}

int FlowLayout::arrange(const QRect& area, bool apply) const
{
    const int width = std::max(area.width(), 0);
    int top = area.y();
    size_t runStart = 0;
    std::vector<QSize> sizes;
    sizes.reserve(items_.size());
    std::vector<QLayoutItem*> visible;
    visible.reserve(items_.size());
    for (QLayoutItem* item : items_) {
        // Empty items take neither room nor spacing, since only visible ones enter the runs.
        if (item->isEmpty())
            continue;
        visible.push_back(item);
        sizes.push_back(itemSize(item, width));
    }

    // Each run is closed once the next item would overflow it, then centred.
    auto placeRun = [&](size_t end, int runWidth, int runHeight) {
        if (apply) {
            // x starts at half the leftover width: a run 320 wide in an area 500 wide starts 90 px
            // in, and a run wider than the area starts at its left edge.
            int x = area.x() + std::max(0, (width - runWidth) / 2);
            for (size_t i = runStart; i < end; ++i) {
                visible[i]->setGeometry(QRect(QPoint(x, top), sizes[i]));
                x += sizes[i].width() + spacing_;
            }
        }
        top += runHeight;
    };

    int runWidth = 0;
    int runHeight = 0;
    for (size_t i = 0; i < visible.size(); ++i) {
        // The first item of a run adds only its width; each later item adds spacing_ plus its
        // width.
        const int extra = (i == runStart ? 0 : spacing_) + sizes[i].width();
        // The first item always stays in its run even when it is wider than the area, so every run
        // holds at least one item. With width 200, spacing 8 and two items 100 wide, 100 + 108 =
        // 208 > 200, so the second item starts a new run.
        if (i != runStart && runWidth + extra > width) {
            placeRun(i, runWidth, runHeight);
            // runSpacing_ goes only between runs, after the closed run and before the next one.
            top += runSpacing_;
            runStart = i;
            runWidth = sizes[i].width();
            runHeight = sizes[i].height();
            continue;
        }
        runWidth += extra;
        runHeight = std::max(runHeight, sizes[i].height());
    }
    if (!visible.empty())
        placeRun(visible.size(), runWidth, runHeight);
    // Gives the total height of all runs and the gaps between them, or 0 when nothing is visible.
    return top - area.y();
}

int FlowLayout::heightForWidth(int width) const
{
    if (width != cachedWidth_) {
        const QMargins margins = contentsMargins();
        // Measures with apply set to false, so nothing moves. The area is the width less the
        // horizontal margins, and the vertical margins are added back afterwards.
        cachedHeight_ = arrange(QRect(0, 0, width - margins.left() - margins.right(), 0), false) + margins.top() +
                        margins.bottom();
        cachedWidth_ = width;
    }
    return cachedHeight_;
}

QSize FlowLayout::minimumSize() const
{
    // The widest single item, or the cell width, is the narrowest width at which everything still
    // fits, since any run may hold just one item. The height is left to heightForWidth.
    QSize size;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty())
            size = size.expandedTo(cellWidth_ ? QSize(*cellWidth_, 0) : item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // Natural size: everything in one run.
    int width = 0;
    int height = 0;
    bool first = true;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        const QSize size = cellWidth_ ? QSize(*cellWidth_, item->sizeHint().height()) : item->sizeHint();
        width += size.width() + (first ? 0 : spacing_);
        height = std::max(height, size.height());
        first = false;
    }
    const QMargins margins = contentsMargins();
    return QSize(width + margins.left() + margins.right(), height + margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    // Places the items inside the margins with the same routine heightForWidth measured with, so
    // the placement matches the reported height.
    arrange(rect.marginsRemoved(contentsMargins()), true);
}

} // namespace korvela
