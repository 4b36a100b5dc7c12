/*
 * Shows archive rows in a QListView. A Model keeps the rows as given, plus copies bounded for
 * display, and a Delegate measures and paints each row with QTextLayout, adding a "Полностью"
 * button on rows that have a detailRef. Row heights depend on the viewport width. heightsAt()
 * computes them through Delegate::rowHeight and caches them for two widths; the delegate's
 * sizeHint() and the list's heightForWidth() both read that cache, so the list grows to the full
 * height of its rows. setRows(), font changes and style changes drop the caches. A press and
 * release on a button, or Enter or Space on the current row, reach requestDetail(), which emits
 * detailRequested while details are enabled.
 */
#include "ui/archive/archive_row_list.h"

#include "ui/base/theme.h"

#include <QAbstractListModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace korvela {

namespace {

constexpr int kHorizontalPadding = 8;
// The line width naturalSize uses so that texts are measured as unwrapped.
constexpr qreal kUnwrappedWidth = 1e6;
constexpr int kLineGap = 2;
constexpr int kButtonGap = 12;
constexpr QRgb kSeparator = 0xFF23394B;
constexpr QRgb kButtonHover = 0xFF24394B;
constexpr QRgb kButtonPressed = 0xFF2A4358;
constexpr QRgb kButtonDisabledBorder = 0xFF263B4D;
const char* const kDetailText = "Полностью";

// A text as one row shows it: bounded, with its line breaks as the layout
// understands them.
QString shownText(const QString& text)
{
    QString shown = text;
    // Cuts at kShownCharacters UTF-16 units. If the last kept unit is a high surrogate, the cut
    // moves back one so the pair is not split. With 2049 units and a high surrogate at index 2047,
    // 2047 units are kept, then the ellipsis.
    if (shown.size() > ArchiveRowList::kShownCharacters) {
        qsizetype cut = ArchiveRowList::kShownCharacters;
        if (shown.at(cut - 1).isHighSurrogate())
            --cut;
        shown.truncate(cut);
        shown += QChar(0x2026);
    }
    // QTextLayout breaks lines at QChar::LineSeparator, so newlines become that character, and
    // each part of a text such as the subtitle starts its own line.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return shown;
}

// Lays the text out in lines of `width`, breaking between words where it
// can and anywhere in a word longer than a line; returns its height.
qreal layOut(QTextLayout& layout, int width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // The layout is drawn after it is laid out, so its glyphs are cached; naturalSize turns the
    // cache off because it only measures.
    layout.setCacheEnabled(true);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A width below 1, which textWidth gives for very narrow rows, is raised to 1 so each line
        // gets a positive width.
        line.setLineWidth(std::max(width, 1));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

int textHeight(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    // Rounded up, so whole-pixel row heights never cut off a line's bottom.
    return static_cast<int>(std::ceil(layOut(layout, width)));
}

// A text's size unwrapped: its widest line and its height. Shaping is what
// costs, so each text is shaped once per page; at any width where its widest
// line fits, its height is known without shaping it again.
struct NaturalSize {
    qreal widest = 0;
    int height = 0;
};

NaturalSize naturalSize(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.setCacheEnabled(false);
    NaturalSize size;
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(kUnwrappedWidth);
        line.setPosition(QPointF(0, height));
        height += line.height();
        // naturalTextWidth is the width the text takes, not the line's set width, so this is the
        // widest line as written.
        size.widest = std::max(size.widest, line.naturalTextWidth());
    }
    layout.endLayout();
    // Rounded up the same way as textHeight, so the two agree when no line wraps.
    size.height = static_cast<int>(std::ceil(height));
    return size;
}

int textHeight(const QString& text, const NaturalSize& natural, const QFont& font, int width)
{
    // When the widest unwrapped line fits, nothing wraps and the measured height holds; only
    // otherwise is the text laid out again. With widest 300.4, a width of 301 uses the cached
    // height and a width of 300 lays the text out.
    return natural.widest <= width ? natural.height : textHeight(text, font, width);
}

} // namespace

