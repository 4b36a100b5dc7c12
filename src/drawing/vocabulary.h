#pragma once

// The drawing language's words, listed once: the opcodes of instruction
// arrays and the operators of "binary", "prefix", "postfix" and "set".
// Everything that reads or names one of them is expanded from these lists:
//   - the validator's opcode table and operator sets (below, read by
//     validator.cpp),
//   - DrawingOp and DrawingOperator (instruction.h) and the preparation's
//     tables from text to them (prepare.cpp),
//   - the operator texts in failure messages (intrinsics.cpp).
// Adding an opcode is one line here plus its behaviour: its operand checks
// in DrawingValidator::instruction, its preparation and its evaluation.
//
// Three kinds of instruction form exist, and only the first comes from a
// document:
//   - KORVELA_DRAWING_OPCODES: what a document may write and the validator
//     accepts; an ALIAS is another text of the same operation (same length,
//     same checks, same meaning);
//   - KORVELA_DRAWING_INTERNAL_OPCODES: arrays the station writes itself
//     (the executor's rewrite of return expressions); the preparation reads
//     them, the validator refuses them in a document;
//   - forms that exist only as prepared nodes (folded constants, direct
//     calls, guards) have no text and are listed with DrawingOp alone.
//
// Nothing here depends on Qt, so the document checks can use it below the
// drawing runtime.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// X(Name, "text", length): length counts the opcode itself.
// ALIAS(Name, "text"): another text of Name.
#define KORVELA_DRAWING_OPCODES(X, ALIAS) \
    X(Ref, "ref", 2)                      \
    X(Get, "get", 3)                      \
    X(Index, "index", 3)                  \
    X(Named, "named", 3)                  \
    X(Text, "text", 2)                    \
    X(List, "list", 2)                    \
    ALIAS(List, "record")                 \
    ALIAS(List, "collection")             \
    X(Map, "map", 2)                      \
    X(Entry, "entry", 3)                  \
    X(Choose, "choose", 4)                \
    ALIAS(Choose, "if")                   \
    X(Binary, "binary", 4)                \
    X(Prefix, "prefix", 3)                \
    X(Postfix, "postfix", 3)              \
    X(Set, "set", 4)                      \
    X(Invoke, "invoke", 3)                \
    X(Construct, "construct", 4)          \
    X(Cascade, "cascade", 3)              \
    X(Function, "function", 3)            \
    X(Define, "define", 3)                \
    X(Declare, "declare", 2)              \
    X(Unpack, "unpack", 3)                \
    X(Block, "block", 2)                  \
    X(Expression, "expression", 2)        \
    X(Return, "return", 2)                \
    X(IfElement, "ifElement", 4)          \
    X(For, "for", 3)                      \
    X(ForElement, "forElement", 3)        \
    X(Break, "break", 1)                  \
    X(Continue, "continue", 1)            \
    X(Fail, "fail", 2)                    \
    X(CachePaint, "cachePaint", 5)

// ["parameterSlot", position]: a parameter read by position in a rewritten
// return expression.
#define KORVELA_DRAWING_INTERNAL_OPCODES(X) X(ParameterSlot, "parameterSlot", 2)

// X(Name, "text"): the operators of "binary".
#define KORVELA_DRAWING_BINARY_OPERATORS(X) \
    X(Add, "+")                             \
    X(Subtract, "-")                        \
    X(Multiply, "*")                        \
    X(Divide, "/")                          \
    X(TruncatingDivide, "~/")               \
    X(Remainder, "%")                       \
    X(Less, "<")                            \
    X(LessOrEqual, "<=")                    \
    X(Greater, ">")                         \
    X(GreaterOrEqual, ">=")                 \
    X(Equal, "==")                          \
    X(NotEqual, "!=")                       \
    X(And, "&&")                            \
    X(Or, "||")                             \
    X(IfNull, "??")

