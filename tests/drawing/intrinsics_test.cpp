/*
 * Tests for the drawing intrinsics. They cover the shared argument and limit checks with their
 * exact messages, the values and members of numbers, colors, geometry and collections, the path
 * complexity cap, and canvas drawing checked pixel by pixel. Most cases evaluate one JSON
 * instruction in a DrawingSandbox and compare its text form or failure message. Canvas cases use
 * CanvasSandbox, whose painter draws into a small image, and the last test renders whole documents
 * through DrawingProgram. The budget's render cost, steps and collections are read after
 * operations to check what each one charged.
 */
#include "drawing_fixture.h"

#include "drawing/canvas.h"
#include "drawing/path.h"

#include <gtest/gtest.h>

using namespace korvela;
using namespace korvela::test;

namespace {

std::string text(const DrawingValue& value)
{
    // Turns a value into its drawing text form, so expectations read as "1.0" or "[2, 4, 6]".
    return drawingTextForm(value).toStdString();
}

// A sandbox whose scope binds "canvas" to a painter over a small image.
struct CanvasSandbox : DrawingSandbox {
    // Members are built in declaration order, so the image exists before the painter opens on it.
    // The constructor then binds canvas and defines red, a fill paint the pixel checks see as
    // opaque red, so every test can draw with both.
    CanvasSandbox() : image(transparentImage()), painter(&image)
    {
        scope->define(drawingSymbol("canvas"), makeDrawingCanvas(&painter));
        eval(R"(["define", "red", ["cascade", ["invoke", ["ref", "Paint"], []],
                  [["set", "=", ["get", ["ref", "$cascade"], "color"], ["invoke", ["ref", "Color"], [4294901760]]]]]])");
    }
    // Ends the painter so its drawing reaches the image before the read, then begins it again on
    // the same image for later draws.
    QRgb pixel(int x, int y)
    {
        painter.end();
        const QRgb value = image.pixel(x, y);
        painter.begin(&image);
        return value;
    }
    // Declared before painter so it is built first and the painter can open on it.
    QImage image;
    QPainter painter;
};

} // namespace

