// Drawing programs against the same pictures drawn by hand with QPainter (on
// the full picture, where rasterising dominates both sides, and on a 1x1
// target, where what is left is the program's own cost), the interpreter's
// cost per step, three workloads against the same code written idiomatically
// in Lua 5.4, the prepared executor against the plain interpreter, and
// hostile scenes until they fail.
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
#include <QProcess>
#include <QTextLayout>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cmath>

using namespace korvela;

namespace {

// The scene's coordinates fill this logical size exactly: 25 columns 32 pixels apart end at x=800,
// 20 rows 30 pixels apart end at y=600, and the diagonal lines run from y=0 to y=600.
// renderSceneBothWays passes this size to the program even when the target image is 1x1.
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
    // The hand version keeps one painter state for each group of primitives. The program instead
    // passes its fill or stroke paint with every call.
    painter.setRenderHint(QPainter::Antialiasing, true);
    // QColor::fromRgba takes a 32-bit ARGB integer, so the same integers the document passes to
    // Color give the same colours here.
    const QColor fill = QColor::fromRgba(4283743181u);
    QPen stroke(QColor::fromRgba(4294940928u));
    stroke.setWidthF(1.5);
    // These replace QPen's default square cap and bevel join.
    stroke.setCapStyle(Qt::FlatCap);
    stroke.setJoinStyle(Qt::MiterJoin);
    // The circles are filled only; with no pen they get no outline.
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // Integer division stands for the document's "~/". For i=26: column 1, row 1, so the centre is
    // (48, 45) and the radius is 4+26%7 = 9.
    for (int i = 0; i < 500; ++i)
        painter.drawEllipse(QPointF(i % 25 * 32 + 16, i / 25 * 30 + 15), 4 + i % 7, 4 + i % 7);
    // The rectangles use the same 25-column grid as the circles, but i%25*32 is the top-left
    // corner, so it has no +16 offset.
    painter.setPen(stroke);
    painter.setBrush(Qt::NoBrush);
    // Each rectangle is 20x12 and only stroked. For i=499 it is at (768, 570).
    for (int i = 0; i < 500; ++i)
        painter.drawRect(QRectF(i % 25 * 32, i / 25 * 30, 20, 12));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // The rounded rectangles use 20 columns 40 pixels apart. For i=399 the rectangle is 30x18 at
    // (764, 576) with a corner radius of 5.
    for (int i = 0; i < 400; ++i)
        painter.drawRoundedRect(QRectF(i % 20 * 40 + 4, i / 20 * 30 + 6, 30, 18), 5, 5);
    painter.setPen(stroke);
    painter.setBrush(Qt::NoBrush);
    // The lines fan across the picture. For i=0 the line runs from (0,0) to (800,600); for i=499
    // it runs from (798.4,0) to (1.6,600).
    for (int i = 0; i < 500; ++i)
        painter.drawLine(QPointF(i * 1.6, 0), QPointF(800 - i * 1.6, 600));
    // Each of the 50 paths starts at the left edge at y=p*12. Its 30 segments step 26 pixels to
    // x=780 along a sine wave of amplitude 8.
    for (int p = 0; p < 50; ++p) {
        QPainterPath path;
        path.moveTo(0, p * 12);
        for (int s = 1; s <= 30; ++s)
            path.lineTo(s * 26, p * 12 + 8 * std::sin(s * 0.4));
        painter.drawPath(path);
    }
    // The pixel size of 12 matches the document's fontSize of 12. The family is left at QFont's
    // default.
    QFont font;
    font.setPixelSize(12);
    for (int t = 0; t < 50; ++t) {
        // The document's "text" pieces are built here with arg(). For t=3 the text is "Tag 3:
        // 7.5".
        QTextLayout layout(QString("Tag %1: %2").arg(t).arg(t * 2.5), font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // A huge width keeps each label on a single line, so one createLine call lays out the
        // whole text.
        line.setLineWidth(1e9);
        line.setPosition(QPointF(0, 0));
        layout.endLayout();
        // save and restore keep the white pen within each label. The stroke pen set earlier stays
        // the painter's pen afterwards.
        painter.save();
        painter.setPen(Qt::white);
        // Labels sit on a grid of 5 columns, 160 apart, and rows 60 apart. For t=49 the label is
        // at (640, 540).
        layout.draw(&painter, QPointF(t % 5 * 160, t / 5 * 60));
        painter.restore();
    }
}

// The duration is converted to fractional microseconds, so short spans are not truncated to whole
// ticks.
double microseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Renders the scene through a program and by hand in the same iterations on
// a target of the given size; the counters give both times and their ratio.
void renderSceneBothWays(benchmark::State& state, QSize target)
{
    // The document is decoded and the program built once, outside the timed loop. Only render
    // calls are timed.
    DrawingProgram program(decodeJson(kSceneDocument), {makeDrawingCaches});
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    double programTotal = 0;
    double handTotal = 0;
    for (auto _ : state) {
        // Each side starts from the same cleared image, and clearing happens outside both timed
        // spans.
        image.fill(Qt::transparent);
        {
            // The painter lives in its own block, so it has ended before the next fill touches the
            // image. Its construction and destruction are outside the timing.
            QPainter painter(&image);
            const auto start = std::chrono::steady_clock::now();
            // The program always gets the logical 800x600 size, so it issues the same calls on the
            // 1x1 target; QPainter clips them there.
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
    // These are averages per iteration. The ratio of the two totals equals the ratio of these
    // averages.
    state.counters["program_us"] = programTotal / double(state.iterations());
    state.counters["qpainter_us"] = handTotal / double(state.iterations());
    state.counters["ratio"] = programTotal / handTotal;
    // This is the full budget minus what remains after the last render, which gives the steps that
    // render spent.
    state.counters["steps"] = double(DrawingBudget::kSteps - program.budget().steps);
}

// Every iteration renders twice at full size, so MinTime is raised to 2 seconds to collect enough
// iterations.
void BM_SceneAgainstQPainter(benchmark::State& state)
{
    renderSceneBothWays(state, QSize(kWidth, kHeight));
}
BENCHMARK(BM_SceneAgainstQPainter)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same calls on a 1x1 image: QPainter clips nearly all rasterising away,
// so the ratio shows what the program adds to the calls themselves.
void BM_SceneOnOnePixel(benchmark::State& state)
{
    renderSceneBothWays(state, QSize(1, 1));
}
BENCHMARK(BM_SceneOnOnePixel)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A counting loop with arithmetic on a local variable: nanoseconds per step.
const char* const kLoopDocument = R"({
  "format": "korvela-drawing/v1", "constants": {}, "entryPoints": {"loop": "Loop"},
  "objects": {"Loop": {"fields": {}, "statics": {}, "functions": {
    "paint": {"params": [{"id": "canvas"}, {"id": "size"}], "body": ["block", [
      ["declare", [["sum", 0]]],
      ["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 4000], [["postfix", "++", ["ref", "i"]]]],
        ["set", "=", ["ref", "sum"], ["binary", "+", ["ref", "sum"], ["binary", "*", ["ref", "i"], 3]]]]]]}}}}
})";

// The loop body runs 4000 times per render. Accumulating the spent steps after every render lets
// time be divided by the total step count.
void BM_StepOnTightLoop(benchmark::State& state)
{
    // This program is built without the drawing caches argument that the scene benchmark passes.
    DrawingProgram program(decodeJson(kLoopDocument));
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    int64_t steps = 0;
    for (auto _ : state) {
        // The budget is read after every render. The count therefore assumes each render starts
        // from a full budget.
        program.render(painter, QSizeF(1, 1), "loop", {});
        steps += DrawingBudget::kSteps - program.budget().steps;
    }
    // kIsRate divides the step total by the elapsed time, and kInvert turns that rate into time
    // per step.
    state.counters["ns_per_step"] =
        benchmark::Counter(double(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Dividing by iterations gives the steps spent by one render of the 4000-iteration loop.
    state.counters["steps_per_render"] = double(steps) / double(state.iterations());
}
BENCHMARK(BM_StepOnTightLoop)->Unit(benchmark::kMicrosecond);

// The workloads a scene's own code is measured by, written as each language
// writes them and checked to give the same result before anything is timed:
//   - count: 100 x 4,096 iterations of s += (j * 2) % 7 (a counting "for";
//     Lua's numeric for);
//   - fib(20): 21,891 recursive calls;
//   - lists: 100 lists of 1,024 integers built by a function (a collection
//     "for"; a table filled by index), each summed ("each"; ipairs).
// Lua 5.4 runs them in-process through liblua5.4; the counting loop also in
// the lua5.4 program, timed by its own processor clock.
const char* const kWorkloadDocument = R"({
  "format": "korvela-drawing/v1", "constants": {}, "entryPoints": {"bench": "Bench"},
  "objects": {"Bench": {"fields": {}, "statics": {}, "functions": {
    "paint": {"params": [{"id": "canvas"}, {"id": "size"}], "body": null},
    "count": {"static": true, "params": [], "body": ["block", [
      ["declare", [["s", 0]]],
      ["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 100], [["postfix", "++", ["ref", "i"]]]],
        ["for", ["count", ["declare", [["j", 0]]], ["binary", "<", ["ref", "j"], 4096], [["postfix", "++", ["ref", "j"]]]],
          ["set", "+=", ["ref", "s"], ["binary", "%", ["binary", "*", ["ref", "j"], 2], 7]]]],
      ["return", ["ref", "s"]]]]},
    "fib": {"static": true, "params": [{"id": "n"}], "body": ["block", [
      ["if", ["binary", "<", ["ref", "n"], 2], ["return", ["ref", "n"]], null],
      ["return", ["binary", "+", ["invoke", ["ref", "fib"], [["binary", "-", ["ref", "n"], 1]]],
                                 ["invoke", ["ref", "fib"], [["binary", "-", ["ref", "n"], 2]]]]]]]},
    "build": {"static": true, "params": [{"id": "n"}], "body": ["return", ["list", [
      ["forElement", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], ["ref", "n"]], [["postfix", "++", ["ref", "i"]]]],
        ["ref", "i"]]]]]},
    "lists": {"static": true, "params": [], "body": ["block", [
      ["declare", [["total", 0]]],
      ["for", ["count", ["declare", [["k", 0]]], ["binary", "<", ["ref", "k"], 100], [["postfix", "++", ["ref", "k"]]]],
        ["block", [
          ["define", "list", ["invoke", ["ref", "build"], [1024]]],
          ["for", ["each", "v", ["ref", "list"]], ["set", "+=", ["ref", "total"], ["ref", "v"]]]]]],
      ["return", ["ref", "total"]]]]}}}}
})";

