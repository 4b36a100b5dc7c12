/*
 * Checks that HistoryPoints charts only rows whose quality is exactly "good" and whose value_json
 * parses to a finite number, and that the widget places each dot by scaling time across and value
 * up its plot area. The first test calls the static pointsOf on parsed rows directly. The second
 * resizes a chart, sets rows, renders it with grab and probes single pixels for the dot colour.
 */
#include "core/json.h"
#include "ui/archive/history_points.h"

#include <QImage>
#include <gtest/gtest.h>

namespace korvela {
namespace {

TEST(HistoryPointsTest, ChartsOnlyGoodFiniteNumbers)
{
    // Each row but two breaks one rule: a quoted string, a bad quality, "Good" with a capital,
    // malformed JSON, a number out of double range, a boolean, and an entry that is not an object.
    // Only the rows at 10 and 17 ms survive, in input order.
    const json::array rows = json::parse(R"([
        {"value_json":"1.5","quality":"good","observed_ms":10},
        {"value_json":"\"7\"","quality":"good","observed_ms":11},
        {"value_json":"2","quality":"bad","observed_ms":12},
        {"value_json":"2","quality":"Good","observed_ms":13},
        {"value_json":"{","quality":"good","observed_ms":14},
        {"value_json":"1e400","quality":"good","observed_ms":15},
        {"value_json":"true","quality":"good","observed_ms":16},
        {"value_json":"-4","quality":"good","observed_ms":17},
        "not a row"])")
                                 .as_array();
    const auto points = HistoryPoints::pointsOf(rows);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].x, 10);
    EXPECT_EQ(points[0].y, 1.5);
    EXPECT_EQ(points[1].x, 17);
    EXPECT_EQ(points[1].y, -4);
}

bool dotAt(const QImage& image, int x, int y)
{
    // The colour is compared exactly, so a probe must land inside a dot's fill.
    return image.pixelColor(x, y) == QColor::fromRgba(0xFF58D6C4);
}

TEST(HistoryPointsTest, PlacesASinglePointOrEqualValuesAtTheCentre)
{
    HistoryPoints chart;
    chart.resize(400, HistoryPoints::kHeight);
    // Plot area: x 70…384, y 16…152.
    chart.setRows(json::parse(R"([{"value_json":"5","quality":"good","observed_ms":1000}])").as_array());
    QImage image = chart.grab().toImage();
    // The centre of the plot area is x (70 + 384) / 2 = 227 and y (16 + 152) / 2 = 84.
    EXPECT_TRUE(dotAt(image, 227, 84)) << "one point sits in the middle";

    chart.setRows(json::parse(R"([{"value_json":"5","quality":"good","observed_ms":1000},
                                  {"value_json":"5","quality":"good","observed_ms":3000}])")
                      .as_array());
    image = chart.grab().toImage();
    // The probes sit one pixel inside the left and right edges of the plot area.
    EXPECT_TRUE(dotAt(image, 71, 84)) << "equal values on the vertical centre, first time at the left";
    EXPECT_TRUE(dotAt(image, 383, 84));
    // With two points the centring no longer applies, so nothing is drawn at the middle.
    EXPECT_FALSE(dotAt(image, 227, 84));

    chart.setRows(json::parse(R"([{"value_json":"0","quality":"good","observed_ms":1000},
                                  {"value_json":"10","quality":"good","observed_ms":3000}])")
                      .as_array());
    image = chart.grab().toImage();
    // Values 0 and 10 map to the bottom (152) and top (16) edges, probed one pixel inside.
    EXPECT_TRUE(dotAt(image, 71, 151)) << "minimum at the bottom left";
    EXPECT_TRUE(dotAt(image, 383, 17)) << "maximum at the top right";

    // At 99 pixels wide the whole centre row is scanned, so a dot anywhere would fail the test.
    chart.resize(99, HistoryPoints::kHeight);
    image = chart.grab().toImage();
    for (int x = 0; x < image.width(); ++x)
        ASSERT_FALSE(dotAt(image, x, 84)) << "nothing drawn below 100 pixels";
}

} // namespace
} // namespace korvela
