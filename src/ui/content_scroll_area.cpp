/*
 * A scroll area holding one content widget, with no horizontal scrolling. It asks for the
 * content's full height, capped by the screen's available height. Its minimum asks for at most
 * kMinimumVisibleHeight, so a tall form can shrink and scroll. fitDialog refreshes the layout of
 * every such area inside a dialog, then sizes the dialog to its new hint.
 */
#include "ui/content_scroll_area.h"

#include <QDialog>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>

namespace korvela {

namespace {

// Room left for the window frame and the dialog's own margins.
constexpr int kScreenMargin = 48;
constexpr int kMinimumVisibleHeight = 120;

// Returns the usable screen height less kScreenMargin. Example: an available height of 1080 gives
// a cap of 1032. A widget not yet on a screen gets 10000, so the content height decides.
int availableHeight(const QWidget* widget)
{
    const QScreen* screen = widget->screen();
    return screen ? screen->availableGeometry().height() - kScreenMargin : 10000;
}

} // namespace

ContentScrollArea::ContentScrollArea(QWidget* content, QWidget* parent) : QScrollArea(parent)
{
    setWidget(content);
    // The content follows the viewport width, so only vertical scrolling is ever needed.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QSize ContentScrollArea::sizeHint() const
{
    const QSize content = widget() ? widget()->sizeHint() : QSize();
    const int scrollBar = verticalScrollBar()->sizeHint().width();
    // The scroll bar's width is added so the content is not squeezed when the bar appears.
    // Example: content 440x1400, bar 12, cap 1032 gives a hint of 452x1032.
    return {content.width() + scrollBar, std::min(content.height(), availableHeight(this))};
}

QSize ContentScrollArea::minimumSizeHint() const
{
    const QSize content = widget() ? widget()->minimumSizeHint() : QSize();
    const int scrollBar = verticalScrollBar()->sizeHint().width();
    return {content.width() + scrollBar, std::min(content.height(), kMinimumVisibleHeight)};
}

void ContentScrollArea::fitDialog(QDialog* dialog)
{
    for (ContentScrollArea* area : dialog->findChildren<ContentScrollArea*>()) {
        // Expects each area to have content with a layout. Activating it first makes the hints
        // below current before the dialog is asked for its size.
        area->widget()->layout()->activate();
        area->updateGeometry();
    }
    dialog->layout()->activate();
    const QSize wanted = dialog->sizeHint();
    // The width never shrinks, but the height follows the hint both ways, so hiding a line also
    // shortens the dialog.
    dialog->resize(std::max(dialog->width(), wanted.width()), wanted.height());
}

} // namespace korvela
