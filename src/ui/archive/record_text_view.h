#pragma once

#include "core/export.h"

#include <QAbstractScrollArea>
#include <QString>
#include <vector>

namespace korvela {

// Where each row of a text starts when its lines are wrapped at `columns`
// characters: at a line break, else after the last blank or comma in the
// row's final quarter, else at the column (never inside a surrogate pair).
// One pass over the text, so a 16 MiB record without a single line break is
// split as quickly as it is read.
KORVELA_EXPORT std::vector<qsizetype> wrapRows(QStringView text, int columns);

// Shows a long text (a whole archive record) in wrapped rows of a fixed-pitch
// font. Only the rows in view are ever laid out or painted, so opening and
// scrolling cost the same for a record of a few bytes and one of 16 MiB,
// where a text editor would lay out one unbroken line at the square of its
// length. Read-only; the operator selects with the mouse (Shift extends),
// Ctrl+A and Ctrl+C, or the context menu, and scrolls with the usual keys.
class KORVELA_EXPORT RecordTextView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // A text with its rows for a number of columns. Decoding and wrapping
    // 16 MiB costs tens of milliseconds, so a long record is made ready on a
    // worker thread (wrap is safe there) and handed over whole.
    struct Wrapped {
        QString text;
        int columns = 0;
        std::vector<qsizetype> rows;
    };
    static Wrapped wrap(QString text, int columns);

    explicit RecordTextView(QWidget* parent = nullptr);

    void setText(QString text);
    // Takes a wrapped text; it is wrapped again only when made for other columns.
    void setWrapped(Wrapped wrapped);
    // The columns a row has at the view's present width.
    int columnsForWidth() const;
    const QString& text() const { return text_; }

    int rowCount() const;
    QString rowText(int row) const;
    qsizetype rowStart(int row) const { return rows_.at(static_cast<size_t>(row)); }
    int rowAtOffset(qsizetype offset) const { return rowOf(offset); }

    // The selection as character offsets, start ≤ end.
    qsizetype selectionStart() const { return std::min(anchor_, caret_); }
    qsizetype selectionEnd() const { return std::max(anchor_, caret_); }
    qsizetype caret() const { return caret_; }
    void select(qsizetype anchor, qsizetype caret);
    void selectAll();
    QString selectedText() const;
    void copy() const;

    // The character under a point of the viewport, and the area a character
    // takes there (rows above or below the view included).
    qsizetype offsetAt(const QPoint& point) const;
    QRect characterRect(qsizetype offset) const;
    // Scrolls so that the character's row is in view.
    void showOffset(qsizetype offset);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int rowOf(qsizetype offset) const;
    qsizetype rowEnd(int row) const;
    void rewrap();
    void updateScrollRange();
    int rowHeight() const;

    QString text_;
    std::vector<qsizetype> rows_;
    int columns_ = 0;
    qsizetype anchor_ = 0;
    qsizetype caret_ = 0;
};

} // namespace korvela
