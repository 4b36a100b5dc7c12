// The bulk allowance beside the step budget: documents that do unbounded work
// or keep unbounded copies in single steps fail within it, while scenes at
// the ordinary limits keep rendering.
#include "drawing_fixture.h"
#include "support/test_support.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

namespace korvela {
namespace {

std::string renderFailure(const json::value& document)
{
    DrawingProgram program(document, test::drawingOptions());
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    try {
        program.render(painter, QSizeF(64, 64), "main", {});
    } catch (const Error& error) {
        return error.message();
    }
    return "";
}

json::value hostile(const std::string& name)
{
    return decodeJson(test::readFixture("drawing/hostile/" + name + ".json"));
}

// Each of these spends at most a few steps per loop iteration on work in
// proportion to a list, a text or a path: before the allowance, seconds to
// minutes per render and, for the kept copies, gigabytes.
TEST(DrawingBulkBudget, RefusesUnboundedWorkHiddenInSingleSteps)
{
    const char* const shapes[] = {
        "list-contains", "list-to-list",     "list-from",  "list-sort",    "list-keep-copies",
        "list-filled",   "list-any-snapshot", "loop-snapshot", "map-keys", "map-remove",
        "map-long-key",  "text-join",        "text-plus",  "text-equal",   "text-layout",
        "path-polygon",  "path-combine",     "path-clip",
    };
    for (const char* shape : shapes) {
        SCOPED_TRACE(shape);
        EXPECT_EQ(renderFailure(hostile(shape)), "Drawing resource budget exceeded");
    }
}

// Lists holding each other many times over would spell out an exponential
// text; the text form stops as soon as it is too long to be kept.
TEST(DrawingBulkBudget, TextFormsOfNestedListsStopAtTheTextLimit)
{
    EXPECT_EQ(renderFailure(hostile("text-form-nesting")), "Drawing text limit");
    const std::string message = renderFailure(hostile("number-form-nesting"));
    EXPECT_TRUE(message.starts_with("Invalid drawing number: [[[[")) << message.substr(0, 80);
    EXPECT_LT(message.size(), 2u * size_t(kDrawingTextLimit) * 3);
}

TEST(DrawingBulkBudget, OrdinaryBulkWorkStaysWithinTheAllowance)
{
    // A 16,384-element list built, copied, searched and sorted once, a full
    // text painter laid out, two 100-element paths combined: typical of a
    // heavy scene, far from the allowance.
    const json::value document = test::drawingDocument(decodeJson(R"(["block", [
        ["declare", [["l", ["list", []]]]],
        ["for", ["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 4], [["postfix", "++", ["ref", "i"]]]],
          ["for", ["count", ["declare", [["j", 0]]], ["binary", "<", ["ref", "j"], 4096], [["postfix", "++", ["ref", "j"]]]],
            ["invoke", ["get", ["ref", "l"], "add"], [["binary", "-", 0, ["ref", "j"]]]]]],
        ["declare", [["copy", ["invoke", ["get", ["ref", "l"], "toList"], []]]]],
        ["invoke", ["get", ["ref", "copy"], "sort"], []],
        ["if", ["invoke", ["get", ["ref", "copy"], "contains"], [1]], ["fail", "found"], null],
        ["declare", [["painter", ["invoke", ["ref", "TextPainter"], [
          ["named", "text", ["invoke", ["ref", "TextSpan"], [["named", "text", ["text", [["invoke", ["get", ["ref", "List"], "filled"], [100, "abc"]]]]]]]],
          ["named", "textDirection", ["get", ["ref", "TextDirection"], "ltr"]]]]]]],
        ["invoke", ["get", ["ref", "painter"], "layout"], [["named", "maxWidth", 100]]],
        ["declare", [["points", ["invoke", ["get", ["ref", "List"], "generate"], [99,
          ["function", [{"id": "k"}], ["return", ["invoke", ["ref", "Offset"], [["ref", "k"], ["binary", "%", ["ref", "k"], 7]]]]]]]]]],
        ["declare", [["a", ["invoke", ["ref", "Path"], []]], ["b", ["invoke", ["ref", "Path"], []]]]],
        ["invoke", ["get", ["ref", "a"], "addPolygon"], [["ref", "points"], true]],
        ["invoke", ["get", ["ref", "b"], "addRect"], [["invoke", ["get", ["ref", "Rect"], "fromLTWH"], [0, 0, 50, 5]]]],
        ["invoke", ["get", ["ref", "Path"], "combine"], [["get", ["ref", "PathOperation"], "intersect"], ["ref", "a"], ["ref", "b"]]]
      ]])"));
    EXPECT_EQ(renderFailure(document), "");
}

// Charging stops a map change only before it starts: the map stays whole.
TEST(DrawingBulkBudget, AMapChangeRefusedByTheAllowanceLeavesTheMapWhole)
{
    DrawingMap map;
    for (int i = 0; i < 20; ++i)
        map.set(DrawingValue::integer(i), DrawingValue::integer(i));
    DrawingBudget budget;
    budget.bulk = 50;
    {
        const DrawingBudget::Activation active(budget);
        EXPECT_THROW(map.remove(DrawingValue::integer(0)), FormatError);
    }
    EXPECT_EQ(map.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(map.find(DrawingValue::integer(i))->asInteger(), i);
    EXPECT_EQ(map.remove(DrawingValue::integer(7)).asInteger(), 7);
    EXPECT_EQ(map.find(DrawingValue::integer(8))->asInteger(), 8);
    EXPECT_EQ(map.find(DrawingValue::integer(7)), nullptr);
}

} // namespace
} // namespace korvela
