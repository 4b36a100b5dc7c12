#pragma once

#include <QScrollArea>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

class QLabel;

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

// A label of the page together with what was last applied to it, so that a
// rendering that changes nothing touches nothing.
class PageText {
public:
    explicit PageText(QWidget* parent);
    QLabel* label() const { return label_; }

    void setText(const std::string& text);
    void setColor(uint32_t argb);
    void setFont(double pixelSize, int weight, double letterSpacing = 0);
    void setWordWrap(bool wrap);

private:
    QLabel* label_;
    std::string text_;
    bool textSet_ = false;
    uint32_t color_ = 0;
    bool colorSet_ = false;
    int pixelSize_ = -1;
    int weight_ = -1;
    double letterSpacing_ = 0;
};

} // namespace korvela
