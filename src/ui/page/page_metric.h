#pragma once

#include "core/export.h"
#include "ui/page/page_canvas.h"

#include <QColor>
#include <memory>
#include <optional>
#include <string>

class QVBoxLayout;

namespace korvela {

class TextItem;

// A metric's card, painted by its canvas: a box with a background and
// rounded corners holding, stacked and left-aligned, the title, a 4-pixel
// gap, the value line and, while asked for, the freshness note. Its parts are
// laid out by a box layout of their own, as the parts of a widget would be,
// and assistive technology reads it as one text, "title: value unit", with
// the freshness note as its description.
class KORVELA_EXPORT MetricItem final : public PageItem {
public:
    // `font` is the canvas's font, which the parts are sized from.
    explicit MetricItem(const QFont& font);
    ~MetricItem() override;

    void setFill(const QColor& color) { fill_ = color; }
    void setTitle(const std::string& text, uint32_t argb);
    void setValueColor(uint32_t argb);
    void setPadding(int padding);
    void setRadius(double radius);
    void setTitleWrap(bool wrap);
    void setTitleSize(double pixelSize);
    void setValueSize(double pixelSize);
    void setValue(const std::string& line);
    void setFreshnessNote(bool shown);

    QString title() const;
    double radius() const { return radius_; }
    QColor fill() const { return fill_; }

    void paint(QPainter& painter) const override;
    QString accessibleName() const override;
    QString accessibleDescription() const override;
    void collectTexts(QStringList& texts) const override;

protected:
    QSize contentSizeHint() const override;
    QSize contentMinimumSize() const override;
    bool contentHasHeightForWidth() const override;
    int contentHeightForWidth(int width) const override;
    void placeContent(const QRect& area) override;

private:
    // After a part's text or font changed: laid out again where its size
    // moved, painted again in any case.
    void partChanged(TextItem* part, bool sizeMayMove);
    // The parts' sizes moved: the box and the canvas's layout measure again.
    void partsResized();
    void drawCard(QPainter& painter, const QRectF& area) const;
    void paintCard(QPainter& painter) const;

    QFont font_;
    std::unique_ptr<QVBoxLayout> layout_;
    TextItem* title_ = nullptr;
    TextItem* value_ = nullptr;
    TextItem* freshness_ = nullptr;
    QColor fill_;
    double radius_ = 0;
    mutable std::optional<QSize> sizeHint_;
    mutable int hfwWidth_ = -1;
    mutable int hfwHeight_ = 0;
};

} // namespace korvela
