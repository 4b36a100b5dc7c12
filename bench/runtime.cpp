// Device access costs: one password derivation through the station's record
// code against OpenSSL's own PKCS5_PBKDF2_HMAC on the same input in the same
// run (the ratio should stay close to 1), and the longest stall of the
// user-interface thread while a real login is verified (the derivation must
// run on a worker, so the stall stays in the low milliseconds).
#include "core/crypto.h"
#include "core/encoding.h"
#include "runtime/access/access_store.h"
#include "runtime/access/device_access.h"
#include "runtime/access/password_record.h"
#include "support/ratio_main.h"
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
BENCHMARK(BM_DerivationThroughRecord)->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(3);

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
BENCHMARK(BM_DerivationOpenSsl)->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(3);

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
BENCHMARK(BM_LoginUiThreadStall)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(3)->UseRealTime();

// Prints, after the table, the derivation against OpenSSL's and the longest
// stall, each the median of its repetitions.
class RuntimeReporter : public bench::MedianReporter {
public:
    void Finalize() override
    {
        MedianReporter::Finalize();
        const double ours = time("BM_DerivationThroughRecord");
        const double openssl = time("BM_DerivationOpenSsl");
        if (ours > 0 && openssl > 0)
            std::cout << "\nderivation through the record code: " << ours << " ms, " << ours / openssl
                      << "x OpenSSL's own PBKDF2 on the same input\n";
        const double stall = counter("BM_LoginUiThreadStall", "longest_stall_ms", -1);
        if (stall >= 0)
            std::cout << "longest user-interface stall during a real login: " << stall << " ms\n";
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    RuntimeReporter reporter;
    return bench::runBenchmarks(argc, argv, reporter);
}
