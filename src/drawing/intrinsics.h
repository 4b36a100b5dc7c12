#pragma once

#include "drawing/function.h"
#include "drawing/instruction.h"
#include "drawing/value.h"

#include <QPointF>

namespace korvela {

class DrawingScope;

// The library of the drawing language for one program: the globals, the
// members and property assignments of host values, the shared argument
// checks, and the operators.
class DrawingIntrinsics {
public:
    static constexpr double kNumberLimit = 1'000'000'000;

    explicit DrawingIntrinsics(DrawingProgram& program) : program_(program) {}

    // Binds the 18 globals in a root scope.
    void globals(DrawingScope& root);
    DrawingValue member(const DrawingValue& value, DrawingSymbol name);
    void setMember(const DrawingValue& value, DrawingSymbol name, const DrawingValue& newValue);
    // Whether callMember() serves this member of this value.
    static bool hasDirectMember(const DrawingValue& value, DrawingSymbol name);
    // A member function called at once: the same steps and checks as
    // member() followed by the call, without making the bound function.
    void callMember(const DrawingValue& value, DrawingSymbol name, const DrawingArguments& arguments,
                    DrawingValue& result);

    static double number(const DrawingValue& value);
    static QPointF point(const DrawingValue& value);
    static double fontSize(const DrawingValue& value);
    // Disposes a text painter; anything else is left alone.
    static void release(const DrawingValue& value);
    static DrawingValue fn(DrawingNativeCall operation, DrawingValue receiver = {}, DrawingSymbol name = 0);

    DrawingValue binary(DrawingOperator operation, const DrawingValue& left, const DrawingValue& right);
    static DrawingValue boundedText(const QString& text, const DrawingValue& value);

private:
    DrawingProgram& program_;
};

} // namespace korvela
