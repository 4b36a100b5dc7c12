/*
 * Shows long read-only text in a fixed-width font, drawn row by row with scrolling, mouse
 * selection and copying. wrapRows splits the text into row start offsets for a column count. The
 * view keeps those offsets in rows_ and recomputes them whenever its width yields a different
 * column count. Only the rows inside the viewport are painted. The selection is an anchor and a
 * caret offset into text_; it is set by mouse, keyboard or the context menu and reported to
 * accessibility. wrap can prepare rows in advance, and setWrapped reuses them only if the view's
 * current width gives the same column count.
 */
#include "ui/archive/record_text_view.h"

#include "ui/base/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace korvela {

namespace {

constexpr int kMargin = 8;
constexpr int kMinimumColumns = 8;
constexpr int kShownRowsMin = 3;
constexpr int kShownRowsMax = 30;

bool breaksAfter(QChar c)
{
    // The break falls after these characters, so a space or comma stays at the end of the row it
    // finishes.
    return c == u' ' || c == u',' || c == u'\t';
}

// The characters of a row as one step each: a surrogate pair is one step.
qsizetype stepAfter(QStringView text, qsizetype offset)
{
    if (offset + 1 < text.size() && text[offset].isHighSurrogate() && text[offset + 1].isLowSurrogate())
        return offset + 2;
    return offset + 1;
}

} // namespace

// Returns the start offset of each row, always beginning with 0. A newline within reach ends the
// row. Otherwise the row is cut after `columns` characters, or just after a space, comma or tab in
// its last quarter. Example, 8 columns and "abcdef ghijkl": text[7] 'g' does not break, text[6] '
// ' does, so the cut is 7; the remaining "ghijkl" fits, and the result is {0, 7}.
std::vector<qsizetype> wrapRows(QStringView text, int columns)
{
    // At least 8 columns keeps the last-quarter search range non-empty and makes every cut land
    // past `position`, so the loop always advances even at zero width.
    columns = std::max(columns, kMinimumColumns);
    std::vector<qsizetype> rows{0};
    const qsizetype size = text.size();
    qsizetype position = 0;
    qsizetype newline = text.indexOf(u'\n');
    while (position < size) {
        // The next newline is searched for again only after `position` has passed the old one, so
        // the text is scanned for newlines about once in total rather than once per row.
        if (newline >= 0 && newline < position)
            newline = text.indexOf(u'\n', position);
        // The newline itself is not drawn, so a newline exactly `columns` characters away still
        // ends the row. A newline that is the last character adds no empty row, because of the
        // `position < size` check.
        if (newline >= 0 && newline - position <= columns) {
            position = newline + 1;
            if (position < size)
                rows.push_back(position);
            continue;
        }
        if (size - position <= columns)
            break;
        qsizetype cut = position + columns;
        for (qsizetype at = cut; at > position + columns * 3 / 4; --at) {
            if (breaksAfter(text[at - 1])) {
                cut = at;
                break;
            }
        }
        // A surrogate pair is never split across rows: the cut moves back one unit so the pair
        // starts the next row. text[cut] is in range because more than `columns` units remained.
        if (text[cut - 1].isHighSurrogate() && text[cut].isLowSurrogate())
            --cut;
        rows.push_back(cut);
        position = cut;
    }
    return rows;
}

// rows_ starts as {0}, so even empty text has one row and the row accessors never index an empty
// vector.
RecordTextView::RecordTextView(QWidget* parent) : QAbstractScrollArea(parent), rows_{0}
{
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(font().pointSizeF());
    setFont(fixed);
    // The scroll bar is always shown, so columnsForWidth can always subtract its width and its
    // appearing can never change the wrapping. Rows never exceed the width, so there is no
    // horizontal bar.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
}

