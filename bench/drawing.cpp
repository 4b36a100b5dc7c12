// Drawing programs against the same pictures drawn by hand with QPainter, the
// interpreter's cost per step on a tight loop, and the same counting loop in
// Lua 5.4 run in-process as the reference of a real scripting VM.
#include "core/errors.h"
#include "core/json.h"
#include "drawing/caches.h"
#include "drawing/program.h"
#include "support/ratio_main.h"

#include <lua.hpp>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cmath>

using namespace korvela;

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;

// About 2,000 primitives computed in loops: 500 circles, 500 rectangles, 400
// rounded rectangles, 500 lines, 50 paths of 30 segments and 50 text labels.
const char* const kSceneDocument = R"({
  "format": "korvela-drawing/v1",
  "constants": {},
  "entryPoints": {"scene": "Scene"},
  "objects": {"Scene": {"fields": {}, "statics": {}, "functions": {
    "paint": {"params": [{"id": "canvas"}, {"id": "size"}], "body": ["block", [
      ["define", "fill", ["cascade", ["invoke", ["ref", "Paint"], []], [
        ["set", "=", ["get", ["ref", "$cascade"], "color"], ["invoke", ["ref", "Color"], [4283743181]]]]]],
      ["define", "stroke", ["cascade", ["invoke", ["ref", "Paint"], []], [
        ["set", "=", ["get", ["ref", "$cascade"], "color"], ["invoke", ["ref", "Color"], [4294940928]]],
        ["set", "=", ["get", ["ref", "$cascade"], "style"], ["get", ["ref", "PaintingStyle"], "stroke"]],
        ["set", "=", ["get", ["ref", "$cascade"], "strokeWidth"], 1.5]]]],
      ["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 500], [["postfix", "++", ["ref", "i"]]]],
        ["invoke", ["get", ["ref", "canvas"], "drawCircle"], [
          ["invoke", ["ref", "Offset"], [["binary", "+", ["binary", "*", ["binary", "%", ["ref", "i"], 25], 32], 16],
                                         ["binary", "+", ["binary", "*", ["binary", "~/", ["ref", "i"], 25], 30], 15]]],
          ["binary", "+", 4, ["binary", "%", ["ref", "i"], 7]], ["ref", "fill"]]]],
      ["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 500], [["postfix", "++", ["ref", "i"]]]],
        ["invoke", ["get", ["ref", "canvas"], "drawRect"], [
          ["invoke", ["get", ["ref", "Rect"], "fromLTWH"], [["binary", "*", ["binary", "%", ["ref", "i"], 25], 32],
                                                            ["binary", "*", ["binary", "~/", ["ref", "i"], 25], 30], 20, 12]],
          ["ref", "stroke"]]]],
      ["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 400], [["postfix", "++", ["ref", "i"]]]],
        ["invoke", ["get", ["ref", "canvas"], "drawRRect"], [
          ["invoke", ["get", ["ref", "RRect"], "fromRectAndRadius"], [
            ["invoke", ["get", ["ref", "Rect"], "fromLTWH"], [["binary", "+", ["binary", "*", ["binary", "%", ["ref", "i"], 20], 40], 4],
                                                              ["binary", "+", ["binary", "*", ["binary", "~/", ["ref", "i"], 20], 30], 6], 30, 18]],
            ["invoke", ["get", ["ref", "Radius"], "circular"], [5]]]],
          ["ref", "fill"]]]],
      ["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 500], [["postfix", "++", ["ref", "i"]]]],
        ["invoke", ["get", ["ref", "canvas"], "drawLine"], [
          ["invoke", ["ref", "Offset"], [["binary", "*", ["ref", "i"], 1.6], 0]],
          ["invoke", ["ref", "Offset"], [["binary", "-", 800, ["binary", "*", ["ref", "i"], 1.6]], 600]],
          ["ref", "stroke"]]]],
      ["for", ["count", ["declare", [["p", 0]]], ["binary", "<", ["ref", "p"], 50], [["postfix", "++", ["ref", "p"]]]],
        ["block", [
          ["define", "path", ["invoke", ["ref", "Path"], []]],
          ["expression", ["invoke", ["get", ["ref", "path"], "moveTo"], [0, ["binary", "*", ["ref", "p"], 12]]]],
          ["for", ["count", ["declare", [["s", 1]]], ["binary", "<=", ["ref", "s"], 30], [["postfix", "++", ["ref", "s"]]]],
            ["invoke", ["get", ["ref", "path"], "lineTo"], [
              ["binary", "*", ["ref", "s"], 26],
              ["binary", "+", ["binary", "*", ["ref", "p"], 12],
                 ["binary", "*", 8, ["invoke", ["get", ["ref", "math"], "sin"], [["binary", "*", ["ref", "s"], 0.4]]]]]]]],
          ["expression", ["invoke", ["get", ["ref", "canvas"], "drawPath"], [["ref", "path"], ["ref", "stroke"]]]]]]],
      ["define", "style", ["invoke", ["ref", "TextStyle"], [["named", "fontSize", 12],
        ["named", "color", ["invoke", ["ref", "Color"], [4294967295]]]]]],
      ["for", ["count", ["declare", [["t", 0]]], ["binary", "<", ["ref", "t"], 50], [["postfix", "++", ["ref", "t"]]]],
        ["block", [
          ["define", "label", ["invoke", ["ref", "TextPainter"], [
            ["named", "text", ["invoke", ["ref", "TextSpan"], [["named", "text", ["text", ["Tag ", ["ref", "t"], ": ", ["binary", "*", ["ref", "t"], 2.5]]]],
                                                                ["named", "style", ["ref", "style"]]]]],
            ["named", "textDirection", ["get", ["ref", "TextDirection"], "ltr"]]]]],
          ["expression", ["invoke", ["get", ["ref", "label"], "layout"], []]],
          ["expression", ["invoke", ["get", ["ref", "label"], "paint"], [["ref", "canvas"],
             ["invoke", ["ref", "Offset"], [["binary", "*", ["binary", "%", ["ref", "t"], 5], 160], ["binary", "*", ["binary", "~/", ["ref", "t"], 5], 60]]]]]]]]]
    ]]}}}}
})";

