#pragma once

#include "core/export.h"

#include <QAccessible>
#include <QLayoutItem>
#include <QStringList>
#include <QWidget>
#include <string>
#include <vector>

class QLayout;

namespace korvela {

class PageCanvas;

// A part of the page that its canvas paints instead of a widget of its own. A
// page of thousands of metrics would otherwise be thousands of sibling
// widgets, and the toolkit's bookkeeping of overlapping siblings grows with
// the square of their number. In its canvas's layout it behaves exactly as a
// widget of the same sizes would (a fixed width, a width a row ignores, an
// alignment), and assistive technology reads it through the canvas.
class KORVELA_EXPORT PageItem : public QLayoutItem {
public:
    PageItem() = default;
    ~PageItem() override;
    PageItem(const PageItem&) = delete;
    PageItem& operator=(const PageItem&) = delete;

    const std::string& id() const { return id_; }
    void setId(std::string id) { id_ = std::move(id); }
    PageCanvas* canvas() const { return canvas_; }
    // Becomes an item of `layout`, which the layout then owns; the layout's
    // widget must be a canvas, which paints it.
    void attach(QLayout* layout);

    // As QWidget::setFixedWidth.
    void setFixedWidth(int width);
    // As a horizontal size policy of QSizePolicy::Ignored.
    void setIgnoresWidth(bool ignores);
    const QString& toolTip() const { return toolTip_; }
    void setToolTip(const QString& text) { toolTip_ = text; }
    // Whether a layout has placed it.
    bool laidOut() const { return laidOut_; }
    // Shown while its canvas is: it is part of what the operator sees.
    bool shown() const;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    QSize maximumSize() const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return contentHasHeightForWidth(); }
    int heightForWidth(int width) const override;
    bool isEmpty() const override { return false; }
    QRect geometry() const override { return geometry_; }
    void setGeometry(const QRect& rect) override;

    // Paints the item at its geometry, in the canvas's coordinates.
    virtual void paint(QPainter& painter) const = 0;
    virtual QString accessibleName() const = 0;
    virtual QString accessibleDescription() const { return QString(); }
    // The texts it shows, in reading order.
    virtual void collectTexts(QStringList& texts) const = 0;

    // The identifier of its interface for assistive technology, once one was made.
    QAccessible::Id accessibleId() const { return accessibleId_; }
    void setAccessibleId(QAccessible::Id id) { accessibleId_ = id; }

protected:
    // What a widget's sizeHint, minimumSizeHint and heightForWidth would say.
    virtual QSize contentSizeHint() const = 0;
    virtual QSize contentMinimumSize() const = 0;
    virtual bool contentHasHeightForWidth() const = 0;
    virtual int contentHeightForWidth(int width) const = 0;
    virtual void placeContent(const QRect& area) = 0;

    // After the content's sizes changed: its layout places it again.
    void contentResized();
    // After what it shows changed: its area is painted again.
    void contentChanged();

private:
    QSize minimumWidgetSize() const;
    QSize maximumWidgetSize() const;

    std::string id_;
    PageCanvas* canvas_ = nullptr;
    QLayout* layout_ = nullptr;
    QRect geometry_;
    bool laidOut_ = false;
    int fixedWidth_ = -1;
    bool ignoresWidth_ = false;
    QString toolTip_;
    QAccessible::Id accessibleId_ = 0;
};

// A widget of the page that holds other parts in its layout and paints those
// of them that are items. Tooltips of items show over their area.
class KORVELA_EXPORT PageCanvas : public QWidget {
    Q_OBJECT

public:
    explicit PageCanvas(QWidget* parent = nullptr);
    ~PageCanvas() override;

    const std::vector<PageItem*>& items() const { return items_; }
    void adopt(PageItem* item);
    void forget(PageItem* item);
    // Paints an area again where it can be seen; nothing for an area
    // scrolled away.
    void repaintArea(const QRect& area);
    // Changes whenever its items or child widgets do.
    int structureRevision() const { return revision_; }

protected:
    // What the canvas paints under its items (nothing by default).
    virtual bool paintsBackground() const { return false; }
    virtual void paintBackground(QPainter& painter);
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    std::vector<PageItem*> items_;
    // What changed since the last paint, where it can be seen.
    QRect pendingRepaint_;
    int revision_ = 0;
    bool tearingDown_ = false;
};

} // namespace korvela
