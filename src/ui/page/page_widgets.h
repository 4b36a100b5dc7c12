#pragma once

#include "core/export.h"
#include "ui/page/page_text_block.h"

#include <QScrollArea>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

namespace korvela {

// Small widgets the page nodes are made of.

// Holds one child that a parent's layout may squeeze below the child's own
// minimum: a responsive node must be able to narrow so that it can switch to
// its narrow branch. Every resize is reported so the page can re-decide.
class PageSlot : public QWidget {
public:
    explicit PageSlot(std::function<void()> resized, QWidget* parent = nullptr);
    // Replaces the held widget (the previous one is not deleted here).
    void hold(QWidget* child);
    QWidget* held() const { return child_; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::function<void()> resized_;
    QWidget* child_ = nullptr;
};

// A scrolling area that sizes itself to its content: a horizontal one is as
// tall as its content (plus the bar) and lets the content keep its natural
// width; a vertical one keeps the content as wide as itself.
class PageScrollArea : public QScrollArea {
public:
    PageScrollArea(Qt::Orientation orientation, QWidget* parent = nullptr);
    Qt::Orientation orientation() const { return orientation_; }
    void setContent(QWidget* content);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Qt::Orientation orientation_;
};

// A text of the page. Unlike a QLabel it asks its layout for a new geometry
// only when its size really changes, so a value that changes from "21.50" to
// "21.75" costs a repaint and no relayout of the page; and its sizes are
// measured once per text, not on every layout pass.
class KORVELA_EXPORT PageText : public QWidget {
    Q_OBJECT

public:
    explicit PageText(QWidget* parent = nullptr);

    const QString& text() const { return block_.text(); }
    void setText(const std::string& text);
    QColor color() const;
    void setColor(uint32_t argb);
    void setFont(double pixelSize, int weight, double letterSpacing = 0);
    Qt::Alignment alignment() const { return block_.alignment(); }
    void setAlignment(Qt::Alignment alignment);
    bool wordWrap() const { return block_.wordWrap(); }
    void setWordWrap(bool wrap);

    QSize sizeHint() const override { return block_.sizeHint(); }
    QSize minimumSizeHint() const override { return block_.minimumSizeHint(); }
    bool hasHeightForWidth() const override { return block_.wordWrap(); }
    int heightForWidth(int width) const override { return block_.heightForWidth(width); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Re-measures after a change and asks for a relayout only if a size moved.
    void remeasure();

    TextBlock block_;
};

} // namespace korvela
