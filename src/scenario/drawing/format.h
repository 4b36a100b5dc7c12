#pragma once

// The drawing document format as data: document keys, limits, opcodes with
// their lengths and the operator sets. Shared by the validator and the
// interpreter so both read the same table; nothing here has behaviour beyond
// a lookup.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvela::drawing {

inline constexpr std::string_view kFormat = "korvela-drawing/v1";
inline constexpr std::string_view kSceneMediaType = "application/vnd.korvela.scene+json";

// Structure limits over the whole document (object keys are not nodes; the
// document object itself is at depth 0).
inline constexpr int64_t kStructureBudget = 150000;
inline constexpr int kMaxDepth = 96;
inline constexpr size_t kMaxObjectEntries = 512;
inline constexpr size_t kMaxArrayElements = 16384;
inline constexpr size_t kMaxTextUnits = 8192; // UTF-16 code units

// Document shape limits.
inline constexpr size_t kMaxTemplates = 64;
inline constexpr size_t kMaxConstants = 256;
inline constexpr size_t kMaxEntryPoints = 64;
inline constexpr size_t kMaxFunctions = 256;
inline constexpr size_t kMaxParameters = 64;
inline constexpr size_t kMaxMemoDependencies = 64;
inline constexpr size_t kMaxUnpackNames = 16;

// Symbols: ^[A-Za-z_$][A-Za-z0-9_.$]{0,127}$
inline constexpr size_t kMaxSymbolLength = 128;

constexpr bool isSymbolStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
}

constexpr bool isSymbolPart(char c)
{
    return isSymbolStart(c) || (c >= '0' && c <= '9') || c == '.';
}

constexpr bool isSymbol(std::string_view text)
{
    if (text.empty() || text.size() > kMaxSymbolLength || !isSymbolStart(text.front()))
        return false;
    for (const char c : text.substr(1))
        if (!isSymbolPart(c))
            return false;
    return true;
}

// Scene invocation limits (props of a page node of type "scene").
inline constexpr size_t kMaxSceneArguments = 128;
inline constexpr int kMaxSceneInputDepth = 40;

// Document keys.
namespace key {
inline constexpr std::string_view format = "format";
inline constexpr std::string_view objects = "objects";
inline constexpr std::string_view constants = "constants";
inline constexpr std::string_view entryPoints = "entryPoints";
// template
inline constexpr std::string_view fields = "fields";
inline constexpr std::string_view statics = "statics";
inline constexpr std::string_view functions = "functions";
inline constexpr std::string_view constructor = "constructor";
// function and constructor declarations
inline constexpr std::string_view params = "params";
inline constexpr std::string_view body = "body";
inline constexpr std::string_view memoDependencies = "memoDependencies";
inline constexpr std::string_view pictureCache = "pictureCache";
inline constexpr std::string_view pictureCanvas = "canvas";
inline constexpr std::string_view pictureDependencies = "dependencies";
inline constexpr std::string_view isStatic = "static";
inline constexpr std::string_view isGetter = "get";
inline constexpr std::string_view initializers = "initializers";
// parameter declarations
inline constexpr std::string_view id = "id";
inline constexpr std::string_view named = "named";
inline constexpr std::string_view required = "required";
inline constexpr std::string_view field = "field";
inline constexpr std::string_view defaultValue = "default";
// scene props and template inputs
inline constexpr std::string_view entryPoint = "entryPoint";
inline constexpr std::string_view arguments = "arguments";
inline constexpr std::string_view inputTemplate = "template";
inline constexpr std::string_view inputFields = "fields";
} // namespace key

// Every entry template must declare this function.
inline constexpr std::string_view kPaintFunction = "paint";
// First item of a constructor initializer: ["field", name, value].
inline constexpr std::string_view kInitializerTag = "field";
inline constexpr size_t kInitializerLength = 3;
// Loop headers: ["each", name, iterable] and ["count", initial, condition, [updates]].
inline constexpr std::string_view kEachHeader = "each";
inline constexpr size_t kEachHeaderLength = 3;
inline constexpr std::string_view kCountHeader = "count";
inline constexpr size_t kCountHeaderLength = 4;

enum class Opcode : uint8_t {
    Ref, Get, Index, Named, Text, Record, List, Collection, Map, Entry, Choose,
    Binary, Prefix, Postfix, Set, Invoke, Construct, Cascade, Function, Define,
    Declare, Unpack, Block, Expression, Return, If, IfElement, For, ForElement,
    Break, Continue, Fail, CachePaint,
};

struct OpcodeInfo {
    std::string_view name;
    Opcode opcode;
    uint8_t length; // elements of the operation, the opcode included
};

