/*
 * Tests the scene widget and the resolution of its arguments: frame-rate clamping, how each form
 * of argument description resolves, deep comparison of drawing values, when arguments are resolved
 * and pictures repainted, how failures are shown, how assets load and when the program is
 * replaced, and scenes inside pages. SceneHarness builds a SceneWidget over a manual clock, a tag
 * store and a ManualTicker whose frames the test drives, counting every variable read so a test
 * can see when arguments were resolved. Assets are built from the fill.json fixture as Base64 data
 * with its SHA-256 digest. Pictures are checked by painting the widget into a transparent image
 * and sampling pixels, and page tests use PageHarness from the shared header.
 */
#include "ui/page_harness.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/text_form.h"
#include "drawing/program.h"
#include "support/test_support.h"
#include "ui/scene/scene_arguments.h"
#include "ui/scene/scene_widget.h"

#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace korvela {
namespace {

using namespace std::chrono_literals;
using test::parse;

// Opaque ARGB values, compared directly against pixels sampled from painted images.
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGreen = 0xFF00FF00;
// The same colours as a scene's arguments carry them.
constexpr int64_t kRedArgument = kRed;
// Signed 64-bit copies, so the tag snapshots built by setTags carry them as integers.
constexpr int64_t kGreenArgument = kGreen;

// Frames whenever the test says so.
class ManualTicker final : public SceneTicker {
public:
    // Keeps the callback the widget registers; no frame runs until the test calls frame.
    void start(Callback onFrame) override { onFrame_ = std::move(onFrame); }
    // Activity is ignored, so frame still reaches a hidden widget; the widget itself has to mute
    // hidden frames, as the first widget test checks.
    void setActive(bool) override {}
    // The elapsed time is passed as given; tests pass growing totals measured from their own
    // start.
    void frame(std::chrono::microseconds elapsed) { onFrame_(elapsed); }

private:
    Callback onFrame_;
};

// fill.json: entry "fill" paints its "share" (default 1) of the width from
// the left in the colour it is given; entry "circles" draws that many
// hundreds of tiny circles off the area, each charged to the render cost.
json::object sceneAsset(const std::string& document)
{
    // The digest is the hex SHA-256 of the undecoded document, the value the widget compares to
    // decide whether to build a new program.
    return {{"mime", "application/vnd.korvela.scene+json"},
            {"data", base64Encode(document)},
            {"sha256", hex(sha256(document))}};
}

// Used as the default asset of SceneHarness::scene, so the fixture is read again for every scene.
json::object fillAsset()
{
    return sceneAsset(test::readFixture("scenes/fill.json"));
}

// The same picture under another name: a different asset for the program,
// painting green whatever colour it is given.
json::object greenAsset()
{
    // If the fixture stops containing this exact text, find returns npos and replace throws
    // std::out_of_range, failing the test early.
    std::string document = test::readFixture("scenes/fill.json");
    const std::string from = R"(["invoke", ["ref", "Color"], [["ref", "color"]]])";
    // The colour argument reference becomes a fixed integer, which also changes the document and
    // so its digest.
    document.replace(document.find(from), from.size(), R"(["invoke", ["ref", "Color"], [4278255360]])");
    return sceneAsset(document);
}

// The variables callback captures this harness, so the harness must outlive every widget it makes.
struct SceneHarness {
    ManualClock clock{1'700'000'000'000};
    TagStore tags{clock};
    json::object variables;
    // Incremented on every call of the variables callback, which is how the tests count argument
    // resolutions.
    int variableReads = 0;
    // Points at the ticker of the most recent scene; the widget owns it, so it is valid only while
    // that widget lives, and a later scene call repoints it.
    ManualTicker* ticker = nullptr;

    std::unique_ptr<SceneWidget> scene(const json::value& props, const json::object& asset = fillAsset(),
                                       QSize size = QSize(40, 20))
    {
        auto frames = std::make_unique<ManualTicker>();
        // The raw pointer is taken before ownership moves into the widget.
        ticker = frames.get();
        auto widget = std::make_unique<SceneWidget>(
            asset, props.as_object(), tags,
            [this](int64_t) {
                ++variableReads;
                return variables;
            },
            std::move(frames));
        widget->resize(size);
        return widget;
    }