TEST(DrawingIntrinsics, SharedArgumentChecks)
{
    DrawingSandbox box;
    // Each case pairs an instruction with the failure message it must raise, and an empty message
    // means it must succeed. The bounds sit on both sides: 1e9 passes while 1e9+1 and 1e9+0.5
    // fail; font size 256 passes while 0.5 and 300 fail; stroke width 4096 passes while 4096.5 and
    // -0.5 fail. A numeric string like "1" is still no number. The last case's seven text pieces
    // total 513 characters, which the text limit refuses.
    const std::pair<const char*, const char*> cases[] = {
        {R"(["invoke", ["ref", "Offset"], [1000000000, 0]])", ""},
        {R"(["invoke", ["ref", "Offset"], [1000000001, 0]])", "Invalid drawing number: 1000000001"},
        {R"(["invoke", ["ref", "Offset"], [1000000000.5, 0]])", "Invalid drawing number: 1000000000.5"},
        {R"(["invoke", ["ref", "Offset"], [["get", ["ref", "double"], "nan"], 0]])", "Invalid drawing number: NaN"},
        {R"(["invoke", ["ref", "Offset"], ["1", 0]])", "Invalid drawing number: 1"},
        {R"(["invoke", ["ref", "TextStyle"], [["named", "fontSize", 0.5]]])", "Drawing font size limit"},
        {R"(["invoke", ["ref", "TextStyle"], [["named", "fontSize", 300]]])", "Drawing font size limit"},
        {R"(["invoke", ["ref", "TextStyle"], [["named", "fontSize", 256]]])", ""},
        {R"(["invoke", ["ref", "math"], []])", "Not a drawing constructor"},
        {R"(["invoke", ["ref", "List"], [1]])", "Not a drawing constructor"},
        {R"(["get", ["ref", "math"], "tan"])", "Unsupported drawing intrinsic tan"},
        {R"(["invoke", ["get", ["ref", "math"], "sin"], [1, 2]])", "Expected exactly one argument, got 2"},
        {R"(["invoke", ["get", ["invoke", ["ref", "Path"], []], "moveTo"], [1]])", "Missing drawing argument 2"},
        {R"(["invoke", ["get", ["ref", "List"], "filled"], [4097, 0]])", "Drawing collection limit"},
        {R"(["invoke", ["get", ["ref", "List"], "filled"], [-1, 0]])", "Drawing collection limit"},
        {R"(["invoke", ["get", 3.14159, "toStringAsFixed"], [9]])", "Drawing precision limit"},
        {R"(["get", ["list", [1, 2]], "$0"])", "Unsupported collection property $0"},
        {R"(["get", ["list", [1, 2]], "$3"])", "Unsupported collection property $3"},
        {R"(["get", 1, "foo"])", "Unsupported numeric property foo"},
        {R"(["get", ["invoke", ["ref", "Offset"], [1, 2]], "x"])", "Unsupported point property x"},
        {R"(["get", ["invoke", ["ref", "Size"], [1, 2]], "x"])", "Unsupported size property x"},
        {R"(["get", ["invoke", ["get", ["ref", "Rect"], "fromLTWH"], [0, 0, 1, 1]], "x"])", "Unsupported rectangle property x"},
        {R"(["get", ["invoke", ["ref", "Color"], [0]], "x"])", "Unsupported color property x"},
        {R"(["get", ["map", []], "x"])", "Unsupported map property x"},
        {R"(["get", "text", "length"])", "Unsupported drawing member length on String"},
        {R"(["get", true, "x"])", "Unsupported drawing member x on bool"},
        {R"(["get", null, "x"])", "Unsupported drawing member x on Null"},
        {R"(["invoke", ["get", ["invoke", ["ref", "Path"], []], "arcTo"], []])", "Unsupported drawing path operation arcTo"},
        {R"(["set", "=", ["get", ["invoke", ["ref", "Paint"], []], "blendMode"], 1])", "Unsupported drawing property assignment blendMode"},
        {R"(["set", "=", ["get", ["invoke", ["ref", "Offset"], [1, 2]], "dx"], 1])", "Unsupported drawing property assignment dx"},
        {R"(["set", "=", ["get", ["invoke", ["ref", "Paint"], []], "strokeWidth"], 4096])", ""},
        {R"(["set", "=", ["get", ["invoke", ["ref", "Paint"], []], "strokeWidth"], 4096.5])", "Drawing stroke limit"},
        {R"(["set", "=", ["get", ["invoke", ["ref", "Paint"], []], "strokeWidth"], -0.5])", "Drawing stroke limit"},
        {R"(["invoke", ["get", ["invoke", ["ref", "Color"], [0]], "withValues"], [["named", "alpha", 1.5]]])", "Invalid drawing number: 1.5"},
        {R"(["invoke", ["ref", "TextPainter"], [["named", "text", ["invoke", ["ref", "TextSpan"], [["named", "text", ["text", [
            "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789",
            "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789",
            "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789",
            "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789",
            "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789",
            "0123456789ab", "c"]]]]]]]])", "Drawing text limit"},
    };
    // failure returns "" when evaluation succeeds, so one loop checks both the passing and the
    // failing cases.
    for (const auto& [instruction, message] : cases)
        EXPECT_EQ(box.failure(instruction), message) << instruction;
    // Here the error kind is checked, not the message. A number passed where a rectangle is
    // expected and a number assigned to color are Type errors, while first on an empty list is a
    // State error.
    EXPECT_EQ(box.failureKind(R"(["invoke", ["get", ["ref", "RRect"], "fromRectAndRadius"], [1, 2]])"), ErrorKind::Type);
    EXPECT_EQ(box.failureKind(R"(["set", "=", ["get", ["invoke", ["ref", "Paint"], []], "color"], 1])"), ErrorKind::Type);
    EXPECT_EQ(box.failureKind(R"(["get", ["list", []], "first"])"), ErrorKind::State);
}