class ArchiveRowList::Model final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // The rows as given, and as they are shown.
    std::vector<ArchiveRow> rows;
    // The same rows with their texts passed through shownText; the delegate measures and paints
    // these, while rows() and detail requests use the originals.
    std::vector<ArchiveRow> shown;
    // The unwrapped sizes of each shown title and subtitle, once measured.
    std::vector<std::pair<NaturalSize, NaturalSize>> natural;

    void reset(std::vector<ArchiveRow> replacement)
    {
        beginResetModel();
        rows = std::move(replacement);
        shown.clear();
        // Emptied so that rowHeight measures the new rows on first use; a size that differs from
        // shown means "not measured".
        natural.clear();
        shown.reserve(rows.size());
        for (const ArchiveRow& row : rows)
            shown.push_back({shownText(row.title), shownText(row.subtitle), row.detailRef});
        endResetModel();
    }

    int rowCount(const QModelIndex& parent) const override
    {
        // A flat list: only the invisible root has rows.
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= static_cast<int>(rows.size()))
            return {};
        // shown has as many entries as rows, because reset fills both, so the bound checked
        // against rows holds for shown.
        const ArchiveRow& row = shown[static_cast<size_t>(index.row())];
        switch (role) {
        case Qt::DisplayRole:
            return row.title;
        case Qt::AccessibleTextRole:
            // Screen readers get the title and subtitle as one sentence, with the subtitle's line
            // breaks read as commas; the copy keeps shown untouched.
            return row.title + QStringLiteral(". ") + QString(row.subtitle).replace(QChar::LineSeparator, QStringLiteral(", "));
        case Qt::AccessibleDescriptionRole:
            return row.detailRef ? QStringLiteral("Полностью: клавиша Enter") : QString();
        default:
            return {};
        }
    }
};

// Paints a row: the title, the subtitle in the secondary colour under it,
// and on the right the "Полностью" button where the row has one.
class ArchiveRowList::Delegate final : public QStyledItemDelegate {
public:
    explicit Delegate(ArchiveRowList* list) : QStyledItemDelegate(list), list_(list) {}

    QSize buttonSize() const
    {
        const QFontMetrics metrics(list_->font());
        // Width is the label's advance plus padding on both sides; height is one line of the
        // list's font plus padding.
        return QSize(metrics.horizontalAdvance(QString::fromUtf8(kDetailText)) + 34, metrics.height() + 16);
    }

    int textWidth(const ArchiveRow& row, int width) const
    {
        // The row's width minus the side padding and, on rows with a button, the button and the
        // gap before it.
        return width - 2 * kHorizontalPadding - (row.detailRef ? buttonSize().width() + kButtonGap : 0);
    }

    int rowHeight(size_t index, int width) const
    {
        Model& model = *list_->model_;
        // Natural sizes are measured for every row at once, on the first call after a reset or a
        // font change; the const method fills them through the model pointer.
        if (model.natural.size() != model.shown.size()) {
            model.natural.clear();
            for (const ArchiveRow& row : model.shown)
                model.natural.emplace_back(naturalSize(row.title, list_->font()),
                                           naturalSize(row.subtitle, list_->font()));
        }
        const ArchiveRow& row = model.shown[index];
        const auto& [title, subtitle] = model.natural[index];
        const int textArea = textWidth(row, width);
        const int texts = textHeight(row.title, title, list_->font(), textArea) + kLineGap
            + textHeight(row.subtitle, subtitle, list_->font(), textArea);
        const int button = row.detailRef ? buttonSize().height() : 0;
        // As tall as both texts, or as the button if that is taller, plus padding above and below.
        return std::max(texts, button) + 2 * kRowPadding;
    }