    // A snapshot replaces earlier values: a tag left out is gone afterwards, which the
    // not-a-number case below relies on. Samples are stamped with the clock's time, which these
    // tests never advance.
    void setTags(const json::object& values) { tags.receiveSnapshot(test::goodSamples(values, clock.nowMs())); }
};

// The widget as it paints itself, over transparency.
QImage painted(QWidget& widget)
{
    // ARGB32 over a transparent fill, so any pixel the widget leaves unpainted has alpha 0.
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Arguments are JSON text, parsed into the argument list of the fill entry.
json::object fillProps(const char* arguments)
{
    return json::object{{"entryPoint", "fill"}, {"arguments", parse(arguments)}};
}

bool isNaN(const json::value& value)
{
    // Only a double can hold NaN; an integer or null value never counts.
    return value.is_double() && std::isnan(value.get_double());
}

// Resolves one description with the tag "T" and the variable "v" set.
json::value resolved(const char* description)
{
    // A fresh clock and store on each call, so the cases share no samples.
    ManualClock clock;
    TagStore tags(clock);
    tags.setSample("T", TagSample{json::value(7), clock.nowMs(), "good", ""});
    // Sampled a minute before now, old enough that reading it as an expression resolves to null,
    // as the stale case shows.
    tags.setSample("stale", TagSample{json::value(1), clock.nowMs() - 60'000, "good", ""});
    // half tests truthiness of a fraction, and nothing gives a null variable for the not-a-number
    // case.
    auto variables = std::make_shared<json::object>(json::object{{"v", "var"}, {"half", 0.5}, {"nothing", nullptr}});
    // The description becomes the only argument, and its resolved value is the first element.
    const json::object props{{"arguments", json::array{parse(description)}}};
    return resolveSceneArguments(props, tags, variables, clock.nowMs()).at(0);
}

TEST(SceneArgumentsTest, FrameRateIsClampedToOneToSixtyWholeFrames)
{
    const struct {
        const char* props;
        int rate;
    } cases[] = {
        {R"({})", 60},
        {R"({"frameRate": 0})", 1},
        {R"({"frameRate": 0.5})", 1},
        {R"({"frameRate": -5})", 1},
        {R"({"frameRate": 1})", 1},
        {R"({"frameRate": 2.5})", 2},
        {R"({"frameRate": 30.9})", 30},
        {R"({"frameRate": 60})", 60},
        {R"({"frameRate": 61})", 60},
        {R"({"frameRate": 120})", 60},
        {R"({"frameRate": 1e400})", 60},
        {R"({"frameRate": "30"})", 60},
        {R"({"frameRate": null})", 60},
    };
    // Rates are cut to whole frames and then held to 1..60: 30.9 gives 30, 0.5 cuts to 0 and rises
    // to 1, 120 falls to 60. A missing, null or string rate gives the default 60.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.props);
        EXPECT_EQ(sceneFrameRate(parse(c.props).as_object()), c.rate);
    }
}

TEST(SceneArgumentsTest, DescriptionsResolveByTheirForm)
{
    // In these boolean cases only true and a positive number give true: -1, 0, the string "true"
    // and a missing tag give false. Text bindings show a missing value as a dash.
    const struct {
        const char* description;
        const char* value;
    } cases[] = {
        {R"({"binding": {"expression": {"tag": "T"}, "type": "number"}})", "7.0"},
        {R"({"binding": {"expression": {"var": "half"}, "type": "boolean"}})", "true"},
        {R"({"binding": {"expression": -1, "type": "boolean"}})", "false"},
        {R"({"binding": {"expression": 0, "type": "boolean"}})", "false"},
        {R"({"binding": {"expression": "true", "type": "boolean"}})", "false"},
        {R"({"binding": {"expression": true, "type": "boolean"}})", "true"},
        {R"({"binding": {"expression": {"tag": "missing"}, "type": "boolean"}})", "false"},
        {R"({"binding": {"expression": {"tag": "missing"}, "type": "text"}})", R"("—")"},
        {R"({"binding": {"expression": {"tag": "T"}, "type": "text"}})", R"("7")"},
        {R"({"binding": {"expression": [1, "a"], "type": "text"}})", R"("[1, a]")"},
        // Expression objects give their value as it is.
        {R"({"tag": "T"})", "7"},
        {R"({"tag": "stale"})", "null"},
        {R"({"var": "v"})", R"("var")"},
        {R"({"op": "add", "args": [{"tag": "T"}, 1]})", "8"},
        // More than the binding in the object: an ordinary object.
        {R"({"binding": {"expression": {"tag": "T"}, "type": "number"}, "extra": 1})",
         R"({"binding": {"expression": 7, "type": "number"}, "extra": 1})"},
        // A binding without its type is an ordinary object too.
        {R"({"binding": {"expression": {"tag": "T"}}})", R"({"binding": {"expression": 7}})"},
        {R"({"template": "Point", "fields": {"x": {"tag": "T"}, "label": "p"}})",
         R"({"template": "Point", "fields": {"x": 7, "label": "p"}})"},
        {R"([[{"var": "v"}], 2, null])", R"([["var"], 2, null])"},
        {R"("text")", R"("text")"},
        {R"(3.5)", "3.5"},
    };
    // Both value and kind are checked, since sameDrawingValue treats 7 and 7.0 alike; the kind
    // check tells a number binding's 7.0 from a bare tag's integer 7.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const json::value value = resolved(c.description);
        EXPECT_TRUE(sameDrawingValue(value, parse(c.value))) << encodeJson(value);
        EXPECT_EQ(value.kind(), parse(c.value).kind()) << encodeJson(value);
    }
}

TEST(SceneArgumentsTest, NumberBindingsGiveNotANumberForAnythingElse)
{
    // No conversion is attempted: a missing tag, the string "5", a boolean and a null variable all
    // give NaN.
    for (const char* expression : {R"({"tag": "missing"})", R"("5")", R"(true)", R"({"var": "nothing"})"}) {
        SCOPED_TRACE(expression);
        const std::string description =
            std::string(R"({"binding": {"type": "number", "expression": )") + expression + "}}";
        EXPECT_TRUE(isNaN(resolved(description.c_str())));
    }
}

// An unknown binding type fails with this exact message; an unknown operator must fail as a
// FormatError with any message.
TEST(SceneArgumentsTest, UnknownBindingTypesAndBadExpressionsFail)
{
    try {
        resolved(R"({"binding": {"expression": 1, "type": "color"}})");
        FAIL() << "an unknown binding type resolved";
    } catch (const FormatError& error) {
        EXPECT_STREQ(error.what(), "Unsupported scene binding type");
    }
    EXPECT_THROW(resolved(R"({"op": "noSuchOperator", "args": []})"), FormatError);
}

TEST(SceneArgumentsTest, SameDrawingValueComparesDeeply)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        json::value a;
        json::value b;
        bool same;
    } cases[] = {
        {nan, nan, true},
        {nan, 1.0, false},
        {1, 1.0, true},
        {int64_t(3), uint64_t(3), true},
        {1, "1", false},
        {true, 1, false},
        {nullptr, nullptr, true},
        {"a", "a", true},
        {json::array{1, nan, json::array{"x"}}, json::array{1.0, nan, json::array{"x"}}, true},
        {json::array{1}, json::array{1, 2}, false},
        {json::array{1, 2}, json::array{2, 1}, false},
        {json::object{{"a", 1}, {"b", nan}}, json::object{{"b", nan}, {"a", 1}}, true},
        {json::object{{"a", 1}}, json::object{{"a", 1}, {"b", 2}}, false},
        {json::object{{"a", 1}}, json::object{{"b", 1}}, false},
        {json::object{{"a", json::array{}}}, json::object{{"a", json::object{}}}, false},
    };
    // Each case is checked both ways round, so the comparison must be symmetric: NaN equals NaN,
    // integers equal doubles, signed equals unsigned of the same value, booleans and strings never
    // equal numbers, objects compare regardless of key order and arrays in order.
    for (const auto& c : cases) {
        SCOPED_TRACE(textForm(c.a) + " / " + textForm(c.b));
        EXPECT_EQ(sameDrawingValue(c.a, c.b), c.same);
        EXPECT_EQ(sameDrawingValue(c.b, c.a), c.same);
    }
}