// The chunk's final return yields a table of three functions. build fills list[i] = i-1, so
// indices 1..n hold 0..n-1, the same values as the drawing version's forElement from 0 to n-1.
// Both versions of lists therefore total 100 x 523,776 = 52,377,600.
const char* const kWorkloadLua = R"(
local function count()
  local s = 0
  for i = 0, 99 do
    for j = 0, 4095 do
      s = s + (j * 2) % 7
    end
  end
  return s
end

local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end

local function build(n)
  local list = {}
  for i = 1, n do list[i] = i - 1 end
  return list
end

local function lists()
  local total = 0
  for _ = 1, 100 do
    local list = build(1024)
    for _, v in ipairs(list) do total = total + v end
  end
  return total
end

return {count = count, fib = function() return fib(20) end, lists = lists}
)";

// A workload: the call that runs it in the drawing language, the function of
// the Lua table above, and the iterations one run makes (for the figures per
// iteration or per call).
struct Workload {
    // The JSON text of one call instruction, decoded before use.
    const char* drawing;
    // The field name looked up in the Lua table.
    const char* lua;
    // The divisor for the figures per iteration: inner iterations or calls per run.
    double iterations;
};

// (j*2)%7 cycles through 0,2,4,6,1,3,5, which sums to 21. 4096 = 585x7+1, so each outer pass adds
// 12,285, and the result is 1,228,500.
const Workload kCount{R"(["invoke", ["get", ["ref", "Bench"], "count"], []])", "count", 100.0 * 4096.0};
// fib(20) = 6765. The number of calls is 2xfib(21)-1 = 2x10,946-1 = 21,891.
const Workload kFib{R"(["invoke", ["get", ["ref", "Bench"], "fib"], [20]])", "fib", 21891.0};
// That is 100 lists of 1,024 elements, or 102,400 elements summed.
const Workload kLists{R"(["invoke", ["get", ["ref", "Bench"], "lists"], []])", "lists", 100.0 * 1024.0};