TEST(DrawingIntrinsics, ValuesAndMembers)
{
    DrawingSandbox box;
    // Each case pairs an instruction with its expected text form, or with a failure message, as in
    // the TextStyle member case. Worked values: Color(2.9) truncates to 2, and -7.9.toInt() gives
    // -7. min(0.0, -0.0) gives -0.0, max(-0.0, 0.0) gives 0.0, and NaN wins in max. On [7, 8],
    // "$2" reads the second element, 8, while "$0" and "$3" fail on a two-element list.
    const std::pair<const char*, const char*> cases[] = {
        {R"(["invoke", ["get", ["invoke", ["ref", "Color"], [4281558681]], "toARGB32"], []])", "4281558681"},
        {R"(["invoke", ["get", ["invoke", ["ref", "Color"], [2.9]], "toARGB32"], []])", "2"},
        {R"(["binary", "==", ["invoke", ["ref", "Color"], [4281558681]], ["invoke", ["ref", "Color"], [4281558681]]])", "true"},
        {R"(["invoke", ["get", ["invoke", ["get", ["invoke", ["ref", "Color"], [4294967295]], "withValues"], [["named", "alpha", 0]]], "toARGB32"], []])", "16777215"},
        {R"(["invoke", ["get", ["invoke", ["get", ["ref", "Color"], "lerp"], [["invoke", ["ref", "Color"], [4278190080]], ["invoke", ["ref", "Color"], [4294967295]], 0.5]], "toARGB32"], []])", "4286611584"},
        {R"(["invoke", ["get", 3.14159, "toStringAsFixed"], [2]])", "3.14"},
        {R"(["invoke", ["get", 2, "toStringAsFixed"], [0]])", "2"},
        {R"(["invoke", ["get", -7.9, "toInt"], []])", "-7"},
        {R"(["invoke", ["get", -3, "abs"], []])", "3"},
        {R"(["invoke", ["get", 12, "clamp"], [0, 10]])", "10"},
        {R"(["invoke", ["get", 1, "toDouble"], []])", "1.0"},
        {R"(["get", ["get", ["ref", "double"], "infinity"], "isFinite"])", "false"},
        {R"(["invoke", ["get", ["ref", "math"], "max"], [1, ["get", ["ref", "double"], "nan"]]])", "NaN"},
        {R"(["invoke", ["get", ["ref", "math"], "min"], [0.0, -0.0]])", "-0.0"},
        {R"(["invoke", ["get", ["ref", "math"], "max"], [-0.0, 0.0]])", "0.0"},
        {R"(["invoke", ["get", ["ref", "math"], "sqrt"], [16]])", "4.0"},
        {R"(["get", ["invoke", ["ref", "Offset"], [3, 4]], "distance"])", "5.0"},
        {R"(["get", ["invoke", ["get", ["ref", "Rect"], "fromLTRB"], [1, 2, 4, 8]], "height"])", "6.0"},
        {R"(["get", ["invoke", ["get", ["ref", "Rect"], "fromCenter"], [["named", "center", ["invoke", ["ref", "Offset"], [5, 5]]], ["named", "width", 4], ["named", "height", 2]]], "top"])", "4.0"},
        {R"(["get", ["invoke", ["get", ["ref", "Rect"], "fromCircle"], [["named", "center", ["invoke", ["ref", "Offset"], [5, 5]]], ["named", "radius", 2]]], "width"])", "4.0"},
        {R"(["get", ["list", [7, 8]], "$2"])", "8"},
        {R"(["get", ["map", [["entry", "a", 1]]], "keys"])", "[a]"},
        {R"(["invoke", ["get", ["map", [["entry", "a", 1]]], "remove"], ["a"]])", "1"},
        {R"(["invoke", ["get", ["map", [["entry", "a", 1]]], "containsKey"], ["b"]])", "false"},
        {R"(["invoke", ["get", ["list", [1, 2.0]], "contains"], [2]])", "true"},
        {R"(["invoke", ["get", ["list", [1, 2, 3]], "map"], [["function", [{"id": "x"}], ["return", ["binary", "*", ["ref", "x"], 2]]]]])", "[2, 4, 6]"},
        {R"(["invoke", ["get", ["list", [1, 2, 3]], "any"], [["function", [{"id": "x"}], ["return", ["binary", ">", ["ref", "x"], 2]]]]])", "true"},
        {R"(["invoke", ["get", ["invoke", ["ref", "TextStyle"], []], "x"], []])", "Unsupported drawing member x on TextStyle"},
        {R"(["invoke", ["get", null, "toString"], []])", "null"},
        {R"(["get", ["invoke", ["get", ["ref", "List"], "generate"], [3, ["function", [{"id": "i"}], ["return", ["ref", "i"]]]]], "last"])", "2"},
    };
    for (const auto& [instruction, expected] : cases) {
        std::string got;
        // Catching Error lets a case expect a message in place of a value.
        try {
            got = text(box.eval(instruction));
        } catch (const Error& error) {
            got = error.message();
        }
        EXPECT_EQ(got, expected) << instruction;
    }
    // The list mixes integers, a NaN, both zeros and a real to check sort's order: -2 first, -0.0
    // before 0.0, and NaN last.
    box.eval(R"(["define", "numbers", ["list", [3, ["get", ["ref", "double"], "nan"], 0.0, -0.0, -2, 1.5]]])");
    box.eval(R"(["invoke", ["get", ["ref", "numbers"], "sort"], []])");
    EXPECT_EQ(text(box.eval(R"(["ref", "numbers"])")), "[-2, -0.0, 0.0, 1.5, 3, NaN]");
    // A list holding both a number and a string cannot be sorted and fails with a Type error.
    EXPECT_EQ(box.failureKind(R"(["invoke", ["get", ["list", [1, "a"]], "sort"], []])"), ErrorKind::Type);
}

