/*
 * Implements the path heap object and the dispatcher for named path methods on it. Every call
 * through pathOperation first grows the path's complexity counter and ticks the program budget,
 * and only then edits the wrapped QPainterPath in place. The complexity lives on the path and is
 * carried into new paths through makeDrawingPath. Because of that, a long chain of calls on one
 * path fails with "Drawing path limit" instead of growing the path without bound.
 */
#include "drawing/path.h"

#include "drawing/library.h"

namespace korvela {

void DrawingPath::add(int64_t count)
{
    // The sum is checked only after it is added, so the call that crosses 8,192 throws with the
    // total already raised; a total of exactly 8,192 still passes.
    complexity += count;
    if (complexity > kComplexityLimit)
        throw FormatError("Drawing path limit");
}

DrawingValue makeDrawingPath(QPainterPath path, int64_t complexity)
{
    auto* result = new DrawingPath();
    result->path = std::move(path);
    result->complexity = complexity;
    return DrawingValue::heap(DrawingKind::Path, result);
}

int64_t DrawingPath::combineUnits(int64_t first, int64_t second)
{
    // Every segment of one path is tested against every segment of the
    // other; crossings, when there are many, cost far more than the tests.
    return 256 * first * second + 64 * (first + second);
}

namespace library {

DrawingValue pathOperation(DrawingProgram& program, const DrawingValue& value, DrawingSymbol name,
                           const DrawingArguments& a)
{
    DrawingPath& path = value.as<DrawingPath>();
    // Each call costs its argument count plus one, so lineTo(x, y) adds 3; this is charged before
    // the name is checked, so an unsupported name also adds to the count.
    path.add(int64_t(a.count()) + 1);
    program.budget().tick();
    // Arguments are converted by position only as each branch reads them.
    const auto num = [&](size_t position) { return DrawingIntrinsics::number(a.at(position)); };
    if (name == KORVELA_SYMBOL("moveTo")) {
        const double x = num(0), y = num(1);
        path.path.moveTo(x, y);
    } else if (name == KORVELA_SYMBOL("lineTo")) {
        const double x = num(0), y = num(1);
        path.path.lineTo(x, y);
    } else if (name == KORVELA_SYMBOL("quadraticBezierTo")) {
        const double x1 = num(0), y1 = num(1), x2 = num(2), y2 = num(3);
        path.path.quadTo(x1, y1, x2, y2);
    } else if (name == KORVELA_SYMBOL("cubicTo")) {
        const double x1 = num(0), y1 = num(1), x2 = num(2), y2 = num(3), x3 = num(4), y3 = num(5);
        path.path.cubicTo(x1, y1, x2, y2, x3, y3);
    } else if (name == KORVELA_SYMBOL("addPolygon")) {
        const DrawingList& points = expect<DrawingList>(a.at(0), DrawingKind::List, "List");
        const DrawingValue& close = a.at(1);
        // A polygon also adds one complexity unit per point and kPolygonUnitsPerPoint budget units
        // per point, on top of the per-call charge.
        path.add(int64_t(points.items.size()));
        program.budget().charge(DrawingPath::kPolygonUnitsPerPoint * int64_t(points.items.size()));
        QPolygonF polygon;
        polygon.reserve(qsizetype(points.items.size()));
        for (const DrawingValue& point : points.items)
            polygon.append(DrawingIntrinsics::point(point));
        // Closing appends a copy of the first point; an empty list stays empty and adds nothing to
        // the path.
        if (close.isTrue() && !polygon.isEmpty())
            polygon.append(polygon.front());
        path.path.addPolygon(polygon);
    } else if (name == KORVELA_SYMBOL("addRect")) {
        const DrawingRect r = expectRect(a.at(0));
        path.path.addRect(QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom)));
    } else if (name == KORVELA_SYMBOL("close")) {
        path.path.closeSubpath();
    } else {
        // Reports the unsupported name as its symbol text.
        throw FormatError("Unsupported drawing path operation " + drawingSymbolName(name));
    }
    // Every operation edits the path in place and answers null.
    return {};
}

} // namespace library

} // namespace korvela