TEST(SceneWidgetTest, ArgumentsAreResolvedOncePerFrameSlotWhileVisible)
{
    SceneHarness harness;
    json::object props = fillProps(R"([4294901760])");
    props["frameRate"] = 2;
    auto scene = harness.scene(props);
    // -1 means no frame has been recorded yet.
    EXPECT_EQ(scene->lastFrame(), -1);
    EXPECT_EQ(harness.variableReads, 1); // on appearing

    // Hidden: frame callbacks are muted and nothing is recorded.
    harness.ticker->frame(0ms);
    EXPECT_EQ(scene->lastFrame(), -1);
    EXPECT_EQ(harness.variableReads, 1);

    scene->show();
    // At two frames a second the slot is whole half-seconds of elapsed time: 499 999 µs is slot 0,
    // 500 ms slot 1, 5 s slot 10. Arguments are read once each time the slot changes, so 16 ms
    // adds nothing and the jump from slot 2 to 10 costs a single read.
    const struct {
        std::chrono::microseconds elapsed;
        int64_t frame;
        int reads;
    } frames[] = {
        {0ms, 0, 2}, {16ms, 0, 2}, {499'999us, 0, 2}, {500ms, 1, 3}, {750ms, 1, 3}, {1s, 2, 4}, {5s, 10, 5},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.elapsed.count());
        harness.ticker->frame(f.elapsed);
        EXPECT_EQ(scene->lastFrame(), f.frame);
        EXPECT_EQ(harness.variableReads, f.reads);
    }
}

TEST(SceneWidgetTest, RepaintsOnlyForChangedArgumentsOrSize)
{
    SceneHarness harness;
    // A share of 0.5 fills x 0..19 of the 40-pixel width: x 5 is red and x 30 stays transparent.
    harness.setTags({{"colour", kRedArgument}, {"share", 0.5}});
    auto scene = harness.scene(fillProps(R"([{"tag": "colour"}, {"binding": {"expression": {"tag": "share"}, "type": "number"}}])"));
    scene->show();
    QImage picture = painted(*scene);
    EXPECT_EQ(scene->pictures(), 1);
    EXPECT_EQ(picture.pixel(5, 5), kRed);
    EXPECT_EQ(qAlpha(picture.pixel(30, 5)), 0);

    // Each call advances 20 ms, more than one slot at the default 60 frames a second, so every
    // call reaches a new slot and resolves again; only a changed result repaints.
    auto frame = [&, elapsed = std::chrono::microseconds(0)]() mutable {
        elapsed += 20ms;
        harness.ticker->frame(elapsed);
        return painted(*scene);
    };
    frame();
    frame();
    EXPECT_EQ(scene->pictures(), 1) << "unchanged arguments repainted";

    // A share that is gone resolves to not-a-number: one new picture, and
    // not-a-number again is no change.
    harness.setTags({{"colour", kRedArgument}});
    frame();
    EXPECT_EQ(scene->pictures(), 2);
    EXPECT_TRUE(isNaN(scene->arguments().at(1)));
    frame();
    EXPECT_EQ(scene->pictures(), 2);

    harness.setTags({{"colour", kGreenArgument}, {"share", 0.5}});
    picture = frame();
    EXPECT_EQ(scene->pictures(), 3);
    EXPECT_EQ(picture.pixel(5, 5), kGreen);

    // A grab or an expose repaints from the kept picture; a new size renders.
    scene->grab();
    EXPECT_EQ(scene->pictures(), 3);
    // At 80 pixels the half share reaches x 39, so x 35 is green and x 45 untouched.
    scene->resize(80, 20);
    picture = painted(*scene);
    EXPECT_EQ(scene->pictures(), 4);
    EXPECT_EQ(picture.pixel(35, 5), kGreen);
    EXPECT_EQ(qAlpha(picture.pixel(45, 5)), 0);
}

// Nothing may throw out of a frame: the scene keeps its picture and a later
// frame resolves again.
// Arguments that fail to resolve show their failure in the scene's area, on
// the first picture or any later frame, and cost no render per frame while
// they keep failing alike.
TEST(SceneWidgetTest, ArgumentsThatFailShowTheFailureInTheSceneUntilTheyResolveAgain)
{
    SceneHarness harness;
    // Two digits round without trouble; the later nine make the evaluator refuse.
    harness.setTags({{"share", 1}, {"digits", 2}});
    auto scene = harness.scene(
        fillProps(R"([4294901760, {"op": "round", "args": [{"tag": "share"}, {"tag": "digits"}]}])"));
    scene->show();
    painted(*scene);

    // Rounding to 9 digits is refused by the evaluator.
    harness.setTags({{"share", 0.25}, {"digits", 9}});
    EXPECT_NO_THROW(harness.ticker->frame(1s));
    EXPECT_NE(painted(*scene).pixel(30, 5), kRed);
    // The shown message is the widget's own prefix followed by the evaluator's message.
    ASSERT_TRUE(scene->failure());
    EXPECT_EQ(scene->failure()->toStdString(), "Не удалось отрисовать сцену: Invalid rounding");
    EXPECT_EQ(scene->pictures(), 2);
    const int readsAfterFailure = harness.variableReads;
    // Sixty frames about 16.667 ms apart run from roughly 1.017 s to 2.00002 s, crossing the 2 s
    // mark once; that single retry is the one extra read.
    for (int frame = 1; frame <= 60; ++frame)
        harness.ticker->frame(1s + std::chrono::microseconds(frame * 16'667));
    painted(*scene);
    EXPECT_EQ(scene->pictures(), 2);
    // Failing arguments are tried again once a second, not every frame.
    EXPECT_EQ(harness.variableReads, readsAfterFailure + 1);

    harness.setTags({{"share", 0.25}, {"digits", 3}});
    // The retry at 20 s resolves; share 0.25 covers x 0..9 of 40, so x 30 is left transparent.
    harness.ticker->frame(20s);
    EXPECT_EQ(scene->arguments().at(1), 0.25);
    EXPECT_EQ(qAlpha(painted(*scene).pixel(30, 5)), 0);
}

TEST(SceneWidgetTest, FailedRenderShowsItsMessageAndTheNextPictureTriesAgain)
{
    SceneHarness harness;
    // Four hundred hundreds of circles exceed the render cost; three hundreds later do not.
    harness.setTags({{"count", 400}});
    auto scene = harness.scene(json::object{{"entryPoint", "circles"}, {"arguments", parse(R"([{"tag": "count"}])")}},
                               fillAsset(), QSize(150, 120));
    scene->show();
    const QImage picture = painted(*scene);
    ASSERT_TRUE(scene->failure());
    EXPECT_EQ(scene->failure()->toStdString(), "Не удалось отрисовать сцену: Drawing render cost exceeded");
    // The message is wrapped onto several lines in the error colour.
    int inkedRows = 0;
    // Counts rows holding any ink; more than 30 of the 120 shows the message wrapped onto several
    // lines.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qAlpha(picture.pixel(x, y)) > 0) {
                ++inkedRows;
                break;
            }
    EXPECT_GT(inkedRows, 30);

    harness.setTags({{"count", 3}});
    // The changed count is resolved on this frame and the grab paints it, so the render is tried
    // again and succeeds.
    harness.ticker->frame(1s);
    scene->grab();
    EXPECT_EQ(scene->failure(), std::nullopt);
}

TEST(SceneWidgetTest, FailureTextWrapsWithinTheAreaInTheErrorColour)
{
    // Wider than the 120-pixel area handed to the painter, so text that overflowed it would show
    // beyond x 121.
    QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintSceneFailure(painter, QSizeF(120, 200),
                      QString::fromUtf8("Не удалось отрисовать сцену: Drawing render cost exceeded"),
                      QColor::fromRgba(kSceneErrorColour));
    painter.end();
    int right = -1;
    int bottom = -1;
    bool errorColour = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 0)
                continue;
            right = std::max(right, x);
            bottom = std::max(bottom, y);
            // At least one pixel must be exactly the error colour, not only blended edges.
            errorColour |= pixel == kSceneErrorColour;
        }
    EXPECT_LE(right, 121);
    EXPECT_GT(bottom, 40); // three lines or more
    EXPECT_TRUE(errorColour);
}