TEST(DrawingIntrinsics, PathComplexityIsCapped)
{
    DrawingSandbox box;
    box.eval(R"(["define", "p", ["invoke", ["ref", "Path"], []]])");
    box.eval(R"(["expression", ["invoke", ["get", ["ref", "p"], "moveTo"], [0, 0]]])");
    // moveTo and each lineTo add 3 to the complexity: 3 + 2729 × 3 = 8190.
    box.eval(R"(["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 2729], [["postfix", "++", ["ref", "i"]]]],
                 ["invoke", ["get", ["ref", "p"], "lineTo"], [["ref", "i"], 1]]])");
    EXPECT_EQ(box.eval(R"(["ref", "p"])").as<DrawingPath>().complexity, 8190);
    // One more lineTo would bring the count to 8193, and the path limit refuses it.
    EXPECT_EQ(box.failure(R"(["invoke", ["get", ["ref", "p"], "lineTo"], [1, 1]])"), "Drawing path limit");

    box.eval(R"(["define", "q", ["invoke", ["ref", "Path"], []]])");
    // A closed polygon of three points counts 6.
    box.eval(R"(["expression", ["invoke", ["get", ["ref", "q"], "addPolygon"], [["list", [["invoke", ["ref", "Offset"], [0, 0]], ["invoke", ["ref", "Offset"], [4, 0]], ["invoke", ["ref", "Offset"], [0, 4]]]], true]]])");
    EXPECT_EQ(box.eval(R"(["ref", "q"])").as<DrawingPath>().complexity, 6);
    // Combining adds the operands' counts: 6 + 6 = 12.
    box.eval(R"(["define", "both", ["invoke", ["get", ["ref", "Path"], "combine"], [["get", ["ref", "PathOperation"], "union"], ["ref", "q"], ["ref", "q"]]]])");
    EXPECT_EQ(box.eval(R"(["ref", "both"])").as<DrawingPath>().complexity, 12);
    box.eval(R"(["define", "half", ["invoke", ["ref", "Path"], []]])");
    // 1250 lineTo calls with no moveTo count 1250 × 3 = 3750.
    box.eval(R"(["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 1250], [["postfix", "++", ["ref", "i"]]]],
                 ["invoke", ["get", ["ref", "half"], "lineTo"], [1, 1]]])");
    EXPECT_EQ(box.eval(R"(["ref", "half"])").as<DrawingPath>().complexity, 3750);
    // The xor of p and half would count 8190 + 3750 = 11940, past the cap that p alone already
    // reached, so combine fails just as lineTo did.
    EXPECT_EQ(box.failure(R"(["invoke", ["get", ["ref", "Path"], "combine"], [["get", ["ref", "PathOperation"], "xor"], ["ref", "p"], ["ref", "half"]]])"),
              "Drawing path limit");
}