// The same picture, written directly against QPainter.
void paintSceneByHand(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor fill = QColor::fromRgba(4283743181u);
    QPen stroke(QColor::fromRgba(4294940928u));
    stroke.setWidthF(1.5);
    stroke.setCapStyle(Qt::FlatCap);
    stroke.setJoinStyle(Qt::MiterJoin);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    for (int i = 0; i < 500; ++i)
        painter.drawEllipse(QPointF(i % 25 * 32 + 16, i / 25 * 30 + 15), 4 + i % 7, 4 + i % 7);
    painter.setPen(stroke);
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < 500; ++i)
        painter.drawRect(QRectF(i % 25 * 32, i / 25 * 30, 20, 12));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    for (int i = 0; i < 400; ++i)
        painter.drawRoundedRect(QRectF(i % 20 * 40 + 4, i / 20 * 30 + 6, 30, 18), 5, 5);
    painter.setPen(stroke);
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < 500; ++i)
        painter.drawLine(QPointF(i * 1.6, 0), QPointF(800 - i * 1.6, 600));
    for (int p = 0; p < 50; ++p) {
        QPainterPath path;
        path.moveTo(0, p * 12);
        for (int s = 1; s <= 30; ++s)
            path.lineTo(s * 26, p * 12 + 8 * std::sin(s * 0.4));
        painter.drawPath(path);
    }
    QFont font;
    font.setPixelSize(12);
    for (int t = 0; t < 50; ++t) {
        QTextLayout layout(QString("Tag %1: %2").arg(t).arg(t * 2.5), font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1e9);
        line.setPosition(QPointF(0, 0));
        layout.endLayout();
        painter.save();
        painter.setPen(Qt::white);
        layout.draw(&painter, QPointF(t % 5 * 160, t / 5 * 60));
        painter.restore();
    }
}

double microseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Renders the scene through a program and by hand in the same iterations;
// the counters give both times and their ratio.
void BM_SceneAgainstQPainter(benchmark::State& state)
{
    DrawingProgram program(decodeJson(kSceneDocument), {makeDrawingCaches});
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    double programTotal = 0;
    double handTotal = 0;
    for (auto _ : state) {
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            const auto start = std::chrono::steady_clock::now();
            program.render(painter, QSizeF(kWidth, kHeight), "scene", {});
            programTotal += microseconds(std::chrono::steady_clock::now() - start);
        }
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            const auto start = std::chrono::steady_clock::now();
            paintSceneByHand(painter);
            handTotal += microseconds(std::chrono::steady_clock::now() - start);
        }
    }
    state.counters["program_us"] = programTotal / double(state.iterations());
    state.counters["qpainter_us"] = handTotal / double(state.iterations());
    state.counters["ratio"] = programTotal / handTotal;
    state.counters["steps"] = double(DrawingBudget::kSteps - program.budget().steps);
}
BENCHMARK(BM_SceneAgainstQPainter)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A counting loop with arithmetic on a local variable: nanoseconds per step.
const char* const kLoopDocument = R"({
  "format": "korvela-drawing/v1", "constants": {}, "entryPoints": {"loop": "Loop"},
  "objects": {"Loop": {"fields": {}, "statics": {}, "functions": {
    "paint": {"params": [{"id": "canvas"}, {"id": "size"}], "body": ["block", [
      ["declare", [["sum", 0]]],
      ["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 4000], [["postfix", "++", ["ref", "i"]]]],
        ["set", "=", ["ref", "sum"], ["binary", "+", ["ref", "sum"], ["binary", "*", ["ref", "i"], 3]]]]]]}}}}
})";

void BM_StepOnTightLoop(benchmark::State& state)
{
    DrawingProgram program(decodeJson(kLoopDocument));
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    int64_t steps = 0;
    for (auto _ : state) {
        program.render(painter, QSizeF(1, 1), "loop", {});
        steps += DrawingBudget::kSteps - program.budget().steps;
    }
    state.counters["ns_per_step"] =
        benchmark::Counter(double(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["steps_per_render"] = double(steps) / double(state.iterations());
}
BENCHMARK(BM_StepOnTightLoop)->Unit(benchmark::kMicrosecond);

// The counting loop a scene's own code is measured by: 100 x 4,096
// iterations of s += (j * 2) % 7 in a function's body, written the same way
// in both languages (a counted while loop over locals).
const char* const kCountingDocument = R"({
  "format": "korvela-drawing/v1", "constants": {}, "entryPoints": {"count": "Count"},
  "objects": {"Count": {"fields": {}, "statics": {}, "functions": {
    "paint": {"params": [{"id": "canvas"}, {"id": "size"}], "body": ["block", [
      ["declare", [["s", 0]]],
      ["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 100], [["postfix", "++", ["ref", "i"]]]],
        ["for", ["count", ["declare", [["j", 0]]], ["binary", "<", ["ref", "j"], 4096], [["postfix", "++", ["ref", "j"]]]],
          ["set", "+=", ["ref", "s"], ["binary", "%", ["binary", "*", ["ref", "j"], 2], 7]]]]]]}}}}
})";

const char* const kCountingLua = R"(
local function count()
  local s = 0
  local i = 0
  while i < 100 do
    local j = 0
    while j < 4096 do
      s = s + (j * 2) % 7
      j = j + 1
    end
    i = i + 1
  end
  return s
end
return count
)";

constexpr double kCountingIterations = 100.0 * 4096.0;

void reportPerIteration(benchmark::State& state)
{
    state.counters["ns_per_iteration"] = benchmark::Counter(double(state.iterations()) * kCountingIterations,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CountingLoopDrawing(benchmark::State& state)
{
    DrawingProgram program(decodeJson(kCountingDocument));
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    for (auto _ : state)
        program.render(painter, QSizeF(1, 1), "count", {});
    state.counters["steps_per_iteration"] = double(DrawingBudget::kSteps - program.budget().steps) / kCountingIterations;
    reportPerIteration(state);
}
BENCHMARK(BM_CountingLoopDrawing)->Unit(benchmark::kMillisecond);

void BM_CountingLoopLua(benchmark::State& state)
{
    lua_State* lua = luaL_newstate();
    if (luaL_loadstring(lua, kCountingLua) != LUA_OK || lua_pcall(lua, 0, 1, 0) != LUA_OK) {
        state.SkipWithError(lua_tostring(lua, -1));
        lua_close(lua);
        return;
    }
    for (auto _ : state) {
        lua_pushvalue(lua, -1);
        lua_call(lua, 0, 1);
        benchmark::DoNotOptimize(lua_tointeger(lua, -1));
        lua_pop(lua, 1);
    }
    lua_close(lua);
    reportPerIteration(state);
}
BENCHMARK(BM_CountingLoopLua)->Unit(benchmark::kMillisecond);

// The same arithmetic-heavy loop (math calls, Offset construction, globals)
// evaluated through the prepared executor and through the plain interpreter.
const char* const kArithmetic = R"(["block", [
  ["declare", [["acc", 0.0]]],
  ["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 200], [["postfix", "++", ["ref", "i"]]]],
    ["set", "=", ["ref", "acc"], ["binary", "+", ["ref", "acc"],
      ["binary", "*", ["invoke", ["get", ["ref", "math"], "sin"], [["binary", "*", ["ref", "i"], 0.01]]],
        ["get", ["invoke", ["ref", "Offset"], [["ref", "i"], ["get", ["ref", "math"], "pi"]]], "dy"]]]]],
  ["ref", "acc"]]])";

