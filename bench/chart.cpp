// The trend against a real SQLite historian holding 8 pens × 24 h at 1 s
// (691,200 samples):
// - open: the chart made, every pen's day asked of the archive (decimated
//   to the plot's 1,920 columns by the database) and painted once;
// - repaint: the opened chart painted again at 1,920 columns;
// - live: one tick of 8 pens at 10 Hz (the samples into the store, the
//   chart taking them, the repaint); its share of the window thread is
//   the tick's time × 10 per second.
// Reference from the same run: a plain QPainter polyline through all
// 691,200 points of the same day (already in pixels) at the same size.
#include "runtime/engine/data_source.h"
#include "runtime/history/historian.h"
#include "runtime/history/historian_database.h"
#include "runtime/tags/tag_store.h"
#include "support/offscreen_main.h"
#include "ui/base/theme.h"
#include "ui/chart/chart_widget.h"
#include "historian_source.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>

using namespace korvela;

namespace {

constexpr int64_t kEnd = 1'700'000'000'000;
constexpr int64_t kDayMs = 86'400'000;
constexpr int kPens = 8;
constexpr int kColumns = 1920;
// The plot's margins around its 1,920 columns (labels of two value axes).
constexpr int kWidth = kColumns + 64 + 64;
constexpr int kHeight = 600;

std::string tagOf(int pen)
{
    return "pen" + std::to_string(pen);
}

double valueAt(int pen, int64_t second)
{
    return 50 + 40 * std::sin(static_cast<double>(second) / (600.0 + 97 * pen)) + (second * 7919 % 13) * 0.3;
}

// The day of 8 pens, written once for every benchmark of the run.
struct Day {
    QTemporaryDir directory;
    HistorianSettings settings;

    Day()
    {
        settings.sqlitePath = directory.filePath("history.sqlite").toStdString();
        settings.lowSpaceBytes = 0;
        HistorianDatabase database(settings, "station");
        for (int pen = 0; pen < kPens; ++pen) {
            std::vector<HistoryRow> rows;
            rows.reserve(86'400);
            for (int64_t second = 0; second < 86'400; ++second)
                rows.push_back(HistoryRow{tagOf(pen), kEnd - kDayMs + second * 1000, "good",
                                          encodeJson(json::value(valueAt(pen, second)))});
            database.write(ArchiveScope{"station", "acme/plant"}, rows, {});
        }
    }

    static Day& instance()
    {
        static Day day;
        return day;
    }
};

json::object dayProps(bool live)
{
    json::array pens;
    for (int pen = 0; pen < kPens; ++pen)
        pens.push_back(json::object{{"tag", tagOf(pen)}, {"axis", pen % 2}});
    return json::object{{"pens", pens}, {"axes", json::array{json::object(), json::object()}},
                        {"spanMs", kDayMs}, {"live", live}};
}

// A chart of the day on the station's page width.
struct DayChart {
    ManualClock clock{kEnd};
    TagStore tags{clock};
    Historian historian{Day::instance().settings, clock};
    test::HistorianSource source{historian};
    std::unique_ptr<ChartWidget> chart;
    QWidget* plot = nullptr;

    explicit DayChart(bool live = false)
    {
        theme::applyToApplication();
        historian.identify("station");
        json::object declarations;
        for (int pen = 0; pen < kPens; ++pen) {
            declarations[tagOf(pen)] = json::object{{"type", "number"}};
            tags.setFreshness(tagOf(pen), 5000);
        }
        historian.configure(declarations, "acme/plant");
        open(live);
    }

    void open(bool live)
    {
        chart = std::make_unique<ChartWidget>(ChartProps::read("day", dayProps(live)), tags, &source, clock);
        chart->resize(kWidth, kHeight);
        chart->show();
        plot = chart->findChild<QWidget*>("trendPlot");
        QCoro::waitFor(chart->loadHistory());
        plot->repaint();
    }
};

void BM_Chart_Open(benchmark::State& state)
{
    DayChart day;
    for (auto _ : state)
        day.open(false);
    state.counters["plot_columns"] = day.chart->frame().plot.width();
}
BENCHMARK(BM_Chart_Open)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Chart_Repaint(benchmark::State& state)
{
    DayChart day;
    for (auto _ : state)
        day.plot->repaint();
}
BENCHMARK(BM_Chart_Repaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Chart_LiveTick(benchmark::State& state)
{
    DayChart day(true);
    int64_t tick = 0;
    QElapsedTimer running;
    running.start();
    for (auto _ : state) {
        day.clock.advance(100);
        ++tick;
        for (int pen = 0; pen < kPens; ++pen)
            day.tags.setSample(tagOf(pen), TagSample{json::value(valueAt(pen, 86'400 + tick / 10)),
                                                     day.clock.nowMs(), "good", ""});
        day.tags.notifyListeners();
        // What the window's event loop does next: paint what changed.
        QCoreApplication::processEvents();
    }
    // Ten ticks a second: the share of the window thread in percent.
    const double tickMs = static_cast<double>(running.nsecsElapsed()) / 1e6 / static_cast<double>(state.iterations());
    state.counters["window_thread_percent_at_10Hz"] = tickMs * 10 / 1000 * 100;
}
BENCHMARK(BM_Chart_LiveTick)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: every point of the day as a plain polyline per pen, mapped to
// pixels beforehand, painted at the same size.
void BM_PlainPolyline(benchmark::State& state)
{
    std::vector<QPolygonF> lines(kPens);
    for (int pen = 0; pen < kPens; ++pen) {
        lines[pen].reserve(86'400);
        for (int64_t second = 0; second < 86'400; ++second)
            lines[pen].append(QPointF(64 + static_cast<double>(second) / 86'400 * kColumns,
                                      8 + (100 - valueAt(pen, second)) / 100 * (kHeight - 32)));
    }
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::black);
        QPainter painter(&image);
        for (int pen = 0; pen < kPens; ++pen) {
            painter.setPen(QPen(QColor::fromHsv(pen * 45, 200, 255), 1.5));
            painter.drawPolyline(lines[pen]);
        }
    }
}
BENCHMARK(BM_PlainPolyline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter({{"BM_Chart_Open", "BM_PlainPolyline"},
                                   {"BM_Chart_Repaint", "BM_PlainPolyline"},
                                   {"BM_Chart_LiveTick", "BM_PlainPolyline"}});
    return bench::runOffscreen(argc, argv, reporter);
}
