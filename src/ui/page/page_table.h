#pragma once

#include "core/export.h"
#include "core/json.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <cstdint>
#include <vector>

class QSortFilterProxyModel;

namespace korvela {

// The values of a "table": a label per row and one or more value cells,
// each kept as the text a metric would show. An update changes only the
// cells whose text or freshness moved, and tells the view about exactly
// those, so a table of thousands of rows costs per changed value.
class KORVELA_EXPORT PageTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // What a value cell is sorted by: its number, else its text.
    static constexpr int kSortRole = Qt::UserRole;
    // True while the cell's value is missing or stale.
    static constexpr int kStaleRole = Qt::UserRole + 1;

    PageTableModel(QStringList headings, QObject* parent = nullptr);

    // Rows are set once, with their labels; `cells` value cells each.
    void setRows(const QStringList& labels, int cells);
    // Sets one cell from its evaluated value and unit; true when it changed.
    bool setCell(int row, int cell, const json::value& value, const json::value* unit);
    // Leaves a cell blank: its row has no expression for it.
    void clearCell(int row, int cell);
    // Tells the views about the cells changed since the last call, as one
    // range.
    void publishChanges();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Cell {
        QString text;
        double number = 0;
        bool numeric = false;
        bool stale = true;
    };
    void noteChange(int row, int column);
    const Cell& cellAt(int row, int column) const { return cells_[static_cast<size_t>(row * cellCount_ + column - 1)]; }

    QStringList headings_;
    QStringList labels_;
    int cellCount_ = 1;
    std::vector<Cell> cells_;
    std::string scratch_;
    int firstChanged_ = -1;
    int lastChanged_ = -1;
    int firstColumn_ = -1;
    int lastColumn_ = -1;
};

// Paints a cell in the page's colours: labels in the secondary text colour,
// values right-aligned in the value colour, a stale value in amber.
class KORVELA_EXPORT PageTableDelegate : public QStyledItemDelegate {
public:
    PageTableDelegate(uint32_t valueColor, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QColor valueColor_;
};

// The view of a "table": sorted by clicking a heading, or from the keyboard
// with Ctrl and the column's number (Ctrl+1 the labels); the same again
// reverses the order.
class KORVELA_EXPORT PageTableView : public QTableView {
    Q_OBJECT

public:
    PageTableView(PageTableModel* model, uint32_t valueColor, QWidget* parent = nullptr);
    QSortFilterProxyModel* sorted() const { return proxy_; }
    void sortBy(int column);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QSortFilterProxyModel* proxy_;
};

} // namespace korvela
