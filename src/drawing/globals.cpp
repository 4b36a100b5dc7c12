// The 18 globals of the drawing library.
#include "drawing/canvas.h"
#include "drawing/library.h"
#include "drawing/paint.h"
#include "drawing/path.h"
#include "drawing/text_painter.h"

#include <cmath>
#include <numbers>

namespace korvela::library {

namespace {

using Members = std::vector<std::pair<const char*, DrawingValue>>;

// Calling a global that is only a table of members, such as math, double, Rect or an enumeration,
// lands here and fails with a FormatError, so only Offset, Size, Color, Paint, Path and the text
// types act as constructors.
DrawingValue refuse(DrawingProgram&, const DrawingNative&, const DrawingArguments&)
{
    throw FormatError("Not a drawing constructor");
}

// Builds a DrawingNamespace from a title, its constructor call and its members, interning each
// member name with drawingSymbol and keeping their order. DrawingNamespace::member searches that
// order, so with a duplicate name the first entry wins.
DrawingValue space(const char* title, DrawingNativeCall call, Members members)
{
    auto* result = new DrawingNamespace(title, call);
    for (auto& [name, value] : members)
        result->members.emplace_back(drawingSymbol(name), std::move(value));
    return DrawingValue::heap(DrawingKind::Namespace, result);
}

// Wraps a plain function pointer as a callable value. That is why every lambda below captures
// nothing: only a capture-free lambda converts to DrawingNativeCall.
DrawingValue native(DrawingNativeCall call)
{
    return DrawingIntrinsics::fn(call);
}

// The positional argument at `position`, converted to a number. A missing argument fails in
// DrawingArguments::at as a range error.
double num(const DrawingArguments& arguments, size_t position)
{
    return DrawingIntrinsics::number(arguments.at(position));
}

DrawingValue enumValue(DrawingKind kind, int index)
{
    return DrawingValue::enumeration(kind, index);
}

// math.min / math.max: not-a-number wins; -0.0 is below 0.0.
DrawingValue extreme(const DrawingArguments& arguments, bool larger)
{
    // Both arguments are checked as numbers before either is compared. The original value is
    // returned, not a new real, so max(3, 2.5) gives the integer 3.
    const DrawingValue& a = arguments.at(0);
    const DrawingValue& b = arguments.at(1);
    if (!a.isNumber())
        typeMismatch("number", a);
    if (!b.isNumber())
        typeMismatch("number", b);
    const double x = a.number();
    const double y = b.number();
    // A not-a-number on either side is the result; the left one is checked first, so when both are
    // NaN the left one wins.
    if (std::isnan(x))
        return a;
    if (std::isnan(y))
        return b;
    // The numbers are equal but the zeros differ in sign. For min(0.0, -0.0), larger is false,
    // signbit(x) is false and false != false is false, so b (-0.0) is returned. For max(-0.0,
    // 0.0), signbit(x) is true and true != true is false, so b (0.0) is returned.
    if (x == y) {
        if (x == 0 && std::signbit(x) != std::signbit(y))
            return (std::signbit(x) != larger) ? a : b;
        // Any other equal pair gives the left operand, so min(2, 2.0) keeps the integer 2.
        return a;
    }
    return (x > y) == larger ? a : b;
}

// Wraps items in a new list from the program. Only List.filled passes fixed = true; every other
// caller makes a growable list.
DrawingValue listFromItems(DrawingProgram& program, std::vector<DrawingValue> items, bool fixed)
{
    DrawingList* list = program.newList();
    list->items = std::move(items);
    list->fixedLength = fixed;
    return DrawingValue::heap(DrawingKind::List, list);
}

// The integer part of a count, accepted only in 0..4096. For example, 5000 or -1 throws the
// collection limit, and 0 gives an empty list.
int64_t listCount(const DrawingValue& value)
{
    const int64_t count = integerPart(value);
    if (count < 0 || count > 4096)
        throw FormatError("Drawing collection limit");
    return count;
}

// Interpolates one channel and clamps it to [0, 1]. With a = 0.2, b = 0.8 and t = 0.5 the result
// is 0.5; with t = 2 it is 1.4, clamped to 1.0. So t outside [0, 1] extrapolates, then clamps.
float lerpChannel(float a, float b, double t)
{
    return float(std::clamp(a + (b - a) * t, 0.0, 1.0));
}

DrawingValue lerpColor(const DrawingValue& a, const DrawingValue& b, double t)
{
    // Interpolating between two nulls stays null.
    if (a.isNull() && b.isNull())
        return {};
    // From null, the colour fades in: its alpha is scaled by t. Alpha 1 with t = 0.25 gives 0.25.
    if (a.isNull()) {
        DrawingColor c = expectColor(b);
        c.alpha = float(std::clamp(c.alpha * t, 0.0, 1.0));
        return DrawingValue::color(c);
    }
    // Towards null, the colour fades out: its alpha is scaled by 1 - t, so t = 1 leaves alpha 0.
    if (b.isNull()) {
        DrawingColor c = expectColor(a);
        c.alpha = float(std::clamp(c.alpha * (1 - t), 0.0, 1.0));
        return DrawingValue::color(c);
    }
    const DrawingColor x = expectColor(a);
    const DrawingColor y = expectColor(b);
    return DrawingValue::color({lerpChannel(x.alpha, y.alpha, t), lerpChannel(x.red, y.red, t),
                                lerpChannel(x.green, y.green, t), lerpChannel(x.blue, y.blue, t)});
}

// Arguments are in left, top, right, bottom order.
DrawingValue rectValue(double left, double top, double right, double bottom)
{
    return makeDrawingRect({left, top, right, bottom});
}

// Throws RangeError only when the name was not passed at all. A name passed with a null value is
// returned as it is and fails, if at all, in the caller's conversion.
const DrawingValue& requiredNamed(const DrawingArguments& arguments, const char* name)
{
    const DrawingValue* value = arguments.namedValue(drawingSymbol(name));
    if (!value)
        throw RangeError(std::string("Missing named drawing argument ") + name);
    return *value;
}

} // namespace

// Builds every library global as a name and value, in a fixed order. Each call makes new namespace
// objects; the names are interned only at the end.
std::vector<std::pair<DrawingSymbol, DrawingValue>> makeGlobals()
{
    std::vector<std::pair<const char*, DrawingValue>> globals;

    // sin, cos and sqrt take their one argument through single and always return a real. min and
    // max keep the rules of extreme.
    globals.emplace_back("math", space("math", refuse, {
        {"pi", DrawingValue::real(std::numbers::pi)},
        {"sin", native([](DrawingProgram&, const DrawingNative&, const DrawingArguments& a) {
             return DrawingValue::real(std::sin(DrawingIntrinsics::number(single(a))));
         })},
        {"cos", native([](DrawingProgram&, const DrawingNative&, const DrawingArguments& a) {
             return DrawingValue::real(std::cos(DrawingIntrinsics::number(single(a))));
         })},
        {"sqrt", native([](DrawingProgram&, const DrawingNative&, const DrawingArguments& a) {
             return DrawingValue::real(std::sqrt(DrawingIntrinsics::number(single(a))));
         })},
        {"min", native([](DrawingProgram&, const DrawingNative&, const DrawingArguments& a) { return extreme(a, false); })},
        {"max", native([](DrawingProgram&, const DrawingNative&, const DrawingArguments& a) { return extreme(a, true); })},
    }));

    // Constants only; calling double itself is refused.
    globals.emplace_back("double", space("double", refuse, {
        {"nan", DrawingValue::real(std::numeric_limits<double>::quiet_NaN())},
        {"infinity", DrawingValue::real(std::numeric_limits<double>::infinity())},
    }));

    // Offset(dx, dy) makes a point from two numbers. Offset.zero is made once here and shared by
    // every reader.
    globals.emplace_back("Offset", space("Offset", [](DrawingProgram&, const DrawingNative&, const DrawingArguments& a) {
        return DrawingValue::point(num(a, 0), num(a, 1));
    }, {{"zero", DrawingValue::point(0, 0)}}));

    globals.emplace_back("Size", space("Size", [](DrawingProgram&, const DrawingNative&, const DrawingArguments& a) {
        return DrawingValue::size(num(a, 0), num(a, 1));
    }, {}));

    // The integer part passes through uint64_t to uint32_t, which keeps only its low 32 bits. For
    // example, -1 becomes 0xFFFFFFFF.
    globals.emplace_back("Color", space("Color", [](DrawingProgram&, const DrawingNative&, const DrawingArguments& a) {
        return DrawingValue::color(drawingColorFromArgb(uint32_t(uint64_t(integerPart(single(a))))));
    }, {
        {"lerp", native([](DrawingProgram&, const DrawingNative&, const DrawingArguments& a) {
             // Either colour may be null; see lerpColor.
             return lerpColor(a.at(0), a.at(1), num(a, 2));
         })},
    }));

    // Ignores its arguments and makes a new paint on every call.
    globals.emplace_back("Paint", space("Paint", [](DrawingProgram&, const DrawingNative&, const DrawingArguments&) {
        return makeDrawingPaint();
    }, {}));

    // Enumeration namespaces hold values that carry a kind and an index, and refuse to be called.
    globals.emplace_back("PaintingStyle", space("PaintingStyle", refuse, {
        {"stroke", enumValue(DrawingKind::PaintingStyle, int(PaintingStyleValue::stroke))},
        {"fill", enumValue(DrawingKind::PaintingStyle, int(PaintingStyleValue::fill))},
    }));

    globals.emplace_back("StrokeCap", space("StrokeCap", refuse, {
        {"round", enumValue(DrawingKind::StrokeCap, int(StrokeCapValue::round))},
        {"butt", enumValue(DrawingKind::StrokeCap, int(StrokeCapValue::butt))},
        {"square", enumValue(DrawingKind::StrokeCap, int(StrokeCapValue::square))},
    }));

    globals.emplace_back("PathOperation", space("PathOperation", refuse, {
        {"difference", enumValue(DrawingKind::PathOperation, int(PathOperationValue::difference))},
        {"union", enumValue(DrawingKind::PathOperation, int(PathOperationValue::union_))},
        {"intersect", enumValue(DrawingKind::PathOperation, int(PathOperationValue::intersect))},
        {"xor", enumValue(DrawingKind::PathOperation, int(PathOperationValue::xor_))},
    }));

    // Path() makes a new path. Path.combine(operation, first, second) returns a new path and
    // leaves both inputs unchanged.
    globals.emplace_back("Path", space("Path", [](DrawingProgram&, const DrawingNative&, const DrawingArguments&) {
        return makeDrawingPath();
    }, {
        {"combine", native([](DrawingProgram& program, const DrawingNative&, const DrawingArguments& a) {
             // The operation is checked to be a PathOperation before either path is read.
             const DrawingValue& operation = a.at(0);
             if (operation.kind() != DrawingKind::PathOperation)
                 typeMismatch("PathOperation", operation);
             const DrawingPath& first = expect<DrawingPath>(a.at(1), DrawingKind::Path, "Path");
             const DrawingPath& second = expect<DrawingPath>(a.at(2), DrawingKind::Path, "Path");
             DrawingValue result = makeDrawingPath();
             DrawingPath& path = result.as<DrawingPath>();
             // The result's complexity is the sum of both inputs', and the budget is charged from
             // combineUnits before the geometric operation runs.
             path.add(first.complexity + second.complexity);
             program.budget().charge(DrawingPath::combineUnits(first.complexity, second.complexity));
             switch (PathOperationValue(operation.enumIndex())) {
             case PathOperationValue::difference: path.path = first.path.subtracted(second.path); break;
             case PathOperationValue::union_: path.path = first.path.united(second.path); break;
             case PathOperationValue::intersect: path.path = first.path.intersected(second.path); break;
             case PathOperationValue::xor_:
                 // Xor is built as (first − second) ∪ (second − first), using only the subtract
                 // and union operations.
                 path.path = first.path.subtracted(second.path).united(second.path.subtracted(first.path));
                 break;
             }
             return result;
         })},
    }));

    globals.emplace_back("Rect", space("Rect", refuse, {
        {"fromLTWH", native([](DrawingProgram&, const DrawingNative&, const DrawingArguments& a) {
             // Width and height become right and bottom. fromLTWH(10, 20, 30, 40) gives LTRB (10,
             // 20, 40, 60).
             const double left = num(a, 0), top = num(a, 1);
             return rectValue(left, top, left + num(a, 2), top + num(a, 3));
         })},
        {"fromLTRB", native([](DrawingProgram&, const DrawingNative&, const DrawingArguments& a) {
             return rectValue(num(a, 0), num(a, 1), num(a, 2), num(a, 3));
         })},
        {"fromCenter", native([](DrawingProgram&, const DrawingNative&, const DrawingArguments& a) {
             // All three are required named arguments. Center (50, 50) with width 20 and height 10
             // gives (40, 45, 60, 55).
             const QPointF center = DrawingIntrinsics::point(requiredNamed(a, "center"));
             const double width = DrawingIntrinsics::number(requiredNamed(a, "width"));
             const double height = DrawingIntrinsics::number(requiredNamed(a, "height"));
             return rectValue(center.x() - width / 2, center.y() - height / 2, center.x() + width / 2,
                              center.y() + height / 2);
         })},
        {"fromCircle", native([](DrawingProgram&, const DrawingNative&, const DrawingArguments& a) {
             // Center (0, 0) with radius 5 gives (-5, -5, 5, 5).
             const QPointF center = DrawingIntrinsics::point(requiredNamed(a, "center"));
             const double radius = DrawingIntrinsics::number(requiredNamed(a, "radius"));
             return rectValue(center.x() - radius, center.y() - radius, center.x() + radius, center.y() + radius);
         })},
    }));

    globals.emplace_back("Radius", space("Radius", refuse, {
        {"circular", native([](DrawingProgram&, const DrawingNative&, const DrawingArguments& a) {
             // A circular radius has the same value on both axes.
             const double r = DrawingIntrinsics::number(single(a));
             return DrawingValue::radius(r, r);
         })},
    }));

    globals.emplace_back("RRect", space("RRect", refuse, {
        {"fromRectAndRadius", native([](DrawingProgram&, const DrawingNative&, const DrawingArguments& a) {
             // The first argument must convert to a rectangle and the second must be a Radius. Its
             // two components go to the rounded rectangle in first, second order.
             const DrawingRect rect = expectRect(a.at(0));
             const DrawingValue& radius = a.at(1);
             if (radius.kind() != DrawingKind::Radius)
                 typeMismatch("Radius", radius);
             return DrawingValue::heap(DrawingKind::RRect,
                                       new DrawingRRectValue(rect, radius.first(), radius.second()));
         })},
    }));

    globals.emplace_back("TextDirection", space("TextDirection", refuse, {
        {"ltr", enumValue(DrawingKind::TextDirection, int(TextDirectionValue::ltr))},
        {"rtl", enumValue(DrawingKind::TextDirection, int(TextDirectionValue::rtl))},
    }));

    globals.emplace_back("TextStyle", space("TextStyle", [](DrawingProgram&, const DrawingNative&, const DrawingArguments& a) {
        // Reads named arguments only; positional ones are ignored. A style field whose argument is
        // absent or null keeps its default.
        DrawingRef<DrawingTextStyle> style(new DrawingTextStyle());
        if (const DrawingValue* family = a.namedValue(KORVELA_SYMBOL("fontFamily")); family && !family->isNull())
            style->fontFamily = expectText(*family);
        if (const DrawingValue* size = a.namedValue(KORVELA_SYMBOL("fontSize")); size && !size->isNull())
            style->fontSize = DrawingIntrinsics::fontSize(*size);
        if (const DrawingValue* color = a.namedValue(KORVELA_SYMBOL("color")); color && !color->isNull())
            style->color = expectColor(*color);
        if (const DrawingValue* height = a.namedValue(KORVELA_SYMBOL("height")); height && !height->isNull())
            style->height = DrawingIntrinsics::number(*height);
        return DrawingValue::heap(DrawingKind::TextStyle, style.get());
    }, {}));

    globals.emplace_back("TextSpan", space("TextSpan", [](DrawingProgram&, const DrawingNative&, const DrawingArguments& a) {
        // A style given as an argument is stored as a pointer to that TextStyle object, not as a
        // copy.
        DrawingRef<DrawingTextSpan> span(new DrawingTextSpan());
        if (const DrawingValue* text = a.namedValue(KORVELA_SYMBOL("text")); text && !text->isNull())
            span->text = expectText(*text);
        if (const DrawingValue* style = a.namedValue(KORVELA_SYMBOL("style")); style && !style->isNull())
            span->style = &expect<DrawingTextStyle>(*style, DrawingKind::TextStyle, "TextStyle");
        return DrawingValue::heap(DrawingKind::TextSpan, span.get());
    }, {}));

    globals.emplace_back("TextPainter", space("TextPainter", [](DrawingProgram& program, const DrawingNative&, const DrawingArguments& a) {
        // text is a required named argument and must be a TextSpan; an absent text fails here with
        // a RangeError.
        const DrawingValue* text = a.namedValue(KORVELA_SYMBOL("text"));
        if (!text)
            throw RangeError("Missing named drawing argument text");
        DrawingRef<DrawingTextSpan> span(&expect<DrawingTextSpan>(*text, DrawingKind::TextSpan, "TextSpan"));
        // Absent span text counts as empty through value_or, so only text longer than
        // DrawingTextPainter::kTextLimit fails.
        if (span->text.value_or(QString()).size() > DrawingTextPainter::kTextLimit)
            throw FormatError("Drawing text limit");
        // Without a textDirection argument, or with a null one, the direction is left to right.
        TextDirectionValue direction = TextDirectionValue::ltr;
        if (const DrawingValue* d = a.namedValue(KORVELA_SYMBOL("textDirection")); d && !d->isNull()) {
            if (d->kind() != DrawingKind::TextDirection)
                typeMismatch("TextDirection", *d);
            direction = TextDirectionValue(d->enumIndex());
        }
        // Each painter counts as one collection on the budget.
        ++program.budget().collections;
        return DrawingValue::heap(DrawingKind::TextPainter, new DrawingTextPainter(span, direction));
    }, {}));

    globals.emplace_back("List", space("List", refuse, {
        {"from", native([](DrawingProgram& program, const DrawingNative&, const DrawingArguments& a) {
             // Copies the source items into a new growable list, charging one unit per item: five
             // items charge 5.
             const DrawingList& source = expect<DrawingList>(single(a), DrawingKind::List, "List");
             program.budget().charge(int64_t(source.items.size()));
             return listFromItems(program, source.items, false);
         })},
        // Deliberately the same as "from": the format gives "unmodifiable" a
        // new growable list, and stored scenes rely on adding to it.
        {"unmodifiable", native([](DrawingProgram& program, const DrawingNative&, const DrawingArguments& a) {
             const DrawingList& source = expect<DrawingList>(single(a), DrawingKind::List, "List");
             program.budget().charge(int64_t(source.items.size()));
             return listFromItems(program, source.items, false);
         })},
        {"filled", native([](DrawingProgram& program, const DrawingNative&, const DrawingArguments& a) {
             // A fixed-length list holding count copies of the second argument. A heap value is
             // shared by every element, because copying a value counts a reference rather than
             // duplicating the object.
             const int64_t count = listCount(a.at(0));
             program.budget().charge(count);
             return listFromItems(program, std::vector<DrawingValue>(size_t(count), a.at(1)), true);
         })},
        {"generate", native([](DrawingProgram& program, const DrawingNative&, const DrawingArguments& a) {
             // The budget is charged for the whole count before any element is made.
             const int64_t count = listCount(a.at(0));
             const DrawingValue function = a.at(1);
             program.budget().charge(count);
             DrawingValue result = listFromItems(program, {}, false);
             DrawingList& list = result.as<DrawingList>();
             list.items.reserve(size_t(count));
             // The function is called with each index from 0 to count - 1, and its results are
             // appended in order to the growable list made above.
             for (int64_t i = 0; i < count; ++i) {
                 const DrawingValue index = DrawingValue::integer(i);
                 list.items.push_back(program.invoke(function, std::span(&index, 1)));
             }
             return result;
         })},
    }));

    // Names are interned only here, once every value has been built.
    std::vector<std::pair<DrawingSymbol, DrawingValue>> result;
    for (auto& [name, value] : globals)
        result.emplace_back(drawingSymbol(name), std::move(value));
    return result;
}

} // namespace korvela::library