TEST(SceneWidgetTest, AssetsThatDoNotLoadAreRefused)
{
    const struct {
        const char* name;
        json::object asset;
        const char* message;
    } cases[] = {
        {"no data", json::object{{"sha256", "00"}}, "Scene asset has no data"},
        {"not Base64", json::object{{"data", "%%%%"}}, "Invalid Base64"},
        {"not UTF-8", json::object{{"data", base64Encode("\xff\xfe")}}, "Invalid UTF-8"},
        {"not JSON", json::object{{"data", base64Encode("{")}}, "Invalid JSON"},
        {"not a drawing", json::object{{"data", base64Encode("[1]")}}, "Unsupported drawing format"},
    };
    SceneHarness harness;
    // Cases without a digest still fail on their content, so each one passes the checks before its
    // own and stops at its own message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            harness.scene(fillProps("[0]"), c.asset);
            ADD_FAILURE() << "loaded";
        } catch (const FormatError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(SceneWidgetTest, OnlyANewSha256ReplacesTheProgram)
{
    SceneHarness harness;
    auto scene = harness.scene(fillProps(R"([4294901760])"));
    const DrawingProgram* first = scene->program();
    EXPECT_EQ(painted(*scene).pixel(5, 5), kRed);

    // The same digest keeps the program (and its caches), whatever the data.
    json::object sameDigest = greenAsset();
    sameDigest["sha256"] = fillAsset().at("sha256");
    scene->setNode(sameDigest, fillProps(R"([4294901760])"));
    EXPECT_EQ(scene->program(), first);
    EXPECT_EQ(scene->pictures(), 1);

    // A refused asset leaves the scene as it was.
    json::object broken{{"data", "%%%%"}, {"sha256", "ff"}};
    EXPECT_THROW(scene->setNode(broken, fillProps(R"([4294901760])")), FormatError);
    EXPECT_EQ(scene->program(), first);

    // A new digest builds a new program, which paints green and makes one new picture.
    scene->setNode(greenAsset(), fillProps(R"([4294901760])"));
    EXPECT_NE(scene->program(), first);
    EXPECT_EQ(painted(*scene).pixel(5, 5), kGreen);
    EXPECT_EQ(scene->pictures(), 2);

    // New props are taken on every update.
    scene->setNode(greenAsset(), json::object{{"entryPoint", "circles"}, {"arguments", parse("[1]")}});
    EXPECT_EQ(scene->arguments(), parse("[1]").as_array());
    EXPECT_EQ(qAlpha(painted(*scene).pixel(5, 5)), 0);
}

TEST(SceneWidgetTest, PagesShowScenesThatFollowTheirTags)
{
    test::PageHarness harness;
    // The page looks up assets by name; the scene's asset prop plant maps to the fill asset.
    harness.assets = {{"plant", fillAsset()}};
    harness.setTags({{"colour", kRedArgument}});
    auto page = harness.page(parse(R"({"id": "c", "type": "column", "children": [
        {"id": "title", "type": "label", "props": {"text": "Схема"}},
        {"id": "s", "type": "scene", "props": {"asset": "plant", "height": 60, "entryPoint": "fill",
                                               "arguments": [{"tag": "colour"}]}}]})"),
                             QSize(300, 200));
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    ASSERT_EQ(page->failure(), std::nullopt);
    auto* scene = page->findChild<SceneWidget*>();
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->height(), 60);
    EXPECT_EQ(painted(*scene).pixel(10, 10), kRed);

    // The page renders on the tag change and hands the scene its props again.
    harness.setTags({{"colour", kGreenArgument}});
    EXPECT_EQ(painted(*scene).pixel(10, 10), kGreen);
    // The scene's centre in page coordinates; y 30 lies inside its 60-pixel height.
    const QPoint centre = scene->mapTo(page.get(), QPoint(scene->width() / 2, 30));
    EXPECT_EQ(page->grab().toImage().pixel(centre), kGreen);
}