RecordTextView::Wrapped RecordTextView::wrap(QString text, int columns)
{
    // Uses no view state; only the column count ties the result to a view, and setWrapped checks
    // that count.
    Wrapped wrapped{std::move(text), columns, {}};
    wrapped.rows = wrapRows(wrapped.text, columns);
    return wrapped;
}

void RecordTextView::setText(QString text)
{
    // A column count of 0 never matches, so setWrapped always rewraps for the current width.
    setWrapped(Wrapped{std::move(text), 0, {}});
}

void RecordTextView::setWrapped(Wrapped wrapped)
{
    text_ = std::move(wrapped.text);
    // The selection is collapsed to the start because old offsets may lie beyond the new text.
    anchor_ = caret_ = 0;
    if (wrapped.columns > 0 && wrapped.columns == columnsForWidth() && !wrapped.rows.empty()) {
        columns_ = wrapped.columns;
        rows_ = std::move(wrapped.rows);
        updateScrollRange();
    } else {
        // Resetting columns_ stops rewrap from returning early when the new width gives the same
        // count as the previous text.
        columns_ = 0;
        rewrap();
    }
    verticalScrollBar()->setValue(0);
    viewport()->update();
    updateGeometry();
}

int RecordTextView::rowHeight() const
{
    return fontMetrics().lineSpacing();
}

int RecordTextView::columnsForWidth() const
{
    const int scrollBar = verticalScrollBar()->sizeHint().width();
    // Example: an 800-px view with a 1-px frame, a 16-px scroll bar and 8-px margins leaves 800 −
    // 2 − 16 − 16 = 766 px; with a 7-px '0' that is 109 columns. The advance is floored at 1 so
    // the division cannot blow up.
    const int usable = width() - 2 * frameWidth() - scrollBar - 2 * kMargin;
    const qreal advance = QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0'));
    return std::max(kMinimumColumns, static_cast<int>(usable / std::max<qreal>(advance, 1)));
}

void RecordTextView::rewrap()
{
    const int columns = columnsForWidth();
    // The same count means the same rows, so resizes that leave the column count unchanged skip
    // rewrapping.
    if (columns == columns_)
        return;
    columns_ = columns;
    rows_ = wrapRows(text_, columns_);
    updateScrollRange();
}

void RecordTextView::updateScrollRange()
{
    // Example: 100 rows of 16 px plus two 8-px margins is 1616 px; with a 400-px viewport the bar
    // runs from 0 to 1216.
    const int total = rowCount() * rowHeight() + 2 * kMargin;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, total - viewport()->height()));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(rowHeight());
}

int RecordTextView::rowCount() const
{
    return static_cast<int>(rows_.size());
}

qsizetype RecordTextView::rowEnd(int row) const
{
    const size_t next = static_cast<size_t>(row) + 1;
    if (next >= rows_.size())
        return text_.size();
    const qsizetype end = rows_[next];
    // A row ended by a newline stops before it, so the newline is neither drawn nor measured. The
    // last row always ends at the end of the text.
    return end > rows_[static_cast<size_t>(row)] && text_[end - 1] == u'\n' ? end - 1 : end;
}

QString RecordTextView::rowText(int row) const
{
    if (row < 0 || row >= rowCount())
        return QString();
    const qsizetype start = rows_[static_cast<size_t>(row)];
    return text_.mid(start, rowEnd(row) - start);
}

int RecordTextView::rowOf(qsizetype offset) const
{
    // upper_bound finds the first row starting after the offset, and the row before it holds the
    // offset. An offset equal to a row start therefore belongs to that row, so a caret at a wrap
    // point shows at the start of the next row.
    const auto after = std::upper_bound(rows_.begin(), rows_.end(), offset);
    return std::max(0, static_cast<int>(after - rows_.begin()) - 1);
}

