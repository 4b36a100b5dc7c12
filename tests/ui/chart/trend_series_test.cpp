// A pen's line: the archive and the live samples join without a seam or a
// point twice, bad samples and silences break the line, decimated columns
// keep their extremes, and the painted polyline keeps every column's extent.
#include "ui/chart/trend_painter.h"
#include "ui/chart/trend_series.h"

#include "runtime/tags/tag_store.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <map>

namespace korvela {
namespace {

TagSample good(int64_t ms, double value)
{
    return TagSample{json::value(value), ms, "good", ""};
}

std::vector<std::pair<int64_t, std::string>> points(const TrendSeries& series, int64_t from, int64_t to)
{
    std::vector<std::pair<int64_t, std::string>> seen;
    series.visit(from, to, [&](const TrendPoint& point) {
        seen.emplace_back(point.ms, point.gap() ? "gap" : std::to_string(static_cast<int>(point.value)));
    });
    return seen;
}

// One pixel per millisecond, values 0 … 100 over 100 pixels (y = 100 − value).
TrendFrame pixelFrame(int64_t start, int64_t end)
{
    TrendFrame frame;
    frame.plot = QRectF(0, 0, static_cast<double>(end - start), 100);
    frame.startMs = start;
    frame.endMs = end;
    frame.axes[0] = TrendRange{0, 100};
    return frame;
}

TEST(TrendSeriesTest, ArchiveAndLiveJoinAtTheCutWithoutSeamOrRepeat)
{
    TrendSeries series(1000);
    // The store's sample when the chart opened starts the live part.
    ASSERT_TRUE(series.takeLive(good(950, 5), 5000));
    EXPECT_EQ(series.cutMs(), 950);
    // The archive recorded that sample too: its answer up to the cut, with
    // the sample after the period, must not draw it a second time.
    series.takeHistory(json::parse(R"({"mode": "samples", "from": 0, "to": 949, "before": [-50, 0],
        "samples": [[100, 1], [500, 2], [900, 3], [950, 5]], "after": [950, 5]})").as_object());
    EXPECT_FALSE(series.takeLive(good(950, 5), 5000)) << "a repeated notification";
    EXPECT_TRUE(series.takeLive(good(1000, 6), 5000));
    EXPECT_FALSE(series.takeLive(good(990, 7), 5000)) << "older than the line's end";
    const std::vector<std::pair<int64_t, std::string>> expected{
        {-50, "0"}, {100, "1"}, {500, "2"}, {900, "3"}, {950, "5"}, {1000, "6"}};
    EXPECT_EQ(points(series, 0, 2000), expected);
    // The period's edges: the value held at its start and the first after its end.
    const std::vector<std::pair<int64_t, std::string>> window{{100, "1"}, {500, "2"}, {900, "3"}};
    EXPECT_EQ(points(series, 300, 600), window);

    // The line holds each value until the next one: from the archive's last
    // point straight into the live part, then on to now within freshness.
    const TrendFrame frame = pixelFrame(800, 1100);
    const std::vector<QPolygonF> runs = trendPolylines(frame, TrendLine{&series, Qt::red, 0, 1050});
    ASSERT_EQ(runs.size(), 1u);
    const QPolygonF expectedRun{{-2, 98}, {100, 98}, {100, 97}, {150, 97}, {150, 95}, {200, 95},
                                {200, 94}, {250, 94}};
    EXPECT_EQ(runs[0], expectedRun);
}

TEST(TrendSeriesTest, BadSamplesTextsAndSilencesAreGaps)
{
    TrendSeries series(1000);
    series.takeHistory(json::parse(R"({"mode": "samples", "from": 0, "to": 49, "before": null, "after": null,
        "samples": [[10, 10], [20, null], [30, 20], [40, 30]]})").as_object());
    ASSERT_TRUE(series.takeLive(good(50, 40), 5));
    ASSERT_TRUE(series.takeLive(TagSample{json::value("текст"), 52, "good", ""}, 5));
    ASSERT_TRUE(series.takeLive(good(60, 50), 5));
    // Silent for longer than its freshness: the value goes stale 5 ms on.
    ASSERT_TRUE(series.takeLive(good(80, 60), 5));
    ASSERT_TRUE(series.takeLive(TagSample{json::value(70), 90, "bad", ""}, 5));

    const std::vector<QPolygonF> runs = trendPolylines(pixelFrame(0, 100), TrendLine{&series, Qt::red, 0, {}});
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0], (QPolygonF{{10, 90}, {20, 90}}));                          // until the bad sample
    EXPECT_EQ(runs[1], (QPolygonF{{30, 80}, {40, 80}, {40, 70}, {50, 70}, {50, 60}, {52, 60}})); // until the text
    EXPECT_EQ(runs[2], (QPolygonF{{60, 50}, {65, 50}}));                          // until it went stale
    EXPECT_EQ(runs[3], (QPolygonF{{80, 40}, {85, 40}}));                          // stale before the bad sample

