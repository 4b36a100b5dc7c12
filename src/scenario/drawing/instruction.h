#pragma once

#include "core/json.h"
#include "scenario/drawing/value.h"
#include "scenario/drawing/vocabulary.h"

#include <vector>

namespace korvela {

struct DrawingFunctionInfo;

// What a prepared node does: every operation of the vocabulary (an alias
// prepares as its operation: "record" and "collection" as List, "if" as
// Choose), the station's internal arrays, then the forms that exist only as
// prepared nodes.
enum class DrawingOp : uint8_t {
#define KORVELA_DRAWING_OP(name, text, length) name,
    KORVELA_DRAWING_OPCODES(KORVELA_DRAWING_OP, KORVELA_DRAWING_SKIP)
    KORVELA_DRAWING_INTERNAL_OPCODES(KORVELA_DRAWING_OP)
#undef KORVELA_DRAWING_OP
    Literal, // a value that is not an array
    // Turns a control signal raised inside an operand into an unwinding
    // signal (see DrawingProgram::run).
    Guard,
    // Forms of the prepared executor.
    Constant,     // a folded value; takes its step
    NativeOffset, // Offset(dx, dy) built directly
    NativeSize,
    NativeColor,
    NativePaint,
    MathSin,
    MathCos,
    MathSqrt,
    FastCascade, // every section sets a property of the target
};

// The operation of a "binary", "prefix", "postfix" or "set" node; a compound
// assignment carries its binary operation ("+=" is Add).
enum class DrawingOperator : uint8_t {
#define KORVELA_DRAWING_OPERATOR(name, text) name,
    KORVELA_DRAWING_BINARY_OPERATORS(KORVELA_DRAWING_OPERATOR)
    KORVELA_DRAWING_UNARY_OPERATORS(KORVELA_DRAWING_OPERATOR)
    KORVELA_DRAWING_ASSIGNMENT_OPERATORS(KORVELA_DRAWING_OPERATOR, KORVELA_DRAWING_SKIP)
#undef KORVELA_DRAWING_OPERATOR
};

// An instruction prepared once: opcode and operator decoded, names interned,
// literals converted, operands linked. Evaluation walks these nodes.
struct DrawingNode {
    DrawingOp op = DrawingOp::Literal;
    DrawingOperator operation = DrawingOperator::Assign; // binary, prefix, postfix, set
    bool mayJump = false;     // a control signal may come out of this node as a flag
    bool eachLoop = false;    // "for": an "each" header
    bool prepared = false;    // made by the executor: its messages and argument order apply
    int32_t position = 0;     // parameterSlot
    DrawingSymbol symbol = 0; // ref, get (member), named, define, each name, cachePaint canvas name
    DrawingValue value;       // literal value, "fail" message, "construct" constructor flag
    const DrawingNode* a = nullptr;
    const DrawingNode* b = nullptr;
    const DrawingNode* c = nullptr;
    std::vector<const DrawingNode*> children; // parts, elements, statements, arguments, sections, updates
    std::vector<DrawingSymbol> names;         // declare, unpack, construct path
    const DrawingFunctionInfo* function = nullptr;
    const json::value* source = nullptr;      // the instruction as written
};

class DrawingProgram;
// The value of a literal instruction (JSON objects become maps, arrays in
// them lists).
DrawingValue drawingLiteral(DrawingProgram& program, const json::value& value);

} // namespace korvela