void RecordTextView::select(qsizetype anchor, qsizetype caret)
{
    // Offsets are clamped to the text. An unchanged selection returns early, with no repaint and
    // no accessibility event.
    anchor = std::clamp<qsizetype>(anchor, 0, text_.size());
    caret = std::clamp<qsizetype>(caret, 0, text_.size());
    if (anchor == anchor_ && caret == caret_)
        return;
    anchor_ = anchor;
    caret_ = caret;
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent event(this, static_cast<int>(selectionStart()), static_cast<int>(selectionEnd()));
        event.setCursorPosition(static_cast<int>(caret_));
        QAccessible::updateAccessibility(&event);
    }
}

void RecordTextView::selectAll()
{
    select(0, text_.size());
}

QString RecordTextView::selectedText() const
{
    return text_.mid(selectionStart(), selectionEnd() - selectionStart());
}

void RecordTextView::copy() const
{
    if (selectionEnd() > selectionStart())
        QApplication::clipboard()->setText(selectedText());
}

qsizetype RecordTextView::offsetAt(const QPoint& point) const
{
    // Converts viewport y into content y by adding the scroll position and removing the top
    // margin. Points above the first row map to 0, and points below the last row map to the end of
    // the text.
    const int y = point.y() + verticalScrollBar()->value() - kMargin;
    if (y < 0)
        return 0;
    const int row = y / rowHeight();
    if (row >= rowCount())
        return text_.size();
    const QFontMetricsF metrics(font());
    const QStringView line = QStringView(text_).mid(rows_[static_cast<size_t>(row)]);
    const qsizetype length = rowEnd(row) - rows_[static_cast<size_t>(row)];
    qreal x = kMargin;
    // Walks the row one character at a time (a surrogate pair counts as one) and stops before the
    // first character whose midpoint lies right of the point. Clicking the right half of a
    // character therefore places the caret after it.
    for (qsizetype at = 0; at < length;) {
        const qsizetype next = stepAfter(line, at);
        const qreal advance = metrics.horizontalAdvance(line.mid(at, next - at).toString());
        if (point.x() < x + advance / 2)
            return rows_[static_cast<size_t>(row)] + at;
        x += advance;
        at = next;
    }
    return rows_[static_cast<size_t>(row)] + length;
}

QRect RecordTextView::characterRect(qsizetype offset) const
{
    offset = std::clamp<qsizetype>(offset, 0, text_.size());
    const int row = rowOf(offset);
    const qsizetype start = rows_[static_cast<size_t>(row)];
    const QFontMetricsF metrics(font());
    const qreal x = kMargin + metrics.horizontalAdvance(text_.mid(start, offset - start));
    // Past the last character of a row there is nothing to measure, so the rectangle is 1 px wide.
    const qreal width = offset < rowEnd(row) ? metrics.horizontalAdvance(text_.mid(offset, stepAfter(text_, offset) - offset)) : 1;
    const int y = kMargin + row * rowHeight() - verticalScrollBar()->value();
    return QRect(static_cast<int>(x), y, std::max(1, static_cast<int>(width)), rowHeight());
}

void RecordTextView::showOffset(qsizetype offset)
{
    // Scrolls only as far as needed: a row above the view is brought to the top, and a row below
    // it to the bottom, each with a margin of space.
    const int top = kMargin + rowOf(offset) * rowHeight();
    QScrollBar* bar = verticalScrollBar();
    if (top < bar->value())
        bar->setValue(top - kMargin);
    else if (top + rowHeight() > bar->value() + viewport()->height())
        bar->setValue(top + rowHeight() + kMargin - viewport()->height());
}

QSize RecordTextView::sizeHint() const
{
    // The height fits between 3 and 30 rows, so short records give a small dialog and long ones
    // scroll.
    const int rows = std::clamp(rowCount(), kShownRowsMin, kShownRowsMax);
    return QSize(800, rows * rowHeight() + 2 * kMargin + 2 * frameWidth());
}

