// The bounded decoder against Boost.JSON's own parse of the same bytes: the
// ratio is what the depth scan, the number rule and the strict checks cost.
#include "core/json.h"
#include "support/ratio_main.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

// A scenario-like document of about 16 MiB: pages of nested nodes with
// expressions, tag declarations and a Base64-looking asset.
const std::string& scenarioLikeDocument()
{
    static const std::string document = [] {
        std::string text = R"({"format":"korvela-scenario/v1","tags":{)";
        for (int i = 0; i < 16384; ++i)
            text += (i ? "," : "") + std::string("\"tag.") + std::to_string(i)
                + R"(":{"type":"number","freshnessMs":5000,"unit":"бар"})";
        text += R"(},"pages":{)";
        int page = 0;
        while (text.size() < 15u * 1024 * 1024) {
            text += page ? "," : "";
            text += "\"page" + std::to_string(page++) + R"(":{"root":{"type":"column","children":[)";
            for (int n = 0; n < 200; ++n)
                text += (n ? "," : "") + std::string(R"({"type":"metric","props":{"label":"Давление )") + std::to_string(n)
                    + R"(","value":{"op":"round","args":[{"op":"mul","args":[{"tag":"tag.)" + std::to_string(n)
                    + R"("},1.5]},2]},"unit":"бар","warn":12.5}})";
            text += "]}}";
        }
        text += R"(},"assets":{"blob":{"mime":"image/png","data":")";
        text.append(16u * 1024 * 1024 - text.size() - 8, 'A');
        text += "\"}}}";
        return text;
    }();
    return document;
}

void BM_BoundedDecoder(benchmark::State& state)
{
    const std::string& document = scenarioLikeDocument();
    for (auto _ : state)
        benchmark::DoNotOptimize(korvela::decodeScenarioJson(document));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

void BM_BoostParseReference(benchmark::State& state)
{
    const std::string& document = scenarioLikeDocument();
    boost::json::parse_options options;
    options.max_depth = 65;
    for (auto _ : state)
        benchmark::DoNotOptimize(boost::json::parse(document, {}, options));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

} // namespace

BENCHMARK(BM_BoundedDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostParseReference)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv)
{
    return korvela::bench::runWithRatios(argc, argv, {{"BM_BoundedDecoder", "BM_BoostParseReference"}});
}
