/*
 * Shows a table of labelled rows whose value cells are bound to page expressions. TableNode builds
 * its widgets on the first render. On each render it evaluates every cell binding into
 * PageTableModel, which keeps one Cell per value cell and grows a changed-row and changed-column
 * range. publishChanges then sends that range as a single dataChanged. PageTableView shows the
 * model through a sorting proxy that sorts by kSortRole and re-sorts as data changes.
 * PageTableDelegate paints labels, values and stale values each in their own colour.
 */
#include "ui/page/page_table.h"

#include "runtime/engine/page_values.h"
#include "ui/page/page_node.h"
#include "ui/page/page_node_types.h"
#include "ui/page/page_properties.h"
#include "ui/page/page_widgets.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QSortFilterProxyModel>
#include <QVBoxLayout>
#include <algorithm>

namespace korvela {

PageTableModel::PageTableModel(QStringList headings, QObject* parent)
    : QAbstractTableModel(parent), headings_(std::move(headings))
{
}

void PageTableModel::setRows(const QStringList& labels, int cells)
{
    // A reset is needed because the row count and the column count may both change here.
    beginResetModel();
    labels_ = labels;
    // There is always at least one value column, so zero or a negative count still gives one value
    // cell per row.
    cellCount_ = std::max(1, cells);
    // Cells are stored row by row, value cell index only; the label column is not in this vector.
    cells_.assign(static_cast<size_t>(labels_.size()) * static_cast<size_t>(cellCount_), Cell{});
    for (Cell& cell : cells_)
        cell.text = QString::fromUtf8(page_texts::kNoValue);
    endResetModel();
}

bool PageTableModel::setCell(int row, int cell, const json::value& value, const json::value* unit)
{
    // row must be below the label count and cell below cellCount_; the flat index is row ×
    // cellCount_ + cell.
    Cell& target = cells_[static_cast<size_t>(row * cellCount_ + cell)];
    // A null evaluated value marks the cell stale.
    const bool stale = value.is_null();
    scratch_ = PageValues::metricLine(value, unit);
    // Most renderings change nothing: compare before building a QString.
    const QByteArray current = target.text.toUtf8();
    // The comparison covers only the text and the staleness: the same text with the same freshness
    // returns false and records no change.
    if (stale == target.stale && current.size() == static_cast<qsizetype>(scratch_.size())
        && std::equal(scratch_.begin(), scratch_.end(), current.begin()))
        return false;
    target.text = QString::fromStdString(scratch_);
    target.stale = stale;
    target.numeric = value.is_number();
    target.number = target.numeric ? value.to_number<double>() : 0;
    // Model column is cell + 1 because column 0 holds the labels.
    noteChange(row, cell + 1);
    return true;
}

void PageTableModel::clearCell(int row, int cell)
{
    Cell& target = cells_[static_cast<size_t>(row * cellCount_ + cell)];
    // A cleared cell has empty text and is neither stale nor numeric, so it sorts as an empty
    // text, not as a missing value.
    target = Cell{};
    target.stale = false;
    noteChange(row, cell + 1);
}

void PageTableModel::noteChange(int row, int column)
{
    // The changed area grows as a bounding rectangle, -1 meaning empty. For example, changes at
    // (3, 2) and then (10, 1) give rows 3 to 10 and columns 1 to 2.
    firstChanged_ = firstChanged_ < 0 ? row : std::min(firstChanged_, row);
    lastChanged_ = std::max(lastChanged_, row);
    firstColumn_ = firstColumn_ < 0 ? column : std::min(firstColumn_, column);
    lastColumn_ = std::max(lastColumn_, column);
}

void PageTableModel::publishChanges()
{
    if (firstChanged_ < 0)
        return;
    // One signal covers the whole rectangle, including any unchanged cells inside it; the sort and
    // stale roles are listed so the proxy re-sorts and the delegate repaints.
    emit dataChanged(index(firstChanged_, firstColumn_), index(lastChanged_, lastColumn_),
                     {Qt::DisplayRole, kSortRole, kStaleRole});
    // Resetting to -1 lets the next render start a fresh range.
    firstChanged_ = lastChanged_ = firstColumn_ = lastColumn_ = -1;
}

int PageTableModel::rowCount(const QModelIndex& parent) const
{
    // The model is flat: only the invisible root has rows or columns.
    return parent.isValid() ? 0 : static_cast<int>(labels_.size());
}

int PageTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : cellCount_ + 1;
}

QVariant PageTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (index.column() == 0) {
        if (role == Qt::DisplayRole || role == kSortRole || role == Qt::AccessibleTextRole)
            return labels_[index.row()];
        return {};
    }
    // cellAt subtracts 1 from the column to skip the label column.
    const Cell& cell = cellAt(index.row(), index.column());
    switch (role) {
    case Qt::DisplayRole:
        return cell.text;
    case Qt::AccessibleTextRole:
        return cell.stale ? cell.text + ", " + QString::fromUtf8(page_texts::kNoFreshData) : cell.text;
    case Qt::ToolTipRole:
        return cell.stale ? QVariant(QString::fromUtf8(page_texts::kNoFreshData)) : QVariant();
    case kSortRole:
        // Numbers before texts, missing values last.
        if (cell.numeric)
            return cell.number;
        // A stale text cell returns an invalid QVariant, so it has no sort value.
        return cell.stale ? QVariant() : QVariant(cell.text);
    case kStaleRole:
        return cell.stale;
    default:
        return {};
    }
}