inline constexpr std::array<OpcodeInfo, 33> kOpcodes{{
    {"ref", Opcode::Ref, 2},
    {"get", Opcode::Get, 3},
    {"index", Opcode::Index, 3},
    {"named", Opcode::Named, 3},
    {"text", Opcode::Text, 2},
    {"record", Opcode::Record, 2},
    {"list", Opcode::List, 2},
    {"collection", Opcode::Collection, 2},
    {"map", Opcode::Map, 2},
    {"entry", Opcode::Entry, 3},
    {"choose", Opcode::Choose, 4},
    {"binary", Opcode::Binary, 4},
    {"prefix", Opcode::Prefix, 3},
    {"postfix", Opcode::Postfix, 3},
    {"set", Opcode::Set, 4},
    {"invoke", Opcode::Invoke, 3},
    {"construct", Opcode::Construct, 4},
    {"cascade", Opcode::Cascade, 3},
    {"function", Opcode::Function, 3},
    {"define", Opcode::Define, 3},
    {"declare", Opcode::Declare, 2},
    {"unpack", Opcode::Unpack, 3},
    {"block", Opcode::Block, 2},
    {"expression", Opcode::Expression, 2},
    {"return", Opcode::Return, 2},
    {"if", Opcode::If, 4},
    {"ifElement", Opcode::IfElement, 4},
    {"for", Opcode::For, 3},
    {"forElement", Opcode::ForElement, 3},
    {"break", Opcode::Break, 1},
    {"continue", Opcode::Continue, 1},
    {"fail", Opcode::Fail, 2},
    {"cachePaint", Opcode::CachePaint, 5},
}};

// The table is indexed by the enum's value.
constexpr const OpcodeInfo& opcodeInfo(Opcode opcode)
{
    return kOpcodes[static_cast<size_t>(opcode)];
}

constexpr const OpcodeInfo* findOpcode(std::string_view name)
{
    for (const OpcodeInfo& info : kOpcodes)
        if (info.name == name)
            return &info;
    return nullptr;
}

enum class BinaryOperator : uint8_t {
    Add, Subtract, Multiply, Divide, IntegerDivide, Remainder,
    Less, LessOrEqual, Greater, GreaterOrEqual, Equal, NotEqual,
    And, Or, IfNull,
};

inline constexpr std::array<std::string_view, 15> kBinaryOperators{
    "+", "-", "*", "/", "~/", "%", "<", "<=", ">", ">=", "==", "!=", "&&", "||", "??"};

// "++" and "--" are accepted by the format; evaluation decides what they mean.
enum class UnaryOperator : uint8_t { Not, Negate, Plus, Increment, Decrement };

inline constexpr std::array<std::string_view, 5> kUnaryOperators{"!", "-", "+", "++", "--"};

enum class AssignmentOperator : uint8_t { Assign, Add, Subtract, Multiply, Divide, Remainder };

inline constexpr std::array<std::string_view, 6> kAssignmentOperators{"=", "+=", "-=", "*=", "/=", "%="};

// Position of name in one of the operator tables, as that table's enum.
template <typename Enum, size_t N>
constexpr std::optional<Enum> findOperator(const std::array<std::string_view, N>& table, std::string_view name)
{
    for (size_t i = 0; i < N; ++i)
        if (table[i] == name)
            return static_cast<Enum>(i);
    return std::nullopt;
}

constexpr std::optional<BinaryOperator> findBinaryOperator(std::string_view name)
{
    return findOperator<BinaryOperator>(kBinaryOperators, name);
}

constexpr std::optional<UnaryOperator> findUnaryOperator(std::string_view name)
{
    return findOperator<UnaryOperator>(kUnaryOperators, name);
}

constexpr std::optional<AssignmentOperator> findAssignmentOperator(std::string_view name)
{
    return findOperator<AssignmentOperator>(kAssignmentOperators, name);
}

// The table and the enum stay in step.
static_assert([] {
    for (size_t i = 0; i < kOpcodes.size(); ++i)
        if (static_cast<size_t>(kOpcodes[i].opcode) != i)
            return false;
    return true;
}());
static_assert(static_cast<size_t>(Opcode::CachePaint) + 1 == kOpcodes.size());
static_assert(static_cast<size_t>(BinaryOperator::IfNull) + 1 == kBinaryOperators.size());
static_assert(static_cast<size_t>(UnaryOperator::Decrement) + 1 == kUnaryOperators.size());
static_assert(static_cast<size_t>(AssignmentOperator::Remainder) + 1 == kAssignmentOperators.size());
static_assert(findBinaryOperator("??") == BinaryOperator::IfNull);
static_assert(findAssignmentOperator("%=") == AssignmentOperator::Remainder);
static_assert(isSymbol("Gauge.withRange") && !isSymbol("1x") && !isSymbol("a-b") && !isSymbol(""));

} // namespace korvela::drawing
