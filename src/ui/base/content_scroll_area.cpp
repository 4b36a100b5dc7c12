#include "ui/base/content_scroll_area.h"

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

int availableHeight(const QWidget* widget)
{
    const QScreen* screen = widget->screen();
    return screen ? screen->availableGeometry().height() - kScreenMargin : 10000;
}

} // namespace

ContentScrollArea::ContentScrollArea(QWidget* content, QWidget* parent) : QScrollArea(parent)
{
    setWidget(content);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// The content's own width (often fixed by its owner) and the height its
// wrapped lines need at that width.
static QSize contentSize(const QWidget* content)
{
    const int width = std::max(content->sizeHint().width(), content->minimumWidth());
    const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    return {width, std::max(height, content->minimumSizeHint().height())};
}

QSize ContentScrollArea::sizeHint() const
{
    const QSize content = widget() ? contentSize(widget()) : QSize();
    const int scrollBar = verticalScrollBar()->sizeHint().width();
    return {content.width() + scrollBar, std::min(content.height(), availableHeight(this))};
}

QSize ContentScrollArea::minimumSizeHint() const
{
    const QSize content = widget() ? contentSize(widget()) : QSize();
    const int scrollBar = verticalScrollBar()->sizeHint().width();
    return {content.width() + scrollBar, std::min(content.height(), kMinimumVisibleHeight)};
}

void ContentScrollArea::fitDialog(QDialog* dialog)
{
    // Taken before the layouts are activated: a top-level layout that needs
    // more room grows its window to the right and down by itself.
    const QRect before = dialog->geometry();
    for (ContentScrollArea* area : dialog->findChildren<ContentScrollArea*>()) {
        area->widget()->layout()->activate();
        area->updateGeometry();
    }
    dialog->layout()->activate();
    const QSize wanted = dialog->sizeHint();
    const QSize size(std::max(dialog->width(), wanted.width()), wanted.height());
    if (!dialog->isVisible() || size == before.size()) {
        dialog->resize(size);
        return;
    }
    // A shown dialog grows about its centre, so it stays centred on the
    // window that opened it, and within the screen.
    QRect placed(QPoint(), size);
    placed.moveCenter(before.center());
    if (const QScreen* screen = dialog->screen()) {
        const QRect available = screen->availableGeometry();
        placed.moveLeft(std::clamp(placed.left(), available.left(), std::max(available.left(), available.right() + 1 - size.width())));
        placed.moveTop(std::clamp(placed.top(), available.top(), std::max(available.top(), available.bottom() + 1 - size.height())));
    }
    dialog->setGeometry(placed);
}

} // namespace korvela
