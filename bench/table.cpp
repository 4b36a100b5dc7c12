// A table of 1,000 rows against a page of 1,000 metrics, each value bound to
// a tag of its own: what one tag-store update of every value costs to reach
// the screen (re-evaluation, the changed cells, the paint). The metrics are
// the reference: per bound value the table must cost about the same.
#include "runtime/tags/tag_store.h"
#include "ui/page/scenario_page.h"
#include "support/offscreen_main.h"

#include <benchmark/benchmark.h>
#include <cstdio>

using namespace korvela;

namespace {

// Both pages bind exactly this many values, and each snapshot writes the same tags t0 to t999, so
// every bound value has a tag of its own that changes on every update.
constexpr int kValues = 1000;

// Both pages bind this same expression per value, so the two benchmarks differ only in the widget
// that shows it.
json::value formatted(int i)
{
    return json::object{{"op", "format"}, {"args", json::array{json::object{{"tag", "t" + std::to_string(i)}}, 2}}};
}

// The reference: one metric widget per tag in a grid of 160-pixel cells.
json::object metricsPage()
{
    json::array metrics;
    for (int i = 0; i < kValues; ++i)
        metrics.push_back(json::object{
            {"id", "m" + std::to_string(i)},
            {"type", "metric"},
            {"props", json::object{{"title", "Датчик " + std::to_string(i)}, {"unit", "бар"}, {"value", formatted(i)}}}});
    json::object grid{{"id", "grid"}, {"type", "grid"}, {"props", json::object{{"cellWidth", 160}}},
                      {"children", std::move(metrics)}};
    return json::object{{"title", "Датчики"}, {"root", std::move(grid)}};
}

// One table widget whose rows each carry a label, the bound value and a unit, held at a height of
// 700 inside the 1280 by 800 window.
json::object tablePage()
{
    json::array rows;
    for (int i = 0; i < kValues; ++i)
        rows.push_back(json::object{{"label", "Датчик " + std::to_string(i)}, {"value", formatted(i)}, {"unit", "бар"}});
    json::object table{{"id", "table"}, {"type", "table"},
                       {"props", json::object{{"rows", std::move(rows)}, {"height", 700}}}};
    return json::object{{"title", "Датчики"}, {"root", std::move(table)}};
}

// Values are i * 0.25 + offset. For example, tag t4 gets 1.0 at offset 0 and 2.0 at offset 1. The
// three offsets used (0, 1, 2) give snapshots in which every tag differs from the others.
json::object snapshot(int64_t nowMs, double offset)
{
    json::object tags;
    for (int i = 0; i < kValues; ++i)
        tags["t" + std::to_string(i)] = json::object{
            {"value", i * 0.25 + offset}, {"observedAt", nowMs}, {"quality", "good"}, {"origin", "bench"}};
    return tags;
}

// Posted layouts are sent before the update requests, so the paint sees the final geometry; no
// timers run.
void reachScreen()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

// The page is built on the offset-0 snapshot and shown, and its first frame is processed untimed.
// Each timed iteration alternates between `first` and `second`, so every one of the 1,000 values
// changes each time.
void updateAndPaint(benchmark::State& state, const json::object& definition)
{
    ManualClock clock;
    TagStore tags{clock};
    tags.receiveSnapshot(snapshot(clock.nowMs(), 0));
    ScenarioPage page(ScenarioPageKey{"bench"}, definition, json::object{}, tags, nullptr, nullptr, VariableValues{},
                      clock);
    page.resize(1280, 800);
    page.show();
    QCoreApplication::processEvents();
    reachScreen();
    const json::object first = snapshot(clock.nowMs(), 1);
    const json::object second = snapshot(clock.nowMs(), 2);
    // Applied once before timing, so the first timed iteration, which applies `first`, finds every
    // value changed; like the update benchmark in ui.cpp, this first change renders at once and
    // later ones wait for the explicit render call.
    tags.receiveSnapshot(second);
    reachScreen();
    bool flip = false;
    for (auto _ : state) {
        tags.receiveSnapshot(flip ? second : first);
        // The explicit render is what turns the received snapshot into widget changes inside the
        // timed loop.
        page.render();
        reachScreen();
        flip = !flip;
    }
}

void BM_MetricsUpdate(benchmark::State& state)
{
    updateAndPaint(state, metricsPage());
}

void BM_TableUpdate(benchmark::State& state)
{
    updateAndPaint(state, tablePage());
}

BENCHMARK(BM_MetricsUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableUpdate)->Unit(benchmark::kMillisecond);

// Prints the table's median against the metrics' median. The line is skipped only when the metrics
// did not run, because a zero would make the division meaningless.
class TableReporter : public bench::MedianReporter {
public:
    void Finalize() override
    {
        MedianReporter::Finalize();
        // time() returns 0 for a benchmark that did not run.
        const double metrics = time("BM_MetricsUpdate");
        const double table = time("BM_TableUpdate");
        if (metrics > 0)
            std::printf("\n%d bound values, update + paint (medians): metrics %.3f ms, table %.3f ms; the table "
                        "costs %.2fx the metrics\n",
                        kValues, metrics, table, table / metrics);
    }
};

} // namespace

int main(int argc, char** argv)
{
    TableReporter reporter;
    return korvela::bench::runOffscreen(argc, argv, reporter);
}
