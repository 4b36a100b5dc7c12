/*
 * Checks the animated wordmark by rendering it at chosen animation times t between 0 and 1 and
 * reading its middle pixel row, and checks the glint's gradient stops, the widget's animation
 * state and its text font. paintedRow keeps only fully opaque pixels of that row; inGlint and
 * glintPlace turn the row into the fraction where the light band starts, and the tests compare
 * those fractions across times.
 */
#include "ui/shell/brand.h"

#include <QFontInfo>
#include <QTest>
#include <gtest/gtest.h>

using namespace korvela;

namespace {

// Colours of the opaque pixels along the wordmark's middle row, left to right.
std::vector<QColor> paintedRow(double t)
{
    // Converting to ARGB32 lets pixel() report alpha with the colour, whatever format
    // maskedWordmark returns.
    const QImage image = Brand::maskedWordmark(t).convertToFormat(QImage::Format_ARGB32);
    std::vector<QColor> row;
    const int y = image.height() / 2;
    for (int x = 0; x < image.width(); ++x) {
        const QColor colour = QColor::fromRgba(image.pixel(x, y));
        // Partly transparent edge pixels are dropped, so anti-aliasing cannot break the all-red
        // check.
        if (colour.alpha() == 255)
            row.push_back(colour);
    }
    return row;
}

// Red has almost no green; the band's pixels blend towards white.
bool inGlint(const QColor& c)
{
    return c.green() > 150 && c.blue() > 150;
}

bool isRed(const QColor& c)
{
    return c == QColor::fromRgba(Brand::kRed);
}

// Where along the row the white band begins, as a fraction; -1 when there is none.
double glintPlace(double t)
{
    const auto row = paintedRow(t);
    for (size_t i = 0; i < row.size(); ++i)
        if (inGlint(row[i]))
            return static_cast<double>(i) / static_cast<double>(row.size());
    return -1.0;
}

TEST(BrandTest, WordmarkIsPlainRedOutsideTheGlint)
{
    // At 0, 0.3, 0.74 and 1.0 no band may show at all; the band is looked for between 0.86 and
    // 0.90 in the next test.
    for (double t : {0.0, 0.3, 0.74, 1.0}) {
        const auto row = paintedRow(t);
        ASSERT_FALSE(row.empty());
        EXPECT_TRUE(std::all_of(row.begin(), row.end(), isRed)) << "t = " << t;
    }
}

TEST(BrandTest, GlintCrossesFromLeftToRight)
{
    const double early = glintPlace(0.86);
    const double middle = glintPlace(0.88);
    const double late = glintPlace(0.90);
    // early ≥ 0 proves a band exists at 0.86; the strict ordering then shows its start moving
    // right across steps of 0.02.
    ASSERT_GE(early, 0.0);
    EXPECT_LT(early, middle);
    EXPECT_LT(middle, late);
}

TEST(BrandTest, GlintStopsStayOrderedWhenTheBandMeetsAnEdge)
{
    // Steps of 0.005 give about 200 samples over the whole cycle, enough to catch times where the
    // band is cut at either end; the stops must start at exactly 0, end at exactly 1 and strictly
    // increase.
    for (double t = 0.0; t <= 1.0; t += 0.005) {
        const QGradientStops stops = Brand::glintStops(t);
        ASSERT_GE(stops.size(), 2);
        EXPECT_EQ(stops.front().first, 0.0) << t;
        EXPECT_EQ(stops.back().first, 1.0) << t;
        for (qsizetype i = 1; i < stops.size(); ++i)
            EXPECT_LT(stops[i - 1].first, stops[i].first) << "t = " << t;
    }
}

TEST(BrandTest, AnimatesOnlyWhileShownAndKeepsItsWidth)
{
    // The width is kWidth from construction; showing starts the animation and hiding stops it.
    Brand brand;
    EXPECT_EQ(brand.width(), Brand::kWidth);
    EXPECT_FALSE(brand.animating());
    brand.show();
    EXPECT_TRUE(brand.animating());
    brand.hide();
    EXPECT_FALSE(brand.animating());
}

TEST(BrandTest, TextFallsBackToAnInstalledFace)
{
    // QFontInfo reports the face actually resolved, so either the preferred family or the fallback
    // a machine has installed is accepted, at kTextPixelSize.
    const QFontInfo info(Brand::textFont());
    EXPECT_EQ(info.pixelSize(), Brand::kTextPixelSize);
    EXPECT_TRUE(info.family().startsWith(QStringLiteral("OpenGOST")) || info.family().startsWith(QStringLiteral("DejaVu Sans")))
        << info.family().toStdString();
}

} // namespace
