// Expression evaluation cost per node on a mixed set of page-like expressions,
// against the same computations written directly in C++ over the same tag
// store and variable map (the floor any interpreter is measured against).
#include "core/json.h"
#include "runtime/tags/tag_store.h"
#include "scenario/expression.h"
#include "core/round_decimal.h"
#include "support/ratio_main.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <iostream>
#include <map>

using namespace korvela;

namespace {

constexpr int64_t kNow = 1'700'000'000'000;

// What a page typically binds: arithmetic on tag values, thresholds that pick
// colours, formatted readouts with a placeholder, a scenario variable.
const char* const kExpressions[] = {
    R"({"op":"add","args":[{"op":"mul","args":[{"tag":"flow"},3.6]},{"var":"offset"}]})",
    R"({"op":"if","args":[{"op":"gt","args":[{"tag":"level"},80]},"#FF0000",{"op":"if","args":[{"op":"lt","args":[{"tag":"level"},20]},"#FFAA00","#00FF00"]}]})",
    R"({"op":"format","args":[{"op":"div","args":[{"tag":"level"},{"var":"scale"}]},2]})",
    R"({"op":"and","args":[{"op":"present","args":[{"tag":"pump"}]},{"op":"eq","args":[{"tag":"pump"},true]}]})",
    R"({"op":"clamp","args":[{"op":"sub","args":[{"tag":"level"},{"op":"mod","args":[{"tag":"flow"},7]}]},0,100]})",
    R"({"op":"coalesce","args":[{"tag":"missing"},{"op":"round","args":[{"tag":"flow"},1]}]})",
};

struct Fixture {
    TagStore store;
    std::shared_ptr<json::object> variables = std::make_shared<json::object>(
        json::object{{"offset", 1.5}, {"scale", 4}});
    std::vector<json::value> expressions;
    int64_t nodes = 0; // nodes evaluated per pass over all expressions

    Fixture()
    {
        store.setSample("flow", TagSample{json::value(42.25), kNow, "good", "plc"});
        store.setSample("level", TagSample{json::value(55), kNow, "good", "plc"});
        store.setSample("pump", TagSample{json::value(true), kNow, "good", "plc"});
        for (const char* text : kExpressions)
            expressions.push_back(decodeJson(text));
        Expression counter(variables, reader());
        for (const json::value& expression : expressions)
            counter.evaluate(expression);
        nodes = Expression::kDefaultBudget - counter.budget();
    }

    Expression::TagReader reader() const
    {
        return [this](std::string_view name) { return store.value(name, kNow); };
    }
};

const Fixture& fixture()
{
    static const Fixture instance;
    return instance;
}

double numberOf(const json::value* value, bool& ok)
{
    if (value && value->is_int64())
        return static_cast<double>(value->get_int64());
    if (value && value->is_double())
        return value->get_double();
    ok = false;
    return 0;
}

// The same six computations by hand: the same tag look-ups and variable
// look-ups, the same kinds of results, no interpretation.
void evaluateByHand(const Fixture& f, std::vector<json::value>& results)
{
    const TagStore& tags = f.store;
    const json::object& variables = *f.variables;
    bool ok = true;
    const double flow = numberOf(tags.usableValue("flow", kNow), ok);
    const double offset = numberOf(variables.if_contains("offset"), ok);
    results[0] = ok ? json::value(flow * 3.6 + offset) : json::value();

    ok = true;
    const double level = numberOf(tags.usableValue("level", kNow), ok);
    results[1] = !ok ? "#00FF00" : level > 80 ? "#FF0000" : level < 20 ? "#FFAA00" : "#00FF00";

    const json::value* levelValue = tags.usableValue("level", kNow);
    const double scale = numberOf(variables.if_contains("scale"), ok);
    results[2] = levelValue ? json::value(fixedPointText(level / scale, 2)) : json::value("\u2014");

    const json::value* pump = tags.usableValue("pump", kNow);
    results[3] = pump && !pump->is_null() && pump->is_bool() && pump->get_bool();

    const double remainder = std::fmod(flow, 7.0);
    results[4] = std::clamp(level - (remainder < 0 ? remainder + 7 : remainder), 0.0, 100.0);

    const json::value* missing = tags.usableValue("missing", kNow);
    results[5] = missing ? *missing : json::value(Expression::roundDecimal(1, flow));
}

void BM_ExpressionInterpreter(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        // One evaluator per displayed value, as the page renderer makes them.
        for (const json::value& expression : f.expressions) {
            Expression evaluator(f.variables, f.reader());
            benchmark::DoNotOptimize(evaluator.evaluate(expression));
        }
    }
    state.counters["nodes"] = benchmark::Counter(static_cast<double>(f.nodes));
    state.counters["time/node"] = benchmark::Counter(static_cast<double>(f.nodes),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExpressionInterpreter);

void BM_ExpressionSharedEvaluator(benchmark::State& state)
{
    const Fixture& f = fixture();
    // One evaluator per pass: a single one for the whole run would spend
    // even the largest budget within a few seconds.
    for (auto _ : state) {
        Expression evaluator(f.variables, f.reader(), std::numeric_limits<int>::max());
        for (const json::value& expression : f.expressions)
            benchmark::DoNotOptimize(evaluator.evaluate(expression));
    }
    state.counters["time/node"] = benchmark::Counter(static_cast<double>(f.nodes),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExpressionSharedEvaluator);

void BM_ExpressionByHand(benchmark::State& state)
{
    const Fixture& f = fixture();
    std::vector<json::value> results(f.expressions.size());
    for (auto _ : state) {
        evaluateByHand(f, results);
        benchmark::DoNotOptimize(results.data());
        benchmark::ClobberMemory();
    }
    state.counters["time/node"] = benchmark::Counter(static_cast<double>(f.nodes),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExpressionByHand);

// Prints, after the table, the interpreter's median time per node and its
// ratio to the hand-written evaluation.
class ExpressionReporter : public bench::MedianReporter {
public:
    void Finalize() override
    {
        MedianReporter::Finalize();
        const double byHand = time("BM_ExpressionByHand");
        const double interpreted = time("BM_ExpressionInterpreter");
        const double shared = time("BM_ExpressionSharedEvaluator");
        if (byHand <= 0 || interpreted <= 0)
            return;
        const auto nodes = static_cast<double>(fixture().nodes);
        std::cout << "\nnodes per pass: " << fixture().nodes << "\n"
                  << "interpreter: " << interpreted / nodes << " ns/node, " << interpreted / byHand
                  << "x the hand-written evaluation (medians)\n";
        if (shared > 0)
            std::cout << "shared evaluator: " << shared / nodes << " ns/node, " << shared / byHand
                      << "x the hand-written evaluation\n";
    }
};

} // namespace

int main(int argc, char** argv)
{
    ExpressionReporter reporter;
    return bench::runBenchmarks(argc, argv, reporter);
}
