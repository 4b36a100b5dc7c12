// Validation of a scenario at the schema's limits, against references measured
// in the same run: parsing the same document's text, and a plain walk that
// only touches every node once.

#include "core/json.h"
#include "scenario/validator.h"
#include "support/ratio_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <map>
#include <string>

namespace korvela {
namespace {

// The tag names wrap modulo this count, so any counter value maps to a declared tag.
constexpr int kTags = 16'384;
constexpr int kPages = 64;
// With 4 metrics per level over 40 levels, each page holds 160 metrics, and 64 pages hold 10,240.
// That is below 16,384, so every page's metric reads a distinct tag.
constexpr int kDepth = 40;
constexpr int kLeavesPerLevel = 4;
constexpr int kAssets = 512;

// For example, i = 16,400 gives "plant.tag16".
std::string tagName(int i)
{
    return "plant.tag" + std::to_string(i % kTags);
}

json::value tagRead(int i)
{
    return json::object{{"tag", tagName(i)}};
}

// A formatted, rounded tag value: the usual shape of a metric's text.
json::value valueExpression(int i)
{
    // Built inside out: format(mul(round(tag, 2), 1.5), 1), three operators over one tag read.
    json::value rounded = json::object{{"op", "round"}, {"args", json::array{tagRead(i), 2}}};
    json::value scaled = json::object{{"op", "mul"}, {"args", json::array{std::move(rounded), 1.5}}};
    return json::object{{"op", "format"}, {"args", json::array{std::move(scaled), 1}}};
}

json::value colourExpression(int i)
{
    // Chooses between two colour strings on whether the tag exceeds 90.
    json::value alarm = json::object{{"op", "gt"}, {"args", json::array{tagRead(i), 90}}};
    return json::object{{"op", "if"}, {"args", json::array{std::move(alarm), "#FF4040", "#54BBCD"}}};
}

// A page whose tree reaches the deepest allowed level: every level holds a
// few labels with expressions and the container of the next level.
json::value pageTree(int page, int& counter)
{
    // The spacer is the innermost widget. Each loop pass wraps it in one more container, from
    // depth 39 up to 0, so the returned root is level0 (a row) and the chain is 41 widgets deep.
    json::value node = json::object{{"id", "p" + std::to_string(page) + ".deepest"}, {"type", "spacer"}};
    for (int depth = kDepth - 1; depth >= 0; --depth) {
        json::array children;
        for (int leaf = 0; leaf < kLeavesPerLevel; ++leaf) {
            // `counter` is shared across pages, so widget ids w0 to w10239 are unique in the whole
            // document.
            const int i = counter++;
            children.push_back(json::object{
                {"id", "w" + std::to_string(i)},
                {"type", "metric"},
                {"props", json::object{{"value", valueExpression(i)}, {"color", colourExpression(i)},
                                       {"label", "Параметр " + std::to_string(i)}}}});
        }
        // The next level's container goes after the four metrics of this level.
        children.push_back(std::move(node));
        // Odd depths become columns and even depths rows, so the containers alternate in
        // direction.
        node = json::object{{"id", "p" + std::to_string(page) + ".level" + std::to_string(depth)},
                            {"type", depth % 2 ? "column" : "row"},
                            {"children", std::move(children)}};
    }
    return node;
}

json::value scenarioAtLimits()
{
    json::object tags;
    // Reserving for all 16,384 tags avoids regrowth of the object while it is filled.
    tags.reserve(kTags);
    for (int i = 0; i < kTags; ++i)
        tags[tagName(i)] = json::object{{"type", "number"}, {"freshnessMs", 10000}};

    json::object pages;
    int counter = 0;
    for (int page = 0; page < kPages; ++page)
        pages["page" + std::to_string(page)] = json::object{{"title", "Страница"}, {"root", pageTree(page, counter)}};

    json::object windows;
    // 16 windows, one for each of page0 to page15, all on the same display target.
    for (int i = 0; i < 16; ++i)
        windows["window" + std::to_string(i)] =
            json::object{{"pageId", "page" + std::to_string(i)}, {"displayTarget", "additional1"},
                         {"size", json::array{1280, 800}}};

    json::object animations;
    // 32 animations with 128 freshness tags each cover tags 0 to 4,095 exactly once.
    for (int i = 0; i < 32; ++i) {
        json::array freshness;
        for (int k = 0; k < 128; ++k)
            freshness.push_back(json::value(tagName(i * 128 + k)));
        animations["anim" + std::to_string(i)] = json::object{
            {"period", 2}, {"freshnessTags", std::move(freshness)}, {"rate", valueExpression(i)}};
    }

    json::object assets;
    // The 512 entries are identical except for their keys, so they scale the asset count and not
    // the size.
    for (int i = 0; i < kAssets; ++i)
        assets["asset" + std::to_string(i)] = json::object{
            {"mime", "image/png"}, {"data", "iVBORw0KGgo="}, {"sha256", std::string(64, 'a')}};

    // The client role lists all 64 pages.
    json::array clientPages;
    for (int i = 0; i < kPages; ++i)
        clientPages.push_back(json::value("page" + std::to_string(i)));

    return json::object{
        {"schemaVersion", "1.0"},
        {"manifest", json::object{{"companyId", "acme"}, {"scenarioId", "plant"}, {"name", "Завод"},
                                  {"version", "1.0.0"},
                                  {"engine", json::object{{"min", "2.0"}, {"maxExclusive", "3.0"}}}}},
        {"pages", std::move(pages)},
        {"windows", std::move(windows)},
        {"tags", std::move(tags)},
        {"animations", std::move(animations)},
        {"roles", json::object{{"client", json::object{{"pageIds", std::move(clientPages)}, {"drivers", json::object{}}}},
                               {"server", json::object{{"pageIds", json::array{}}, {"drivers", json::object{}}}}}},
        {"assets", std::move(assets)},
    };
}

json::parse_options deepParsing()
{
    // The widget trees nest deeper than the package decoder's 64 levels; the
    // benchmark feeds the validator directly.
    json::parse_options options;
    // Each widget adds two JSON levels (its object and its children array), so the 41-widget chain
    // alone is about 82 levels, before the page and document wrappers and the expressions.
    options.max_depth = 256;
    return options;
}

const std::string& scenarioText()
{
    // Built and encoded once per process, then shared by the parse benchmark and scenario().
    static const std::string text = encodeJson(scenarioAtLimits());
    return text;
}

// Validated as the package opener hands it over: freshly parsed, so laid out
// in memory in document order.
const json::value& scenario()
{
    // Parsed once, with the same deep options the parse benchmark times.
    static const json::value document = json::parse(scenarioText(), {}, deepParsing());
    return document;
}

// Counts every value, containers included, by recursion. It serves as the walk reference and as
// the "nodes" counter.
size_t countNodes(const json::value& value)
{
    size_t nodes = 1;
    if (const auto* object = value.if_object()) {
        for (const auto& entry : *object)
            nodes += countNodes(entry.value());
    } else if (const auto* array = value.if_array()) {
        for (const auto& item : *array)
            nodes += countNodes(item);
    }
    return nodes;
}

void validateAtLimits(benchmark::State& state)
{
    const json::value& document = scenario();
    // Validated once before timing. A document the validator rejects skips the benchmark with its
    // message instead of timing the failing path.
    try {
        ScenarioValidator::validate(document);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    for (auto _ : state)
        ScenarioValidator::validate(document);
    // Set after the loop; the count is the same on every run because the document is static.
    state.counters["nodes"] = static_cast<double>(countNodes(document));
}
BENCHMARK(validateAtLimits)->Unit(benchmark::kMillisecond);

void parseSameText(benchmark::State& state)
{
    const std::string& text = scenarioText();
    const json::parse_options options = deepParsing();
    for (auto _ : state)
        benchmark::DoNotOptimize(json::parse(text, {}, options));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(parseSameText)->Unit(benchmark::kMillisecond);

void walkSameTree(benchmark::State& state)
{
    const json::value& document = scenario();
    for (auto _ : state)
        benchmark::DoNotOptimize(countNodes(document));
}
BENCHMARK(walkSameTree)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace korvela

// Each pair prints validation's median over a reference from the same run.
int main(int argc, char** argv)
{
    return korvela::bench::runWithRatios(argc, argv,
                                         {{"validateAtLimits", "parseSameText"}, {"validateAtLimits", "walkSameTree"}});
}