// Benchmark iterations times inner iterations gives the total work; the inverted rate is then time
// per inner iteration. For example, 10 runs of count give 4,096,000 inner iterations.
void reportPerIteration(benchmark::State& state, const Workload& workload)
{
    state.counters["ns_per_iteration"] = benchmark::Counter(double(state.iterations()) * workload.iterations,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The workloads in the drawing language: a program, and one evaluation of a
// workload's call with a fresh budget.
class DrawingWorkloads {
public:
    // program_ is declared before scope_, so it is constructed first; scope_'s initialiser depends
    // on that order.
    DrawingWorkloads() : program_(decodeJson(kWorkloadDocument)), scope_(program_.newScope(program_.root())) {}

    int64_t run(const json::value& call)
    {
        // The budget is reset before every call, so each run has the full step budget and steps()
        // counts only this run.
        program_.budget() = DrawingBudget{};
        const DrawingValue result = program_.evaluate(call, scope_.get());
        // A result of any other kind becomes -1. None of the three Lua results can be -1, so the
        // check in sameResults then fails.
        return result.kind() == DrawingKind::Integer ? result.asInteger() : -1;
    }
    int64_t steps() { return DrawingBudget::kSteps - program_.budget().steps; }

private:
    DrawingProgram program_;
    // This scope is reused by every run of the workload.
    DrawingRef<DrawingScope> scope_;
};

// The same workloads in Lua 5.4, in-process: the table of functions stays on
// the stack.
class LuaWorkloads {
public:
    // Loading compiles the chunk and the protected call runs it, leaving its one result, the
    // table, on the stack. On either failure the error message is on top instead.
    LuaWorkloads() : lua_(luaL_newstate())
    {
        luaL_openlibs(lua_);
        if (luaL_loadstring(lua_, kWorkloadLua) != LUA_OK || lua_pcall(lua_, 0, 1, 0) != LUA_OK)
            error_ = lua_tostring(lua_, -1);
    }
    // Copying is deleted so two objects never close the same state.
    ~LuaWorkloads() { lua_close(lua_); }
    LuaWorkloads(const LuaWorkloads&) = delete;
    LuaWorkloads& operator=(const LuaWorkloads&) = delete;

    const std::string& error() const { return error_; }
    // getfield pushes the function from the table at -1, and the call replaces it with one result.
    // The pop puts the table back on top for the next run.
    int64_t run(const char* function)
    {
        lua_getfield(lua_, -1, function);
        lua_call(lua_, 0, 1);
        // lua_tointeger gives 0 for a result that is not convertible to an integer.
        const int64_t result = lua_tointeger(lua_, -1);
        lua_pop(lua_, 1);
        return result;
    }

private:
    lua_State* lua_;
    std::string error_;
};

// Both languages must agree on the workload's result before either is timed.
bool sameResults(benchmark::State& state, const Workload& workload)
{
    // The check uses its own instances, so its single runs stay out of the timed loop. If the Lua
    // chunk failed to load or run, the benchmark is skipped with Lua's message.
    LuaWorkloads lua;
    if (!lua.error().empty()) {
        state.SkipWithError(lua.error().c_str());
        return false;
    }
    DrawingWorkloads drawing;
    // The Lua result is the reference the drawing result must equal exactly.
    const int64_t expected = lua.run(workload.lua);
    const int64_t actual = drawing.run(decodeJson(workload.drawing));
    if (actual != expected) {
        const std::string message =
            "results differ: drawing " + std::to_string(actual) + ", Lua " + std::to_string(expected);
        state.SkipWithError(message.c_str());
        return false;
    }
    return true;
}

void runDrawingWorkload(benchmark::State& state, const Workload& workload)
{
    if (!sameResults(state, workload))
        return;
    // The timed instance is fresh, and the call is decoded once, outside the loop.
    DrawingWorkloads drawing;
    const json::value call = decodeJson(workload.drawing);
    for (auto _ : state)
        benchmark::DoNotOptimize(drawing.run(call));
    // These are the steps of the last run divided by its inner iterations; for count, the divisor
    // is 409,600.
    state.counters["steps_per_iteration"] = double(drawing.steps()) / workload.iterations;
    reportPerIteration(state, workload);
}

void runLuaWorkload(benchmark::State& state, const Workload& workload)
{
    if (!sameResults(state, workload))
        return;
    LuaWorkloads lua;
    for (auto _ : state)
        benchmark::DoNotOptimize(lua.run(workload.lua));
    reportPerIteration(state, workload);
}

void BM_CountingLoopDrawing(benchmark::State& state)
{
    runDrawingWorkload(state, kCount);
}
BENCHMARK(BM_CountingLoopDrawing)->Unit(benchmark::kMillisecond);

void BM_CountingLoopLua(benchmark::State& state)
{
    runLuaWorkload(state, kCount);
}
BENCHMARK(BM_CountingLoopLua)->Unit(benchmark::kMillisecond);

// The lua5.4 program runs the counting loop 20 times and prints the
// processor time they took by its own clock, so its start-up is left out and
// the machine's other load does not count; each iteration is one run of the
// loop.
void BM_CountingLoopLuaProgram(benchmark::State& state)
{
    // The processor time is averaged over 20 in-process calls, so start-up and script compilation
    // are spread over none of them.
    constexpr int kRuns = 20;
    // kWorkloadLua ends in a return, so it is wrapped in a function that is called at once, and
    // its table lands in w. os.clock measures processor time; the script prints the mean seconds
    // per call to 9 decimals.
    const std::string script = std::string("local w = (function() ") + kWorkloadLua + " end)()\n" +
        "local start = os.clock()\nfor _ = 1, " + std::to_string(kRuns) + " do w.count() end\n" +
        "io.write(string.format('%.9f', (os.clock() - start) / " + std::to_string(kRuns) + "))\n";
    for (auto _ : state) {
        QProcess lua;
        // The -e option runs the script string directly, so no file is needed.
        lua.start("lua5.4", {"-e", QString::fromStdString(script)});
        bool parsed = false;
        const double seconds = lua.waitForFinished(60'000) && lua.exitStatus() == QProcess::NormalExit &&
                lua.exitCode() == 0
            ? lua.readAllStandardOutput().toDouble(&parsed)
            : 0;
        // A single failed launch stops the whole benchmark rather than recording a zero time.
        if (!parsed) {
            state.SkipWithError("the lua5.4 program did not run (is it installed?)");
            return;
        }
        // With UseManualTime, this reported time replaces the wall time of the process launch.
        state.SetIterationTime(seconds);
    }
    // Each of the 5 iterations is one mean count run, so the divisor is 5 x 409,600.
    reportPerIteration(state, kCount);
}
BENCHMARK(BM_CountingLoopLuaProgram)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_FibDrawing(benchmark::State& state)
{
    runDrawingWorkload(state, kFib);
}
BENCHMARK(BM_FibDrawing)->Unit(benchmark::kMillisecond);

void BM_FibLua(benchmark::State& state)
{
    runLuaWorkload(state, kFib);
}
BENCHMARK(BM_FibLua)->Unit(benchmark::kMillisecond);

void BM_ListsDrawing(benchmark::State& state)
{
    runDrawingWorkload(state, kLists);
}
BENCHMARK(BM_ListsDrawing)->Unit(benchmark::kMillisecond);

void BM_ListsLua(benchmark::State& state)
{
    runLuaWorkload(state, kLists);
}
BENCHMARK(BM_ListsLua)->Unit(benchmark::kMillisecond);

// The same arithmetic-heavy loop (math calls, Offset construction, globals)
// evaluated through the prepared executor and through the plain interpreter.
const char* const kArithmetic = R"(["block", [
  ["declare", [["acc", 0.0]]],
  ["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 200], [["postfix", "++", ["ref", "i"]]]],
    ["set", "=", ["ref", "acc"], ["binary", "+", ["ref", "acc"],
      ["binary", "*", ["invoke", ["get", ["ref", "math"], "sin"], [["binary", "*", ["ref", "i"], 0.01]]],
        ["get", ["invoke", ["ref", "Offset"], [["ref", "i"], ["get", ["ref", "math"], "pi"]]], "dy"]]]]],
  ["ref", "acc"]]])";

