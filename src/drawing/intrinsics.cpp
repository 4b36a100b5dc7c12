/*
 * Holds the drawing language's library for one program. The argument helpers check a value's kind
 * and throw a TypeError or RangeError. Member reads, direct member calls and paint property writes
 * are sent on by the kind of the receiving value, and binary() does the operators. member() passes
 * most kinds to per-kind library functions; for canvas and path members it makes a native function
 * that carries the receiver and name until it is called. binary() picks integer, real, text or
 * point arithmetic from the operand kinds, and integer remainder and truncating division handle
 * zero and -1 divisors apart.
 */
#include "drawing/intrinsics.h"

#include "drawing/budget.h"
#include "drawing/canvas.h"
#include "drawing/library.h"
#include "drawing/paint.h"
#include "drawing/path.h"
#include "drawing/text_painter.h"

#include <cmath>

namespace korvela {

using namespace library;

namespace library {

void typeMismatch(const char* expected, const DrawingValue& value)
{
    throw TypeError(std::string("Expected ") + expected + ", got " + drawingTypeName(value));
}

// Only the argument count is checked, not the kind: two arguments raise "Expected exactly one
// argument, got 2".
const DrawingValue& single(const DrawingArguments& arguments)
{
    if (arguments.count() != 1)
        throw RangeError("Expected exactly one argument, got " + std::to_string(arguments.count()));
    return arguments.positional[0];
}

// Returns a reference to the text held inside the value, not a copy.
const QString& expectText(const DrawingValue& value)
{
    return expect<DrawingText>(value, DrawingKind::Text, "text").text;
}

DrawingRect expectRect(const DrawingValue& value)
{
    return expect<DrawingRectValue>(value, DrawingKind::Rect, "Rect").rect;
}

// Colors are read through asColor() rather than expect<>, which goes through as<T>().
DrawingColor expectColor(const DrawingValue& value)
{
    if (value.kind() != DrawingKind::Color)
        typeMismatch("Color", value);
    return value.asColor();
}

DrawingPaint& expectPaint(const DrawingValue& value)
{
    return expect<DrawingPaint>(value, DrawingKind::Paint, "Paint");
}

// Integers come back unchanged; reals are truncated toward zero, so -2.7 gives -2; any other kind
// is a type error.
int64_t integerPart(const DrawingValue& value)
{
    if (value.kind() == DrawingKind::Integer)
        return value.asInteger();
    if (value.kind() != DrawingKind::Real)
        typeMismatch("number", value);
    const double d = std::trunc(value.asReal());
    // 9.2e18 lies just under 2^63 (about 9.223e18), so the conversion below cannot overflow; NaN
    // fails both comparisons and is rejected here too.
    if (!(d >= -9.2e18 && d <= 9.2e18))
        throw RangeError("Number out of range: " + drawingTextForm(value).toStdString());
    return int64_t(d);
}

} // namespace library

// Positions count from zero, but the message counts from one: a missing position 0 reports
// "Missing drawing argument 1".
const DrawingValue& DrawingArguments::at(size_t position) const
{
    if (position >= positional.size())
        throw RangeError("Missing drawing argument " + std::to_string(position + 1));
    return positional[position];
}

// A linear scan that returns the first match, so among duplicate names the earliest wins; null
// when there are no named arguments or no match.
const DrawingValue* DrawingArguments::namedValue(DrawingSymbol name) const
{
    if (!named)
        return nullptr;
    for (const auto& [known, value] : *named)
        if (known == name)
            return &value;
    return nullptr;
}

// Moves each pair from makeGlobals() into the root scope, in the order makeGlobals() lists them.
void DrawingIntrinsics::globals(DrawingScope& root)
{
    for (auto& [name, value] : makeGlobals())
        root.define(name, std::move(value));
}

// Accepts an integer or a real only when it is finite and at most kNumberLimit (1e9) in size; 2e9,
// infinity or NaN raise a FormatError rather than a type error.
double DrawingIntrinsics::number(const DrawingValue& value)
{
    if (value.isNumber()) {
        const double d = value.number();
        if (std::isfinite(d) && std::abs(d) <= kNumberLimit)
            return d;
    }
    throw FormatError("Invalid drawing number: " + drawingTextForm(value).toStdString());
}

QPointF DrawingIntrinsics::point(const DrawingValue& value)
{
    if (value.kind() != DrawingKind::Point)
        throw FormatError("Expected drawing point");
    // Both coordinates go through number(), so each one gets the same finiteness and 1e9 limit
    // check as any number argument.
    return QPointF(number(DrawingValue::real(value.first())), number(DrawingValue::real(value.second())));
}

double DrawingIntrinsics::fontSize(const DrawingValue& value)
{
    // The range is 1 to 256 inclusive, on top of number()'s checks, so 0.5 or 300 is rejected.
    const double size = number(value);
    if (size < 1 || size > 256)
        throw FormatError("Drawing font size limit");
    return size;
}

void DrawingIntrinsics::release(const DrawingValue& value)
{
    if (value.kind() == DrawingKind::TextPainter)
        value.as<DrawingTextPainter>().dispose();
}

// The receiver and name are stored in the native, so that when the operation runs later it reads
// them back through self.
DrawingValue DrawingIntrinsics::fn(DrawingNativeCall operation, DrawingValue receiver, DrawingSymbol name)
{
    return DrawingValue::heap(DrawingKind::Native, new DrawingNative(operation, std::move(receiver), name));
}

// Dispatches on the receiver's kind. Scalar kinds answer property reads here; the other kinds go
// to per-kind helpers or get a bound native.
DrawingValue DrawingIntrinsics::member(const DrawingValue& value, DrawingSymbol name)
{
    switch (value.kind()) {
    case DrawingKind::Namespace: {
        const DrawingNamespace& space = value.as<DrawingNamespace>();
        if (const DrawingValue* found = space.member(name))
            return *found;
        throw FormatError("Unsupported drawing intrinsic " + drawingSymbolName(name));
    }
    case DrawingKind::Integer:
    case DrawingKind::Real: return numberMember(program_, value, name);
    case DrawingKind::Point:
        if (name == KORVELA_SYMBOL("dx"))
            return DrawingValue::real(value.first());
        if (name == KORVELA_SYMBOL("dy"))
            return DrawingValue::real(value.second());
        if (name == KORVELA_SYMBOL("distance"))
            return DrawingValue::real(std::hypot(value.first(), value.second()));
        throw FormatError("Unsupported point property " + drawingSymbolName(name));
    case DrawingKind::Size:
        if (name == KORVELA_SYMBOL("width"))
            return DrawingValue::real(value.first());
        if (name == KORVELA_SYMBOL("height"))
            return DrawingValue::real(value.second());
        throw FormatError("Unsupported size property " + drawingSymbolName(name));
    case DrawingKind::Rect: {
        const DrawingRect& r = value.as<DrawingRectValue>().rect;
        if (name == KORVELA_SYMBOL("left"))
            return DrawingValue::real(r.left);
        if (name == KORVELA_SYMBOL("top"))
            return DrawingValue::real(r.top);
        if (name == KORVELA_SYMBOL("right"))
            return DrawingValue::real(r.right);
        if (name == KORVELA_SYMBOL("bottom"))
            return DrawingValue::real(r.bottom);
        // width and height come from the edges without any ordering check, so left 10 and right 4
        // give a width of -6.
        if (name == KORVELA_SYMBOL("width"))
            return DrawingValue::real(r.right - r.left);
        if (name == KORVELA_SYMBOL("height"))
            return DrawingValue::real(r.bottom - r.top);
        throw FormatError("Unsupported rectangle property " + drawingSymbolName(name));
    }
    case DrawingKind::Color: return colorMember(value, name);
    case DrawingKind::Map: return mapMember(program_, value, name);
    case DrawingKind::List: return listMember(program_, value, name);
    case DrawingKind::TextPainter: return textPainterMember(value, name);
    // The name is not checked here: it is bound into a native, and pathOperation checks it only
    // when the native is called, so an unknown path member fails at call time, not at read time.
    case DrawingKind::Path:
        return fn([](DrawingProgram& program, const DrawingNative& self, const DrawingArguments& arguments) {
            return pathOperation(program, self.receiver, self.name, arguments);
        }, value, name);
    case DrawingKind::Canvas:
        return fn([](DrawingProgram& program, const DrawingNative& self, const DrawingArguments& arguments) {
            return canvasOperation(program, self.receiver, self.name, arguments);
        }, value, name);
    case DrawingKind::Null:
        // toString is the only member null answers; every other name falls through to the default
        // error.
        if (name == KORVELA_SYMBOL("toString"))
            return fn([](DrawingProgram&, const DrawingNative&, const DrawingArguments&) {
                return DrawingValue::text(QStringLiteral("null"));
            });
        [[fallthrough]];
    default:
        throw FormatError("Unsupported drawing member " + drawingSymbolName(name) + " on " + drawingTypeName(value));
    }
}

// Canvas and path answer true for every name, because their operations check the name themselves
// when called.
bool DrawingIntrinsics::hasDirectMember(const DrawingValue& value, DrawingSymbol name)
{
    switch (value.kind()) {
    case DrawingKind::Canvas:
    case DrawingKind::Path: return true;
    case DrawingKind::TextPainter: return name == KORVELA_SYMBOL("paint") || name == KORVELA_SYMBOL("layout");
    case DrawingKind::List: return name == KORVELA_SYMBOL("add");
    default: return false;
    }
}

// For canvas, path, text painter and list, the kind's operation runs on any name with no bound
// native made; every other kind builds the member through member() and calls it through the
// program.
void DrawingIntrinsics::callMember(const DrawingValue& value, DrawingSymbol name, const DrawingArguments& arguments,
                                   DrawingValue& result)
{
    switch (value.kind()) {
    case DrawingKind::Canvas: result = canvasOperation(program_, value, name, arguments); return;
    case DrawingKind::Path: result = pathOperation(program_, value, name, arguments); return;
    case DrawingKind::TextPainter: result = textPainterOperation(program_, value, name, arguments); return;
    case DrawingKind::List: result = listOperation(program_, value, name, arguments); return;
    default: result = program_.call(member(value, name), arguments.positional, *arguments.named); return;
    }
}

void DrawingIntrinsics::setMember(const DrawingValue& value, DrawingSymbol name, const DrawingValue& newValue)
{
    // Paint is the only kind whose properties can be assigned; each property below checks its new
    // value before storing it.
    if (value.kind() != DrawingKind::Paint)
        throw FormatError("Unsupported drawing property assignment " + drawingSymbolName(name));
    DrawingPaint& paint = value.as<DrawingPaint>();
    if (name == KORVELA_SYMBOL("color")) {
        paint.color = expectColor(newValue);
    } else if (name == KORVELA_SYMBOL("strokeWidth")) {
        const double width = number(newValue);
        // The allowed width runs from 0 to DrawingPaint::kStrokeLimit inclusive, after number()'s
        // own finiteness and 1e9 checks.
        if (width < 0 || width > DrawingPaint::kStrokeLimit)
            throw FormatError("Drawing stroke limit");
        paint.strokeWidth = width;
    } else if (name == KORVELA_SYMBOL("style")) {
        if (newValue.kind() != DrawingKind::PaintingStyle)
            typeMismatch("PaintingStyle", newValue);
        // The style and cap are rebuilt from the enum index that the checked enum value carries.
        paint.style = PaintingStyleValue(newValue.enumIndex());
    } else if (name == KORVELA_SYMBOL("strokeCap")) {
        if (newValue.kind() != DrawingKind::StrokeCap)
            typeMismatch("StrokeCap", newValue);
        paint.strokeCap = StrokeCapValue(newValue.enumIndex());
    } else {
        throw FormatError("Unsupported drawing property assignment " + drawingSymbolName(name));
    }
}

// ---- operators ----

namespace {

// The cases come from the operator list macros, so each listed operator maps to its source text; a
// value outside those lists falls out of the switch to "?".
const char* operatorText(DrawingOperator operation)
{
    switch (operation) {
#define KORVELA_DRAWING_OPERATOR_CASE(name, text) case DrawingOperator::name: return text;
    KORVELA_DRAWING_BINARY_OPERATORS(KORVELA_DRAWING_OPERATOR_CASE)
    KORVELA_DRAWING_UNARY_OPERATORS(KORVELA_DRAWING_OPERATOR_CASE)
    KORVELA_DRAWING_ASSIGNMENT_OPERATORS(KORVELA_DRAWING_OPERATOR_CASE, KORVELA_DRAWING_SKIP)
#undef KORVELA_DRAWING_OPERATOR_CASE
    }
    return "?";
}

[[noreturn]] void operandMismatch(DrawingOperator operation, const DrawingValue& left, const DrawingValue& right)
{
    throw TypeError(std::string("Operator ") + operatorText(operation) + " cannot take " + drawingTypeName(left) +
                    " and " + drawingTypeName(right));
}

// Integer +, - and * wrap around on overflow (64-bit two's complement), as
// the language defines them; computed unsigned, where wrapping is defined.
int64_t wrapAdd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
int64_t wrapSubtract(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
// For example, 2^62 * 4 wraps to 0, and wrapAdd of the largest integer and 1 gives the smallest.
int64_t wrapMultiply(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

// Computes a remainder that is never negative. Integer and real operands take different paths, and
// a zero integer divisor throws.
DrawingValue remainder(const DrawingValue& left, const DrawingValue& right)
{
    if (left.kind() == DrawingKind::Integer && right.kind() == DrawingKind::Integer) {
        const int64_t a = left.asInteger();
        const int64_t b = right.asInteger();
        if (b == 0)
            throw RangeError("Integer division by zero");
        // Every integer is a multiple of -1; and the machine's smallest
        // integer % -1 traps instead of giving 0.
        if (b == -1)
            return DrawingValue::integer(0);
        // The remainder is never negative: from 0 up to |b|, excluded.
        int64_t r = a % b;
        // Tracing -7 % 3: C++ gives -1, and b > 0, so r + b = 2. For -7 % -3, C++ gives -1, and b
        // < 0, so r - b = 2.
        if (r < 0)
            r = b < 0 ? r - b : r + b;
        return DrawingValue::integer(r);
    }
    // A real divisor of zero gives not-a-number (fmod), which stays as it is.
    const double a = left.number();
    const double b = right.number();
    double r = std::fmod(a, b);
    // For example, fmod(-7.5, 2) is -1.5, and adding |2| gives 0.5.
    if (r < 0)
        r += std::abs(b);
    return DrawingValue::real(r);
}

// Integer operands divide truncating toward zero, so -7 ~/ 2 gives -3; a zero divisor throws, and
// -1 negates with wraparound.
DrawingValue truncatingDivide(const DrawingValue& left, const DrawingValue& right)
{
    if (left.kind() == DrawingKind::Integer && right.kind() == DrawingKind::Integer) {
        const int64_t a = left.asInteger();
        const int64_t b = right.asInteger();
        if (b == 0)
            throw RangeError("Integer division by zero");
        // The smallest integer ~/ -1 wraps to itself (the machine's division
        // would trap).
        if (b == -1)
            return DrawingValue::integer(wrapSubtract(0, a));
        return DrawingValue::integer(a / b);
    }
    // Mixed or real operands divide as reals and truncate, so 7.5 ~/ 2 gives 3. A zero divisor
    // yields infinity or NaN, which the check below turns into a RangeError.
    const double q = std::trunc(left.number() / right.number());
    // The limits are -2^63 (included) and 2^63 (excluded), exactly the range of int64_t, so the
    // cast cannot overflow.
    if (!std::isfinite(q) || q < -9223372036854775808.0 || q >= 9223372036854775808.0)
        throw RangeError("Truncating division result is not a finite integer");
    return DrawingValue::integer(int64_t(q));
}

bool compare(DrawingOperator operation, const DrawingValue& left, const DrawingValue& right)
{
    // Two integers are compared exactly, without conversion to double, which could round large
    // values together.
    if (left.kind() == DrawingKind::Integer && right.kind() == DrawingKind::Integer) {
        const int64_t a = left.asInteger();
        const int64_t b = right.asInteger();
        switch (operation) {
        case DrawingOperator::Less: return a < b;
        case DrawingOperator::LessOrEqual: return a <= b;
        case DrawingOperator::Greater: return a > b;
        // The default stands for GreaterOrEqual; binary() calls this only with the four ordering
        // operators.
        default: return a >= b;
        }
    }
    // Any comparison with not-a-number is false, as IEEE 754 orders it.
    const double a = left.number();
    const double b = right.number();
    switch (operation) {
    case DrawingOperator::Less: return a < b;
    case DrawingOperator::LessOrEqual: return a <= b;
    case DrawingOperator::Greater: return a > b;
    default: return a >= b;
    }
}

} // namespace

// Appends the value's text form to the text. The length limit is checked before the budget is
// charged, so a result over the limit throws without charging anything.
DrawingValue DrawingIntrinsics::boundedText(const QString& text, const DrawingValue& value)
{
    QString joined = text;
    appendDrawingTextForm(joined, value);
    if (joined.size() > kDrawingTextLimit)
        throw FormatError("Drawing text limit");
    DrawingBudget::chargeActiveText(joined.size());
    return DrawingValue::text(std::move(joined));
}

// integers needs both operands to be Integer; numbers accepts any numeric pair, so a mixed pair
// such as 1 + 2.5 takes the real path and gives 3.5.
DrawingValue DrawingIntrinsics::binary(DrawingOperator operation, const DrawingValue& left, const DrawingValue& right)
{
    const bool integers = left.kind() == DrawingKind::Integer && right.kind() == DrawingKind::Integer;
    const bool numbers = left.isNumber() && right.isNumber();
    switch (operation) {
    case DrawingOperator::Add:
        if (integers)
            return DrawingValue::integer(wrapAdd(left.asInteger(), right.asInteger()));
        if (numbers)
            return DrawingValue::real(left.number() + right.number());
        // A text left operand accepts any right operand, which is appended in its text form.
        if (left.kind() == DrawingKind::Text)
            return boundedText(left.as<DrawingText>().text, right);
        // The right operand must itself be a point; point() raises a FormatError for anything
        // else.
        if (left.kind() == DrawingKind::Point) {
            const QPointF p = point(right);
            return DrawingValue::point(left.first() + p.x(), left.second() + p.y());
        }
        operandMismatch(operation, left, right);
    case DrawingOperator::Subtract:
        if (integers)
            return DrawingValue::integer(wrapSubtract(left.asInteger(), right.asInteger()));
        if (numbers)
            return DrawingValue::real(left.number() - right.number());
        if (left.kind() == DrawingKind::Point) {
            const QPointF p = point(right);
            return DrawingValue::point(left.first() - p.x(), left.second() - p.y());
        }
        operandMismatch(operation, left, right);
    case DrawingOperator::Multiply:
        if (integers)
            return DrawingValue::integer(wrapMultiply(left.asInteger(), right.asInteger()));
        if (numbers)
            return DrawingValue::real(left.number() * right.number());
        // Only a point on the left can be scaled by a number; a number times a point reaches
        // operandMismatch.
        if (left.kind() == DrawingKind::Point && right.isNumber()) {
            const double factor = number(right);
            return DrawingValue::point(left.first() * factor, left.second() * factor);
        }
        operandMismatch(operation, left, right);
    case DrawingOperator::Divide:
        // Division always gives a real, even for two integers: 7 / 2 gives 3.5.
        if (numbers)
            return DrawingValue::real(left.number() / right.number());
        if (left.kind() == DrawingKind::Point && right.isNumber())
            return DrawingValue::point(left.first() / right.number(), left.second() / right.number());
        operandMismatch(operation, left, right);
    case DrawingOperator::TruncatingDivide:
        if (!numbers)
            operandMismatch(operation, left, right);
        return truncatingDivide(left, right);
    case DrawingOperator::Remainder:
        if (!numbers)
            operandMismatch(operation, left, right);
        return remainder(left, right);
    case DrawingOperator::Less:
    case DrawingOperator::LessOrEqual:
    case DrawingOperator::Greater:
    case DrawingOperator::GreaterOrEqual:
        if (!numbers)
            operandMismatch(operation, left, right);
        return DrawingValue::boolean(compare(operation, left, right));
    // Equality accepts operands of any kinds, whereas the ordering operators above need numbers.
    case DrawingOperator::Equal: return DrawingValue::boolean(drawingEquals(left, right));
    case DrawingOperator::NotEqual: return DrawingValue::boolean(!drawingEquals(left, right));
    // Both operands arrive already evaluated, so there is no short-circuit here; the result
    // depends only on their truth values.
    case DrawingOperator::And: return DrawingValue::boolean(left.isTrue() && right.isTrue());
    case DrawingOperator::Or: return DrawingValue::boolean(left.isTrue() || right.isTrue());
    // The right operand is chosen only when the left one is null; a false or zero left operand is
    // kept.
    case DrawingOperator::IfNull: return left.isNull() ? right : left;
    default: throw FormatError(std::string("Unsupported drawing operator ") + operatorText(operation));
    }
}

} // namespace korvela
