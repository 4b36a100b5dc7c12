// Turns instruction arrays into prepared nodes, once per array.
//
// A node is the array decoded once: opcode and operator from the vocabulary,
// names interned to symbols, literals converted to values, operands linked
// as nodes, and the handler that runs it (interpreter.cpp). Nodes are cached
// by the identity of their array, separately for the prepared form and for
// the plain interpreter's (prepare(..., false)); both give the same values,
// failures and steps.
//
// Operands and statements are prepared apart: a statement may end with a
// return, break or continue travelling as a flag (`mayJump`), which its
// block or loop takes; an operand that could end so is wrapped in a Guard
// that throws the signal instead (see interpreter.cpp).
//
// The prepared form then changes what it can without changing a meaning:
// references to globals, templates and namespace members that no local
// binding can hide become folded constants; Offset, Size, Color, Paint and
// math.sin, cos and sqrt are made directly; a cascade of property sets
// makes no scope; single-return bodies read their parameters by position
// (executor.cpp); and bodies that make no closure keep their locals in
// frame slots instead of scopes (locals.cpp, applied to each function body
// and to each instruction given to evaluate()).
#include "core/errors.h"
#include "drawing/prepare.h"

#include "drawing/executor.h"
#include "drawing/locals.h"

#include <algorithm>
#include <unordered_map>