QVariant PageTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal display text for a known heading is answered here; all other requests fall
    // back to the default headers.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= headings_.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    return headings_[section];
}

PageTableDelegate::PageTableDelegate(uint32_t valueColor, QObject* parent)
    : QStyledItemDelegate(parent), valueColor_(pageColor(valueColor))
{
}

void PageTableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool label = index.column() == 0;
    const bool stale = index.data(PageTableModel::kStaleRole).toBool();
    // The selection highlight is filled by hand because the text below is drawn directly with the
    // painter.
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, option.palette.highlight());
    const QColor color = label ? pageColor(page_colors::kSecondaryText)
                       : stale ? pageColor(page_colors::kAmber)
                               : valueColor_;
    painter->setPen(color);
    painter->setFont(option.font);
    // An 8-pixel margin on both sides keeps text off the grid lines; text wider than the rest is
    // elided at the right.
    const QRect area = option.rect.adjusted(8, 0, -8, 0);
    const QString text = option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, area.width());
    painter->drawText(area, Qt::AlignVCenter | (label ? Qt::AlignLeft : Qt::AlignRight), text);
}

PageTableView::PageTableView(PageTableModel* model, uint32_t valueColor, QWidget* parent)
    : QTableView(parent), proxy_(new QSortFilterProxyModel(this))
{
    setObjectName("pageTable");
    proxy_->setSourceModel(model);
    proxy_->setSortRole(PageTableModel::kSortRole);
    // The proxy re-sorts whenever dataChanged reports a change in the sort role, so a sorted table
    // follows live values.
    proxy_->setDynamicSortFilter(true);
    setModel(proxy_);
    setItemDelegate(new PageTableDelegate(valueColor, this));
    setSortingEnabled(true);
    // Column -1 leaves the rows in source order until a heading is clicked or a sort column is
    // set.
    sortByColumn(-1, Qt::AscendingOrder);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A fixed row height of font height plus 10 is also the per-row height the table node uses for
    // its natural height.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 10);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    horizontalHeader()->setHighlightSections(false);
    // Masking with 0xFFFFFF drops the alpha byte, and each colour is written as six hex digits
    // padded with zeros.
    setStyleSheet(QStringLiteral("QTableView { background: #%1; border: 1px solid #%2; border-radius: 8px; "
                                 "gridline-color: #%2; }")
                      .arg(page_colors::kSurface & 0xFFFFFF, 6, 16, QChar('0'))
                      .arg(page_colors::kBorder & 0xFFFFFF, 6, 16, QChar('0')));
}

void PageTableView::sortBy(int column)
{
    // The range is checked against the proxy's column count, so a shortcut for a column the table
    // lacks does nothing.
    if (column < 0 || column >= model()->columnCount())
        return;
    const QHeaderView* header = horizontalHeader();
    const bool again = header->sortIndicatorSection() == column;
    // Only a second request on the column already sorted ascending reverses it; for example,
    // column 2 ascending becomes descending, and any other column starts ascending.
    const Qt::SortOrder order = again && header->sortIndicatorOrder() == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                                              : Qt::AscendingOrder;
    sortByColumn(column, order);
}

void PageTableView::keyPressEvent(QKeyEvent* event)
{
    // Only Ctrl alone matches, so Ctrl+Shift+digit and the like go to the default handling.
    if (event->modifiers() == Qt::ControlModifier && event->key() >= Qt::Key_1 && event->key() <= Qt::Key_9) {
        // Ctrl+1 maps to column 0, the labels, and Ctrl+9 to column 8.
        sortBy(event->key() - Qt::Key_1);
        return;
    }
    QTableView::keyPressEvent(event);
}

