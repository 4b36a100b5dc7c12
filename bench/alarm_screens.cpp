// What the operator sees of alarms, timed on the window's thread:
// - a tag change that raises or clears an urgent alarm, until the banner has
//   painted it (10,000 definitions behind it), against a plain widget that
//   repaints on the same notification: the floor of any change reaching the
//   screen (the store, the alarm set, one turn of the event loop, a paint);
// - a flood of 1,000 alarms raised within one second with the banner, the
//   list (scrolled a row every frame meanwhile) and the annunciator on the
//   screen: the longest stall of the window thread and the rows the list
//   scrolled, against an idle 1 ms ticker for as long (the machine's own
//   scheduling gaps).
#include "alarm_fixture.h"
#include "support/offscreen_main.h"
#include "support/ui_stall.h"
#include "ui/alarms/alarm_banner.h"
#include "ui/alarms/alarm_screen.h"
#include "ui/alarms/annunciator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace korvela;

namespace {

constexpr int kDefinitions = 10'000;
constexpr int kFlood = 1'000;

// 10,000 alarms: "urgent" on its own tag, then the flood's on one tag each
// raised by its own threshold.
std::string definitions()
{
    json::object alarms = decodeJson(test::floodOfAlarms(kDefinitions - 1)).as_object();
    alarms["urgent"] = json::object{
        {"condition", json::object{{"op", "eq"}, {"args", json::array{json::object{{"tag", "trip"}}, true}}}},
        {"priority", 1},
        {"message", "Аварийный останов"},
        {"tag", "trip"}};
    return encodeJson(alarms);
}

// Repaints on every notification of the store, as little as a widget can.
class PlainWidget : public QWidget {
public:
    explicit PlainWidget(TagStore& tags)
    {
        tags.notifier().addListener({this}, [this] { update(); });
        tags_ = &tags;
    }
    ~PlainWidget() override { tags_->notifier().removeListener({this}); }
    uint64_t paints = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        QPainter(this).fillRect(rect(), paints % 2 ? Qt::darkRed : Qt::darkGray);
    }

private:
    TagStore* tags_;
};

template <typename Painted>
void waitForPaint(Painted painted)
{
    while (!painted())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

// Raises and clears the urgent alarm, one change per iteration, and waits
// until `paints` has grown.
template <typename Paints>
void timeChangesToPaint(benchmark::State& state, test::AlarmFixture& fixture, Paints paints)
{
    std::vector<double> latencies;
    bool trip = false;
    for (auto _ : state) {
        trip = !trip;
        const uint64_t before = paints();
        QElapsedTimer clock;
        clock.start();
        fixture.tags().setSample("trip", TagSample{trip, fixture.clock().nowMs(), "good", ""});
        fixture.tags().notifyListeners();
        waitForPaint([&] { return paints() > before; });
        latencies.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    state.counters["median_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
}

void BM_TagChangeToBannerPainted(benchmark::State& state)
{
    test::AlarmFixture fixture(definitions());
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* banner = new AlarmBanner(fixture.feed());
    column->addWidget(banner);
    column->addWidget(new AlarmScreen(fixture.feed(), {}));
    window.resize(1280, 800);
    window.show();
    QCoreApplication::processEvents();
    timeChangesToPaint(state, fixture, [banner] { return banner->paints(); });
}

void BM_TagChangeToPlainWidgetPainted(benchmark::State& state)
{
    test::AlarmFixture fixture(definitions());
    PlainWidget widget(fixture.tags());
    widget.resize(1280, 40);
    widget.show();
    QCoreApplication::processEvents();
    timeChangesToPaint(state, fixture, [&widget] { return widget.paints; });
}

void BM_FloodOf1000InOneSecond_LongestStall(benchmark::State& state)
{
    double longest = 0;
    double idle = 0;
    double scrolled = 0;
    for (auto _ : state) {
        test::AlarmFixture fixture(definitions());
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        column->addWidget(new AlarmBanner(fixture.feed()));
        auto* screen = new AlarmScreen(fixture.feed(), {});
        column->addWidget(screen);
        ToneOutput silent(ToneOutput::Choice::none);
        Annunciator annunciator(fixture.feed(), &silent);
        window.resize(1280, 800);
        window.show();
        // The flood's thresholds cross a few at a time, 50 writes in a second.
        fixture.write("flood", 0);
        QCoreApplication::processEvents();
        int raised = 0;
        QTimer writer;
        writer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&writer, &QTimer::timeout, [&] {
            raised = std::min(kFlood, raised + kFlood / 50);
            fixture.tags().setSample("flood", TagSample{raised, fixture.clock().nowMs(), "good", ""});
            fixture.tags().notifyListeners();
        });
        // The operator scrolls the list meanwhile, a row per frame.
        QScrollBar* bar = screen->list()->verticalScrollBar();
        int rows = 0;
        QTimer scroller;
        QObject::connect(&scroller, &QTimer::timeout, [&] {
            if (bar->value() < bar->maximum()) {
                bar->setValue(bar->value() + AlarmListView::kRowHeight);
                ++rows;
            }
        });
        const double stall = bench::longestStallMs([&] {
            writer.start(20);
            scroller.start(16);
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 1200)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            writer.stop();
            scroller.stop();
        });
        if (screen->model().rowCount() != kFlood)
            state.SkipWithError("the flood did not reach the list");
        longest = std::max(longest, stall);
        scrolled = std::max(scrolled, static_cast<double>(rows));
        idle = std::max(idle, bench::longestStallMs([] {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 1200)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }));
    }
    state.counters["longest_stall_ms"] = longest;
    state.counters["idle_stall_ms"] = idle;
    state.counters["rows_scrolled"] = scrolled;
}

BENCHMARK(BM_TagChangeToBannerPainted)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK(BM_TagChangeToPlainWidgetPainted)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK(BM_FloodOf1000InOneSecond_LongestStall)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

class AlarmScreensReporter : public bench::MedianReporter {
public:
    void Finalize() override
    {
        MedianReporter::Finalize();
        const auto figure = [&](const char* name, const char* counter) { return this->counter(name, counter); };
        const double bannerMedian = figure("BM_TagChangeToBannerPainted", "median_ms");
        const double bannerP99 = figure("BM_TagChangeToBannerPainted", "p99_ms");
        const double plainMedian = figure("BM_TagChangeToPlainWidgetPainted", "median_ms");
        const double plainP99 = figure("BM_TagChangeToPlainWidgetPainted", "p99_ms");
        std::printf("\ntag change to banner painted (%d definitions): median %.3f ms, p99 %.3f ms; a plain widget "
                    "%.3f / %.3f ms: %.2fx / %.2fx\n",
                    kDefinitions, bannerMedian, bannerP99, plainMedian, plainP99,
                    plainMedian > 0 ? bannerMedian / plainMedian : 0, plainP99 > 0 ? bannerP99 / plainP99 : 0);
        const char* flood = "BM_FloodOf1000InOneSecond_LongestStall";
        std::printf("flood of %d alarms in one second: longest window-thread stall %.1f ms (idle ticker %.1f ms), "
                    "%.0f rows scrolled meanwhile\n",
                    kFlood, figure(flood, "longest_stall_ms"), figure(flood, "idle_stall_ms"),
                    figure(flood, "rows_scrolled"));
    }
};

} // namespace

int main(int argc, char** argv)
{
    AlarmScreensReporter reporter;
    return korvela::bench::runOffscreen(argc, argv, reporter);
}