// Prepared picks evaluate or interpret on the same instruction and scope. This way only the
// execution path differs.
template <bool Prepared>
void evaluateArithmetic(benchmark::State& state)
{
    // This minimal program only provides a root from which to make a scope; its paint function
    // does nothing.
    const json::value document = decodeJson(R"({"format": "korvela-drawing/v1", "constants": {},
        "entryPoints": {"main": "Main"}, "objects": {"Main": {"fields": {}, "statics": {}, "functions": {
        "paint": {"params": [{"id": "canvas"}, {"id": "size"}], "body": ["block", []]}}}}})");
    DrawingProgram program(document);
    const json::value instruction = decodeJson(kArithmetic);
    DrawingRef<DrawingScope> scope(program.newScope(program.root()));
    for (auto _ : state) {
        // The budget is reset before every evaluation, like DrawingWorkloads::run, so 200 loop
        // passes never run out of steps across iterations.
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

// The program and painter are built once. Each iteration is one render up to its failure. Errors
// of type Error are swallowed; other exceptions propagate.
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

// The nested loops ask for 4096 x 4096 = 16,777,216 passes of the inner body. The step budget ends
// the render before they finish.
void BM_StepBudgetExhausted(benchmark::State& state)
{
    renderUntilFailure(state, decodeJson(kStepsDocument));
}
// Only three iterations run, because each one takes the full cost of running out of the budget.
BENCHMARK(BM_StepBudgetExhausted)->Unit(benchmark::kMillisecond)->Iterations(3);

// One benchmark per document of tests/fixtures/drawing/hostile (run from the
// source tree, or with KORVELA_FIXTURES set).
std::vector<std::string> registerHostileScenes()
{
    // Without the variable, the relative path resolves against the working directory.
    const QByteArray fixtures = qgetenv("KORVELA_FIXTURES");
    const std::filesystem::path directory =
        std::filesystem::path(fixtures.isEmpty() ? "tests/fixtures" : fixtures.toStdString()) / "drawing/hostile";
    std::vector<std::string> names;
    // The error_code overload turns a missing directory into an empty loop, so no hostile scenes
    // and no ratios are added, and nothing is thrown.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        // The whole file is read as bytes into one string.
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        // The name comes from the file's stem, so a file named x.json becomes BM_HostileScene/x.
        const std::string name = "BM_HostileScene/" + entry.path().stem().string();
        // Each file is decoded once, at registration, and its document is captured by value. Every
        // iteration then reuses the same parsed document.
        benchmark::RegisterBenchmark(name.c_str(), [document = decodeJson(text)](benchmark::State& state) {
            renderUntilFailure(state, document);
        })->Unit(benchmark::kMillisecond)->Iterations(3);
        // The names are returned so main can pair each scene with the step budget reference.
        names.push_back(name);
    }
    return names;
}

} // namespace

int main(int argc, char** argv)
{
    // Text layout needs a graphical application; offscreen is enough.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // This application must exist before any QTextLayout is used, and the offscreen platform is
    // set before it is constructed.
    QGuiApplication app(argc, argv);
    // Each pair names the two benchmarks whose ratio runWithRatios reports.
    korvela::bench::RatioPairs ratios{{"BM_ArithmeticInterpreted", "BM_ArithmeticPrepared"},
                                      {"BM_CountingLoopDrawing", "BM_CountingLoopLua"},
                                      {"BM_CountingLoopDrawing", "BM_CountingLoopLuaProgram"},
                                      {"BM_FibDrawing", "BM_FibLua"},
                                      {"BM_ListsDrawing", "BM_ListsLua"}};
    // Every hostile scene is compared with the worst case the step budget allows.
    for (const std::string& hostile : registerHostileScenes())
        ratios.emplace_back(hostile, "BM_StepBudgetExhausted");
    return korvela::bench::runWithRatios(argc, argv, ratios);
}
