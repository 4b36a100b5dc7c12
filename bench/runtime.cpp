// Device access costs: one password derivation through the station's record
// code against OpenSSL's own PKCS5_PBKDF2_HMAC on the same input in the same
// run (the ratio should stay close to 1), and the longest stall of the
// user-interface thread while a real login is verified (the derivation must
// run on a worker, so the stall stays in the low milliseconds).
#include "core/crypto.h"
#include "core/encoding.h"
#include "runtime/access_store.h"
#include "runtime/device_access.h"
#include "runtime/password_record.h"
#include "support/ui_stall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <iostream>
#include <map>
#include <openssl/evp.h>

using namespace korvela;

namespace {

const std::string kPassword = "первый-пароль-оператора";

const json::object& storedRecord()
{
    static const json::object record = makePasswordRecord(kPassword, standardPasswordDerivation);
    return record;
}

void BM_DerivationThroughRecord(benchmark::State& state)
{
    const json::object& record = storedRecord();
    for (auto _ : state)
        benchmark::DoNotOptimize(passwordRecordMatches(kPassword, record, standardPasswordDerivation));
}
BENCHMARK(BM_DerivationThroughRecord)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_DerivationOpenSsl(benchmark::State& state)
{
    const std::string salt = base64Decode(storedRecord().at("salt").as_string());
    unsigned char key[32];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(kPassword.data(), static_cast<int>(kPassword.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          kPasswordIterations, EVP_sha256(), sizeof key, key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_DerivationOpenSsl)->Unit(benchmark::kMillisecond)->Iterations(8);

// Runs a real login (600 000 iterations) while a 1 ms timer ticks on this
// thread, and reports the longest gap between two ticks.
void BM_LoginUiThreadStall(benchmark::State& state)
{
    QTemporaryDir root;
    auto access = std::make_shared<DeviceAccess>([] { return std::string("client"); }, "bench-node", std::nullopt,
                                                  [] { return nullptr; },
                                                  std::make_shared<FileAccessStore>(root.path().toStdString(), "access"));
    QCoro::waitFor(access->setup(kPassword, kPassword + "-второй"));

    double longestMs = 0;
    for (auto _ : state) {
        const double longest = bench::longestStallMs([&] { QCoro::waitFor(access->login(kPassword)); });
        longestMs = std::max(longestMs, longest);
        access->logout();
    }
    state.counters["longest_stall_ms"] = longestMs;
}
BENCHMARK(BM_LoginUiThreadStall)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) {
                milliseconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
                for (const auto& [name, counter] : run.counters)
                    counters_[name] = counter.value;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string& prefix) const
    {
        for (const auto& [name, value] : milliseconds_)
            if (name.rfind(prefix, 0) == 0)
                return value;
        return 0;
    }
    double counter(const std::string& name) const
    {
        const auto found = counters_.find(name);
        return found == counters_.end() ? -1 : found->second;
    }

private:
    std::map<std::string, double> milliseconds_;
    std::map<std::string, double> counters_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.time("BM_DerivationThroughRecord");
    const double openssl = reporter.time("BM_DerivationOpenSsl");
    if (ours > 0 && openssl > 0)
        std::cout << "\nderivation through the record code: " << ours << " ms, " << ours / openssl
                  << "x OpenSSL's own PBKDF2 on the same input\n";
    const double stall = reporter.counter("longest_stall_ms");
    if (stall >= 0)
        std::cout << "longest user-interface stall during a real login: " << stall << " ms\n";
    benchmark::Shutdown();
    return 0;
}