// X(Name, "text"): the operators of "prefix" and "postfix" (the format
// accepts all five in both places; evaluation decides what they mean).
#define KORVELA_DRAWING_UNARY_OPERATORS(X) \
    X(Not, "!")                            \
    X(Negate, "-")                         \
    X(Plus, "+")                           \
    X(Increment, "++")                     \
    X(Decrement, "--")

// X(Name, "text"): plain assignment, an operator of its own.
// COMPOUND(Name, "text"): assignment after the binary operator Name.
#define KORVELA_DRAWING_ASSIGNMENT_OPERATORS(X, COMPOUND) \
    X(Assign, "=")                                        \
    COMPOUND(Add, "+=")                                   \
    COMPOUND(Subtract, "-=")                              \
    COMPOUND(Multiply, "*=")                              \
    COMPOUND(Divide, "/=")                                \
    COMPOUND(Remainder, "%=")

// Expands to nothing: for the entries of a list that one expansion skips.
#define KORVELA_DRAWING_SKIP(...)

namespace korvela::drawing {

// The operations a document may write, one per operation (aliases share
// theirs).
enum class Opcode : uint8_t {
#define KORVELA_DRAWING_ENUMERATOR(name, text, length) name,
    KORVELA_DRAWING_OPCODES(KORVELA_DRAWING_ENUMERATOR, KORVELA_DRAWING_SKIP)
#undef KORVELA_DRAWING_ENUMERATOR
};

struct OpcodeInfo {
    std::string_view name;
    Opcode opcode;
    uint8_t length; // elements of the operation, the opcode included
};

#define KORVELA_DRAWING_COUNT(...) +1
inline constexpr size_t kOpcodeTexts = 0 KORVELA_DRAWING_OPCODES(KORVELA_DRAWING_COUNT, KORVELA_DRAWING_COUNT);
#undef KORVELA_DRAWING_COUNT

// Every text a document may use as an opcode, aliases included.
inline constexpr std::array<OpcodeInfo, kOpcodeTexts> kOpcodes = [] {
#define KORVELA_DRAWING_OPCODE_INFO(name, text, length) OpcodeInfo{text, Opcode::name, length},
#define KORVELA_DRAWING_ALIAS_INFO(name, text) OpcodeInfo{text, Opcode::name, 0},
    std::array<OpcodeInfo, kOpcodeTexts> table{
        KORVELA_DRAWING_OPCODES(KORVELA_DRAWING_OPCODE_INFO, KORVELA_DRAWING_ALIAS_INFO)};
#undef KORVELA_DRAWING_ALIAS_INFO
#undef KORVELA_DRAWING_OPCODE_INFO
    // An alias takes the length of its operation.
    for (OpcodeInfo& alias : table)
        if (alias.length == 0)
            for (const OpcodeInfo& info : table)
                if (info.opcode == alias.opcode && info.length != 0)
                    alias.length = info.length;
    return table;
}();

constexpr const OpcodeInfo* findOpcode(std::string_view name)
{
    for (const OpcodeInfo& info : kOpcodes)
        if (info.name == name)
            return &info;
    return nullptr;
}

#define KORVELA_DRAWING_OPERATOR_TEXT(name, text) std::string_view(text),
inline constexpr std::array kBinaryOperators{KORVELA_DRAWING_BINARY_OPERATORS(KORVELA_DRAWING_OPERATOR_TEXT)};
inline constexpr std::array kUnaryOperators{KORVELA_DRAWING_UNARY_OPERATORS(KORVELA_DRAWING_OPERATOR_TEXT)};
inline constexpr std::array kAssignmentOperators{
    KORVELA_DRAWING_ASSIGNMENT_OPERATORS(KORVELA_DRAWING_OPERATOR_TEXT, KORVELA_DRAWING_OPERATOR_TEXT)};
#undef KORVELA_DRAWING_OPERATOR_TEXT

static_assert(findOpcode("record")->opcode == Opcode::List && findOpcode("record")->length == 2);
static_assert(findOpcode("if")->opcode == Opcode::Choose && findOpcode("if")->length == 4);
static_assert(!findOpcode("parameterSlot"));

} // namespace korvela::drawing
