#pragma once

// Helpers shared by the files of the drawing library (not a public header).

#include "core/errors.h"
#include "drawing/paint.h"
#include "drawing/program.h"

namespace korvela::library {

// The symbol of a fixed library name, interned once.
#define KORVELA_SYMBOL(name) ([]() -> DrawingSymbol { static const DrawingSymbol s = drawingSymbol(name); return s; }())

[[noreturn]] void typeMismatch(const char* expected, const DrawingValue& value);

// The single argument of a one-argument native.
const DrawingValue& single(const DrawingArguments& arguments);

template <typename T>
T& expect(const DrawingValue& value, DrawingKind kind, const char* expected)
{
    if (value.kind() != kind)
        typeMismatch(expected, value);
    return value.as<T>();
}

const QString& expectText(const DrawingValue& value);
DrawingRect expectRect(const DrawingValue& value);
DrawingColor expectColor(const DrawingValue& value);
DrawingPaint& expectPaint(const DrawingValue& value);
// A number taken at its integer part (type error for anything else).
int64_t integerPart(const DrawingValue& value);

// Members of host values, by kind.
DrawingValue numberMember(DrawingProgram& program, const DrawingValue& value, DrawingSymbol name);
DrawingValue listMember(DrawingProgram& program, const DrawingValue& value, DrawingSymbol name);
DrawingValue mapMember(DrawingProgram& program, const DrawingValue& value, DrawingSymbol name);
DrawingValue colorMember(const DrawingValue& value, DrawingSymbol name);
DrawingValue textPainterMember(const DrawingValue& value, DrawingSymbol name);

// Operations called by name on a canvas or a path.
DrawingValue canvasOperation(DrawingProgram& program, const DrawingValue& canvas, DrawingSymbol name,
                             const DrawingArguments& arguments);
DrawingValue pathOperation(DrawingProgram& program, const DrawingValue& path, DrawingSymbol name,
                           const DrawingArguments& arguments);
DrawingValue textPainterOperation(DrawingProgram& program, const DrawingValue& painter, DrawingSymbol name,
                                  const DrawingArguments& arguments);
DrawingValue listOperation(DrawingProgram& program, const DrawingValue& list, DrawingSymbol name,
                           const DrawingArguments& arguments);

std::vector<std::pair<DrawingSymbol, DrawingValue>> makeGlobals();

} // namespace korvela::library