    EXPECT_FALSE(series.readingAt(25, 0)) << "inside a gap";
    EXPECT_EQ(series.readingAt(35, 0)->low, 20);
    EXPECT_FALSE(series.readingAt(70, 0)) << "stale";
    EXPECT_FALSE(series.readingAt(5, 0)) << "before the first point";
}

TEST(TrendSeriesTest, DecimatedColumnsKeepTheirExtremesAndWhereBadSamplesLie)
{
    TrendSeries series(10'000);
    // Columns of 100 ms: a normal one, one that starts bad, one only bad,
    // one that ends bad.
    series.takeHistory(json::parse(R"({"mode": "buckets", "from": 0, "to": 999, "bucketMs": 100,
        "before": null, "after": null, "buckets": [
        [0, 1, 9, 10, 90, null, null],
        [1, 2, 8, 150, 180, 110, 120],
        [2, null, null, null, null, 210, 290],
        [3, 4, 4, 300, 300, 320, 390]]})").as_object());
    const std::vector<std::pair<int64_t, std::string>> expected{
        {10, "1"}, {90, "9"}, {110, "gap"}, {150, "2"}, {180, "8"}, {210, "gap"}, {300, "4"}, {390, "gap"}};
    EXPECT_EQ(points(series, 0, 1000), expected);
    const std::optional<TrendReading> column = series.readingAt(50, 0);
    ASSERT_TRUE(column);
    EXPECT_EQ(column->low, 1);
    EXPECT_EQ(column->high, 9);
    EXPECT_FALSE(series.readingAt(250, 0));
}

TEST(TrendSeriesTest, APolylineOfManyPointsKeepsEveryColumnsExtent)
{
    TrendSeries series(1'000'000);
    TrendFrame frame = pixelFrame(0, 100'000);
    frame.plot = QRectF(0, 0, 100, 100);
    json::array samples;
    std::map<int, std::pair<double, double>> extent; // column → lowest and highest y drawn
    uint32_t seed = 3;
    double previous = 0;
    for (int i = 0; i < 100'000; ++i) {
        seed = seed * 1'664'525u + 1'013'904'223u;
        const double value = static_cast<double>(seed >> 24) / 255.0 * 100.0;
        const int64_t ms = i;
        samples.push_back(json::array{ms, value});
        // A step draws the value before it and its own in the column of its start.
        const int column = static_cast<int>(ms / 1000);
        for (const double y : {frame.y(i == 0 ? value : previous, 0), frame.y(value, 0)}) {
            auto [it, fresh] = extent.try_emplace(column, y, y);
            it->second = {std::min(it->second.first, y), std::max(it->second.second, y)};
        }
        previous = value;
    }
    series.takeHistory(json::object{{"mode", "samples"}, {"from", 0}, {"to", 99'999}, {"samples", samples}});
    const std::vector<QPolygonF> runs = trendPolylines(frame, TrendLine{&series, Qt::red, 0, {}});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_LE(runs[0].size(), 4 * 101);
    std::map<int, std::pair<double, double>> drawn;
    for (const QPointF& vertex : runs[0]) {
        auto [it, fresh] = drawn.try_emplace(static_cast<int>(vertex.x()), vertex.y(), vertex.y());
        it->second = {std::min(it->second.first, vertex.y()), std::max(it->second.second, vertex.y())};
    }
    for (const auto& [column, range] : extent) {
        SCOPED_TRACE(column);
        ASSERT_TRUE(drawn.contains(column));
        EXPECT_DOUBLE_EQ(drawn[column].first, range.first);
        EXPECT_DOUBLE_EQ(drawn[column].second, range.second);
    }
}

TEST(TrendPainterTest, GridStepsReadWellAndEndEvenBeyondTheValuesPrecision)
{
    EXPECT_EQ(niceValueStep(100, 5), 20);
    EXPECT_EQ(niceValueStep(0.3, 3), 0.1);
    EXPECT_EQ(niceTimeStep(600'000, 10), 60'000);
    EXPECT_EQ(niceTimeStep(86'400'000, 12), 7'200'000);
    // Steps of 0.1 at 1e15 do not move a sum: the grid still ends.
    QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    TrendFrame frame = pixelFrame(0, 1000);
    frame.plot = QRectF(64, 8, 300, 160);
    frame.axes[0] = TrendRange{1e15, 1e15 + 1};
    paintTrendGrid(painter, frame, {Qt::white, Qt::white});
}

} // namespace
} // namespace korvela
