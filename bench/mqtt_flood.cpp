// A broker flooding the station: 10,000 small messages a second over ten
// topics, or 1 MB payloads, from a real mosquitto broker on loopback into an
// "mqtt" source and the tag store. Measures the share of the window's thread
// the source keeps busy, and how much the process grows, also while the
// window's thread is held up for two seconds in the middle of the flood.
// Reference in the same run: a plain libmosquitto subscriber that only
// receives the same flood (the CPU share of its network thread).
#include "mosquitto_broker.h"
#include "runtime/sources/mqtt_source.h"
#include "runtime/tags/tag_store.h"
#include "support/offscreen_main.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mosquitto.h>
#include <pthread.h>
#include <thread>

using namespace korvela;

namespace {

constexpr int kTopics = 10;
constexpr int kSmallPerSecond = 10'000;
constexpr int kLargePerSecond = 20;
constexpr size_t kLargeBytes = 1'000'000;
constexpr int kRunMs = 3'000;
constexpr int kStallMs = 2'000;

enum Load { small = 0, large = 1 };

std::string topicOf(int index)
{
    return "plant/t" + std::to_string(index);
}

int64_t cpuNs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Resident memory of the process, in bytes.
double residentBytes()
{
    // Reads the line in the form "VmRSS:  <n> kB": std::stod skips the leading spaces and stops at
    // " kB", and the factor 1024 turns kB into bytes; if no such line is read, the result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) * 1024;
    return 0;
}

// The plant: publishes the load at its pace from a thread of its own.
class Flood {
public:
    // The network loop runs on libmosquitto's own thread; the publishing thread starts last, after
    // the client exists and is connected.
    Flood(int port, Load load) : load_(load)
    {
        client_ = mosquitto_new(nullptr, true, nullptr);
        mosquitto_connect(client_, "127.0.0.1", port, 30);
        mosquitto_loop_start(client_);
        thread_ = std::thread([this] { run(); });
    }
    // Stops and joins the publishing thread before disconnecting, so no publish runs on a client
    // that is being torn down.
    ~Flood()
    {
        running_ = false;
        thread_.join();
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, true);
        mosquitto_destroy(client_);
    }
    int64_t published() const { return published_; }

private:
    void run()
    {
        using Clock = std::chrono::steady_clock;
        // Large loads publish 20 times a second, one message every 50 ms.
        const int perSecond = load_ == small ? kSmallPerSecond : kLargePerSecond;
        const std::string padding(load_ == small ? 0 : kLargeBytes, ' ');
        const auto start = Clock::now();
        while (running_) {
            // Catch up with the pace every millisecond.
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
            // The total due so far, from the start; for example, at 2,500 µs under the small load,
            // 2,500 × 10,000 / 1,000,000 = 25 messages.
            const int64_t due = elapsed * perSecond / 1'000'000;
            // Publishes the whole backlog in one burst, then sleeps 1 ms, so the pace is kept on
            // average and not by evenly spaced sends.
            while (published_ < due) {
                // The counter goes into the "value" field that each point's "path" reads; under
                // the large load the spaces of the padding follow the closing brace.
                const std::string payload = "{\"value\": " + std::to_string(published_) + "}" + padding;
                // Successive messages rotate over the topics, so each topic gets every tenth
                // message, and t9 gets numbers 9, 19, 29 and so on; QoS 0, not retained.
                mosquitto_publish(client_, nullptr, topicOf(int(published_ % kTopics)).c_str(), int(payload.size()),
                                  payload.data(), 0, false);
                ++published_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    Load load_;
    struct mosquitto* client_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_ = true;
    std::atomic<int64_t> published_ = 0;
};

// Runs a nested event loop rather than sleeping, so the source's deliveries, the listener and the
// sampler timer are all handled on this thread while it waits.
void runEventsFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Ten number tags t0 to t9, each fed by topic plant/t<i> through the path "value", under one mqtt
// driver named "bus" in the "server" role.
json::object scenario()
{
    json::object tags;
    json::object points;
    for (int i = 0; i < kTopics; ++i) {
        const std::string tag = "t" + std::to_string(i);
        tags[tag] = json::object{{"type", "number"}};
        points[tag] = json::object{{"topic", topicOf(i)}, {"path", "value"}};
    }
    json::object driver{{"kind", "mqtt"}, {"points", std::move(points)}};
    return json::object{{"tags", std::move(tags)},
                        {"roles", json::object{{"server", json::object{{"drivers", json::object{{"bus", driver}}}}}}}};
}

// Each iteration builds a fresh broker, tag store and source. The thread CPU clock read here is
// the calling thread's, the one that runs the events.
void stationFlood(benchmark::State& state, bool stalled)
{
    const Load load = static_cast<Load>(state.range(0));
    for (auto _ : state) {
        test::MosquittoBroker broker;
        TagStore tags;
        for (int i = 0; i < kTopics; ++i)
            tags.setFreshness("t" + std::to_string(i), 60'000);
        SourceSink sink(tags);
        const json::object document = scenario();
        const DriverConfig driver = readDrivers(document, "server").front();
        MqttEndpoint endpoint;
        endpoint.host = "127.0.0.1";
        endpoint.port = broker.port();
        MqttSource source(driver, sink, readMqttSettings(driver, document), endpoint);
        int64_t batches = 0;
        // Counts each notification of the tag store; the listener is keyed by the address of the
        // counter and removed at the end of the iteration.
        tags.notifier().addListener({&batches}, [&] { ++batches; });
        source.start();
        // Gives the source half a second to connect and subscribe before anything is measured.
        runEventsFor(500);

        // Taken after the warm-up, so the connection's own allocations don't count as growth.
        const double residentBefore = residentBytes();
        double residentPeak = residentBefore;
        QTimer sampler;
        // Samples only when the event loop runs, which is why the stall reads the peak by hand.
        QObject::connect(&sampler, &QTimer::timeout, [&] { residentPeak = std::max(residentPeak, residentBytes()); });
        sampler.start(50);
        const int64_t busyBefore = cpuNs(CLOCK_THREAD_CPUTIME_ID);
        QElapsedTimer run;
        run.start();
        {
            // Scoped so that publishing stops before the rates and CPU time are read.
            Flood flood(broker.port(), load);
            if (stalled) {
                // (3,000 − 2,000) / 2 = 500 ms of events on each side of the stall.
                runEventsFor((kRunMs - kStallMs) / 2);
                // Blocks the thread with no event processing, so incoming messages pile up during
                // these two seconds.
                QThread::msleep(kStallMs);
                residentPeak = std::max(residentPeak, residentBytes());
                runEventsFor((kRunMs - kStallMs) / 2);
            } else {
                runEventsFor(kRunMs);
            }
            state.counters["published_per_s"] = flood.published() / (run.nsecsElapsed() / 1e9);
        }
        // Includes the flood's teardown as well as the measured window.
        const double seconds = run.nsecsElapsed() / 1e9;
        const int64_t busyNs = cpuNs(CLOCK_THREAD_CPUTIME_ID) - busyBefore;
        // A stall sleeps, so it costs no CPU; the share is over the time the
        // thread was free to work.
        const double workingSeconds = stalled ? seconds - kStallMs / 1e3 : seconds;
        // For example, 0.6 s of CPU over 3.0 s gives 0.2; stalled, the same 0.6 s over about 1.0 s
        // of working time gives about 0.6.
        state.counters["ui_busy_share"] = busyNs / 1e9 / workingSeconds;
        state.counters["batches_per_s"] = batches / seconds;
        state.counters["rss_growth_mb"] = (residentPeak - residentBefore) / 1e6;
        const TagSample* last = tags.sample("t9");
        // −1 when t9 has no sample or its value is not a number.
        state.counters["last_value"] = last && last->value.is_number() ? last->value.to_number<double>() : -1;
        tags.notifier().removeListener({&batches});
    }
}

void BM_Station(benchmark::State& state)
{
    stationFlood(state, false);
}

void BM_StationStalled(benchmark::State& state)
{
    stationFlood(state, true);
}

// The reference: libmosquitto alone, subscribed with QoS 1 to the same
// topics, counting what arrives on its network thread.
struct PlainSubscriber {
    std::atomic<int64_t> received = 0;
    std::atomic<bool> threadKnown = false;
    pthread_t thread{};

    // The thread that first delivers a message is taken as the network thread; self is the pointer
    // given to mosquitto_new.
    static void onMessage(struct mosquitto*, void* self, const struct mosquitto_message*)
    {
        auto* subscriber = static_cast<PlainSubscriber*>(self);
        if (!subscriber->threadKnown) {
            // The thread is written before the atomic flag is set, so a reader that sees the flag
            // also sees the thread.
            subscriber->thread = pthread_self();
            subscriber->threadKnown = true;
        }
        ++subscriber->received;
    }
    // Subscribes again on each connect; the flood publishes at QoS 0, so under MQTT the messages
    // arrive at QoS 0.
    static void onConnect(struct mosquitto* client, void*, int)
    {
        for (int i = 0; i < kTopics; ++i)
            mosquitto_subscribe(client, nullptr, topicOf(i).c_str(), 1);
    }
};

void BM_PlainSubscriber(benchmark::State& state)
{
    const Load load = static_cast<Load>(state.range(0));
    for (auto _ : state) {
        test::MosquittoBroker broker;
        PlainSubscriber subscriber;
        // The subscriber's address becomes the callbacks' self argument.
        struct mosquitto* client = mosquitto_new(nullptr, true, &subscriber);
        mosquitto_connect_callback_set(client, &PlainSubscriber::onConnect);
        mosquitto_message_callback_set(client, &PlainSubscriber::onMessage);
        mosquitto_connect(client, "127.0.0.1", broker.port(), 30);
        mosquitto_loop_start(client);
        runEventsFor(500);
        QElapsedTimer run;
        run.start();
        int64_t busyNs = 0;
        {
            Flood flood(broker.port(), load);
            // Gives the first message time to arrive and name the thread; if none did, the
            // measurement stays at 0.
            runEventsFor(200);
            clockid_t clock{};
            // Asks for the CPU clock of the network thread, not of this one.
            const bool measurable = subscriber.threadKnown && pthread_getcpuclockid(subscriber.thread, &clock) == 0;
            const int64_t before = measurable ? cpuNs(clock) : 0;
            runEventsFor(kRunMs - 200);
            busyNs = measurable ? cpuNs(clock) - before : 0;
            state.counters["published_per_s"] = flood.published() / (run.nsecsElapsed() / 1e9);
        }
        // Divides by the 2,800 ms over which the clock was actually read.
        state.counters["receive_busy_share"] = busyNs / 1e9 / ((kRunMs - 200) / 1e3);
        state.counters["received_per_s"] = subscriber.received / (run.nsecsElapsed() / 1e9);
        mosquitto_disconnect(client);
        mosquitto_loop_stop(client, true);
        mosquitto_destroy(client);
    }
}

// Each iteration is a full three-second run, so one iteration and three repetitions give the
// median; only the small load is stalled.
BENCHMARK(BM_PlainSubscriber)->Arg(small)->Arg(large)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Station)->Arg(small)->Arg(large)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StationStalled)->Arg(small)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

class FloodReporter final : public bench::MedianReporter {
public:
    void Finalize() override
    {
        MedianReporter::Finalize();
        // The keys match the Load values, so they form names such as "BM_Station/0".
        for (const auto& [load, name] : {std::pair("0", "10,000 messages/s over 10 topics"),
                                          {"1", "20 payloads of 1 MB a second"}}) {
            const std::string arg = std::string("/") + load;
            const double station = counter("BM_Station" + arg, "ui_busy_share");
            const double plain = counter("BM_PlainSubscriber" + arg, "receive_busy_share");
            std::printf("\n%s:\n", name);
            std::printf("  window thread busy %.1f %% (aim < 50 %%); plain subscriber's receiving thread %.1f %%; "
                        "ratio %.2f\n",
                        station * 100, plain * 100, plain > 0 ? station / plain : 0.0);
            std::printf("  process growth %.1f MB\n", counter("BM_Station" + arg, "rss_growth_mb"));
        }
        std::printf("\nwindow thread held up %d ms during the 10,000 messages/s flood:\n", kStallMs);
        std::printf("  process growth %.1f MB (the inbox keeps at most 1,000 messages a topic, 8 MiB in all)\n",
                    counter("BM_StationStalled/0", "rss_growth_mb"));
    }
};

} // namespace

int main(int argc, char** argv)
{
    FloodReporter reporter;
    return korvela::bench::runOffscreen(argc, argv, reporter);
}
