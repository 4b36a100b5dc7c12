/*
 * Runs DrawingProgram end to end. Each test builds a program from a JSON statement tree wrapped by
 * drawingDocument and renders it into a QImage through a QPainter. It then checks the painter's
 * transform, pixels, or the text renderInto returns, which is empty when the render succeeded.
 * Refusals arrive as FormatError with a fixed message, both from construction and from render, and
 * a program must keep working after one. The command test runs the scenario-tool binary's render
 * subcommand as a child process and checks the picture it writes, its last output line and its
 * exit codes.
 */
#include "drawing_fixture.h"

#include "support/test_support.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace korvela;
using namespace korvela::test;

namespace {

json::value parse(const char* text)
{
    return decodeJson(text);
}

} // namespace

// The script opens two saves with a translate and a scale, then fails on width 20 > 10 before its
// single restore. The render must unwind both saves itself. The second render, at width 5, reaches
// the restore but still leaves one save open, so the matching transform shows render also unwinds
// leftovers after success.
TEST(DrawingRender, FailedRenderRestoresTheCanvasAndLeavesTheProgramUsable)
{
    DrawingProgram program(drawingDocument(parse(R"(["block", [
        ["expression", ["invoke", ["get", ["ref", "canvas"], "save"], []]],
        ["expression", ["invoke", ["get", ["ref", "canvas"], "translate"], [5, 5]]],
        ["expression", ["invoke", ["get", ["ref", "canvas"], "save"], []]],
        ["expression", ["invoke", ["get", ["ref", "canvas"], "scale"], [3]]],
        ["if", ["binary", ">", ["get", ["ref", "size"], "width"], 10], ["fail", "too wide"], null],
        ["expression", ["invoke", ["get", ["ref", "canvas"], "restore"], []]]]])")), drawingOptions());
    QImage image = transparentImage(20, 20);
    QPainter painter(&image);
    // A non-identity caller transform, so the checks prove render returns to the caller's state
    // rather than merely to identity.
    painter.translate(1, 0);
    const QTransform before = painter.transform();
    EXPECT_THROW(program.render(painter, QSizeF(20, 20), "main", {}), FormatError);
    EXPECT_EQ(painter.transform(), before);
    EXPECT_NO_THROW(program.render(painter, QSizeF(5, 5), "main", {}));
    EXPECT_EQ(painter.transform(), before);
}

// A restore with no save of the script's own would pop state that belongs to the render or its
// caller, so it is refused rather than carried out.
TEST(DrawingRender, RestoreBelowTheRendersOwnSaveIsRefused)
{
    DrawingProgram program(drawingDocument(parse(R"(["invoke", ["get", ["ref", "canvas"], "restore"], []])")),
                           drawingOptions());
    QImage image = transparentImage();
    EXPECT_EQ(renderInto(program, image), "Drawing restore outside its scope");
}

TEST(DrawingRender, EntryPointsAndSignalsOutsideTheirConstructs)
{
    QImage image = transparentImage();
    DrawingProgram program(drawingDocument(parse(R"(["block", []])")), drawingOptions());
    QPainter painter(&image);
    try {
        program.render(painter, QSizeF(4, 4), "other", {});
        FAIL() << "rendered an unknown entry point";
    } catch (const FormatError& error) {
        EXPECT_STREQ(error.what(), "Unknown drawing entry point");
    }
    // Ends this painter so the image is free for the renders below, since Qt lets only one painter
    // work on a device at a time.
    painter.end();

    // Fields are bound after functions: a field named "paint" hides the function.
    json::value shadowed = drawingDocument(parse(R"(["block", []])"));
    // The field holds the number 1, so the entry's paint lookup finds a non-function and the
    // render is refused.
    shadowed.at("objects").at("Main").at("fields").as_object()["paint"] = 1;
    DrawingProgram noPaint(shadowed, drawingOptions());
    EXPECT_EQ(renderInto(noPaint, image), "Drawing entry must have paint");

    // A break with no loop anywhere around it is refused at render time, not at construction.
    DrawingProgram stray(drawingDocument(parse(R"(["break"])")), drawingOptions());
    EXPECT_EQ(renderInto(stray, image), "Drawing break outside a loop");
    DrawingProgram strayContinue(drawingDocument(parse(R"(["block", [["continue"]]])")), drawingOptions());
    EXPECT_EQ(renderInto(strayContinue, image), "Drawing continue outside a loop");
    // A break inside a called function ends the caller's loop.
    DrawingProgram through(drawingDocument(parse(R"(["block", [
        ["define", "stop", ["function", [], ["break"]]],
        ["declare", [["n", 0]]],
        ["for", ["count", null, true, []], ["block", [["set", "+=", ["ref", "n"], 1],
             ["if", ["binary", "==", ["ref", "n"], 3], ["expression", ["invoke", ["ref", "stop"], []]], null]]]],
        ["if", ["binary", "!=", ["ref", "n"], 3], ["fail", "loop did not stop"], null]]])")), drawingOptions());
    // The count loop has no init, a true condition and no update, so it only ends through the
    // break in stop. This happens when n reaches 3, and the final check would fail the render with
    // any other count.
    EXPECT_EQ(renderInto(through, image), "");
}

