#include "drawing/caches.h"

#include "core/errors.h"
#include "core/json.h"
#include "drawing_fixture.h"
#include "drawing/program.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <string>
#include <vector>

namespace korvela {
namespace {

json::value fixture(const std::string& name)
{
    return decodeJson(test::readFixture("drawing/caches/" + name));
}

// One program over a fixture, rendered onto fresh images.
class Scene {
public:
    explicit Scene(const std::string& name) : Scene(fixture(name).as_object()) {}

    explicit Scene(json::object document)
        : document_(std::move(document)), program_(document_, test::drawingOptions(makeDrawingCaches))
    {
    }

    // Renders an entry point; gives the failure message or "".
    std::string render(const char* entryPoint, const json::array& arguments)
    {
        image_ = QImage(64, 16, QImage::Format_ARGB32_Premultiplied);
        image_.fill(Qt::transparent);
        QPainter painter(&image_);
        try {
            program_.render(painter, QSizeF(image_.size()), entryPoint, arguments);
        } catch (const Error& error) {
            return error.message();
        }
        return "";
    }

    // The value the constant map "runs" holds under a key (how often a body
    // ran, or a result the scene stored).
    DrawingValue runs(const DrawingValue& key)
    {
        const DrawingValue runs = program_.lookup(program_.root(), drawingSymbol("runs"));
        const DrawingValue* found = runs.as<DrawingMap>().find(key);
        return found ? *found : DrawingValue();
    }
    int64_t count() { return runs(DrawingValue::text("count")).asInteger(); }
    int64_t runsOf(int key) { return runs(DrawingValue::integer(key)).asInteger(); }
    int64_t runsOf(const char* key) { return runs(DrawingValue::text(QString::fromUtf8(key))).asInteger(); }

    bool painted(int x, int y) const { return qAlpha(image_.pixel(x, y)) != 0; }
    QRgb pixel(int x, int y) const { return image_.pixel(x, y); }

private:
    json::value document_;
    DrawingProgram program_;
    QImage image_;
};

json::array keys(int from, int to)
{
    json::array list;
    for (int k = from; k < to; ++k)
        list.push_back(k);
    return list;
}

json::value nestedLists(int levels)
{
    json::value value = 1;
    for (int i = 0; i < levels; ++i)
        value = json::array{std::move(value)};
    return value;
}

json::object entries(size_t count)
{
    json::object object;
    for (size_t i = 0; i < count; ++i)
        object["k" + std::to_string(i)] = i;
    return object;
}

// A scene with five memoised functions f0..f4 (results are numbers) and five
// picture-cached functions g0..g4; the entry calls functions[i](hi, lo) for
// every i of "which", hi of "high" and lo of "low", so one render can fill
// the program-wide limits.
json::object manyFunctionsDocument()
{
    json::object functions;
    json::array memoised;
    json::array pictured;
    const json::value countRun = decodeJson(R"(["set", "+=", ["index", ["ref", "runs"], "count"], 1])");
    const json::value drawRect = decodeJson(R"(["invoke", ["get", ["ref", "canvas"], "drawRect"],
        [["construct", "Rect", "fromLTWH", [0, 0, 4, 4]], ["construct", "Paint", null, []]]])");
    for (int i = 0; i < 5; ++i) {
        const std::string f = "f" + std::to_string(i);
        const std::string g = "g" + std::to_string(i);
        const json::array params{json::object{{"id", "hi"}}, json::object{{"id", "lo"}}};
        functions[f] = json::object{{"params", params},
                                    {"memoDependencies", json::array{}},
                                    {"body", json::array{"block", json::array{countRun, json::array{"return", 1}}}}};
        functions[g] = json::object{{"params", params},
                                    {"pictureCache", json::object{{"canvas", "canvas"}, {"dependencies", json::array{}}}},
                                    {"body", json::array{"block", json::array{countRun, drawRect}}}};
        memoised.push_back(json::array{"ref", f});
        pictured.push_back(json::array{"ref", g});
    }
    functions["paint"] = decodeJson(R"({
        "params": [{"id": "target"}, {"id": "size"}],
        "body": ["block", [
          ["set", "=", ["ref", "canvas"], ["ref", "target"]],
          ["declare", [["chosen", ["choose", ["ref", "pictures"], ["ref", "pictured"], ["ref", "memoised"]]]]],
          ["for", ["each", "i", ["ref", "which"]],
            ["for", ["each", "hi", ["ref", "high"]],
              ["for", ["each", "lo", ["ref", "low"]],
                ["invoke", ["index", ["ref", "chosen"], ["ref", "i"]], [["ref", "hi"], ["ref", "lo"]]]]]]
        ]]})");
    json::object many{
        {"fields", json::object{{"canvas", nullptr},
                                {"memoised", json::array{"list", memoised}},
                                {"pictured", json::array{"list", pictured}}}},
        {"statics", json::object{}},
        {"constructor", decodeJson(R"({"params": [{"id": "pictures", "field": true}, {"id": "which", "field": true},
            {"id": "high", "field": true}, {"id": "low", "field": true}], "initializers": [], "body": null})")},
        {"functions", functions}};
    return json::object{{"format", "korvela-drawing/v1"},
                        {"constants", json::object{{"runs", json::object{{"count", 0}}}}},
                        {"objects", json::object{{"Many", many}}},
                        {"entryPoints", json::object{{"many", "Many"}}}};
}

