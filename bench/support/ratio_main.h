#pragma once

// A benchmark main that runs every benchmark a few times and reports the
// median of those repetitions (one run is at the mercy of whatever else the
// machine does), and prints, after the usual table, the ratio of each
// measured benchmark to its reference from the same run, so that figures
// compare across machines of different speed.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvela::bench {

// Repetitions when the command line names none; a benchmark that fixes its
// own (a long one) keeps them.
inline constexpr int kDefaultRepetitions = 5;

// The command line with the default repetitions added when it sets none, and
// with only the aggregates shown, so that the median is in the table.
class BenchmarkArguments {
public:
    BenchmarkArguments(int argc, char** argv) : arguments_(argv, argv + argc)
    {
        if (!mentions("--benchmark_repetitions"))
            arguments_.push_back(repetitions_.data());
        if (!mentions("--benchmark_display_aggregates_only") && !mentions("--benchmark_report_aggregates_only"))
            arguments_.push_back(aggregatesOnly_.data());
        arguments_.push_back(nullptr);
        count_ = static_cast<int>(arguments_.size()) - 1;
    }
    BenchmarkArguments(const BenchmarkArguments&) = delete;
    BenchmarkArguments& operator=(const BenchmarkArguments&) = delete;

    int& argc() { return count_; }
    char** argv() { return arguments_.data(); }

private:
    bool mentions(std::string_view flag) const
    {
        for (const char* argument : arguments_)
            if (argument && std::string_view(argument).rfind(flag, 0) == 0)
                return true;
        return false;
    }

    std::string repetitions_ = "--benchmark_repetitions=" + std::to_string(kDefaultRepetitions);
    std::string aggregatesOnly_ = "--benchmark_display_aggregates_only=true";
    std::vector<char*> arguments_;
    int count_ = 0;
};

// The console report, remembering of each benchmark the median of its
// repetitions (or its only run): time per iteration and counters. Benchmarks
// are named as in the table, without the repetition suffix.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (single || run.aggregate_name == "median")
                medians_[nameOf(run)] = run;
        }
    }

    // The median time per iteration in the benchmark's unit; 0 when it did not run.
    double time(const std::string& name) const
    {
        const Run* run = find(name);
        return run ? run->GetAdjustedRealTime() : 0;
    }

    // The median of a counter; `fallback` when the benchmark or the counter is missing.
    double counter(const std::string& name, const std::string& counterName, double fallback = 0) const
    {
        const Run* run = find(name);
        if (!run)
            return fallback;
        const auto found = run->counters.find(counterName);
        return found == run->counters.end() ? fallback : found->second.value;
    }

    const Run* find(const std::string& name) const
    {
        const auto found = medians_.find(name);
        return found == medians_.end() ? nullptr : &found->second;
    }

private:
    static std::string nameOf(const Run& run)
    {
        const auto& name = run.run_name;
        return name.args.empty() ? name.function_name : name.function_name + "/" + name.args;
    }

    std::map<std::string, Run> medians_;
};

using RatioPairs = std::vector<std::pair<std::string, std::string>>; // measured, reference

class RatioReporter : public MedianReporter {
public:
    explicit RatioReporter(RatioPairs pairs) : pairs_(std::move(pairs)) {}

    void Finalize() override
    {
        MedianReporter::Finalize();
        for (const auto& [measured, reference] : pairs_) {
            const double a = time(measured);
            const double b = time(reference);
            if (a > 0 && b > 0)
                std::printf("ratio %s / %s = %.3f (medians)\n", measured.c_str(), reference.c_str(), a / b);
        }
    }

private:
    RatioPairs pairs_;
};

// Runs the benchmarks the command line selects with the given reporter.
template <typename Reporter>
int runBenchmarks(int argc, char** argv, Reporter& reporter)
{
    BenchmarkArguments arguments(argc, argv);
    benchmark::Initialize(&arguments.argc(), arguments.argv());
    if (benchmark::ReportUnrecognizedArguments(arguments.argc(), arguments.argv()))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

inline int runWithRatios(int argc, char** argv, RatioPairs pairs)
{
    RatioReporter reporter(std::move(pairs));
    return runBenchmarks(argc, argv, reporter);
}

} // namespace korvela::bench