// Inputs are matched by position to Main's constructor parameters. Element 0 is an object
// descriptor naming a template, and element 1 is a list holding one map.
TEST(DrawingRender, InputsBecomeObjectsListsAndMaps)
{
    const json::value templates = parse(R"({"Point2": {"fields": {}, "statics": {}, "functions": {},
        "constructor": {"params": [{"id": "x", "named": true, "field": true}, {"id": "y", "named": true, "field": true, "default": 0}],
                        "initializers": [], "body": ["block", []]}}})");
    json::value document = drawingDocument(parse(R"(["block", [
        ["if", ["binary", "!=", ["get", ["ref", "p"], "x"], 3], ["fail", "bad x"], null],
        ["if", ["binary", "!=", ["get", ["ref", "p"], "y"], 0], ["fail", "bad y"], null],
        ["if", ["binary", "!=", ["index", ["index", ["ref", "rest"], 0], "k"], "v"], ["fail", "bad map"], null]]])"),
                                           {}, templates.as_object());
    json::object& main = document.at("objects").at("Main").as_object();
    // Replaces Main's constructor so that "p" and "rest" become fields the script can reference.
    main["constructor"] = parse(R"({"params": [{"id": "p", "field": true}, {"id": "rest", "field": true}], "initializers": [], "body": ["block", []]})");
    DrawingProgram program(document, drawingOptions());
    QImage image = transparentImage();
    // Point2 receives x = 3, and its missing y takes the default 0, so all three checks in the
    // script pass.
    EXPECT_EQ(renderInto(program, image, parse(R"([{"template": "Point2", "fields": {"x": 3}}, [{"k": "v"}]])").as_array()), "");
    EXPECT_EQ(renderInto(program, image, parse(R"([{"template": "Nope", "fields": {}}, []])").as_array()), "Unknown input template");
    // x = 4 converts without complaint, and the refusal is the script's own "bad x" fail message.
    EXPECT_EQ(renderInto(program, image, parse(R"([{"template": "Point2", "fields": {"x": 4}}, [{"k": "v"}]])").as_array()), "bad x");
}

// A document carrying only a format tag is refused. Constants are evaluated during construction,
// so a failing constant throws from the constructor with its own fail message.
TEST(DrawingRender, ConstructionEvaluatesConstantsAndRefusesBadDocuments)
{
    EXPECT_THROW(DrawingProgram(parse(R"({"format": "korvela-drawing/v0"})"), drawingOptions()), FormatError);
    try {
        DrawingProgram(drawingDocument(parse(R"(["block", []])"),
                                       json::object{{"broken", parse(R"(["fail", "constant failed"])")}}),
                       drawingOptions());
        FAIL() << "a failing constant was accepted";
    } catch (const FormatError& error) {
        EXPECT_STREQ(error.what(), "constant failed");
    }
}

TEST(DrawingRender, UnreachableCyclesAreCollectedAfterEachRender)
{
    // A recursive local function, an object (its scope binds "$self") and a
    // list that holds itself: all cycles, all gone after the render.
    const json::value templates = parse(R"({"Node": {"fields": {"next": null}, "statics": {}, "functions": {}}})");
    DrawingProgram program(drawingDocument(parse(R"(["block", [
        ["define", "f", ["function", [{"id": "n"}], ["if", ["binary", ">", ["ref", "n"], 0], ["return", ["invoke", ["ref", "f"], [["binary", "-", ["ref", "n"], 1]]]], ["return", 0]]]],
        ["expression", ["invoke", ["ref", "f"], [3]]],
        ["define", "node", ["invoke", ["ref", "Node"], []]],
        ["set", "=", ["get", ["ref", "node"], "next"], ["ref", "node"]],
        ["define", "loop", ["list", []]],
        ["expression", ["invoke", ["get", ["ref", "loop"], "add"], [["ref", "loop"]]]]]])"),
                                           {}, templates.as_object()), drawingOptions());
    QImage image = transparentImage();
    ASSERT_EQ(renderInto(program, image), "");
    // The count after the first render is the baseline. Each later render rebuilds the same three
    // cycles, so any cycle left uncollected would make the count grow.
    const size_t settled = program.liveContainers();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(renderInto(program, image), "");
    EXPECT_EQ(program.liveContainers(), settled);
}