template <bool Prepared>
void evaluateArithmetic(benchmark::State& state)
{
    const json::value document = decodeJson(R"({"format": "korvela-drawing/v1", "constants": {},
        "entryPoints": {"main": "Main"}, "objects": {"Main": {"fields": {}, "statics": {}, "functions": {
        "paint": {"params": [{"id": "canvas"}, {"id": "size"}], "body": ["block", []]}}}}})");
    DrawingProgram program(document);
    const json::value instruction = decodeJson(kArithmetic);
    DrawingRef<DrawingScope> scope(program.newScope(program.root()));
    for (auto _ : state) {
        program.budget() = DrawingBudget{};
        benchmark::DoNotOptimize(Prepared ? program.evaluate(instruction, scope.get())
                                          : program.interpret(instruction, scope.get()));
    }
}

void BM_ArithmeticPrepared(benchmark::State& state)
{
    evaluateArithmetic<true>(state);
}
BENCHMARK(BM_ArithmeticPrepared)->Unit(benchmark::kMicrosecond);

void BM_ArithmeticInterpreted(benchmark::State& state)
{
    evaluateArithmetic<false>(state);
}
BENCHMARK(BM_ArithmeticInterpreted)->Unit(benchmark::kMicrosecond);

// Hostile scenes end with a budget failure; what matters is how long the
// window's thread is taken until then. The reference is the step budget's
// own worst case: a loop that spends all 8,000,000 steps.
const char* const kStepsDocument = R"({
  "format": "korvela-drawing/v1", "constants": {}, "entryPoints": {"main": "Main"},
  "objects": {"Main": {"fields": {}, "statics": {}, "functions": {
    "paint": {"params": [{"id": "canvas"}, {"id": "size"}], "body":
      ["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 4096], [["postfix", "++", ["ref", "i"]]]],
        ["for", ["count", ["declare", [["j", 0]]], ["binary", "<", ["ref", "j"], 4096], [["postfix", "++", ["ref", "j"]]]],
          ["expression", 1]]]}}}}
})";

void renderUntilFailure(benchmark::State& state, const json::value& document)
{
    DrawingProgram program(document);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    for (auto _ : state) {
        try {
            program.render(painter, QSizeF(kWidth, kHeight), "main", {});
        } catch (const Error&) {
        }
    }
}

void BM_StepBudgetExhausted(benchmark::State& state)
{
    renderUntilFailure(state, decodeJson(kStepsDocument));
}
BENCHMARK(BM_StepBudgetExhausted)->Unit(benchmark::kMillisecond)->Iterations(3);

// One benchmark per document of tests/fixtures/drawing/hostile (run from the
// source tree, or with KORVELA_FIXTURES set).
std::vector<std::string> registerHostileScenes()
{
    const QByteArray fixtures = qgetenv("KORVELA_FIXTURES");
    const std::filesystem::path directory =
        std::filesystem::path(fixtures.isEmpty() ? "tests/fixtures" : fixtures.toStdString()) / "drawing/hostile";
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        const std::string name = "BM_HostileScene/" + entry.path().stem().string();
        benchmark::RegisterBenchmark(name.c_str(), [document = decodeJson(text)](benchmark::State& state) {
            renderUntilFailure(state, document);
        })->Unit(benchmark::kMillisecond)->Iterations(3);
        names.push_back(name);
    }
    return names;
}

} // namespace

int main(int argc, char** argv)
{
    // Text layout needs a graphical application; offscreen is enough.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    korvela::bench::RatioPairs ratios{{"BM_ArithmeticInterpreted", "BM_ArithmeticPrepared"},
                                      {"BM_CountingLoopDrawing", "BM_CountingLoopLua"}};
    for (const std::string& hostile : registerHostileScenes())
        ratios.emplace_back(hostile, "BM_StepBudgetExhausted");
    return korvela::bench::runWithRatios(argc, argv, ratios);
}
