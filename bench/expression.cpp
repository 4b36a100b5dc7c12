// Expression evaluation cost per node on a mixed set of page-like expressions,
// against two references in the same run: the same computations written
// directly in C++ over the same tag store and variable map (the floor any
// interpreter is measured against), and the same expressions node for node
// in json-logic-js, the usual JSON expression evaluator, run under Node.js
// (bench/jsonlogic; its results are checked against ours).
#include "core/json.h"
#include "runtime/engine/page_values.h"
#include "runtime/tags/tag_store.h"
#include "scenario/expression.h"
#include "core/round_decimal.h"
#include "support/ratio_main.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdio>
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

// As a page renders: one view of the data per rendering, a new evaluator
// per displayed value.
void BM_PageExpressions(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        const PageValues values(f.store, f.variables, kNow);
        for (const json::value& expression : f.expressions)
            benchmark::DoNotOptimize(values.value(expression));
    }
    state.counters["time/node"] = benchmark::Counter(static_cast<double>(f.nodes),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PageExpressions);

// One run of bench/jsonlogic/measure.js: many passes over the same six
// expressions after a warm-up, the median of five timed runs.
struct JsonLogicRun {
    double nsPerPass = 0;
    double cpuNsPerPass = 0;
    json::array results;
    std::string problem;
};

JsonLogicRun runJsonLogic(int passes)
{
    const std::string script = std::string(KORVELA_BENCH_SOURCE_DIR) + "/jsonlogic/measure.js";
    const std::string command = "node '" + script + "' " + std::to_string(passes) + " 2>&1";
    JsonLogicRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        run.problem = "node could not be started";
        return run;
    }
    std::string output;
    char buffer[4096];
    while (size_t read = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, read);
    const int status = pclose(pipe);
    try {
        if (status != 0)
            throw std::runtime_error(output);
        const json::object answer = decodeJson(output).as_object();
        run.nsPerPass = answer.at("nsPerPass").to_number<double>();
        run.cpuNsPerPass = answer.at("cpuNsPerPass").to_number<double>();
        run.results = answer.at("results").as_array();
    } catch (const std::exception& error) {
        run.problem = std::string("json-logic-js did not run (install it with `npm ci --prefix bench/jsonlogic`): ") +
                      error.what();
    }
    return run;
}

// The six results as the page gives them, for the check against json-logic-js.
json::array pageResults()
{
    const Fixture& f = fixture();
    const PageValues values(f.store, f.variables, kNow);
    json::array results;
    for (const json::value& expression : f.expressions)
        results.push_back(values.value(expression));
    return results;
}

// Same numbers by value (an integer and a real of equal value are the same),
// texts and booleans alike.
bool sameResults(const json::array& ours, const json::array& theirs)
{
    if (ours.size() != theirs.size())
        return false;
    for (size_t k = 0; k < ours.size(); ++k) {
        if (ours[k].is_number() && theirs[k].is_number()) {
            if (ours[k].to_number<double>() != theirs[k].to_number<double>())
                return false;
        } else if (ours[k] != theirs[k]) {
            return false;
        }
    }
    return true;
}

void BM_JsonLogicJs(benchmark::State& state)
{
    for (auto _ : state) {
        const JsonLogicRun run = runJsonLogic(20'000);
        if (!run.problem.empty()) {
            state.SkipWithError(run.problem.c_str());
            return;
        }
        if (!sameResults(pageResults(), run.results)) {
            const std::string problem = "json-logic-js computes " + encodeJson(run.results) + ", the page " +
                                        encodeJson(pageResults());
            state.SkipWithError(problem.c_str());
            return;
        }
        // Node's CPU time per pass: comparable with the CPU time of the
        // cases above however loaded the machine is.
        state.SetIterationTime(run.cpuNsPerPass / 1e9);
        state.counters["wall_ns_per_pass"] = run.nsPerPass;
    }
    state.counters["time/node"] = benchmark::Counter(static_cast<double>(fixture().nodes),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_JsonLogicJs)->Iterations(1)->UseManualTime()->Unit(benchmark::kNanosecond);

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

// Prints, after the table, each case's median CPU time per node and its
// ratios to the hand-written evaluation and to json-logic-js (whose CPU time
// per pass is its manual time).
class ExpressionReporter : public bench::MedianReporter {
public:
    double cpuTime(const std::string& name) const
    {
        const Run* run = find(name);
        return run ? run->GetAdjustedCPUTime() : 0;
    }

    void Finalize() override
    {
        MedianReporter::Finalize();
        const double byHand = cpuTime("BM_ExpressionByHand");
        const double interpreted = cpuTime("BM_ExpressionInterpreter");
        const double shared = cpuTime("BM_ExpressionSharedEvaluator");
        const double page = cpuTime("BM_PageExpressions");
        const double jsonLogic = time("BM_JsonLogicJs");
        if (byHand <= 0 || interpreted <= 0)
            return;
        const auto nodes = static_cast<double>(fixture().nodes);
        const auto line = [&](const char* what, double t) {
            if (t <= 0)
                return;
            std::cout << what << t / nodes << " ns/node, " << t / byHand << "x the hand-written evaluation";
            if (jsonLogic > 0)
                std::cout << ", " << t / jsonLogic << "x json-logic-js";
            std::cout << "\n";
        };
        std::cout << "\nnodes per pass: " << fixture().nodes << " (medians of CPU time)\n";
        line("interpreter: ", interpreted);
        line("page expressions: ", page);
        line("shared evaluator: ", shared);
        if (jsonLogic > 0)
            std::cout << "json-logic-js: " << jsonLogic / nodes << " ns/node (aim: the interpreter and the page "
                      << "at most 0.1x)\n";
    }
};

} // namespace

int main(int argc, char** argv)
{
    ExpressionReporter reporter;
    return bench::runBenchmarks(argc, argv, reporter);
}