TEST(DrawingIntrinsics, CanvasDrawsWithPaintsAndChargesFirst)
{
    CanvasSandbox box;
    // A 10 by 10 filled red rectangle at the origin. It paints (5, 5), leaves (15, 15) clear and
    // charges 4 to the render cost.
    box.eval(R"(["invoke", ["get", ["ref", "canvas"], "drawRect"], [["invoke", ["get", ["ref", "Rect"], "fromLTWH"], [0, 0, 10, 10]], ["ref", "red"]]])");
    EXPECT_EQ(box.pixel(5, 5), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(box.pixel(15, 15)), 0);
    EXPECT_EQ(box.program.budget().renderCost, 4);

    // Stroked circle: the rim is painted, the middle is not.
    box.eval(R"(["block", [["set", "=", ["get", ["ref", "red"], "style"], ["get", ["ref", "PaintingStyle"], "stroke"]],
                           ["set", "=", ["get", ["ref", "red"], "strokeWidth"], 2],
                           ["expression", ["invoke", ["get", ["ref", "canvas"], "translate"], [10, 10]]],
                           ["expression", ["invoke", ["get", ["ref", "canvas"], "drawCircle"], [["invoke", ["ref", "Offset"], [5, 5]], 4, ["ref", "red"]]]]]])");
    // After translate(10, 10) the circle's center is at (15, 15), with radius 4 and stroke 2. So
    // (15, 15) stays clear while (19, 15) on the rim is painted. The circle adds 16, bringing the
    // cost from 4 to 20.
    EXPECT_EQ(qAlpha(box.pixel(15, 15)), 0);
    EXPECT_GT(qAlpha(box.pixel(19, 15)), 128); // anti-aliased rim
    EXPECT_EQ(box.program.budget().renderCost, 20);

    // A draw that would pass the render cost draws nothing.
    box.program.budget().renderCost = 499'990;
    // Starting from 499990, the circle's charge passes the render-cost limit, so the call fails.
    EXPECT_EQ(box.failure(R"(["invoke", ["get", ["ref", "canvas"], "drawCircle"], [["invoke", ["ref", "Offset"], [-5, -5]], 4, ["ref", "red"]]])"),
              "Drawing render cost exceeded");
    EXPECT_EQ(qAlpha(box.pixel(5, 15)), 0);
    // Resets the cost so the checks that follow do not inherit the near-limit value.
    box.program.budget().renderCost = 0;

    // Unknown canvas operations, a non-path clip and non-point line ends each fail with their own
    // message.
    EXPECT_EQ(box.failure(R"(["invoke", ["get", ["ref", "canvas"], "drawArc"], []])"), "Unsupported canvas operation drawArc");
    EXPECT_EQ(box.failure(R"(["invoke", ["get", ["ref", "canvas"], "clipPath"], [1]])"), "Expected drawing path");
    EXPECT_EQ(box.failure(R"(["invoke", ["get", ["ref", "canvas"], "drawLine"], [1, 2, ["ref", "red"]]])"), "Expected drawing point");
    // Reading an unknown member gives a function; the call takes a step, then fails.
    box.eval(R"(["define", "op", ["get", ["ref", "canvas"], "drawArc"]])");
    const int64_t before = box.program.budget().steps;
    EXPECT_EQ(box.failure(R"(["invoke", ["ref", "op"], []])"), "Unsupported canvas operation drawArc");
    EXPECT_EQ(before - box.program.budget().steps, 4); // invoke, ref, the call, the canvas operation
}

