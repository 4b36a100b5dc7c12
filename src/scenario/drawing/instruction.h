#pragma once

#include "core/json.h"
#include "scenario/drawing/value.h"

#include <vector>

namespace korvela {

struct DrawingFunctionInfo;

enum class DrawingOp : uint8_t {
    Literal,
    Ref,
    Get,
    Index,
    Named,
    Text,
    List, // "record", "list", "collection"
    Map,
    Entry,
    Choose, // "choose", "if"
    Binary,
    Prefix,
    Postfix,
    Set,
    Invoke,
    Construct,
    Cascade,
    Function,
    Define,
    Declare,
    Unpack,
    Block,
    Expression,
    Return,
    For,
    Break,
    Continue,
    Fail,
    CachePaint,
    IfElement,
    ForElement,
    // Turns a control signal raised inside an operand into an unwinding
    // signal (see DrawingProgram::run).
    Guard,
    // Forms of the prepared executor.
    Constant,      // a folded value; takes its step
    ParameterSlot, // ["parameterSlot", position] in rewritten return expressions
    NativeOffset,  // Offset(dx, dy) built directly
    NativeSize,
    NativeColor,
    NativePaint,
    MathSin,
    MathCos,
    MathSqrt,
    FastCascade, // every section sets a property of the target
};

enum class DrawingOperator : uint8_t {
    Add, Subtract, Multiply, Divide, TruncatingDivide, Remainder,
    Less, LessOrEqual, Greater, GreaterOrEqual, Equal, NotEqual,
    And, Or, IfNull,
    Not, Negate, Plus, Increment, Decrement,
    Assign,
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
