// Opening a package near the size limits, against the work that no opener can
// avoid: Base64-decoding the payload and the assets, hashing the assets, and
// verifying the two Ed25519 signatures (the certificate's and the payload's;
// the latter hashes the whole payload once more). Both are timed in the same
// run; the "ratio" counter is open / reference.
#include "core/crypto.h"
#include "core/encoding.h"
#include "platform/clock.h"
#include "scenario/package.h"
#include "support/large_package.h"
#include "support/ratio_main.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

namespace korvela {
namespace {

double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OpenLargePackage(benchmark::State& state)
{
    const bench::LargePackage package = bench::largePackage(static_cast<int>(state.range(0)));
    const std::string root = ed25519FromSeed(developmentRootSeed()).publicKey;
    double openSeconds = 0;
    double referenceSeconds = 0;
    bool verified = false;
    for (auto _ : state) {
        // The caller hands its bytes over; copying them is not part of opening.
        std::string bytes = package.bytes;
        openSeconds += secondsOf([&] {
            benchmark::DoNotOptimize(
                ScenarioPackage::openWithTrustRoot(std::move(bytes), root, SystemClock::instance()).scenario().size());
        });
        referenceSeconds += secondsOf([&] {
            const std::string payload = base64Decode(package.payloadText);
            verified = ed25519Verify(root, package.certificateBytes, package.certificateSignature) &&
                       ed25519Verify(package.companyPublicKey, payload, package.payloadSignature);
            for (const std::string& text : package.assetTexts)
                benchmark::DoNotOptimize(sha256(base64Decode(text)));
        });
    }
    if (!verified)
        state.SkipWithError("the reference's signatures did not verify");
    state.counters["file_MiB"] = static_cast<double>(package.bytes.size()) / (1024.0 * 1024.0);
    state.counters["open_ms"] = benchmark::Counter(openSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["reference_ms"] = benchmark::Counter(referenceSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = openSeconds / referenceSeconds;
}

// One asset near its limit; then a second one that brings the payload near its
// own limit and the file to the largest size the limits allow.
BENCHMARK(BM_OpenLargePackage)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace korvela

int main(int argc, char** argv)
{
    korvela::bench::MedianReporter reporter;
    return korvela::bench::runBenchmarks(argc, argv, reporter);
}
