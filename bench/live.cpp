// Live data at scale: 10,000 tags polled at 10 Hz from a loopback Modbus
// server (on a thread of its own, as a device would be) while a page of
// 1,000 metrics bound to them is open. Measures the samples per second the
// station sustains, the share of the window's thread that stays busy, and
// the delay from a register change to the value on the page. References in
// the same run: the same ingest without the page, and one poll period plus
// one frame as the delay aim. Beside it, the cost per sample of a driver's
// batch through the sink (declared tags, the checks of value and time, the
// store, one notification) against the same samples assigned into a hash
// map by name, the store's bare work. And the capacity of the window's
// thread: 20,000 registers that all change between two polls, polled every
// 50 ms, give the samples per second of the thread's own time (samples per
// second divided by its busy share) — the most it could sustain.
#include "modbus_test_server.h"
#include "runtime/sources/modbus_source.h"
#include "runtime/tags/tag_store.h"
#include "ui/page/scenario_page.h"
#include "support/offscreen_main.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <map>
#include <unordered_map>

using namespace korvela;

namespace {

constexpr int kTags = 10'000;
constexpr int kMetrics = 1'000;
constexpr int kPollMs = 100;
constexpr int kRunMs = 5'000;
constexpr int kCapacityTags = 20'000;
constexpr int kCapacityPollMs = 50;

int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CPU time of the calling thread: the window's thread when called there.
int64_t threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The device: the test server on a thread of its own.
class Device {
public:
    explicit Device(int registers = kTags)
    {
        server_ = new test::ModbusTestServer(registers);
        server_->moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(server_, [this] { server_->start(); }, Qt::BlockingQueuedConnection);
    }
    ~Device()
    {
        QMetaObject::invokeMethod(server_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    int port() const { return server_->port(); }
    // Sets register 0 and notes when it changed.
    void change(quint16 value)
    {
        QMetaObject::invokeMethod(server_, [this, value] {
            server_->setHolding(0, value);
            changedAtNs.store(steadyNs());
        });
    }
    // Gives every holding register a new value every `everyMs`, on the
    // device's thread.
    void changeAllEvery(int everyMs, int registers)
    {
        QMetaObject::invokeMethod(
            server_,
            [this, everyMs, registers] {
                auto* timer = new QTimer(server_);
                QObject::connect(timer, &QTimer::timeout, server_, [this, registers, round = quint16(0)]() mutable {
                    QList<quint16> values(registers);
                    ++round;
                    for (int i = 0; i < registers; ++i)
                        values[i] = quint16(round + i);
                    server_->setData(QModbusDataUnit(QModbusDataUnit::HoldingRegisters, 0, values));
                });
                timer->start(everyMs);
            },
            Qt::BlockingQueuedConnection);
    }
    std::atomic<int64_t> changedAtNs{0};

private:
    QThread thread_;
    test::ModbusTestServer* server_;
};

json::object scenario(int tagCount = kTags, int pollMs = kPollMs)
{
    json::object tags;
    json::object points;
    for (int i = 0; i < tagCount; ++i) {
        const std::string name = "t" + std::to_string(i);
        tags[name] = json::object{{"type", "number"}};
        points[name] = json::object{{"address", i}};
    }
    json::object driver{{"kind", "modbus-tcp"}, {"pollMs", pollMs}, {"points", std::move(points)}};
    return json::object{{"tags", std::move(tags)},
                        {"roles", json::object{{"server", json::object{{"drivers", json::object{{"plc", driver}}}}}}}};
}

json::object metricsPage()
{
    json::array metrics;
    for (int i = 0; i < kMetrics; ++i)
        metrics.push_back(json::object{
            {"id", "m" + std::to_string(i)},
            {"type", "metric"},
            {"props", json::object{{"title", "Датчик " + std::to_string(i)},
                                   {"value", json::object{{"tag", "t" + std::to_string(i)}}}}}});
    return json::object{{"title", "Датчики"},
                        {"root", json::object{{"id", "grid"}, {"type", "grid"},
                                              {"props", json::object{{"cellWidth", 160}}},
                                              {"children", std::move(metrics)}}}};
}

// Lets the window's thread sleep between events, as the station does.
void runEventsFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The value line of the first metric.
QString firstValue(const ScenarioPage& page)
{
    const QStringList texts = page.visibleTexts();
    const qsizetype at = texts.indexOf(QStringLiteral("Датчик 0"));
    return at >= 0 && at + 1 < texts.size() ? texts[at + 1] : QString();
}

void runIngest(benchmark::State& state, bool withPage)
{
    for (auto _ : state) {
        Device device;
        TagStore tags;
        const json::object document = scenario();
        for (int i = 0; i < kTags; ++i)
            tags.setFreshness("t" + std::to_string(i), 5000);
        SourceSink sink(tags);
        const DriverConfig driver = readDrivers(document, "server").front();
        ModbusSource source(driver, sink, readModbusSettings(driver, document),
                            json::object{{"host", "127.0.0.1"}, {"port", device.port()}});
        int64_t batches = 0;
        tags.notifier().addListener({&batches}, [&] { ++batches; });

        std::unique_ptr<ScenarioPage> page;
        std::vector<double> delaysMs;
        quint16 marker = 1;
        if (withPage) {
            page = std::make_unique<ScenarioPage>(ScenarioPageKey{"bench"}, metricsPage(), json::object{}, tags,
                                                  nullptr, nullptr, VariableValues{});
            page->resize(1280, 800);
            page->show();
            QObject::connect(page.get(), &ScenarioPage::rendered, [&] {
                if (firstValue(*page) != QString::number(marker))
                    return;
                // Painted: the render changed the label, the next paint shows it.
                page->repaint();
                delaysMs.push_back((steadyNs() - device.changedAtNs.load()) / 1e6);
                device.change(++marker);
            });
        }
        source.start();
        runEventsFor(1000);
        if (withPage)
            device.change(marker);
        const int64_t firstBatches = batches;
        const int64_t firstBusy = threadCpuNs();
        QElapsedTimer run;
        run.start();
        runEventsFor(kRunMs);
        const double seconds = run.nsecsElapsed() / 1e9;
        state.counters["samples_per_s"] = (batches - firstBatches) * double(kTags) / seconds;
        state.counters["ui_busy_share"] = (threadCpuNs() - firstBusy) / 1e9 / seconds;
        if (!delaysMs.empty()) {
            std::sort(delaysMs.begin(), delaysMs.end());
            state.counters["delay_ms_median"] = delaysMs[delaysMs.size() / 2];
            state.counters["delay_ms_max"] = delaysMs.back();
            state.counters["delay_aim_ms"] = kPollMs + ScenarioPage::kFrameMs;
        }
        tags.notifier().removeListener({&batches});
    }
}

// Every register changes between two polls; the window's thread does
// nothing else.
void BM_IngestCapacity(benchmark::State& state)
{
    for (auto _ : state) {
        Device device(kCapacityTags);
        device.changeAllEvery(kCapacityPollMs / 5, kCapacityTags);
        TagStore tags;
        const json::object document = scenario(kCapacityTags, kCapacityPollMs);
        for (int i = 0; i < kCapacityTags; ++i)
            tags.setFreshness("t" + std::to_string(i), 5000);
        SourceSink sink(tags);
        const DriverConfig driver = readDrivers(document, "server").front();
        ModbusSource source(driver, sink, readModbusSettings(driver, document),
                            json::object{{"host", "127.0.0.1"}, {"port", device.port()}});
        int64_t batches = 0;
        tags.notifier().addListener({&batches}, [&] { ++batches; });
        source.start();
        runEventsFor(1000);
        const int64_t firstBatches = batches;
        const int64_t firstBusy = threadCpuNs();
        QElapsedTimer run;
        run.start();
        runEventsFor(kRunMs);
        const double seconds = run.nsecsElapsed() / 1e9;
        const double samplesPerSecond = (batches - firstBatches) * double(kCapacityTags) / seconds;
        const double busyShare = (threadCpuNs() - firstBusy) / 1e9 / seconds;
        state.counters["samples_per_s"] = samplesPerSecond;
        state.counters["ui_busy_share"] = busyShare;
        state.counters["capacity_per_s"] = busyShare > 0 ? samplesPerSecond / busyShare : 0;
        tags.notifier().removeListener({&batches});
    }
}

void BM_IngestWithPage(benchmark::State& state)
{
    runIngest(state, true);
}

void BM_IngestWithoutPage(benchmark::State& state)
{
    runIngest(state, false);
}

// A driver's batch: every tag with a new value, as one poll brings them,
// named by the ids the driver resolved (or by name where `ids` is empty).
std::vector<TagWrite> pollBatch(const std::vector<std::string>& names, const std::vector<TagStore::TagId>& ids,
                                double base, int64_t nowMs)
{
    std::vector<TagWrite> batch;
    batch.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        TagSample sample{json::value(base + double(i)), nowMs, "good", "plc"};
        if (ids.empty())
            batch.push_back({names[i], std::move(sample)});
        else
            batch.push_back({{}, std::move(sample), ids[i]});
    }
    return batch;
}

std::vector<std::string> tagNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < kTags; ++i)
        names.push_back("t" + std::to_string(i));
    return names;
}

