#pragma once

#include "core/export.h"
#include "core/json.h"

#include <QListView>
#include <QString>
#include <optional>
#include <vector>

class QScrollArea;

namespace korvela {

// The scroll area a widget's page scrolls in: the nearest ancestor that
// holds it as (or inside) its content; none outside one.
QScrollArea* enclosingScrollArea(QWidget* widget);

// One entry of the archive viewer's list: what it says and, for a record
// that was cut, where its full content can be fetched.
struct ArchiveRow {
    QString title;
    QString subtitle;
    std::optional<json::object> detailRef;
};

// The rows of one archive or journal page, painted by one view instead of a
// few widgets per row: a page of a hundred rows costs a few milliseconds to
// show. The list is as tall as its rows (the page around it scrolls), keeps
// the current row in view of that page while the keyboard moves it, and
// offers "Полностью" on the rows that have more: a click on it, or Enter or
// Space on the current row. Screen readers read each row as a list item.
class KORVELA_EXPORT ArchiveRowList : public QListView {
    Q_OBJECT

public:
    static constexpr int kRowPadding = 6;
    // Characters of one text a row shows; a longer one ends in "…".
    static constexpr int kShownCharacters = 2048;

    explicit ArchiveRowList(QWidget* parent = nullptr);
    ~ArchiveRowList() override;

    void setRows(std::vector<ArchiveRow> rows);
    const std::vector<ArchiveRow>& rows() const;
    // Whether "Полностью" can be pressed now (not while the viewer loads).
    void setDetailEnabled(bool enabled);
    bool detailEnabled() const { return detailEnabled_; }
    // Where a row's "Полностью" button is painted, in the list's coordinates;
    // empty for a row without one.
    QRect detailButtonRect(int row) const;
    // Makes the first row current, leaving where the page is to the caller.
    void showFirstRow();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

signals:
    void detailRequested(const json::object& detailRef);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    class Model;
    class Delegate;
    friend class Delegate;

    int rowAt(const QPoint& point) const;
    bool onDetailButton(const QPoint& point, int* row = nullptr) const;
    void requestDetail(int row);
    void setHovered(int row);
    // Height of each row at a width, kept for the last widths asked.
    const std::vector<int>& heightsAt(int width) const;
    void bringIntoPageView(const QRect& area);

    Model* model_;
    Delegate* delegate_;
    bool detailEnabled_ = true;
    int hoveredButton_ = -1;
    int pressedButton_ = -1;
    struct Heights {
        int width = -1;
        std::vector<int> rows;
        int total = 0;
    };
    mutable Heights heights_[2];
    mutable int nextHeights_ = 0;
};

} // namespace korvela