TEST(SceneWidgetTest, PageShowsTheFailureOfASceneThatDoesNotLoad)
{
    test::PageHarness harness;
    harness.assets = {{"plant", json::object{{"data", base64Encode("{")}, {"sha256", "00"}}}};
    auto page = harness.page(parse(R"({"id": "s", "type": "scene", "props": {"asset": "plant", "entryPoint": "fill",
                                                                             "arguments": []}})"));
    // An asset that fails to load fails the whole page, with the page's prefix on the loader's
    // message.
    EXPECT_EQ(page->failure(), QString::fromUtf8("Ошибка страницы: Invalid JSON"));
}

TEST(SceneWidgetTest, ArgumentsThatFailOnThePageShowInTheSceneNotAsThePageError)
{
    test::PageHarness harness;
    harness.assets = {{"plant", fillAsset()}};
    auto page = harness.page(parse(R"({"id": "s", "type": "scene", "props": {"asset": "plant", "entryPoint": "fill",
        "arguments": [4294901760, {"op": "round", "args": [1, 9]}]}})"));
    // Resolution failures stay inside the scene, so the page reports none.
    EXPECT_EQ(page->failure(), std::nullopt);
    auto* scene = page->findChild<SceneWidget*>();
    ASSERT_NE(scene, nullptr);
    // Resizing and grabbing give the scene a picture to paint, in which its own failure then
    // shows.
    scene->resize(40, 20);
    scene->grab();
    ASSERT_TRUE(scene->failure());
    EXPECT_EQ(scene->failure()->toStdString(), "Не удалось отрисовать сцену: Invalid rounding");
}

} // namespace
} // namespace korvela