void sinkBatch(benchmark::State& state, bool byId)
{
    const std::vector<std::string> names = tagNames();
    ManualClock clock;
    TagStore tags(clock);
    for (const std::string& name : names)
        tags.setFreshness(name, 5000);
    SourceSink sink(tags);
    std::vector<TagStore::TagId> ids;
    if (byId)
        for (const std::string& name : names)
            ids.push_back(sink.resolve(name));
    int64_t heard = 0;
    tags.notifier().addListener({&heard}, [&] { ++heard; });
    double base = 0;
    // The first poll makes the store's entries; the rate is the polls after.
    std::vector<TagWrite> first = pollBatch(names, ids, base, clock.nowMs());
    sink.write(first);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<TagWrite> batch = pollBatch(names, ids, ++base, clock.nowMs());
        state.ResumeTiming();
        sink.write(batch);
    }
    state.SetItemsProcessed(state.iterations() * kTags);
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(state.iterations()) * kTags, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    benchmark::DoNotOptimize(heard);
}

// As the drivers write: by the ids they resolved when they were made.
void BM_SinkBatch(benchmark::State& state)
{
    sinkBatch(state, true);
}

// As a writer that names its tags does.
void BM_SinkBatchByName(benchmark::State& state)
{
    sinkBatch(state, false);
}

