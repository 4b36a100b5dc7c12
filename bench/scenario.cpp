// Opening a package near the size limits, against the work that no opener can
// avoid: Base64-decoding the payload and the assets and hashing the assets.
// Both are timed in the same run; the "ratio" counter is open / reference.
#include "core/crypto.h"
#include "core/encoding.h"
#include "core/json.h"
#include "platform/clock.h"
#include "scenario/package.h"
#include "scenario/publishing.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace korvela {
namespace {

constexpr int64_t kFarFuture = 4'102'444'800;

std::string pngBytes(size_t size, unsigned seed)
{
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    std::mt19937 random(seed);
    bytes.reserve(size);
    while (bytes.size() < size)
        bytes.push_back(static_cast<char>(random()));
    return bytes;
}

// Asset bytes travel Base64 inside the payload, which travels Base64 inside
// the file: one asset near its limit makes a file of about 14 MiB, and the
// payload limit allows about 12 MiB of assets, a file of about 21 MiB.
constexpr size_t kLargeAssetBytes = ScenarioPackage::kMaxAssetBytes - 64 * 1024;
constexpr size_t kAssetBytesWithinPayload = (ScenarioPackage::kMaxPayloadBytes - 64 * 1024) / 4 * 3;

json::object scenarioWith(int assetCount)
{
    json::object assets;
    assets["image0"] = assetEntry("image/png", pngBytes(kLargeAssetBytes, 0));
    if (assetCount > 1)
        assets["image1"] = assetEntry("image/png", pngBytes(kAssetBytesWithinPayload - kLargeAssetBytes, 1));
    return {
        {"schemaVersion", "1.0"},
        {"manifest",
         {{"companyId", "bench"},
          {"scenarioId", "large"},
          {"name", "Large"},
          {"version", "1.0"},
          {"engine", {{"min", "2.0"}, {"maxExclusive", "3.0"}}}}},
        {"tags", json::object()},
        {"pages", {{"main", {{"title", "Main"}, {"root", {{"id", "main"}, {"type", "column"}}}}}}},
        {"windows", json::object()},
        {"roles",
         {{"client", {{"pageIds", {"main"}}, {"drivers", json::object()}}},
          {"server", {{"pageIds", json::array()}, {"drivers", json::object()}}}}},
        {"assets", std::move(assets)},
    };
}

struct LargePackage {
    std::string bytes;
    std::string payloadText;
    std::vector<std::string> assetTexts;
};

LargePackage largePackage(int assetCount)
{
    const std::string companySeed = sha256("bench company");
    const json::object certificate = companyCertificate(
        {"bench", ed25519FromSeed(companySeed).publicKey, kFarFuture, std::nullopt}, developmentRootSeed());
    const json::object scenario = scenarioWith(assetCount);
    const std::string scenarioBytes = encodeJson(scenario);
    LargePackage package;
    package.bytes = packageBytes(certificate, scenarioBytes, companySeed);
    package.payloadText = base64Encode(scenarioBytes);
    for (const auto& entry : scenario.at("assets").as_object())
        package.assetTexts.emplace_back(entry.value().at("data").as_string());
    return package;
}

double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OpenLargePackage(benchmark::State& state)
{
    const LargePackage package = largePackage(static_cast<int>(state.range(0)));
    const std::string root = ed25519FromSeed(developmentRootSeed()).publicKey;
    double openSeconds = 0;
    double referenceSeconds = 0;
    for (auto _ : state) {
        // The caller hands its bytes over; copying them is not part of opening.
        std::string bytes = package.bytes;
        openSeconds += secondsOf([&] {
            benchmark::DoNotOptimize(
                ScenarioPackage::openWithTrustRoot(std::move(bytes), root, SystemClock::instance()).scenario().size());
        });
        referenceSeconds += secondsOf([&] {
            benchmark::DoNotOptimize(base64Decode(package.payloadText).size());
            for (const std::string& text : package.assetTexts)
                benchmark::DoNotOptimize(sha256(base64Decode(text)));
        });
    }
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

BENCHMARK_MAIN();
