#pragma once

#include "core/export.h"

#include <QGradientStops>
#include <QImage>
#include <QWidget>
#include <chrono>

class QVariantAnimation;

namespace korvela {

// The station's mark in the header: the red wordmark, crossed by a white glint
// once every ten seconds, over the word "SCADA".
class KORVELA_EXPORT Brand : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 245;
    static constexpr int kGap = 5;
    static constexpr std::chrono::milliseconds kPeriod{10000};
    static constexpr int kTextPixelSize = 19;
    static constexpr int kTextRightInset = 3;
    static constexpr double kLetterSpacing = 7.5;
    static constexpr double kFinalLetterSpacing = 1.2;
    static constexpr QRgb kRed = 0xFFF21D29;
    static constexpr QRgb kTextColour = 0xFFD2E6EB;

    explicit Brand(QWidget* parent = nullptr);

    // Gradient stops of the wordmark's colour mask for a controller value t
    // in [0, 1]: plain red below 0.75, a white band crossing left to right
    // between 0.75 and 0.99.
    static QGradientStops glintStops(double t);
    // The wordmark artwork (white on transparent; only its alpha is used).
    static const QImage& wordmark();
    // The wordmark as painted at controller value t.
    static QImage maskedWordmark(double t);
    // "OpenGOST" where installed, else a condensed free face.
    static QFont textFont();

    bool animating() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void progressed(double t);
    void paintText(QPainter& painter, double top);

    QVariantAnimation* controller_;
    double shownProgress_ = 0.0;
};

} // namespace korvela