TEST(DrawingRender, GaugeFixturePaintsItsShare)
{
    // makeDrawingCaches supplies the caches this fixture program needs.
    DrawingProgram program(decodeJson(readFixture("drawing_programs/gauge.json")), drawingOptions(makeDrawingCaches));
    QImage image = transparentImage(40, 10);
    QPainter painter(&image);
    // A share of 0.25 on a width of 40 ends the painted span near x = 10, so x = 5 is expected to
    // be painted and x = 15 left clear.
    program.render(painter, QSizeF(40, 10), "gauge", parse("[0.25]").as_array());
    painter.end();
    EXPECT_EQ(image.pixel(5, 5), qRgba(0x54, 0xBB, 0xCD, 0xFF));
    EXPECT_EQ(qAlpha(image.pixel(15, 5)), 0);
}

TEST(RenderCommand, WritesAPictureAndReportsTimingsOrTheRefusal)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("gauge.png");
    const QString arguments = dir.filePath("arguments.json");
    QFile file(arguments);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A JSON array whose single element becomes the gauge entry's argument.
    file.write("[0.5]");
    file.close();
    const QString document = QString::fromStdString(fixturePath("drawing_programs/gauge.json"));
    QProcess tool;
    tool.start(QString::fromStdString(binaryPath("scenario-tool")),
               {"render", document, "--entry", "gauge", "--arguments", arguments, "--size", "20x4", "--out", out,
                "--repeat", "3"});
    // Bounded so that a tool that never exits fails the test instead of hanging it.
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(tool.readAllStandardOutput()).trimmed().split('\n');
    // With --repeat 3 the tool's last output line must be the timing summary.
    EXPECT_TRUE(lines.last().startsWith("median_us=")) << lines.last().toStdString();
    QImage image(out);
    ASSERT_EQ(image.size(), QSize(20, 4));
    // A share of 0.5 on a width of 20 gives about 10 painted columns, so x = 5 is opaque and x =
    // 15 is transparent.
    EXPECT_EQ(qAlpha(image.pixel(5, 2)), 255);
    EXPECT_EQ(qAlpha(image.pixel(15, 2)), 0);

    tool.start(QString::fromStdString(binaryPath("scenario-tool")), {"render", document, "--entry", "missing"});
    ASSERT_TRUE(tool.waitForFinished(30000));
    // A document refusal exits with 1 and reports the message as the last line of standard error.
    EXPECT_EQ(tool.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(tool.readAllStandardError()).trimmed().split('\n').last(), "Unknown drawing entry point");

    tool.start(QString::fromStdString(binaryPath("scenario-tool")), {"render", document, "--entry", "gauge", "--size", "0x4"});
    ASSERT_TRUE(tool.waitForFinished(30000));
    // A malformed size argument exits with 2, keeping it apart from a refusal of the document.
    EXPECT_EQ(tool.exitCode(), 2);
}

TEST(DrawingRender, DeeplyNestedValuesAreReleasedWithoutRecursion)
{
    // 150 x 4,000 levels of one-element lists, made without list literals
    // (so the collection budget does not stop it), then dropped.
    DrawingProgram program(drawingDocument(parse(R"(["block", [
        ["declare", [["nested", null]]],
        ["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 150], [["postfix", "++", ["ref", "i"]]]],
          ["for", ["count", ["declare", [["j", 0]]], ["binary", "<", ["ref", "j"], 4000], [["postfix", "++", ["ref", "j"]]]],
            ["set", "=", ["ref", "nested"], ["invoke", ["get", ["ref", "List"], "filled"], [1, ["ref", "nested"]]]]]]]])")),
                           drawingOptions());
    QImage image = transparentImage();
    // The nesting reaches 150 × 4000 = 600,000 levels. An empty result shows dropping them
    // finished without exhausting the stack.
    EXPECT_EQ(renderInto(program, image), "");
}
