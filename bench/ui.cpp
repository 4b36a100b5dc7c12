// Pages of 125 to 4,000 metrics, each bound to its own tag: how long a
// tag-store update takes to reach the screen (re-evaluation, layout and the
// paint into the window's backing store), per 1,000 metrics at every size so
// that linearity shows in one run; and building the page of 1,000 metrics
// from scratch, the reference the update must stay far below.
#include "runtime/tags/tag_store.h"
#include "ui/page/scenario_page.h"
#include "support/offscreen_main.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <iterator>

using namespace korvela;

namespace {

constexpr int kSizes[] = {125, 1000, 2000, 4000};
constexpr int kReferenceSize = 1000;

json::object metricsPage(int count)
{
    json::array metrics;
    for (int i = 0; i < count; ++i) {
        const std::string tag = "t" + std::to_string(i);
        metrics.push_back(json::object{
            {"id", "m" + std::to_string(i)},
            {"type", "metric"},
            {"props", json::object{{"title", "Датчик " + std::to_string(i)},
                                   {"unit", "бар"},
                                   {"value", json::object{{"op", "format"},
                                                          {"args", json::array{json::object{{"tag", tag}}, 2}}}}}}});
    }
    json::object grid{{"id", "grid"}, {"type", "grid"}, {"props", json::object{{"cellWidth", 160}}},
                      {"children", std::move(metrics)}};
    return json::object{{"title", "Датчики"}, {"root", std::move(grid)}};
}

json::object snapshot(int count, int64_t nowMs, double offset)
{
    json::object tags;
    for (int i = 0; i < count; ++i)
        tags["t" + std::to_string(i)] = json::object{
            {"value", i * 0.25 + offset}, {"observedAt", nowMs}, {"quality", "good"}, {"origin", "bench"}};
    return tags;
}

struct Station {
    explicit Station(int count) : page(metricsPage(count)) {}

    ManualClock clock;
    TagStore tags{clock};
    json::object page;

    std::unique_ptr<ScenarioPage> makePage()
    {
        auto result = std::make_unique<ScenarioPage>(ScenarioPageKey{"bench"}, page, json::object{}, tags, nullptr,
                                                     nullptr, VariableValues{}, clock);
        result->resize(1280, 800);
        result->show();
        return result;
    }
};

// Brings the screen up to date as the event loop would, without running
// timers: pending layouts first, then the paint of everything they and the
// update marked dirty into the window's backing store.
void reachScreen()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

void BM_PageRebuild(benchmark::State& state)
{
    Station station(static_cast<int>(state.range(0)));
    station.tags.receiveSnapshot(snapshot(static_cast<int>(state.range(0)), station.clock.nowMs(), 0));
    for (auto _ : state) {
        auto page = station.makePage();
        reachScreen();
        state.PauseTiming();
        page.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_PageUpdateAndPaint(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    Station station(count);
    station.tags.receiveSnapshot(snapshot(count, station.clock.nowMs(), 0));
    auto page = station.makePage();
    QCoreApplication::processEvents();
    reachScreen();
    const json::object first = snapshot(count, station.clock.nowMs(), 1);
    const json::object second = snapshot(count, station.clock.nowMs(), 2);
    // The first change renders at once and opens the page's frame gate; the
    // timer that would close it never runs here, so every change below waits
    // for the frame and is rendered by the explicit call, once.
    station.tags.receiveSnapshot(second);
    reachScreen();
    bool flip = false;
    for (auto _ : state) {
        station.tags.receiveSnapshot(flip ? second : first);
        page->render();
        reachScreen();
        flip = !flip;
    }
}

BENCHMARK(BM_PageRebuild)->Arg(kReferenceSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageUpdateAndPaint)->Arg(125)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

// Prints, after the table, the update's median per 1,000 metrics at each
// size, its time against the 1,000-metric page beside the ratio of their
// sizes (linear: the two agree; a screenful's paint is the same at every
// size), the cost of each further 1,000 metrics, and how much cheaper the
// update is than rebuilding the page.
class PageReporter : public bench::MedianReporter {
public:
    void Finalize() override
    {
        MedianReporter::Finalize();
        const auto total = [&](int size) { return time("BM_PageUpdateAndPaint/" + std::to_string(size)); };
        const double reference = total(kReferenceSize);
        if (reference <= 0)
            return;
        std::printf("\nupdate + paint (medians):\n");
        for (const int size : kSizes)
            std::printf("  %5d metrics: %.3f ms, %.3f ms per 1,000; %.2fx the time of the %d-metric page for %.3fx "
                        "its metrics\n",
                        size, total(size), total(size) * 1000.0 / size, total(size) / reference, kReferenceSize,
                        static_cast<double>(size) / kReferenceSize);
        const int smallest = kSizes[0];
        const int largest = kSizes[std::size(kSizes) - 1];
        std::printf("  each further 1,000 metrics (%d to %d): %.3f ms\n", smallest, largest,
                    (total(largest) - total(smallest)) * 1000.0 / (largest - smallest));
        const double rebuild = time("BM_PageRebuild/" + std::to_string(kReferenceSize));
        if (rebuild > 0)
            std::printf("%d metrics: update + paint %.3f ms, rebuild %.3f ms; the update is %.1fx cheaper\n",
                        kReferenceSize, reference, rebuild, rebuild / reference);
    }
};

} // namespace

int main(int argc, char** argv)
{
    PageReporter reporter;
    return korvela::bench::runOffscreen(argc, argv, reporter);
}