namespace korvela {

namespace {

// Every opcode text, the station's internal ones included: documents reach
// here validated, so only the preparation of rewritten expressions meets
// "parameterSlot".
const std::unordered_map<std::string_view, DrawingOp>& opcodes()
{
// Alias texts map to the same opcode as their main text, and the internal opcodes join the same
// table, so a single lookup decodes both.
#define KORVELA_DRAWING_OPCODE_ENTRY(name, text, length) {text, DrawingOp::name},
#define KORVELA_DRAWING_ALIAS_ENTRY(name, text) {text, DrawingOp::name},
    static const std::unordered_map<std::string_view, DrawingOp> table{
        KORVELA_DRAWING_OPCODES(KORVELA_DRAWING_OPCODE_ENTRY, KORVELA_DRAWING_ALIAS_ENTRY)
        KORVELA_DRAWING_INTERNAL_OPCODES(KORVELA_DRAWING_OPCODE_ENTRY)};
#undef KORVELA_DRAWING_ALIAS_ENTRY
#undef KORVELA_DRAWING_OPCODE_ENTRY
    return table;
}

using OperatorTable = std::unordered_map<std::string_view, DrawingOperator>;

#define KORVELA_DRAWING_OPERATOR_ENTRY(name, text) {text, DrawingOperator::name},
const OperatorTable& binaryOperators()
{
    static const OperatorTable table{KORVELA_DRAWING_BINARY_OPERATORS(KORVELA_DRAWING_OPERATOR_ENTRY)};
    return table;
}

const OperatorTable& unaryOperators()
{
    static const OperatorTable table{KORVELA_DRAWING_UNARY_OPERATORS(KORVELA_DRAWING_OPERATOR_ENTRY)};
    return table;
}

const OperatorTable& assignmentOperators()
{
    static const OperatorTable table{
        KORVELA_DRAWING_ASSIGNMENT_OPERATORS(KORVELA_DRAWING_OPERATOR_ENTRY, KORVELA_DRAWING_OPERATOR_ENTRY)};
    return table;
}
#undef KORVELA_DRAWING_OPERATOR_ENTRY

// The operation of a "binary", "prefix", "postfix" or "set" node, refused
// as the validator refuses it.
DrawingOperator operatorOf(DrawingOp op, std::string_view text)
{
    // Prefix and postfix share the unary table; every other family, in practice set, uses the
    // assignment table.
    const bool unary = op == DrawingOp::Prefix || op == DrawingOp::Postfix;
    const OperatorTable& table = op == DrawingOp::Binary ? binaryOperators()
        : unary                                           ? unaryOperators()
                                                          : assignmentOperators();
    // An operator text missing from the family's table fails with that family's own message.
    const auto found = table.find(text);
    if (found == table.end())
        throw FormatError(op == DrawingOp::Binary ? "Unsupported drawing expression"
                              : unary             ? "Unsupported drawing unary expression"
                                                  : "Unsupported drawing assignment");
    return found->second;
}

// Any non-string, whether it is in opcode position or name position, fails with the opcode error.
std::string_view textOf(const json::value& value)
{
    if (!value.is_string())
        throw FormatError("Unsupported or malformed drawing opcode");
    return value.get_string();
}

DrawingSymbol symbolOf(const json::value& value)
{
    return drawingSymbol(textOf(value));
}

} // namespace

// Converts a JSON literal recursively. Lists and maps are allocated by the program, and each
// nested item becomes its own value.
DrawingValue drawingLiteral(DrawingProgram& program, const json::value& value)
{
    switch (value.kind()) {
    case json::kind::null: return {};
    case json::kind::bool_: return DrawingValue::boolean(value.get_bool());
    case json::kind::int64: return DrawingValue::integer(value.get_int64());
    // Unsigned integers that fall outside int64 become reals, which lose exactness above 2^53.
    case json::kind::uint64: return DrawingValue::real(double(value.get_uint64()));
    case json::kind::double_: return DrawingValue::real(value.get_double());
    case json::kind::string: {
        const json::string& s = value.get_string();
        return DrawingValue::text(QString::fromUtf8(s.data(), qsizetype(s.size())));
    }
    case json::kind::array: {
        DrawingList* list = program.newList();
        DrawingValue result = DrawingValue::heap(DrawingKind::List, list);
        for (const json::value& item : value.get_array())
            list->items.push_back(drawingLiteral(program, item));
        return result;
    }
    case json::kind::object: {
        DrawingMap* map = program.newMap();
        DrawingValue result = DrawingValue::heap(DrawingKind::Map, map);
        for (const auto& entry : value.get_object()) {
            const json::string_view key = entry.key();
            // Object keys become text keys, and each value is converted recursively.
            map->set(DrawingValue::text(QString::fromUtf8(key.data(), qsizetype(key.size()))),
                     drawingLiteral(program, entry.value()));
        }
        return result;
    }
    }
    // Only reached if the switch meets a kind it does not list; the answer is null.
    return {};
}

// Prepares an instruction for use as a value. A node that could end with a return, break or
// continue is wrapped, so the jump cannot leak out of the expression as a flag.
const DrawingNode* DrawingCompiler::operand(const json::value& instruction)
{
    // Uses the cache for this compiler's form, so a shared array yields a shared node.
    const DrawingNode* node = program_.prepare(instruction, prepared_);
    if (!node->mayJump)
        return node;
    // Each wrapped use gets a new Guard around the single cached node.
    DrawingNode& guard = program_.nodes_.emplace_back();
    guard.op = DrawingOp::Guard;
    guard.a = node;
    guard.source = &instruction;
    DrawingProgram::bindHandler(guard);
    return &guard;
}

// Decodes one non-empty array into a node. In the prepared form it may first fold the whole array
// to a constant or pick a direct form; otherwise it links operands, statements or elements by
// opcode.
DrawingNode& DrawingCompiler::build(const json::array& array, const json::value& instruction)
{
    // The first element must be a known opcode or alias text.
    const auto opcode = opcodes().find(textOf(array.at(0)));
    if (opcode == opcodes().end())
        throw FormatError("Unsupported or malformed drawing opcode");
    DrawingNode& node = program_.nodes_.emplace_back();
    node.op = opcode->second;
    node.source = &instruction;
    node.prepared = prepared_;
    // Folding applies only in the prepared form. A folded node prepares none of its operands and
    // becomes a constant holding the looked-up value.
    if (prepared_) {
        if (std::optional<DrawingValue> value = folded(instruction)) {
            node.op = DrawingOp::Constant;
            node.value = std::move(*value);
            return node;
        }
    }
    switch (node.op) {
    // A reference keeps only its name; how it is resolved is left to the handler and to
    // DrawingLocals.
    case DrawingOp::Ref: node.symbol = symbolOf(array.at(1)); break;
    case DrawingOp::ParameterSlot:
        if (!array.at(1).is_int64())
            throw FormatError("Unsupported or malformed drawing opcode");
        // The slot position is taken from an integer, for example ["parameterSlot", 1] gives
        // position 1; anything that is not an integer fails.
        node.position = int32_t(array.at(1).get_int64());
        break;
    case DrawingOp::Get:
        node.a = operand(array.at(1));
        // A member name that is not a string, such as a number, is turned into a symbol through
        // its text form.
        node.symbol = array.at(2).is_string()
            ? drawingSymbol(array.at(2).get_string())
            : drawingSymbol(drawingTextForm(drawingLiteral(program_, array.at(2))).toStdString());
        break;
    case DrawingOp::Index:
    case DrawingOp::Entry:
        node.a = operand(array.at(1));
        node.b = operand(array.at(2));
        break;
    case DrawingOp::Named:
        node.symbol = symbolOf(array.at(1));
        node.a = operand(array.at(2));
        break;
    case DrawingOp::Text:
    case DrawingOp::List:
    case DrawingOp::Map:
        // Parts are prepared as elements rather than operands, so they may contain collection
        // "for" and "if" forms.
        for (const json::value& part : array.at(1).as_array())
            node.children.push_back(element(part));
        break;
    case DrawingOp::Block:
        for (const json::value& statement : array.at(1).as_array()) {
            node.children.push_back(flow(statement));
            // A block may jump if any of its statements may.
            node.mayJump |= node.children.back()->mayJump;
        }
        break;
    case DrawingOp::Choose:
        node.a = operand(array.at(1));
        node.b = flow(array.at(2));
        node.c = flow(array.at(3));
        // The condition is only an operand, so the choice may jump only through one of its
        // branches.
        node.mayJump = node.b->mayJump || node.c->mayJump;
        break;
    case DrawingOp::Binary:
    case DrawingOp::Prefix:
    case DrawingOp::Postfix:
    case DrawingOp::Set: {
        node.operation = operatorOf(node.op, textOf(array.at(1)));
        node.a = operand(array.at(2));
        // Prefix and postfix have a single operand; binary and set also read a right-hand side.
        if (node.op == DrawingOp::Binary || node.op == DrawingOp::Set)
            node.b = operand(array.at(3));
        break;
    }
    case DrawingOp::Invoke:
    case DrawingOp::Cascade:
        // A call is first offered to constant folding, then to the direct forms. Only when both
        // decline does it get the general callee and argument list.
        if (prepared_ && node.op == DrawingOp::Invoke && (foldInvocation(node, array) || directInvocation(node, array)))
            break;
        if (prepared_ && node.op == DrawingOp::Cascade && fastCascade(node, array))
            break;
        node.a = operand(array.at(1));
        for (const json::value& argument : array.at(2).as_array()) {
            node.children.push_back(operand(argument));
            // Set when any argument is a Named node; it stays false for calls that are purely
            // positional.
            node.namedArguments |= node.children.back()->op == DrawingOp::Named;
        }
        break;
    case DrawingOp::Construct: {
        const std::string_view path = textOf(array.at(1));
        size_t start = 0;
        while (true) {
            // Splits the dotted path at every dot. "a.b.c" gives a, b, c; on the last piece dot is
            // npos, so substr takes the rest. An empty path gives one empty name.
            const size_t dot = path.find('.', start);
            node.names.push_back(drawingSymbol(path.substr(start, dot - start)));
            if (dot == std::string_view::npos)
                break;
            start = dot + 1;
        }
        // A constructor name that is not a string leaves the symbol 0.
        node.symbol = array.at(2).is_string() ? drawingSymbol(array.at(2).get_string()) : 0;
        for (const json::value& argument : array.at(3).as_array())
            node.children.push_back(operand(argument));
        break;
    }
    case DrawingOp::Function: {
        // The params and body are wrapped in a declaration object so that closures go through
        // functionInfo like declared functions. The object's address keys functionInfos_, and the
        // array is prepared once per form, so this runs at most once per form.
        json::object& declaration = program_.functionDeclarations_.emplace_back();
        declaration["params"] = array.at(1);
        declaration["body"] = array.at(2);
        node.function = program_.functionInfo(declaration);
        break;
    }
    case DrawingOp::Define:
        node.symbol = symbolOf(array.at(1));
        node.a = operand(array.at(2));
        break;
    case DrawingOp::Declare:
        // Each pair is [name, initializer]; names[i] goes with children[i].
        for (const json::value& pair : array.at(1).as_array()) {
            node.names.push_back(symbolOf(pair.as_array().at(0)));
            node.children.push_back(operand(pair.as_array().at(1)));
        }
        break;
    case DrawingOp::Unpack:
        for (const json::value& name : array.at(1).as_array())
            node.names.push_back(symbolOf(name));
        node.a = operand(array.at(2));
        break;
    case DrawingOp::Expression:
        node.a = flow(array.at(1));
        node.mayJump = node.a->mayJump;
        break;
    case DrawingOp::Return:
        node.a = operand(array.at(1));
        node.mayJump = true;
        break;
    case DrawingOp::Break:
    case DrawingOp::Continue: node.mayJump = true; break;
    case DrawingOp::For:
    case DrawingOp::ForElement: {
        const json::array& header = array.at(1).as_array();
        // The header's first item selects the loop kind. "each" has a variable and an iterable;
        // otherwise the header holds the start, an optional condition and the updates.
        node.eachLoop = textOf(header.at(0)) == "each";
        if (node.eachLoop) {
            node.symbol = symbolOf(header.at(1));
            node.a = operand(header.at(2));
        } else {
            node.a = operand(header.at(1));
            // A null condition leaves b empty, so the loop has no condition to test.
            node.b = header.at(2).is_null() ? nullptr : operand(header.at(2));
            for (const json::value& update : header.at(3).as_array())
                node.children.push_back(operand(update));
        }
        if (node.op == DrawingOp::For) {
            node.c = flow(array.at(2));
            // Only a return leaves a loop as a flag; the loop takes the rest.
            node.mayJump = node.c->mayJump;
        } else {
            // A collection "for" yields elements, and its body is prepared as an element, so no
            // jump flag is carried up from it.
            node.c = element(array.at(2));
        }
        break;
    }
    case DrawingOp::IfElement:
        node.a = operand(array.at(1));
        node.b = element(array.at(2));
        // The else element is optional; null leaves c empty.
        node.c = array.at(3).is_null() ? nullptr : element(array.at(3));
        break;
    case DrawingOp::Fail:
        // The failure message must be a string literal.
        if (!array.at(1).is_string())
            throw FormatError("Invalid drawing failure");
        node.value = drawingLiteral(program_, array.at(1));
        break;
    case DrawingOp::CachePaint:
        node.a = operand(array.at(1));
        node.b = operand(array.at(2));
        node.c = operand(array.at(3));
        node.symbol = symbolOf(array.at(4));
        break;
    default: break; // forms made only by the executor
    }
    return node;
}


// ---- the executor's forms ----

namespace {

// Answers the namespace only if the value is a namespace whose title equals the referenced name. A
// global rebound to anything else therefore keeps the general call.
const DrawingNamespace* globalNamespace(const std::optional<DrawingValue>& value, std::string_view title)
{
    if (!value || value->kind() != DrawingKind::Namespace)
        return nullptr;
    const DrawingNamespace& space = value->as<DrawingNamespace>();
    // For example, a global "Color" must hold the namespace titled "Color".
    return space.title == title ? &space : nullptr;
}

bool allNumbers(const json::array& arguments)
{
    return std::all_of(arguments.begin(), arguments.end(), [](const json::value& v) { return v.is_number(); });
}

// True only for exactly ["ref", name].
bool isRefTo(const json::value& instruction, std::string_view name)
{
    return instruction.is_array() && instruction.get_array().size() == 2 && instruction.get_array()[0] == "ref" &&
        instruction.get_array()[1].is_string() && instruction.get_array()[1].get_string() == name;
}

} // namespace

// The value of a reference to a global, template or namespace member that
// no local binding can hide, taken once.
std::optional<DrawingValue> DrawingCompiler::folded(const json::value& instruction)
{
    // Recognises ["ref", name] and ["get", target, member] chains. Anything else answers nullopt,
    // which leaves the node to be built normally.
    const json::array& array = instruction.get_array();
    if (array.size() == 2 && array[0] == "ref" && array[1].is_string())
        return program_.executor().rootValue(drawingSymbol(array[1].get_string()));
    if (array.size() == 3 && array[0] == "get" && array[1].is_array() && array[2].is_string()) {
        // Chains fold from the inside out, so ["get", ["get", ["ref", "a"], "b"], "c"] folds a,
        // then a.b, then a.b.c, as long as each step is a namespace.
        const std::optional<DrawingValue> target = folded(array[1]);
        if (!target || target->kind() != DrawingKind::Namespace)
            return std::nullopt;
        const DrawingValue* member = target->as<DrawingNamespace>().member(drawingSymbol(array[2].get_string()));
        // A member the namespace does not have is not folded, so the get is evaluated at run time.
        if (member)
            return *member;
    }
    return std::nullopt;
}

// Color, Offset and Size of literal numbers, made once.
bool DrawingCompiler::foldInvocation(DrawingNode& node, const json::array& array)
{
    // Only a callee of the form ["ref", name] can fold.
    if (!array.at(1).is_array() || array.at(1).get_array().size() != 2 || array.at(1).get_array()[0] != "ref" ||
        !array.at(1).get_array()[1].is_string())
        return false;
    const std::string_view name = array.at(1).get_array()[1].get_string();
    const json::array& arguments = array.at(2).as_array();
    const auto root = program_.executor().rootValue(drawingSymbol(name));
    // Folding needs the built-in namespace of that name and literal numbers for every argument.
    if (!globalNamespace(root, name) || !allNumbers(arguments))
        return false;
    try {
        if (name == "Color" && arguments.size() == 1) {
            // Color(n) is computed once, now, through the normal call path, and the result is
            // stored as the node's value.
            node.value = program_.call(*root, std::vector<DrawingValue>{drawingLiteral(program_, arguments[0])}, {});
        } else if ((name == "Offset" || name == "Size") && arguments.size() == 2) {
            // Offset(3, 4) becomes the point (3, 4) and Size(3, 4) the size 3×4.
            const double a = DrawingIntrinsics::number(drawingLiteral(program_, arguments[0]));
            const double b = DrawingIntrinsics::number(drawingLiteral(program_, arguments[1]));
            node.value = name == "Offset" ? DrawingValue::point(a, b) : DrawingValue::size(a, b);
        } else {
            return false;
        }
    } catch (const Error&) {
        // The direct form raises the same failure when it is evaluated.
        return false;
    }
    // The op changes only once a value exists; a node that was not folded stays an Invoke, and
    // build then tries directInvocation.
    node.op = DrawingOp::Constant;
    return true;
}

// Offset, Size, Color, Paint and math.sin, cos, sqrt without the call machinery.
bool DrawingCompiler::directInvocation(DrawingNode& node, const json::array& array)
{
    const json::value& callee = array.at(1);
    const json::array& arguments = array.at(2).as_array();
    if (!callee.is_array())
        return false;
    const json::array& parts = callee.get_array();
    // Prepares every argument as an operand. The first two are also placed in a and b for the
    // direct handlers: Offset(x, y) gives a = x and b = y, while Paint() leaves both empty.
    const auto takeArguments = [&] {
        for (const json::value& argument : arguments)
            node.children.push_back(operand(argument));
        node.a = node.children.empty() ? nullptr : node.children[0];
        node.b = node.children.size() > 1 ? node.children[1] : nullptr;
    };
    if (parts.size() == 2 && parts[0] == "ref" && parts[1].is_string()) {
        const std::string_view name = parts[1].get_string();
        // A global that is not the built-in namespace of its name keeps the general call.
        if (!globalNamespace(program_.executor().rootValue(drawingSymbol(name)), name))
            return false;
        if (name == "Offset" && arguments.size() == 2)
            node.op = DrawingOp::NativeOffset;
        else if (name == "Size" && arguments.size() == 2)
            node.op = DrawingOp::NativeSize;
        else if (name == "Color" && arguments.size() == 1)
            node.op = DrawingOp::NativeColor;
        else if (name == "Paint" && arguments.empty())
            node.op = DrawingOp::NativePaint;
        else
            return false;
        takeArguments();
        return true;
    }
    // The math form applies only while the program declares no "math" of its own, and only with
    // exactly one argument.
    if (parts.size() == 3 && parts[0] == "get" && isRefTo(parts[1], "math") && parts[2].is_string() &&
        arguments.size() == 1 && !program_.executor().declared(drawingSymbol("math"))) {
        const std::string_view function = parts[2].get_string();
        if (function == "sin")
            node.op = DrawingOp::MathSin;
        else if (function == "cos")
            node.op = DrawingOp::MathCos;
        else if (function == "sqrt")
            node.op = DrawingOp::MathSqrt;
        else
            return false;
        takeArguments();
        return true;
    }
    return false;
}

// A cascade whose every section is ["set", "=", ["get", ["ref", "$cascade"], member], value].
bool DrawingCompiler::fastCascade(DrawingNode& node, const json::array& array)
{
    // Every section is checked before any operand is prepared, so a rejected cascade leaves the
    // node untouched for the general path.
    const json::array& sections = array.at(2).as_array();
    for (const json::value& section : sections) {
        if (!section.is_array() || section.get_array().size() != 4)
            return false;
        const json::array& set = section.get_array();
        if (set[0] != "set" || set[1] != "=" || !set[2].is_array())
            return false;
        const json::array& target = set[2].get_array();
        if (target.size() != 3 || target[0] != "get" || !isRefTo(target[1], "$cascade") || !target[2].is_string())
            return false;
    }
    node.op = DrawingOp::FastCascade;
    node.a = operand(array.at(1));
    // names[i] is the member to set, and children[i] is the value it receives.
    for (const json::value& section : sections) {
        node.names.push_back(drawingSymbol(section.get_array()[2].get_array()[2].get_string()));
        node.children.push_back(operand(section.get_array()[3]));
    }
    return true;
}

// Answers the cached node of an instruction for the requested form and builds it on a miss. Cache
// entries are keyed by the JSON value's address, so the instruction must stay alive and in place
// for as long as the program keeps its nodes.
const DrawingNode* DrawingProgram::prepare(const json::value& instruction, bool prepared)
{
    // A request for the prepared form is honoured only when the program itself uses that form;
    // otherwise it is served from the plain cache.
    prepared = prepared && form_ == DrawingForm::Prepared;
    auto& cache = prepared ? prepared_ : interpreted_;
    const auto known = cache.find(&instruction);
    if (known != cache.end())
        return known->second;
    const DrawingNode* node;
    // A value that is not an array is a literal and becomes a node holding its converted value.
    if (!instruction.is_array()) {
        DrawingNode& literal = nodes_.emplace_back();
        literal.value = drawingLiteral(*this, instruction);
        literal.source = &instruction;
        DrawingProgram::bindHandler(literal);
        node = &literal;
    } else {
        const json::array& array = instruction.get_array();
        // An empty array has no opcode to read.
        if (array.empty())
            throw FormatError("Unsupported or malformed drawing opcode");
        // A fresh compiler carries the chosen form, so the operands nested in this array come from
        // the same cache.
        DrawingCompiler compiler(*this, prepared);
        DrawingNode& built = compiler.build(array, instruction);
        bindHandler(built);
        node = &built;
    }
    // The node is cached only after it has been fully built; operands nested inside it were cached
    // during the build.
    cache.emplace(&instruction, node);
    return node;
}

// Builds, once per declaration object, the function's parameters, its body and its optional
// prepared forms. Entries are keyed by the declaration's address.
const DrawingFunctionInfo* DrawingProgram::functionInfo(const json::object& declaration)
{
    const auto known = functionInfos_.find(&declaration);
    if (known != functionInfos_.end())
        return known->second;
    DrawingFunctionInfo& info = infos_.emplace_back();
    // The info is registered before the parameters and body are compiled, so any lookup of this
    // declaration during that compilation finds this same info instead of building a second one.
    functionInfos_.emplace(&declaration, &info);
    DrawingCompiler compiler(*this);
    info.declaration = &declaration;
    const auto flag = [](const json::object& object, std::string_view key) {
        const json::value* value = object.if_contains(key);
        return value && value->is_bool() && value->get_bool();
    };
    // "params" must be an array of objects; each flag is true only when it is present as the
    // boolean true.
    for (const json::value& item : declaration.at("params").as_array()) {
        const json::object& param = item.as_object();
        DrawingParameterInfo parameter;
        parameter.id = symbolOf(param.at("id"));
        parameter.named = flag(param, "named");
        parameter.required = flag(param, "required");
        parameter.field = flag(param, "field");
        // A null default counts as no default.
        if (const json::value* value = param.if_contains("default"); value && !value->is_null())
            parameter.defaultValue = compiler.operand(*value);
        // Any named or field parameter clears positionalOnly.
        if (parameter.named || parameter.field)
            info.positionalOnly = false;
        info.params.push_back(parameter);
    }
    // A declaration without "body" has an empty one, as the validator reads it.
    static const json::value kEmptyBody;
    const json::value* declared = declaration.if_contains("body");
    const json::value& body = declared ? *declared : kEmptyBody;
    info.body = compiler.flow(body);
    // In the prepared form the slot-based body is kept beside the scope-based one, together with
    // the number of slots it needs.
    if (form_ == DrawingForm::Prepared) {
        const DrawingLocals::Frame frame = DrawingLocals(*this, &info).resolve(info.body);
        info.localBody = frame.root;
        info.frameSize = frame.size;
    }
    // A body that is just ["return", expr] also gets a return expression, rewritten by the
    // executor for the listed parameter ids.
    if (body.is_array() && body.get_array().size() == 2 && body.get_array()[0] == "return") {
        std::vector<DrawingSymbol> parameters;
        for (const DrawingParameterInfo& parameter : info.params)
            parameters.push_back(parameter.id);
        // The rewritten expression is prepared as an operand, so it is guarded if it could jump.
        info.returnExpression = compiler.operand(executor().returnExpression(body.get_array()[1], parameters));
        if (form_ == DrawingForm::Prepared) {
            // A collection "for" in the expression keeps its loop variable in
            // a slot too.
            const DrawingLocals::Frame frame = DrawingLocals(*this, &info).resolve(info.returnExpression);
            info.returnExpression = frame.root;
            info.returnFrameSize = frame.size;
        }
    }
    info.getter = flag(declaration, "get");
    info.isStatic = flag(declaration, "static");
    // A memoDependencies array, even an empty one, engages the optional; when the key is absent or
    // not an array, it stays empty.
    if (const json::value* memo = declaration.if_contains("memoDependencies"); memo && memo->is_array()) {
        info.memoDependencies.emplace();
        for (const json::value& name : memo->get_array())
            info.memoDependencies->push_back(symbolOf(name));
    }
    // This points into the declaration object, so it stays valid only while that declaration
    // lives.
    if (const json::value* picture = declaration.if_contains("pictureCache"); picture && picture->is_object())
        info.pictureCache = &picture->get_object();
    return &info;
}

} // namespace korvela
