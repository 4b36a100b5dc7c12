// Preferences with a scenario of the largest size stored: what a small write
// (a role change, a window frame) costs, against the same write on an empty
// store and against the former QSettings INI store holding the same values;
// what reading the stored scenario at start-up costs;
// and the longest stall of the user-interface thread while the engine applies
// a package near the size limit, against storing it on that thread.
#include "core/crypto.h"
#include "core/encoding.h"
#include "platform/preferences.h"
#include "runtime/access/device_access.h"
#include "runtime/engine/engine.h"
#include "scenario/package.h"
#include "support/large_package.h"
#include "support/ratio_main.h"
#include "support/ui_stall.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

using namespace korvela;

namespace {

constexpr const char* kScenarioKey = "engine.scenario";
constexpr const char* kPreviousScenarioKey = "engine.scenario.previous";

// The stored form of the largest package a station accepts: Base64 of
// 24 MiB, the current and the previous one.
const std::string& largestStoredScenario()
{
    static const std::string text = base64Encode(bench::pngBytes(ScenarioPackage::kMaxFileBytes, 7));
    return text;
}

struct Store {
    QTemporaryDir directory;
    std::unique_ptr<SqlitePreferences> preferences;

    explicit Store(bool withScenarios)
        : preferences(std::make_unique<SqlitePreferences>(directory.filePath("preferences.sqlite").toStdString()))
    {
        if (withScenarios) {
            preferences->set(kScenarioKey, largestStoredScenario());
            preferences->set(kPreviousScenarioKey, largestStoredScenario());
        }
    }
};

void smallWrites(benchmark::State& state, Preferences& preferences)
{
    bool server = false;
    for (auto _ : state) {
        preferences.set("engine.role", server ? "server" : "client");
        server = !server;
    }
}

void BM_SmallWrite_LargeScenarioStored(benchmark::State& state)
{
    Store store(true);
    smallWrites(state, *store.preferences);
}
BENCHMARK(BM_SmallWrite_LargeScenarioStored)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmallWrite_EmptyStore(benchmark::State& state)
{
    Store store(false);
    smallWrites(state, *store.preferences);
}
BENCHMARK(BM_SmallWrite_EmptyStore)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a start-up with a stored scenario reads on the window's thread before
// the package is opened on a worker.
void BM_ReadLargestStoredScenario(benchmark::State& state)
{
    Store store(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.preferences->get(kScenarioKey)->size());
}
BENCHMARK(BM_ReadLargestStoredScenario)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference for the read: one copy of the same text into a new string.
void BM_CopyLargestStoredScenario(benchmark::State& state)
{
    for (auto _ : state) {
        std::string copy = largestStoredScenario();
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CopyLargestStoredScenario)->Unit(benchmark::kMillisecond)->UseRealTime();

// The former backend: QSettings writes its whole INI file on every sync.
void BM_SmallWrite_FormerSettingsFile(benchmark::State& state)
{
    QTemporaryDir directory;
    QSettings settings(directory.filePath("station.conf"), QSettings::IniFormat);
    settings.setValue(kScenarioKey, QString::fromStdString(largestStoredScenario()));
    settings.setValue(kPreviousScenarioKey, QString::fromStdString(largestStoredScenario()));
    settings.sync();
    bool server = false;
    for (auto _ : state) {
        settings.setValue("engine.role", server ? "server" : "client");
        settings.sync();
        server = !server;
    }
}
BENCHMARK(BM_SmallWrite_FormerSettingsFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

std::string cheapDerivation(std::string_view password, std::string_view salt)
{
    return pbkdf2Sha256(password, salt, 1, 32);
}

void BM_ApplyLargestPackage_LongestStall(benchmark::State& state)
{
    Store store(false);
    auto preferences = std::shared_ptr<Preferences>(std::move(store.preferences));
    QTemporaryDir support;
    EngineEnvironment environment{preferences, &SystemClock::instance(), support.path().toStdString(),
                                  cheapDerivation};
    std::unique_ptr<Engine> engine = QCoro::waitFor(Engine::open(environment));
    std::shared_ptr<DeviceAccess> access = QCoro::waitFor(engine->access());
    QCoro::waitFor(access->setup("first-password", "second-password"));
    QCoro::waitFor(access->login("first-password"));

    // Two different packages, so every apply also moves a large current one
    // to "previous".
    std::shared_ptr<const ScenarioPackage> packages[2];
    for (unsigned i = 0; i < 2; ++i)
        packages[i] = std::make_shared<const ScenarioPackage>(
            ScenarioPackage::openNow(bench::largePackage(2, 10 * i).bytes, SystemClock::instance()));

    double longestMs = 0;
    double idleMs = 0;
    unsigned next = 0;
    for (auto _ : state) {
        const std::shared_ptr<const ScenarioPackage> package = packages[next++ % 2];
        QElapsedTimer applying;
        applying.start();
        longestMs = std::max(longestMs, bench::longestStallMs([&] { QCoro::waitFor(engine->apply(package)); }));
        // Reference: the same ticker over as long a time with nothing to do,
        // which shows what a busy machine's scheduling alone costs.
        state.PauseTiming();
        const int duration = static_cast<int>(applying.elapsed());
        idleMs = std::max(idleMs, bench::longestStallMs([duration] {
            QEventLoop idle;
            QTimer::singleShot(duration, &idle, &QEventLoop::quit);
            idle.exec();
        }));
        state.ResumeTiming();
    }
    state.counters["file_MiB"] = static_cast<double>(packages[0]->bytes().size()) / (1024.0 * 1024.0);
    state.counters["longest_stall_ms"] = longestMs;
    state.counters["idle_stall_ms"] = idleMs;
}
BENCHMARK(BM_ApplyLargestPackage_LongestStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(3);

// What the same apply cost the window when the store was written on its
// thread: moving the current package to "previous" and storing the new one.
void BM_StoreOnWindowThread(benchmark::State& state)
{
    Store store(true);
    const std::string bytes = bench::largePackage(2).bytes;
    for (auto _ : state) {
        const std::optional<std::string> current = store.preferences->get(kScenarioKey);
        store.preferences->set(kPreviousScenarioKey, *current);
        store.preferences->set(kScenarioKey, base64Encode(bytes));
    }
}
BENCHMARK(BM_StoreOnWindowThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    return bench::runWithRatios(argc, argv,
                                {{"BM_SmallWrite_LargeScenarioStored", "BM_SmallWrite_EmptyStore"},
                                 {"BM_ReadLargestStoredScenario", "BM_CopyLargestStoredScenario"},
                                 {"BM_SmallWrite_FormerSettingsFile", "BM_SmallWrite_LargeScenarioStored"}});
}