    QRect buttonRect(const QRect& rowArea) const
    {
        const QSize size = buttonSize();
        // QRect::right() is left + width − 1, hence the +1; the button's right edge sits
        // kHorizontalPadding inside the row's and its top lines up with the text's.
        return QRect(QPoint(rowArea.right() - kHorizontalPadding - size.width() + 1, rowArea.top() + kRowPadding),
                     size);
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        // Heights come from the same cache heightForWidth uses, at the viewport width, so the rows
        // fill exactly the height the list asked for; a row the cache lacks gets 0.
        const int width = list_->viewport()->width();
        const std::vector<int>& heights = list_->heightsAt(width);
        const size_t row = static_cast<size_t>(index.row());
        return QSize(width, row < heights.size() ? heights[row] : 0);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const ArchiveRow& row = list_->model_->shown.at(static_cast<size_t>(index.row()));
        const QRect area = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A separator under every row but the last, on the half pixel so the one-pixel antialiased
        // line stays sharp.
        if (index.row() + 1 < list_->model_->rowCount({})) {
            painter->setPen(QPen(QColor::fromRgba(kSeparator), 1));
            painter->drawLine(QPointF(area.left(), area.bottom() + 0.5), QPointF(area.right(), area.bottom() + 0.5));
        }
        // Selection is off, so this frame, drawn only while the list has focus, is what marks the
        // current row.
        if (list_->hasFocus() && list_->currentIndex() == index) {
            painter->setPen(QPen(QColor::fromRgba(theme::kSeed), 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(area).adjusted(1, 1, -1, -1), 6, 6);
        }

        const int width = textWidth(row, area.width());
        QPointF position(area.left() + kHorizontalPadding, area.top() + kRowPadding);
        painter->setPen(QColor::fromRgba(theme::kText));
        QTextLayout title(row.title, list_->font());
        // Laid out at the width rowHeight measured with, and advanced by the rounded title height
        // plus kLineGap as there, so the drawn text fits the row.
        const qreal titleHeight = layOut(title, width);
        title.draw(painter, position);
        position.ry() += std::ceil(titleHeight) + kLineGap;
        painter->setPen(QColor::fromRgba(theme::kMutedText));
        QTextLayout subtitle(row.subtitle, list_->font());
        layOut(subtitle, width);
        subtitle.draw(painter, position);

        if (row.detailRef)
            paintButton(*painter, buttonRect(area), index.row());
        painter->restore();
    }

private:
    void paintButton(QPainter& painter, const QRect& area, int row) const
    {
        // A disabled look whenever details are off or the list is disabled; otherwise a pressed
        // button wins over a hovered one.
        const bool enabled = list_->detailEnabled_ && list_->isEnabled();
        QColor fill = QColor::fromRgba(theme::kSurface);
        QColor border = QColor::fromRgba(theme::kBorder);
        QColor text = QColor::fromRgba(theme::kText);
        if (!enabled) {
            fill = QColor::fromRgba(theme::kField);
            border = QColor::fromRgba(kButtonDisabledBorder);
            text = QColor::fromRgba(theme::kDisabledText);
        } else if (list_->pressedButton_ == row) {
            fill = QColor::fromRgba(kButtonPressed);
        } else if (list_->hoveredButton_ == row) {
            fill = QColor::fromRgba(kButtonHover);
        }
        painter.setPen(QPen(border, 1));
        painter.setBrush(fill);
        // Inset by half a pixel so the one-pixel border lands on whole pixels.
        painter.drawRoundedRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.setPen(text);
        painter.drawText(area, Qt::AlignCenter, QString::fromUtf8(kDetailText));
    }

    ArchiveRowList* list_;
};

ArchiveRowList::ArchiveRowList(QWidget* parent)
    : QListView(parent), model_(new Model(this)), delegate_(new Delegate(this))
{
    setObjectName(QStringLiteral("archiveRows"));
    setAccessibleName(QStringLiteral("Записи"));
    setModel(model_);
    setItemDelegate(delegate_);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Adjust re-lays the items out on resize, and with non-uniform sizes the delegate is asked for
    // each row's height.
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // With height-for-width, layouts give the list the total height of its rows at the width they
    // offer.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The rows sit on the card; the list itself draws no field around them.
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    // Neither the viewport nor the list fills a background, so the card shows through.
    viewport()->setAutoFillBackground(false);
}

ArchiveRowList::~ArchiveRowList() = default;

void ArchiveRowList::setRows(std::vector<ArchiveRow> rows)
{
    // Hover and press indices refer to the old rows; both height caches are emptied as well.
    hoveredButton_ = -1;
    pressedButton_ = -1;
    for (Heights& heights : heights_)
        heights = Heights();
    model_->reset(std::move(rows));
    // The list's height changes with its rows, so layouts must ask again.
    updateGeometry();
}

const std::vector<ArchiveRow>& ArchiveRowList::rows() const
{
    return model_->rows;
}

void ArchiveRowList::setDetailEnabled(bool enabled)
{
    if (enabled == detailEnabled_)
        return;
    detailEnabled_ = enabled;
    // A press made before disabling must not open a detail if its release comes after details are
    // enabled again.
    pressedButton_ = -1;
    viewport()->update();
}

const std::vector<int>& ArchiveRowList::heightsAt(int width) const
{
    // Both slots start with width −1, so the first lookups miss.
    for (const Heights& heights : heights_)
        if (heights.width == width)
            return heights.rows;
    // Layouts ask for a couple of widths in turn; the last two are kept.
    Heights& heights = heights_[nextHeights_];
    // The slots are filled in turn, so a new width replaces the one that was filled earlier.
    nextHeights_ = 1 - nextHeights_;
    heights.width = width;
    heights.rows.clear();
    heights.total = 0;
    for (size_t row = 0; row < model_->shown.size(); ++row) {
        // The first call after a reset also measures every row's natural size.
        heights.rows.push_back(delegate_->rowHeight(row, width));
        heights.total += heights.rows.back();
    }
    return heights.rows;
}

int ArchiveRowList::heightForWidth(int width) const
{
    // Rows are laid out in the viewport, which is narrower than the widget by the frame on both
    // sides.
    const int viewportWidth = width - 2 * frameWidth();
    heightsAt(viewportWidth);
    // heightsAt returns only the rows, so the total is read from the slot it filled or found.
    for (const Heights& heights : heights_)
        if (heights.width == viewportWidth)
            return heights.total + 2 * frameWidth();
    return 0;
}

QSize ArchiveRowList::sizeHint() const
{
    // Before the list has its width, it reports its height at 400 pixels.
    const int width = std::max(this->width(), 400);
    return QSize(width, heightForWidth(width));
}

QSize ArchiveRowList::minimumSizeHint() const
{
    return QSize(200, 0);
}

QRect ArchiveRowList::detailButtonRect(int row) const
{
    // Only rows that exist and have a detailRef have a button.
    if (row < 0 || row >= static_cast<int>(model_->rows.size()) || !model_->rows[static_cast<size_t>(row)].detailRef)
        return QRect();
    const QRect area = visualRect(model_->index(row));
    // visualRect is in viewport coordinates and is shifted by the viewport's position into the
    // list's; it is invalid for a row that has not been laid out.
    return area.isValid() ? delegate_->buttonRect(area).translated(viewport()->pos()) : QRect();
}

int ArchiveRowList::rowAt(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    return index.isValid() ? index.row() : -1;
}

bool ArchiveRowList::onDetailButton(const QPoint& point, int* row) const
{
    const int at = rowAt(point);
    // Event points are in viewport coordinates, while detailButtonRect is in the list's, hence the
    // shift.
    const bool on = at >= 0 && detailButtonRect(at).contains(point + viewport()->pos());
    if (row)
        *row = on ? at : -1;
    return on;
}

void ArchiveRowList::setHovered(int row)
{
    if (row == hoveredButton_)
        return;
    hoveredButton_ = row;
    viewport()->update();
}

void ArchiveRowList::mousePressEvent(QMouseEvent* event)
{
    int row = -1;
    // A press arms a button only while details are enabled; the base handler still runs, so the
    // current row follows the click.
    if (event->button() == Qt::LeftButton && detailEnabled_ && onDetailButton(event->position().toPoint(), &row)) {
        pressedButton_ = row;
        viewport()->update();
    }
    QListView::mousePressEvent(event);
}

void ArchiveRowList::mouseMoveEvent(QMouseEvent* event)
{
    int row = -1;
    onDetailButton(event->position().toPoint(), &row);
    setHovered(row);
    QListView::mouseMoveEvent(event);
}

void ArchiveRowList::mouseReleaseEvent(QMouseEvent* event)
{
    const int pressed = pressedButton_;
    pressedButton_ = -1;
    int row = -1;
    // A detail opens only when the release is over the same button that was pressed; releasing
    // anywhere else just repaints it unpressed.
    if (pressed >= 0 && event->button() == Qt::LeftButton && onDetailButton(event->position().toPoint(), &row)
        && row == pressed) {
        viewport()->update();
        requestDetail(row);
    } else if (pressed >= 0) {
        viewport()->update();
    }
    QListView::mouseReleaseEvent(event);
}

void ArchiveRowList::leaveEvent(QEvent* event)
{
    setHovered(-1);
    QListView::leaveEvent(event);
}

void ArchiveRowList::keyPressEvent(QKeyEvent* event)
{
    const bool press = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    // The key is consumed even on a row without a detailRef, where requestDetail does nothing.
    if (press && currentIndex().isValid() && event->modifiers() == Qt::NoModifier) {
        requestDetail(currentIndex().row());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void ArchiveRowList::requestDetail(int row)
{
    // Nothing is emitted while details are disabled or for a row that does not exist.
    if (!detailEnabled_ || row < 0 || row >= static_cast<int>(model_->rows.size()))
        return;
    const std::optional<json::object>& reference = model_->rows[static_cast<size_t>(row)].detailRef;
    if (reference)
        emit detailRequested(*reference);
}

void ArchiveRowList::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // A new font or style changes text metrics, so the natural sizes and both height caches
        // are dropped.
        model_->natural.clear();
        for (Heights& heights : heights_)
            heights = Heights();
        updateGeometry();
    }
    QListView::changeEvent(event);
}

void ArchiveRowList::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // Rows wrap at the new width: the list's height follows.
    updateGeometry();
}

