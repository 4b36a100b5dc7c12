// Alarm evaluation at scale: 10,000 definitions, each a limit on its own
// tag, over 10,000 tags that all change at 10 Hz. One iteration is one
// 10 Hz step: a driver's batch of 10,000 samples written through the
// source sink, with the alarm set following the store (finding what
// changed, evaluating those conditions, stepping the state machines and
// journalling the transitions), with values that stay below their limits
// and with a steady flood of crossings. Reference in the same run: the same
// ingest with nothing listening. "busy at 10 Hz" is the share of the window
// thread one step takes when steps come ten times a second.
#include "runtime/alarms/alarm_set.h"
#include "runtime/sources/source_sink.h"
#include "runtime/tags/tag_store.h"
#include "support/ratio_main.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <chrono>

using namespace korvela;

namespace {

constexpr int kTags = 10'000;
constexpr int64_t kStepMs = 100;

std::string tagName(int i)
{
    return "area" + std::to_string(i % 50) + ".tag" + std::to_string(i);
}

json::object scenario()
{
    json::object tags;
    json::object alarms;
    for (int i = 0; i < kTags; ++i) {
        const std::string tag = tagName(i);
        tags[tag] = json::object{{"type", "number"}};
        alarms["alarm" + std::to_string(i)] = json::object{
            {"condition", json::object{{"op", "gt"}, {"args", json::array{json::object{{"tag", tag}}, 80}}}},
            {"priority", 1 + i % 4},
            {"message", "Высокое значение " + tag},
            {"tag", tag},
        };
    }
    return json::object{{"tags", std::move(tags)}, {"alarms", std::move(alarms)}};
}

// The store, its sink and a driver's batch; every step moves each value.
// With `crossing`, about one alarm in five is active and 600 cross their
// limit per step (a flood of 6,000 transitions a second, each journalled);
// without, every value stays below its limit.
struct Plant {
    ManualClock clock{1'700'000'000'000};
    TagStore tags{clock};
    SourceSink sink{tags};
    std::vector<std::string> names;
    std::vector<TagWrite> batch;
    int64_t step = 0;
    int modulus;

    explicit Plant(bool crossing = true) : modulus(crossing ? 100 : 80)
    {
        for (int i = 0; i < kTags; ++i) {
            names.push_back(tagName(i));
            tags.setFreshness(names.back(), 5000);
            tags.setTagType(names.back(), "number");
        }
    }

    void write()
    {
        clock.advance(kStepMs);
        ++step;
        batch.reserve(kTags);
        for (int i = 0; i < kTags; ++i) {
            const double value = static_cast<double>((i * 7 + step * 3) % modulus);
            batch.push_back({names[i], TagSample{value, clock.nowMs(), "good", "bench"}});
        }
        sink.write(batch);
    }
};

// Runs the steps, and says what share of a 10 Hz period one step keeps the
// window thread busy.
void runSteps(benchmark::State& state, Plant& plant)
{
    std::chrono::steady_clock::duration busy{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        plant.write();
        busy += std::chrono::steady_clock::now() - start;
    }
    state.SetItemsProcessed(state.iterations() * kTags);
    const double perStepMs = std::chrono::duration<double, std::milli>(busy).count() / static_cast<double>(state.iterations());
    state.counters["busy at 10 Hz"] = benchmark::Counter(perStepMs / static_cast<double>(kStepMs));
}

void BM_IngestAlone(benchmark::State& state)
{
    Plant plant;
    runSteps(state, plant);
}
BENCHMARK(BM_IngestAlone)->Unit(benchmark::kMillisecond);

void BM_IngestWithAlarms(benchmark::State& state)
{
    Plant plant(state.range(0) != 0);
    const json::object declared = scenario();
    AlarmSet alarms(plant.tags, plant.clock);
    size_t journalled = 0;
    alarms.setJournal([&journalled](JournalEvent) { ++journalled; });
    alarms.configure({&declared, true, {}});
    int listener = 0;
    std::chrono::steady_clock::duration following{};
    plant.tags.notifier().addListener({&listener}, [&alarms, &following] {
        const auto start = std::chrono::steady_clock::now();
        alarms.advance();
        following += std::chrono::steady_clock::now() - start;
    });
    plant.write(); // every alarm is evaluated once at the start
    const uint64_t before = alarms.alarms().evaluations();
    journalled = 0;
    following = {};
    runSteps(state, plant);
    // The alarm set's own share of a step, measured inside it.
    state.counters["alarms ms/step"] = benchmark::Counter(
        std::chrono::duration<double, std::milli>(following).count() / static_cast<double>(state.iterations()));
    state.counters["evaluations/step"] = benchmark::Counter(
        static_cast<double>(alarms.alarms().evaluations() - before) / static_cast<double>(state.iterations()));
    state.counters["transitions/step"] =
        benchmark::Counter(static_cast<double>(journalled) / static_cast<double>(state.iterations()));
    plant.tags.notifier().removeListener({&listener});
}
BENCHMARK(BM_IngestWithAlarms)->ArgName("crossing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    return bench::runWithRatios(argc, argv, {{"BM_IngestWithAlarms/crossing:0", "BM_IngestAlone"}, {"BM_IngestWithAlarms/crossing:1", "BM_IngestAlone"}});
}
