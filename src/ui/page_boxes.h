#pragma once

#include <QColor>
#include <QWidget>

namespace korvela {

// A painted box with a background, an optional 1-pixel border and rounded
// corners: panels, metrics, cards and coloured spacers. Painting it is cheap
// and changing its colours does not touch style sheets.
class PageBox : public QWidget {
public:
    explicit PageBox(QWidget* parent = nullptr);

    void setFill(const QColor& color);
    void setBorder(const QColor& color); // invalid colour: no border
    void setRadius(double radius);

    QColor fill() const { return fill_; }
    QColor border() const { return border_; }
    double radius() const { return radius_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_ = Qt::transparent;
    QColor border_;
    double radius_ = 0;
};

class PageText;

// A metric's card. Assistive technology reads it as one text, "title: value
// unit", with the freshness note as its description, instead of three parts.
class PageMetricBox : public PageBox {
    Q_OBJECT

public:
    using PageBox::PageBox;
    void setParts(const PageText* title, const PageText* value, const PageText* freshness);
    QString spokenText() const;
    QString spokenNote() const;

private:
    const PageText* title_ = nullptr;
    const PageText* value_ = nullptr;
    const PageText* freshness_ = nullptr;
};

// A horizontal rule: a 1-pixel line across the middle of its height.
class PageRule : public QWidget {
public:
    explicit PageRule(QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

} // namespace korvela
