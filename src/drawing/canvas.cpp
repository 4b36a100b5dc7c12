/*
 * Carries out the canvas operations a drawing program calls on a lent QPainter. Each call first
 * ticks the program's budget, then checks its arguments and charges the drawing cost. It then sets
 * pen and brush from the paint and draws. DrawingCanvas keeps its own save level next to the
 * painter's state stack, so the restore rule and restoreTo can work in levels, and restoreTo never
 * goes below level 1.
 */
#include "drawing/canvas.h"

#include "drawing/library.h"
#include "drawing/paint.h"
#include "drawing/path.h"

#include <QPainter>

namespace korvela {

void DrawingCanvas::save()
{
    // The level moves in step with the painter's own save stack, so each save here needs exactly
    // one matching restore for the two to stay aligned.
    painter_->save();
    ++level_;
}

void DrawingCanvas::restore()
{
    painter_->restore();
    --level_;
}

void DrawingCanvas::restoreTo(int level)
{
    // Stops at level 1, the unsaved state, even when a lower level is asked for; from level 5 with
    // level 2 asked, three restores run.
    while (level_ > level && level_ > 1)
        restore();
}

DrawingValue makeDrawingCanvas(QPainter* painter)
{
    return DrawingValue::heap(DrawingKind::Canvas, new DrawingCanvas(painter));
}

namespace library {

namespace {

// Sets pen and brush for a paint; every shape is drawn anti-aliased.
void usePaint(QPainter& painter, const DrawingPaint& paint)
{
    // Pen, brush and antialiasing are all set on every call, so one draw's settings never carry
    // into the next.
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor color = toQColor(paint.color);
    // A fill paints only the inside of the shape: no outline pen, and a solid brush of the paint's
    // colour.
    if (paint.style == PaintingStyleValue::fill) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        return;
    }
    QPen pen(color);
    pen.setWidthF(paint.strokeWidth);
    pen.setCapStyle(paint.strokeCap == StrokeCapValue::round    ? Qt::RoundCap
                    : paint.strokeCap == StrokeCapValue::square ? Qt::SquareCap
                                                                : Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
}

QRectF toQRect(const DrawingRect& r)
{
    // Built from two corners, so width is right minus left and height is bottom minus top.
    return QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom));
}

} // namespace

DrawingValue canvasOperation(DrawingProgram& program, const DrawingValue& value, DrawingSymbol name,
                             const DrawingArguments& a)
{
    // Every operation is charged one tick before any argument check, including operations that
    // then throw.
    program.budget().tick();
    DrawingCanvas& canvas = value.as<DrawingCanvas>();
    QPainter& painter = *canvas.painter();
    if (name == KORVELA_SYMBOL("save")) {
        // Saving is refused only once the level is above kSaveLimit, so from a start of 1 the
        // level can reach kSaveLimit + 1 before the next save throws.
        if (canvas.saveLevel() > DrawingCanvas::kSaveLimit)
            throw FormatError("Drawing transform stack limit");
        canvas.save();
    } else if (name == KORVELA_SYMBOL("restore")) {
        // A restore must leave the level above the base the program reports for this canvas; at
        // base 1 and level 1 it throws, so this operation never pops the canvas to or below that
        // base.
        if (program.canvasBase(&canvas) >= canvas.saveLevel())
            throw FormatError("Drawing restore outside its scope");
        canvas.restore();
    } else if (name == KORVELA_SYMBOL("translate")) {
        const double dx = DrawingIntrinsics::number(a.at(0));
        const double dy = DrawingIntrinsics::number(a.at(1));
        painter.translate(dx, dy);
    } else if (name == KORVELA_SYMBOL("scale")) {
        const double sx = DrawingIntrinsics::number(a.at(0));
        // With one argument both axes scale alike: scale(2) scales x and y by 2.
        const double sy = a.count() > 1 ? DrawingIntrinsics::number(a.at(1)) : sx;
        painter.scale(sx, sy);
    } else if (name == KORVELA_SYMBOL("clipPath")) {
        if (a.at(0).kind() != DrawingKind::Path)
            throw FormatError("Expected drawing path");
        // The clip is charged by path complexity before it is applied, and it intersects any
        // current clip, so clips only narrow until a restore brings back the saved one.
        program.budget().charge(DrawingPath::kClipUnitsPerElement * a.at(0).as<DrawingPath>().complexity);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setClipPath(a.at(0).as<DrawingPath>().path, Qt::IntersectClip);
    } else if (name == KORVELA_SYMBOL("drawPath")) {
        const DrawingPath& path = expect<DrawingPath>(a.at(0), DrawingKind::Path, "Path");
        const DrawingPaint& paint = expectPaint(a.at(1));
        program.budget().draw(path.complexity);
        usePaint(painter, paint);
        painter.drawPath(path.path);
    } else if (name == KORVELA_SYMBOL("drawCircle")) {
        const QPointF center = DrawingIntrinsics::point(a.at(0));
        const double radius = DrawingIntrinsics::number(a.at(1));
        const DrawingPaint& paint = expectPaint(a.at(2));
        // Shapes other than paths pay fixed drawing charges: 16 for a circle or rounded rectangle,
        // 4 for a rectangle, 2 for a line.
        program.budget().draw(16);
        usePaint(painter, paint);
        painter.drawEllipse(center, radius, radius);
    } else if (name == KORVELA_SYMBOL("drawLine")) {
        const QPointF from = DrawingIntrinsics::point(a.at(0));
        const QPointF to = DrawingIntrinsics::point(a.at(1));
        const DrawingPaint& paint = expectPaint(a.at(2));
        program.budget().draw(2);
        usePaint(painter, paint);
        // A line is a stroke whatever the paint's style.
        if (paint.style == PaintingStyleValue::fill) {
            QPen pen(toQColor(paint.color));
            pen.setWidthF(paint.strokeWidth);
            pen.setCapStyle(paint.strokeCap == StrokeCapValue::round    ? Qt::RoundCap
                            : paint.strokeCap == StrokeCapValue::square ? Qt::SquareCap
                                                                        : Qt::FlatCap);
            painter.setPen(pen);
        }
        painter.drawLine(from, to);
    } else if (name == KORVELA_SYMBOL("drawRect")) {
        const DrawingRect rect = expectRect(a.at(0));
        const DrawingPaint& paint = expectPaint(a.at(1));
        program.budget().draw(4);
        usePaint(painter, paint);
        painter.drawRect(toQRect(rect));
    } else if (name == KORVELA_SYMBOL("drawRRect")) {
        const DrawingRRectValue& rounded = expect<DrawingRRectValue>(a.at(0), DrawingKind::RRect, "RRect");
        const DrawingPaint& paint = expectPaint(a.at(1));
        program.budget().draw(16);
        usePaint(painter, paint);
        // The radii are absolute lengths, the QPainter default, not percentages of the rectangle's
        // size.
        painter.drawRoundedRect(toQRect(rounded.rect), rounded.radiusX, rounded.radiusY);
    } else {
        throw FormatError("Unsupported canvas operation " + drawingSymbolName(name));
    }
    // Every operation yields an empty value; its effect is seen only on the painter.
    return {};
}

} // namespace library

} // namespace korvela