TEST(DrawingIntrinsics, CanvasSaveLimitAndRestoreScope)
{
    CanvasSandbox box;
    // A canvas not being rendered has base level 1.
    EXPECT_EQ(box.failure(R"(["invoke", ["get", ["ref", "canvas"], "restore"], []])"), "Drawing restore outside its scope");
    // 128 saves fit. The 129th fails on the stack limit, and a restore afterward still succeeds
    // because saved levels remain above the base.
    box.eval(R"(["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 128], [["postfix", "++", ["ref", "i"]]]],
                 ["invoke", ["get", ["ref", "canvas"], "save"], []]])");
    EXPECT_EQ(box.failure(R"(["invoke", ["get", ["ref", "canvas"], "save"], []])"), "Drawing transform stack limit");
    EXPECT_EQ(box.failure(R"(["invoke", ["get", ["ref", "canvas"], "restore"], []])"), "");
}

TEST(DrawingIntrinsics, TextPainterLaysOutBeforeReadingItsSize)
{
    CanvasSandbox box;
    box.eval(R"(["define", "tp", ["invoke", ["ref", "TextPainter"], [
        ["named", "text", ["invoke", ["ref", "TextSpan"], [["named", "text", "Wide text"],
            ["named", "style", ["invoke", ["ref", "TextStyle"], [["named", "color", ["invoke", ["ref", "Color"], [4294901760]]]]]]]]],
        ["named", "textDirection", ["get", ["ref", "TextDirection"], "ltr"]]]]])");
    // tp has not been laid out, so reading its width is a State error. The budget's collections
    // counter reads 1 at this point.
    EXPECT_EQ(box.failureKind(R"(["get", ["ref", "tp"], "width"])"), ErrorKind::State);
    EXPECT_EQ(box.program.budget().collections, 1);
    box.eval(R"(["invoke", ["get", ["ref", "tp"], "layout"], [["named", "maxWidth", 200]]])");
    EXPECT_GT(box.eval(R"(["get", ["ref", "tp"], "width"])").asReal(), 10);
    EXPECT_GT(box.eval(R"(["get", ["ref", "tp"], "height"])").asReal(), 5);
    // With minWidth 300 the laid-out width comes out at exactly the minimum, 300.
    box.eval(R"(["invoke", ["get", ["ref", "tp"], "layout"], [["named", "minWidth", 300], ["named", "maxWidth", 400]]])");
    EXPECT_EQ(box.eval(R"(["get", ["ref", "tp"], "width"])").asReal(), 300);
    box.eval(R"(["invoke", ["get", ["ref", "tp"], "paint"], [["ref", "canvas"], ["get", ["ref", "Offset"], "zero"]]])");
    // Painting charges 4 × 9 = 36, nine being the number of characters in "Wide text".
    EXPECT_EQ(box.program.budget().renderCost, 4 * 9);
}

