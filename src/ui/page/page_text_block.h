#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QStaticText>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QPainter;

namespace korvela {

class TextAdvances;

// A text of the page as it is measured and painted, without a widget of its
// own: the page's text widgets and the metrics their canvas paints share it.
// Sizes are measured once per text and font, not on every layout pass.
class TextBlock {
public:
    TextBlock();

    const QString& text() const { return text_; }
    // Whether the text changed.
    bool setText(const std::string& text);

    const QFont& font() const { return font_; }
    // The base font at a size, weight and letter spacing; whether it changed.
    bool setFont(const QFont& base, double pixelSize, int weight, double letterSpacing = 0);
    // Takes a font as it is (a widget's own font after a change).
    void adoptFont(const QFont& font);

    std::optional<uint32_t> color() const { return color_; }
    bool setColor(uint32_t argb);
    Qt::Alignment alignment() const { return alignment_; }
    bool setAlignment(Qt::Alignment alignment);
    bool wordWrap() const { return wrap_; }
    bool setWordWrap(bool wrap);

    QSize sizeHint() const;
    // Wrapped: one line of any width; otherwise the whole text.
    QSize minimumSizeHint() const;
    // -1 unless the text wraps.
    int heightForWidth(int width) const;

    // Measures again after a change; whether the sizes a layout sees moved
    // (the natural size, or the height at `width` for a wrapped text).
    bool remeasure(int width);

    // Draws the text into `area` in `color`; a text that could pass its area
    // is clipped to it, as a widget of that size would be.
    void paint(QPainter& painter, const QRect& area, const QColor& color) const;

private:
    void measure() const;

    std::string utf8_;
    bool textSet_ = false;
    QString text_;
    QFont font_;
    int pixelSize_ = -1;
    int weight_ = -1;
    double letterSpacing_ = 0;
    std::optional<uint32_t> color_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignTop;
    bool wrap_ = false;
    mutable std::shared_ptr<TextAdvances> advances_;
    mutable bool measured_ = false;
    mutable QSize natural_;
    mutable int lineHeight_ = 0;
    mutable int hfwWidth_ = -1;
    mutable int hfwHeight_ = 0;
    mutable std::optional<QStaticText> staticText_;
};

} // namespace korvela