namespace {

// Cap in pixels on the height computed from the row count; an explicit height property is not
// subject to it.
constexpr int kMaxAutoHeight = 480;

// One value cell's expression; a constant is evaluated once.
struct CellBinding {
    const json::value* expression = nullptr;
    const json::value* unit = nullptr;
    // A missing expression also counts as constant, so an empty cell is cleared on the first
    // render only.
    bool constant = false;
    // Set after a constant cell's first render so later renders skip it.
    bool done = false;
};

class TableNode final : public PageNode {
public:
    using PageNode::PageNode;

protected:
    void render(const PageRender& render, const json::value&) override
    {
        // The widgets and bindings are built lazily on the first render.
        if (!widget())
            build();
        for (size_t i = 0; i < cells_.size(); ++i) {
            CellBinding& cell = cells_[i];
            if (cell.done)
                continue;
            // Bindings are stored row by row; for example, with 3 cells per row, binding 7 is row
            // 2, value cell 1.
            const int row = static_cast<int>(i) / cellsPerRow_;
            const int column = static_cast<int>(i) % cellsPerRow_;
            if (cell.expression)
                model_->setCell(row, column, render.values.value(*cell.expression), cell.unit);
            else
                model_->clearCell(row, column);
            cell.done = cell.constant;
        }
        // Called after every cell of this render, so the view gets one update per render however
        // many cells changed.
        model_->publishChanges();
    }

private:
    void build()
    {
        const json::object& p = props();
        QStringList headings{QString::fromStdString(page_props::kTableLabelHeading.read(p))};
        if (headings.front().isEmpty())
            headings.front() = QStringLiteral("Параметр");
        if (const json::value* columns = page_props::kTableColumns.read(p); columns && columns->is_array())
            for (const json::value& column : columns->get_array())
                headings << QString::fromStdString(PageValues::text(column));
        // With no columns declared the table still has one value column under a default heading.
        if (headings.size() == 1)
            headings << QStringLiteral("Значение");
        // One value cell per heading after the label heading, so this is at least 1.
        cellsPerRow_ = static_cast<int>(headings.size()) - 1;
        const json::value* tableUnit = page_props::kTableUnit.read(p);

        QStringList labels;
        if (const json::value* rows = page_props::kTableRows.read(p); rows && rows->is_array()) {
            for (const json::value& entry : rows->get_array()) {
                const json::object* row = entry.if_object();
                static const json::object empty;
                // A row that is not an object is read as an empty one: its label comes from an
                // empty value and it gets no bindings.
                const json::object& fields = row ? *row : empty;
                labels << QString::fromStdString(PageValues::text(fields.contains("label") ? fields.at("label")
                                                                                          : json::value()));
                const json::value* unit = fields.if_contains("unit");
                const json::value* values = fields.if_contains("values");
                for (int c = 0; c < cellsPerRow_; ++c) {
                    CellBinding cell;
                    // Values are taken by position; when the array is missing or shorter, value
                    // cell 0 falls back to the row's "value" field and later cells get no
                    // expression.
                    if (values && values->is_array() && static_cast<size_t>(c) < values->get_array().size())
                        cell.expression = &values->get_array()[static_cast<size_t>(c)];
                    else if (c == 0)
                        cell.expression = fields.if_contains("value");
                    // A row's own unit takes precedence over the table's unit.
                    cell.unit = unit ? unit : tableUnit;
                    cell.constant = !cell.expression || isConstantExpression(*cell.expression);
                    cells_.push_back(cell);
                }
            }
        }
        model_ = new PageTableModel(headings);
        // rows with no label still add their bindings, and labels and bindings are built in the
        // same loop, so the binding count is labels × cellsPerRow_ and matches the model's cells.
        model_->setRows(labels, cellsPerRow_);

        auto* box = new QWidget;
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        const std::string title = page_props::kTableTitle.read(p);
        if (!title.empty()) {
            auto* heading = new PageText(box);
            heading->setFont(15, 600);
            heading->setColor(page_colors::kWhite);
            heading->setText(title);
            layout->addWidget(heading);
        }
        view_ = new PageTableView(model_, page_props::kTableValueColor.read(p), box);
        // The view becomes the model's parent, so the model is deleted with the view.
        model_->setParent(view_);
        view_->setAccessibleName(title.empty() ? QStringLiteral("Таблица значений") : QString::fromStdString(title));
        const json::value* sortColumn = page_props::kTableSortColumn.read(p);
        // Only an integer sort column is applied; it counts the label column as 0.
        if (sortColumn && sortColumn->is_int64())
            view_->sortByColumn(static_cast<int>(sortColumn->get_int64()),
                                page_props::kTableSortDescending.read(p) ? Qt::DescendingOrder : Qt::AscendingOrder);
        // Natural height is the header plus one fixed row height per row plus 4; for example, a
        // 30-pixel header and 10 rows of 26 give 30 + 260 + 4 = 294.
        const int natural = view_->horizontalHeader()->sizeHint().height()
            + view_->verticalHeader()->defaultSectionSize() * static_cast<int>(labels.size()) + 4;
        // A height property given in the page replaces the natural height; otherwise the natural
        // height is capped at kMaxAutoHeight.
        const double height = page_props::kTableHeight.read(p)
            ? PageValues::number(*page_props::kTableHeight.read(p), kMaxAutoHeight)
            : std::min(natural, kMaxAutoHeight);
        view_->setFixedHeight(pixels(height));
        layout->addWidget(view_);
        setWidget(box);
    }

    PageTableModel* model_ = nullptr;
    PageTableView* view_ = nullptr;
    std::vector<CellBinding> cells_;
    int cellsPerRow_ = 1;
};

} // namespace

std::unique_ptr<PageNode> makeTableNode(const json::object& node)
{
    return std::make_unique<TableNode>(node);
}

} // namespace korvela
