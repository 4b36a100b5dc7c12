// A page of 1,000 metrics bound to 1,000 tags: how long a tag-store update
// takes to reach the screen, against building the same page from scratch.
#include "runtime/tag_store.h"
#include "ui/scenario_page.h"
#include "support/offscreen_main.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>

using namespace korvela;

namespace {

constexpr int kMetrics = 1000;

json::object metricsPage()
{
    json::array metrics;
    for (int i = 0; i < kMetrics; ++i) {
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

json::object snapshot(int64_t nowMs, double offset)
{
    json::object tags;
    for (int i = 0; i < kMetrics; ++i)
        tags["t" + std::to_string(i)] = json::object{
            {"value", i * 0.25 + offset}, {"observedAt", nowMs}, {"quality", "good"}, {"origin", "bench"}};
    return tags;
}

struct Station {
    ManualClock clock;
    TagStore tags{clock};
    json::object page = metricsPage();

    std::unique_ptr<ScenarioPage> makePage()
    {
        auto result = std::make_unique<ScenarioPage>(ScenarioPageKey{"bench"}, page, json::object{}, tags, nullptr,
                                                     nullptr, VariableValues{}, clock);
        result->resize(1280, 800);
        result->show();
        return result;
    }
};

// Applies pending layouts, so that both measurements end with a page whose
// geometry is up to date.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void BM_PageRebuild(benchmark::State& state)
{
    Station station;
    station.tags.receiveSnapshot(snapshot(station.clock.nowMs(), 0));
    for (auto _ : state) {
        auto page = station.makePage();
        settle();
        state.PauseTiming();
        page.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_PageUpdate(benchmark::State& state)
{
    Station station;
    station.tags.receiveSnapshot(snapshot(station.clock.nowMs(), 0));
    auto page = station.makePage();
    settle();
    QCoreApplication::processEvents();
    const json::object first = snapshot(station.clock.nowMs(), 1);
    const json::object second = snapshot(station.clock.nowMs(), 2);
    bool flip = false;
    for (auto _ : state) {
        station.tags.receiveSnapshot(flip ? first : second);
        settle();
        flip = !flip;
    }
}

BENCHMARK(BM_PageRebuild)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PageUpdate)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Prints the console report and then the two medians side by side.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.aggregate_name == "median")
                medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto rebuild = medians_.find("BM_PageRebuild");
        const auto update = medians_.find("BM_PageUpdate");
        if (rebuild == medians_.end() || update == medians_.end() || update->second <= 0)
            return;
        std::printf("\n%d metrics: update %.3f ms, rebuild %.3f ms (median); update is %.1fx cheaper\n", kMetrics,
                    update->second, rebuild->second, rebuild->second / update->second);
    }

private:
    std::map<std::string, double> medians_;
};

} // namespace

int main(int argc, char** argv)
{
    RatioReporter reporter;
    return korvela::bench::runOffscreen(argc, argv, reporter);
}