void RecordTextView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), QColor::fromRgba(theme::kField));
    const int height = rowHeight();
    const int scroll = verticalScrollBar()->value();
    // Only rows that intersect the viewport are drawn, so painting time does not grow with the
    // length of the record.
    const int first = std::max(0, (scroll - kMargin) / height);
    const int last = std::min(rowCount() - 1, (scroll + viewport()->height() - kMargin) / height);
    const QFontMetricsF metrics(font());
    const QColor text = QColor::fromRgba(theme::kText);
    const QColor selection = QColor::fromRgba(theme::kSeed);
    const QColor onSelection = QColor::fromRgba(theme::kOnSeed);
    const qsizetype selectedFrom = selectionStart();
    const qsizetype selectedTo = selectionEnd();
    for (int row = first; row <= last; ++row) {
        const qsizetype start = rows_[static_cast<size_t>(row)];
        const qsizetype end = rowEnd(row);
        const int top = kMargin + row * height - scroll;
        const qreal baseline = top + metrics.ascent();
        const QString line = text_.mid(start, end - start);
        painter.setPen(text);
        painter.drawText(QPointF(kMargin, baseline), line);
        const qsizetype from = std::max(selectedFrom, start);
        const qsizetype to = std::min(selectedTo, end);
        // The second test handles an empty row lying wholly inside the selection: it has no
        // characters, so it gets a mark at least 4 px wide to show the selected blank line.
        if (from < to || (selectedFrom <= start && selectedTo > end && end == start)) {
            const qreal left = kMargin + metrics.horizontalAdvance(line.left(from - start));
            const QString part = line.mid(from - start, to - from);
            const qreal width = std::max<qreal>(metrics.horizontalAdvance(part), 4);
            painter.fillRect(QRectF(left, top, width, height), selection);
            painter.setPen(onSelection);
            // The whole line was first drawn in the normal colour; the selected part is drawn
            // again over its highlight in the contrasting colour.
            painter.drawText(QPointF(left, baseline), part);
        }
    }
}

void RecordTextView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // rewrap updates the scroll range only when the column count changes. The second call covers a
    // height-only resize, which still changes the range and the page step.
    rewrap();
    updateScrollRange();
}

void RecordTextView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const qsizetype offset = offsetAt(event->position().toPoint());
    // Shift-click extends the selection from the existing anchor; a plain click collapses it to
    // the clicked offset.
    select(event->modifiers() & Qt::ShiftModifier ? anchor_ : offset, offset);
}

void RecordTextView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    // Dragging past an edge scrolls on, a row at a time.
    QScrollBar* bar = verticalScrollBar();
    // Scrolling happens before the offset is computed, so the selection follows the newly revealed
    // row.
    if (point.y() < 0)
        bar->setValue(bar->value() - rowHeight());
    else if (point.y() > viewport()->height())
        bar->setValue(bar->value() + rowHeight());
    select(anchor_, offsetAt(point));
}

void RecordTextView::mouseReleaseEvent(QMouseEvent* event)
{
    // Only the left button's release is accepted; other releases stay unaccepted and can reach the
    // parent.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void RecordTextView::keyPressEvent(QKeyEvent* event)
{
    QScrollBar* bar = verticalScrollBar();
    // Home and End only scroll; the caret and the selection stay where they are.
    if (event == QKeySequence::SelectAll) {
        selectAll();
    } else if (event == QKeySequence::Copy) {
        copy();
    } else if (event->key() == Qt::Key_Home) {
        bar->setValue(bar->minimum());
    } else if (event->key() == Qt::Key_End) {
        bar->setValue(bar->maximum());
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void RecordTextView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    // Copy is disabled while the selection is empty. exec blocks until the menu closes, so the
    // stack-allocated menu stays alive while it is in use.
    QAction* copying = menu.addAction(QStringLiteral("Копировать"), this, &RecordTextView::copy);
    copying->setEnabled(selectionEnd() > selectionStart());
    menu.addAction(QStringLiteral("Выделить всё"), this, &RecordTextView::selectAll);
    menu.exec(event->globalPos());
}

} // namespace korvela