void BM_BareStoreBatch(benchmark::State& state)
{
    const std::vector<std::string> names = tagNames();
    ManualClock clock;
    std::unordered_map<std::string, TagSample> store;
    for (const std::string& name : names)
        store[name];
    double base = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<TagWrite> batch = pollBatch(names, {}, ++base, clock.nowMs());
        state.ResumeTiming();
        for (TagWrite& write : batch)
            store.find(write.tag)->second = std::move(write.sample);
    }
    state.SetItemsProcessed(state.iterations() * kTags);
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(state.iterations()) * kTags, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    benchmark::DoNotOptimize(store);
}

BENCHMARK(BM_BareStoreBatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SinkBatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SinkBatchByName)->Unit(benchmark::kMicrosecond);

// Each run lasts five seconds of polling: three repetitions give the median.
BENCHMARK(BM_IngestWithoutPage)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IngestWithPage)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IngestCapacity)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

class LiveReporter final : public bench::MedianReporter {
public:
    void Finalize() override
    {
        MedianReporter::Finalize();
        const double with = counter("BM_IngestWithPage", "ui_busy_share");
        const double without = counter("BM_IngestWithoutPage", "ui_busy_share");
        const double sink = counter("BM_SinkBatch", "ns_per_sample") * 1e9;
        const double bare = counter("BM_BareStoreBatch", "ns_per_sample") * 1e9;
        const double byName = counter("BM_SinkBatchByName", "ns_per_sample") * 1e9;
        std::printf("\nA batch of %d samples: %.1f ns per sample through the sink by resolved id (%.1f by name), "
                    "%.1f ns assigned into a hash map by name (ratio %.2f; by name %.2f)\n",
                    kTags, sink, byName, bare, bare > 0 ? sink / bare : 0.0, bare > 0 ? byName / bare : 0.0);
        std::printf("\n%d tags at %d ms, one page of %d metrics:\n", kTags, kPollMs, kMetrics);
        std::printf("  samples per second sustained: %.0f (aim %d)\n", counter("BM_IngestWithPage", "samples_per_s"),
                    kTags * 1000 / kPollMs);
        std::printf("  UI-thread busy share: %.1f %% with the page, %.1f %% without (ratio %.2f)\n", with * 100,
                    without * 100, without > 0 ? with / without : 0.0);
        std::printf("\nCapacity: %d registers all changing, polled every %d ms, nothing else on the window's "
                    "thread:\n",
                    kCapacityTags, kCapacityPollMs);
        std::printf("  %.0f samples per second (offered %d) at a busy share of %.1f %%: the thread sustains "
                    "%.2f M samples per second of its own time (aim 2 M)\n",
                    counter("BM_IngestCapacity", "samples_per_s"), kCapacityTags * 1000 / kCapacityPollMs,
                    counter("BM_IngestCapacity", "ui_busy_share") * 100,
                    counter("BM_IngestCapacity", "capacity_per_s") / 1e6);
        const double aim = kPollMs + ScenarioPage::kFrameMs;
        std::printf("  register change to painted value: median %.1f ms, max %.1f ms; median / (poll + frame) = %.2f\n",
                    counter("BM_IngestWithPage", "delay_ms_median"), counter("BM_IngestWithPage", "delay_ms_max"),
                    counter("BM_IngestWithPage", "delay_ms_median") / aim);
    }
};

} // namespace

int main(int argc, char** argv)
{
    LiveReporter reporter;
    return korvela::bench::runOffscreen(argc, argv, reporter);
}
