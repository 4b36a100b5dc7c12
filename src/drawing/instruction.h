#pragma once

#include "core/json.h"
#include "drawing/value.h"
#include "drawing/vocabulary.h"

#include <boost/container/small_vector.hpp>

#include <vector>

namespace korvela {

struct DrawingFunctionInfo;
struct DrawingNode;
class DrawingProgram;
class DrawingScope;

// Runs one node: every node carries the handler chosen for its shape when it
// was prepared, so evaluation is one indirect call per node.
using DrawingHandler = DrawingValue (*)(DrawingProgram& program, const DrawingNode* node, DrawingScope* scope);

// A local variable of a running body: the binding of one name in one block,
// loop or cascade of that body. `bound` is false until the scope at hand
// binds the name, exactly when a scope of the plain form would not have it.
struct DrawingSlot {
    DrawingValue value;
    bool bound = false;
};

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
    // signal (DrawingDispatch::guard in interpreter.cpp).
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

// Leaves that the handlers of their parents evaluate in place.
enum class DrawingLeaf : uint8_t { None, Literal, LocalRef };

// An instruction prepared once: opcode and operator decoded, names interned,
// literals converted, operands linked. Evaluation calls `handler`.
struct DrawingNode {
    DrawingHandler handler = nullptr;
    DrawingOp op = DrawingOp::Literal;
    DrawingOperator operation = DrawingOperator::Assign; // binary, prefix, postfix, set
    DrawingLeaf leaf = DrawingLeaf::None;
    bool mayJump = false;     // a control signal may come out of this node as a flag
    bool eachLoop = false;    // "for": an "each" header
    bool prepared = false;    // made by the executor: its messages and argument order apply
    bool namedArguments = false; // invoke: a "named" argument among the children
    // Resolved to frame slots (locals.cpp): ref, construct's first name,
    // define, declare, unpack, block, for, forElement, cascade.
    bool local = false;
    int32_t position = 0;     // parameterSlot; a local ref's parameter position, or -1
    DrawingSymbol symbol = 0; // ref, get (member), named, define, each name, cachePaint canvas name
    DrawingValue value;       // literal value, "fail" message, "construct" constructor flag
    const DrawingNode* a = nullptr;
    const DrawingNode* b = nullptr;
    const DrawingNode* c = nullptr;
    std::vector<const DrawingNode*> children; // parts, elements, statements, arguments, sections, updates
    std::vector<DrawingSymbol> names;         // declare, unpack, construct path
    const DrawingFunctionInfo* function = nullptr;
    const json::value* source = nullptr;      // the instruction as written
    // Local forms: a ref's candidate slots, innermost scope first; the slot
    // of each name bound by define, declare, unpack, an "each" loop (its
    // name) or a cascade ("$cascade").
    boost::container::small_vector<int32_t, 2> localSlots;
    // Local forms: the slots of the scope a block, cascade or loop iteration
    // opens, and of a loop's own scope; cleared when the scope is entered.
    int32_t scopeBegin = 0, scopeEnd = 0;
    int32_t loopBegin = 0, loopEnd = 0;
};

// The value of a literal instruction (JSON objects become maps, arrays in
// them lists).
DrawingValue drawingLiteral(DrawingProgram& program, const json::value& value);

} // namespace korvela