// Each case calls a memoised function twice with one argument in one render:
// one run when the argument can be part of a key, two when it cannot.
TEST(DrawingCachesTest, ArgumentsThatCanBeMemoised)
{
    struct Case {
        const char* name;
        json::value argument;
        int64_t runs;
    };
    const std::vector<Case> cases = {
        {"integer", 1, 1},
        {"real", 2.5, 1},
        {"bool", true, 1},
        {"null", nullptr, 1},
        {"text of 1024 code units", json::string(std::string(1024, 'a')), 1},
        {"text of 1025 code units", json::string(std::string(1025, 'a')), 2},
        {"text of 512 surrogate pairs", json::string([] { std::string s; for (int i = 0; i < 512; ++i) s += "😀"; return s; }()), 1},
        {"infinite number", decodeJson("1e400"), 2},
        {"list of 64", json::array(64, 1), 1},
        {"list of 65", json::array(65, 1), 2},
        {"map of 64", entries(64), 1},
        {"map of 65", entries(65), 2},
        {"nested to depth 8", nestedLists(8), 1},
        {"nested to depth 9", nestedLists(9), 2},
        {"object", decodeJson(R"({"template": "Thing", "fields": {}})"), 2},
        {"object inside a list", decodeJson(R"([1, {"template": "Thing", "fields": {}}])"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene("memo.json");
        ASSERT_EQ(scene.render("probe", json::array{c.argument, 0}), "");
        EXPECT_EQ(scene.count(), c.runs);
    }
}

TEST(DrawingCachesTest, MemoSurvivesRendersAndFollowsDependencies)
{
    Scene scene("memo.json");
    ASSERT_EQ(scene.render("probe", json::array{"tank", 0}), "");
    ASSERT_EQ(scene.render("probe", json::array{"tank", 0}), "");
    EXPECT_EQ(scene.count(), 1);
    ASSERT_EQ(scene.render("probe", json::array{"tank", 1}), "");
    EXPECT_EQ(scene.count(), 2);
    ASSERT_EQ(scene.render("probe", json::array{"pump", 1}), "");
    EXPECT_EQ(scene.count(), 3);
    // Nested keys compare by content: an equal list made anew still hits.
    ASSERT_EQ(scene.render("probe", json::array{json::array{1, json::array{2}}, 1}), "");
    ASSERT_EQ(scene.render("probe", json::array{json::array{1, json::array{2}}, 1}), "");
    EXPECT_EQ(scene.count(), 4);
    ASSERT_EQ(scene.render("probe", json::array{json::array{1, 2}, 1}), "");
    EXPECT_EQ(scene.count(), 5);
}

TEST(DrawingCachesTest, OnlyNumbersBoolsPointsColoursAndPathsAreKept)
{
    const std::vector<std::pair<const char*, int64_t>> results = {
        {"integer", 1}, {"real", 1}, {"bool", 1}, {"point", 1}, {"colour", 1}, {"path", 1},
        {"text", 2}, {"null", 2}, {"list", 2}, {"size", 2}, {"rectangle", 2},
    };
    for (size_t which = 0; which < results.size(); ++which) {
        SCOPED_TRACE(results[which].first);
        Scene scene("memo.json");
        ASSERT_EQ(scene.render("echo", json::array{which}), "");
        EXPECT_EQ(scene.count(), results[which].second);
    }
}

TEST(DrawingCachesTest, CachedPathIsAFreshCopyOnEveryHit)
{
    Scene scene("memo.json");
    // The scene extends the first result and the first hit; the second hit
    // is drawn and must still be the plain square.
    ASSERT_EQ(scene.render("square", {}), "");
    EXPECT_EQ(scene.count(), 1);
    EXPECT_TRUE(scene.painted(5, 5));
    EXPECT_FALSE(scene.painted(25, 5));
    EXPECT_FALSE(scene.painted(45, 5));
}

// A list holding one list 64 times, seven levels deep, is within every
// per-value limit but flattens to 64^7 parts; it must not be expanded.
TEST(DrawingCachesTest, SharedNestedListsDoNotExplodeTheKey)
{
    json::value document = fixture("memo.json");
    json::array& paint = document.at("objects").at("Probe").at("functions").at("paint").at("body").as_array()[1].as_array();
    paint.insert(paint.begin(), decodeJson(R"(
        ["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 7], [["postfix", "++", ["ref", "i"]]]],
          ["set", "=", ["ref", "x"], ["invoke", ["get", ["ref", "List"], "filled"], [64, ["ref", "x"]]]]])"));
    DrawingProgram program(document, test::drawingOptions(makeDrawingCaches));
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    program.render(painter, QSizeF(8, 8), "probe", json::array{json::array{1}, 0});
    const DrawingValue runs = program.lookup(program.root(), drawingSymbol("runs"));
    EXPECT_EQ(runs.as<DrawingMap>().find(DrawingValue::text("count"))->asInteger(), 2);
}

TEST(DrawingCachesTest, PathResultsAreBoundedPerFunctionAndByComplexity)
{
    // 129 small paths: the per-function limit of 128 paths evicts the first.
    Scene small("memo.json");
    ASSERT_EQ(small.render("polygons", json::array{0, keys(0, 129)}), "");
    ASSERT_EQ(small.count(), 129);
    ASSERT_EQ(small.render("polygons", json::array{0, keys(1, 129)}), "");
    EXPECT_EQ(small.count(), 129);
    ASSERT_EQ(small.render("polygons", json::array{0, keys(0, 1)}), "");
    EXPECT_EQ(small.count(), 130);

    // Paths of complexity 8,000 (two polygons of 3,997 points): 125 fill
    // the 1,000,000 exactly, the 126th is returned without being kept.
    Scene large("memo.json");
    ASSERT_EQ(large.render("polygons", json::array{3997, keys(0, 126)}), "");
    ASSERT_EQ(large.count(), 126);
    ASSERT_EQ(large.render("polygons", json::array{3997, keys(0, 125)}), "");
    EXPECT_EQ(large.count(), 126);
    ASSERT_EQ(large.render("polygons", json::array{3997, keys(125, 126)}), "");
    EXPECT_EQ(large.count(), 127);
}

TEST(DrawingCachesTest, ProgramKeepsAtMost32768Results)
{
    Scene scene(manyFunctionsDocument());
    // f0..f3 fill their tables (4 x 8,192); every result of f4 is declined.
    ASSERT_EQ(scene.render("many", json::array{false, keys(0, 5), keys(0, 2), keys(0, 4096)}), "");
    ASSERT_EQ(scene.count(), 5 * 8192);
    ASSERT_EQ(scene.render("many", json::array{false, keys(3, 5), json::array{0}, json::array{0}}), "");
    EXPECT_EQ(scene.count(), 5 * 8192 + 1);
}

TEST(DrawingCachesTest, ProgramKeepsAtMost256Pictures)
{
    Scene scene(manyFunctionsDocument());
    // g0..g3 keep 64 pictures each; g4's pictures are drawn but not kept.
    ASSERT_EQ(scene.render("many", json::array{true, keys(0, 5), json::array{0}, keys(0, 64)}), "");
    ASSERT_EQ(scene.count(), 5 * 64);
    ASSERT_EQ(scene.render("many", json::array{true, keys(3, 5), json::array{0}, json::array{0}}), "");
    EXPECT_EQ(scene.count(), 5 * 64 + 1);
    EXPECT_TRUE(scene.painted(1, 1));
}

TEST(DrawingCachesTest, PictureCachedFunctionRedrawsWithoutRunning)
{
    Scene scene("pictures.json");
    const json::array red{json::array{1}, 0xFFFF0000};
    ASSERT_EQ(scene.render("swatches", red), "");
    EXPECT_EQ(scene.runsOf(1), 1);
    EXPECT_EQ(scene.pixel(5, 5), 0xFFFF0000);
    // The function gives null to its caller, the first time too.
    EXPECT_TRUE(scene.runs(DrawingValue::text("result")).isNull());

    ASSERT_EQ(scene.render("swatches", red), "");
    EXPECT_EQ(scene.runsOf(1), 1);
    EXPECT_EQ(scene.pixel(5, 5), 0xFFFF0000);

    // A dependency is part of the key.
    ASSERT_EQ(scene.render("swatches", json::array{json::array{1}, 0xFF0000FF}), "");
    EXPECT_EQ(scene.runsOf(1), 2);
    EXPECT_EQ(scene.pixel(5, 5), 0xFF0000FF);
}

// Without a key there is no picture: the call draws straight onto the
// canvas and gives its own result.
TEST(DrawingCachesTest, PictureCallWithoutAKeyRunsPlainly)
{
    Scene scene("pictures.json");
    ASSERT_EQ(scene.render("loose", json::array{json::array(65, 0)}), "");
    EXPECT_EQ(scene.runs(DrawingValue::text("result")).asInteger(), 7);
    EXPECT_TRUE(scene.painted(5, 5));
    ASSERT_EQ(scene.render("loose", json::array{1}), "");
    EXPECT_TRUE(scene.runs(DrawingValue::text("result")).isNull());
    EXPECT_TRUE(scene.painted(5, 5));
}

TEST(DrawingCachesTest, PictureTableEvictsFirstInFirstOut)
{
    Scene scene("pictures.json");
    ASSERT_EQ(scene.render("swatches", json::array{keys(0, 64), 0xFF00FF00}), "");
    // A hit on key 0 does not refresh its place...
    ASSERT_EQ(scene.render("swatches", json::array{keys(0, 1), 0xFF00FF00}), "");
    // ...so the 65th key evicts key 0, not key 1.
    ASSERT_EQ(scene.render("swatches", json::array{keys(64, 65), 0xFF00FF00}), "");
    ASSERT_EQ(scene.render("swatches", json::array{keys(1, 2), 0xFF00FF00}), "");
    EXPECT_EQ(scene.runsOf(1), 1);
    ASSERT_EQ(scene.render("swatches", json::array{keys(0, 1), 0xFF00FF00}), "");
    EXPECT_EQ(scene.runsOf(0), 2);
}

TEST(DrawingCachesTest, PictureCostIsBoundedAndChargedOnEveryRedraw)
{
    Scene scene("pictures.json");
    // Each picture costs 400,000: five fill the 2,000,000, the sixth is
    // drawn but not kept.
    for (int key = 0; key < 6; ++key)
        ASSERT_EQ(scene.render("heavy", json::array{json::array{key}}), "");
    ASSERT_EQ(scene.render("heavy", json::array{json::array{5}}), "");
    EXPECT_EQ(scene.runsOf(5), 2);
    ASSERT_EQ(scene.render("heavy", json::array{json::array{0}}), "");
    EXPECT_EQ(scene.runsOf(0), 1);
    // A redraw costs what the recording cost: two in one render pass 500,000.
    EXPECT_EQ(scene.render("heavy", json::array{json::array{0, 0}}), "Drawing render cost exceeded");
}

TEST(DrawingCachesTest, FailedRecordingLeavesNoPicture)
{
    Scene scene("pictures.json");
    EXPECT_EQ(scene.render("named", json::array{"badge", true}), "Badge failed");
    EXPECT_FALSE(scene.painted(5, 5));
    ASSERT_EQ(scene.render("named", json::array{"badge", false}), "");
    EXPECT_EQ(scene.runsOf("badge"), 2);
    EXPECT_TRUE(scene.painted(5, 5));
    ASSERT_EQ(scene.render("named", json::array{"badge", false}), "");
    EXPECT_EQ(scene.runsOf("badge"), 2);
    EXPECT_TRUE(scene.painted(5, 5));

    // The same for a picture-cached function; the canvas binding is back on
    // the target afterwards, so the next key draws onto the image again.
    EXPECT_EQ(scene.render("swatches", json::array{json::array{"explode"}, 0xFFFF0000}), "Swatch failed");
    ASSERT_EQ(scene.render("swatches", json::array{json::array{2, 3}, 0xFFFF0000}), "");
    EXPECT_EQ(scene.pixel(5, 5), 0xFFFF0000);
}

TEST(DrawingCachesTest, NamedPictureCache)
{
    Scene scene("pictures.json");
    for (int key = 0; key < 65; ++key)
        ASSERT_EQ(scene.render("named", json::array{"k" + std::to_string(key), false}), "");
    // The 65th key evicted the first.
    ASSERT_EQ(scene.render("named", json::array{"k1", false}), "");
    EXPECT_EQ(scene.runsOf("k1"), 1);
    ASSERT_EQ(scene.render("named", json::array{"k0", false}), "");
    EXPECT_EQ(scene.runsOf("k0"), 2);

    EXPECT_EQ(scene.render("named", json::array{std::string(512, 'k'), false}), "");
    EXPECT_EQ(scene.render("named", json::array{std::string(513, 'k'), false}), "Drawing cache key limit");
}

} // namespace
} // namespace korvela