TEST(DrawingIntrinsics, PrimitivesLandWhereTheyAreDrawn)
{
    // One document per case. draw holds the statements that follow the definition of red. painted
    // is a pixel that must come out opaque red, and untouched is one that must stay transparent.
    struct Case {
        const char* name;
        const char* draw; // statements after "red" (a red fill paint) is defined
        QPoint painted;
        QPoint untouched;
    };
    // scaled: scale(2) maps the rect from 5..9 to 10..18, so (16, 16) is painted and (8, 8) is
    // not. clipped: the clip keeps only x below 10 of a 20-wide rect. restored: restore discards
    // translate(100, 100), so the circle at (5, 5) with radius 3 lands on the image.
    const Case cases[] = {
        {"rounded rectangle", R"(["invoke", ["get", ["ref", "canvas"], "drawRRect"], [["invoke", ["get", ["ref", "RRect"], "fromRectAndRadius"], [
             ["invoke", ["get", ["ref", "Rect"], "fromLTWH"], [2, 2, 16, 16]], ["invoke", ["get", ["ref", "Radius"], "circular"], [6]]]], ["ref", "red"]]])",
         {10, 10}, {2, 2}},
        {"line", R"(["block", [["set", "=", ["get", ["ref", "red"], "strokeWidth"], 4],
             ["expression", ["invoke", ["get", ["ref", "canvas"], "drawLine"], [["invoke", ["ref", "Offset"], [0, 10]], ["invoke", ["ref", "Offset"], [20, 10]], ["ref", "red"]]]]]])",
         {10, 10}, {10, 2}},
        {"path", R"(["block", [["define", "p", ["invoke", ["ref", "Path"], []]],
             ["expression", ["invoke", ["get", ["ref", "p"], "moveTo"], [0, 0]]],
             ["expression", ["invoke", ["get", ["ref", "p"], "lineTo"], [20, 0]]],
             ["expression", ["invoke", ["get", ["ref", "p"], "lineTo"], [0, 20]]],
             ["expression", ["invoke", ["get", ["ref", "p"], "close"], []]],
             ["expression", ["invoke", ["get", ["ref", "canvas"], "drawPath"], [["ref", "p"], ["ref", "red"]]]]]])",
         {4, 4}, {16, 16}},
        {"scaled", R"(["block", [["expression", ["invoke", ["get", ["ref", "canvas"], "scale"], [2]]],
             ["expression", ["invoke", ["get", ["ref", "canvas"], "drawRect"], [["invoke", ["get", ["ref", "Rect"], "fromLTWH"], [5, 5, 4, 4]], ["ref", "red"]]]]]])",
         {16, 16}, {8, 8}},
        {"clipped", R"(["block", [["define", "c", ["invoke", ["ref", "Path"], []]],
             ["expression", ["invoke", ["get", ["ref", "c"], "addRect"], [["invoke", ["get", ["ref", "Rect"], "fromLTWH"], [0, 0, 10, 20]]]]],
             ["expression", ["invoke", ["get", ["ref", "canvas"], "clipPath"], [["ref", "c"]]]],
             ["expression", ["invoke", ["get", ["ref", "canvas"], "drawRect"], [["invoke", ["get", ["ref", "Rect"], "fromLTWH"], [0, 0, 20, 20]], ["ref", "red"]]]]]])",
         {5, 10}, {15, 10}},
        {"restored", R"(["block", [["expression", ["invoke", ["get", ["ref", "canvas"], "save"], []]],
             ["expression", ["invoke", ["get", ["ref", "canvas"], "translate"], [100, 100]]],
             ["expression", ["invoke", ["get", ["ref", "canvas"], "restore"], []]],
             ["expression", ["invoke", ["get", ["ref", "canvas"], "drawCircle"], [["invoke", ["ref", "Offset"], [5, 5]], 3, ["ref", "red"]]]]]])",
         {5, 5}, {15, 15}},
    };
    for (const Case& c : cases) {
        // The body is a block whose first statement defines red as CanvasSandbox does, followed by
        // the case's statements and closed by the two brackets appended after.
        const std::string body = std::string(R"(["block", [["define", "red", ["cascade", ["invoke", ["ref", "Paint"], []],
            [["set", "=", ["get", ["ref", "$cascade"], "color"], ["invoke", ["ref", "Color"], [4294901760]]]]]], )") +
            c.draw + "]]";
        // Each case gets its own program, so translations, clips and definitions do not carry from
        // one case to the next.
        DrawingProgram program(drawingDocument(decodeJson(body)), drawingOptions());
        QImage image = transparentImage();
        // renderInto returns "" on success. ASSERT ends the whole test before pixels are read from
        // a failed render.
        ASSERT_EQ(renderInto(program, image), "") << c.name;
        EXPECT_EQ(image.pixel(c.painted), qRgba(255, 0, 0, 255)) << c.name;
        EXPECT_EQ(qAlpha(image.pixel(c.untouched)), 0) << c.name;
    }
}
