#pragma once

// A benchmark main that prints, after the usual table, the ratio of each
// measured benchmark to its reference from the same run, so that figures
// compare across machines of different speed.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvela::bench {

using RatioPairs = std::vector<std::pair<std::string, std::string>>; // measured, reference

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(RatioPairs pairs) : pairs_(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& [measured, reference] : pairs_) {
            const auto a = times_.find(measured);
            const auto b = times_.find(reference);
            if (a != times_.end() && b != times_.end() && b->second > 0)
                std::printf("ratio %s / %s = %.3f\n", measured.c_str(), reference.c_str(), a->second / b->second);
        }
    }

private:
    RatioPairs pairs_;
    std::map<std::string, double> times_;
};

inline int runWithRatios(int argc, char** argv, RatioPairs pairs)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace korvela::bench
