#pragma once

#include "core/export.h"

#include <QLayout>
#include <QList>
#include <optional>

namespace korvela {

// Lays its items out left to right, starting a new run when the next item
// does not fit, and centres every run within the width. Items keep their
// natural width (at most the whole width), or all take one fixed cell width
// when one is set (the grid). Items sit at the top of their run.
class KORVELA_EXPORT FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr);
    ~FlowLayout() override;

    void setSpacing(int spacing) override;
    int spacing() const override { return spacing_; }
    void setRunSpacing(int spacing);
    int runSpacing() const { return runSpacing_; }
    // A fixed width for every item; none lets items take their natural width.
    void setCellWidth(std::optional<int> width);
    std::optional<int> cellWidth() const { return cellWidth_; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

private:
    QSize itemSize(QLayoutItem* item, int width) const;
    int arrange(const QRect& area, bool apply) const;

    QList<QLayoutItem*> items_;
    int spacing_ = 8;
    int runSpacing_ = 8;
    std::optional<int> cellWidth_;
    mutable int cachedWidth_ = -1;
    mutable int cachedHeight_ = 0;
};

} // namespace korvela
