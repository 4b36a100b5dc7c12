// Verifying a catalogue at its limits (2,048 versions, close to half a
// megabyte), which the catalogue dialog does on the window's thread, against
// the bounded decoding of the same bytes, which no verification can avoid.
#include "core/crypto.h"
#include "core/json.h"
#include "scenario/catalog.h"
#include "scenario/catalog_publishing.h"
#include "scenario/publishing.h"
#include "support/ratio_main.h"

#include <benchmark/benchmark.h>

namespace korvela {
namespace {

constexpr int64_t kNowMs = 1'700'000'000'000;

// Builds the signed catalogue text: 64 companies, each with 4 scenarios of up to 8 versions, so at
// most 64 × 4 × 8 = 2,048 version entries, stopping earlier if ScenarioCatalog::kMaxVersions is
// smaller.
std::string largestCatalogue()
{
    json::array companies;
    int versionCount = 0;
    for (int c = 0; c < 64; ++c) {
        json::array scenarios;
        for (int s = 0; s < 4; ++s) {
            json::array versions;
            // versionCount runs across all companies and stops new versions once it reaches the
            // cap; scenarios and companies are still added after that, with empty version lists.
            // For company 3, scenario 2, version 5 the entry gets "1.5.2" and the file name
            // "company-3-scenario-2-version-5.korvela".
            for (int v = 0; v < 8 && versionCount < static_cast<int>(ScenarioCatalog::kMaxVersions); ++v, ++versionCount)
                versions.push_back(catalogVersionEntry("1." + std::to_string(v) + "." + std::to_string(s),
                                                       std::to_string(versionCount),
                                                       "company-" + std::to_string(c) + "-scenario-"
                                                           + std::to_string(s) + "-version-" + std::to_string(v)
                                                           + ".korvela"));
            scenarios.push_back(json::object{{"id", "scenario-" + std::to_string(s)},
                                             {"name", "Насосная станция " + std::to_string(s)},
                                             {"status", "published"},
                                             {"versions", std::move(versions)}});
        }
        companies.push_back(json::object{{"id", "company-" + std::to_string(c)},
                                         {"name", "Компания " + std::to_string(c)},
                                         {"scenarios", std::move(scenarios)}});
    }
    const json::object body{
        {"format", kCatalogFormat}, {"generatedAtMs", kNowMs}, {"companies", std::move(companies)}};
    // The body is signed with the development root seed, the same seed whose public key the verify
    // benchmark passes in.
    return encodeJson(signedCatalog(body, developmentRootSeed()));
}

const std::string& catalogue()
{
    // A function-local static is built on the first call only and then shared by both benchmarks,
    // so later iterations reuse the same bytes.
    static const std::string bytes = largestCatalogue();
    return bytes;
}

void BM_VerifyLargestCatalogue(benchmark::State& state)
{
    // Derives the root public key from the seed that signed the catalogue.
    const std::string root = ed25519FromSeed(developmentRootSeed()).publicKey;
    // Uses the count of verified companies so the verification result is consumed and cannot be
    // optimised away.
    for (auto _ : state)
        benchmark::DoNotOptimize(ScenarioCatalog::verifyNow(catalogue(), kNowMs, root).companies().size());
    state.counters["KiB"] = static_cast<double>(catalogue().size()) / 1024.0;
}

void BM_DecodeLargestCatalogue(benchmark::State& state)
{
    // Decodes only, with no signature check: this is the floor the verify time is compared
    // against.
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeScenarioJson(catalogue()).is_object());
}

BENCHMARK(BM_VerifyLargestCatalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLargestCatalogue)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace korvela

int main(int argc, char** argv)
{
    // Reports verify time as a ratio over decode time.
    return korvela::bench::runWithRatios(argc, argv, {{"BM_VerifyLargestCatalogue", "BM_DecodeLargestCatalogue"}});
}