void ArchiveRowList::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QListView::currentChanged(current, previous);
    // The focus frame moves with the current row.
    viewport()->update();
}

void ArchiveRowList::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    QListView::scrollTo(index, hint);
    // After the view's own scroll, the row is also brought into the page's scroll area, given in
    // the list's coordinates.
    if (index.isValid())
        bringIntoPageView(visualRect(index).translated(viewport()->pos()));
}

void ArchiveRowList::showFirstRow()
{
    verticalScrollBar()->setValue(0);
    if (model_->rows.empty())
        return;
    // The first row is in view wherever the page shows the list's top; the
    // caller places the page.
    const bool scrolls = hasAutoScroll();
    // With auto-scroll off, making the row current does not call scrollTo, so the page's scroll
    // area stays where it is; the previous setting is then restored.
    setAutoScroll(false);
    setCurrentIndex(model_->index(0));
    setAutoScroll(scrolls);
}

// The list is as tall as its rows, so its own view never scrolls: the page's
// scroll area around it does.
void ArchiveRowList::bringIntoPageView(const QRect& area)
{
    QScrollArea* scroll = enclosingScrollArea(this);
    if (!scroll)
        return;
    // The centre of the area is mapped into the scroll area's content widget; margins of half the
    // area plus 8 show the whole area, with 8 pixels around it, where it fits.
    const QPoint centre = mapTo(scroll->widget(), area.center());
    scroll->ensureVisible(centre.x(), centre.y(), area.width() / 2 + 8, area.height() / 2 + 8);
}

QScrollArea* enclosingScrollArea(QWidget* widget)
{
    // The search starts at the parent and takes the first QScrollArea whose content widget is the
    // widget or contains it; a scroll area that does not hold the widget in its content is passed
    // over.
    for (QWidget* ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        auto* scroll = qobject_cast<QScrollArea*>(ancestor);
        if (scroll && scroll->widget() && (scroll->widget() == widget || scroll->widget()->isAncestorOf(widget)))
            return scroll;
    }
    return nullptr;
}

} // namespace korvela
