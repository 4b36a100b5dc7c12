// Turns instruction arrays into prepared nodes, once per array.
#include "core/errors.h"
#include "scenario/drawing/prepare.h"

#include <unordered_map>

namespace korvela {

namespace {

// Maps an instruction's first element to its operation; the table is built on first use. Aliases
// share an operation, so build cannot tell "if" from "choose". Literal, Guard and the executor's
// forms have no text here, so no instruction can name them.
const std::unordered_map<std::string_view, DrawingOp>& opcodes()
{
    static const std::unordered_map<std::string_view, DrawingOp> table{
        {"ref", DrawingOp::Ref},
        {"get", DrawingOp::Get},
        {"index", DrawingOp::Index},
        {"named", DrawingOp::Named},
        {"text", DrawingOp::Text},
        {"record", DrawingOp::List},
        {"list", DrawingOp::List},
        {"collection", DrawingOp::List},
        {"map", DrawingOp::Map},
        {"entry", DrawingOp::Entry},
        {"choose", DrawingOp::Choose},
        {"if", DrawingOp::Choose},
        {"binary", DrawingOp::Binary},
        {"prefix", DrawingOp::Prefix},
        {"postfix", DrawingOp::Postfix},
        {"set", DrawingOp::Set},
        {"invoke", DrawingOp::Invoke},
        {"construct", DrawingOp::Construct},
        {"cascade", DrawingOp::Cascade},
        {"function", DrawingOp::Function},
        {"define", DrawingOp::Define},
        {"declare", DrawingOp::Declare},
        {"unpack", DrawingOp::Unpack},
        {"block", DrawingOp::Block},
        {"expression", DrawingOp::Expression},
        {"return", DrawingOp::Return},
        {"for", DrawingOp::For},
        {"break", DrawingOp::Break},
        {"continue", DrawingOp::Continue},
        {"fail", DrawingOp::Fail},
        {"cachePaint", DrawingOp::CachePaint},
        {"ifElement", DrawingOp::IfElement},
        {"forElement", DrawingOp::ForElement},
    };
    return table;
}

// Each compound assignment maps to its binary operation, so ["set","+=",x,1] becomes a Set node
// carrying Add. A prefix "-" or "+" is found here as Subtract or Add and is renamed by build.
const std::unordered_map<std::string_view, DrawingOperator>& operators()
{
    static const std::unordered_map<std::string_view, DrawingOperator> table{
        {"+", DrawingOperator::Add},          {"-", DrawingOperator::Subtract},
        {"*", DrawingOperator::Multiply},     {"/", DrawingOperator::Divide},
        {"~/", DrawingOperator::TruncatingDivide}, {"%", DrawingOperator::Remainder},
        {"<", DrawingOperator::Less},         {"<=", DrawingOperator::LessOrEqual},
        {">", DrawingOperator::Greater},      {">=", DrawingOperator::GreaterOrEqual},
        {"==", DrawingOperator::Equal},       {"!=", DrawingOperator::NotEqual},
        {"&&", DrawingOperator::And},         {"||", DrawingOperator::Or},
        {"??", DrawingOperator::IfNull},      {"!", DrawingOperator::Not},
        {"++", DrawingOperator::Increment},   {"--", DrawingOperator::Decrement},
        {"=", DrawingOperator::Assign},       {"+=", DrawingOperator::Add},
        {"-=", DrawingOperator::Subtract},    {"*=", DrawingOperator::Multiply},
        {"/=", DrawingOperator::Divide},      {"%=", DrawingOperator::Remainder},
    };
    return table;
}

// Every element that must be text, whether an opcode, operator, name or loop kind, fails with the
// same opcode message when it is not a JSON string.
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

// Gives a drawing value of the same shape, recursing into arrays and objects, with lists and maps
// allocated from program. An unsigned JSON integer becomes a real, not an integer.
DrawingValue drawingLiteral(DrawingProgram& program, const json::value& value)
{
    switch (value.kind()) {
    case json::kind::null: return {};
    case json::kind::bool_: return DrawingValue::boolean(value.get_bool());
    case json::kind::int64: return DrawingValue::integer(value.get_int64());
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
            map->set(DrawingValue::text(QString::fromUtf8(key.data(), qsizetype(key.size()))),
                     drawingLiteral(program, entry.value()));
        }
        return result;
    }
    }
    return {};
}

// Prepares the instruction, reusing any cached node, and puts a new Guard in front when a signal
// may come out of it. Guards are not cached, so an instruction reached as an operand twice shares
// one inner node but gets two guards.
const DrawingNode* DrawingCompiler::operand(const json::value& instruction)
{
    const DrawingNode* node = program_.prepare(instruction);
    if (!node->mayJump)
        return node;
    DrawingNode& guard = program_.nodes_.emplace_back();
    guard.op = DrawingOp::Guard;
    guard.a = node;
    guard.source = &instruction;
    return &guard;
}

// Fills the node from elements 1 onward according to its operation. Elements are read with at, so
// a too-short instruction fails there. node stays referenced while nested preparation appends more
// nodes to nodes_.
DrawingNode& DrawingCompiler::build(const json::array& array, const json::value& instruction)
{
    const auto opcode = opcodes().find(textOf(array.at(0)));
    if (opcode == opcodes().end())
        throw FormatError("Unsupported or malformed drawing opcode");
    DrawingNode& node = program_.nodes_.emplace_back();
    node.op = opcode->second;
    node.source = &instruction;
    switch (node.op) {
    case DrawingOp::Ref: node.symbol = symbolOf(array.at(1)); break;
    case DrawingOp::Get:
        node.a = operand(array.at(1));
        // A member written as anything but text is named by its literal's text form.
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
        for (const json::value& part : array.at(1).as_array())
            node.children.push_back(element(part));
        break;
    case DrawingOp::Block:
        for (const json::value& statement : array.at(1).as_array()) {
            node.children.push_back(flow(statement));
            // Statements are prepared with flow and stay unguarded, so a block may jump whenever
            // any one statement may.
            node.mayJump |= node.children.back()->mayJump;
        }
        break;
    case DrawingOp::Choose:
        // A signal from the condition unwinds, while one from either branch reaches the parent as
        // a flag.
        node.a = operand(array.at(1));
        node.b = flow(array.at(2));
        node.c = flow(array.at(3));
        node.mayJump = node.b->mayJump || node.c->mayJump;
        break;
    case DrawingOp::Binary:
    case DrawingOp::Prefix:
    case DrawingOp::Postfix:
    case DrawingOp::Set: {
        const auto op = operators().find(textOf(array.at(1)));
        if (op == operators().end())
            throw FormatError("Unsupported drawing expression");
        node.operation = op->second;
        // A prefix "-" becomes Negate and a prefix "+" becomes Plus. Prefix and Postfix take only
        // a; Binary and Set also take b.
        if (node.op == DrawingOp::Prefix && node.operation == DrawingOperator::Subtract)
            node.operation = DrawingOperator::Negate;
        if (node.op == DrawingOp::Prefix && node.operation == DrawingOperator::Add)
            node.operation = DrawingOperator::Plus;
        node.a = operand(array.at(2));
        if (node.op == DrawingOp::Binary || node.op == DrawingOp::Set)
            node.b = operand(array.at(3));
        break;
    }
    case DrawingOp::Invoke:
    case DrawingOp::Cascade:
        node.a = operand(array.at(1));
        for (const json::value& argument : array.at(2).as_array())
            node.children.push_back(operand(argument));
        break;
    case DrawingOp::Construct: {
        const std::string_view path = textOf(array.at(1));
        // "a.b.c" gives a, b, then c; the last substr runs to the end because dot is npos. An
        // empty segment, as in "a..b", gives an empty name.
        size_t start = 0;
        while (true) {
            const size_t dot = path.find('.', start);
            node.names.push_back(drawingSymbol(path.substr(start, dot - start)));
            if (dot == std::string_view::npos)
                break;
            start = dot + 1;
        }
        node.symbol = array.at(2).is_string() ? drawingSymbol(array.at(2).get_string()) : 0;
        for (const json::value& argument : array.at(3).as_array())
            node.children.push_back(operand(argument));
        break;
    }
    case DrawingOp::Function: {
        // Copies params and body into a new declaration, which functionInfo caches by its address,
        // so each prepared function instruction gets its own info.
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
        // Each pair is [name, initializer]; names[k] matches children[k].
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
        // "each" takes [_, name, iterable]; any other text takes [_, initializer, condition or
        // null, updates], and a null condition leaves b empty.
        node.eachLoop = textOf(header.at(0)) == "each";
        if (node.eachLoop) {
            node.symbol = symbolOf(header.at(1));
            node.a = operand(header.at(2));
        } else {
            node.a = operand(header.at(1));
            node.b = header.at(2).is_null() ? nullptr : operand(header.at(2));
            for (const json::value& update : header.at(3).as_array())
                node.children.push_back(operand(update));
        }
        if (node.op == DrawingOp::For) {
            node.c = flow(array.at(2));
            // Only a return leaves a loop as a flag; the loop takes the rest.
            node.mayJump = node.c->mayJump;
        } else {
            // An element loop's body is an operand, guarded when it may jump, and the loop's
            // mayJump stays false.
            node.c = element(array.at(2));
        }
        break;
    }
    case DrawingOp::IfElement:
        node.a = operand(array.at(1));
        node.b = element(array.at(2));
        node.c = array.at(3).is_null() ? nullptr : element(array.at(3));
        break;
    // The message is a literal value, not a node, so it is never evaluated.
    case DrawingOp::Fail: node.value = drawingLiteral(program_, array.at(1)); break;
    case DrawingOp::CachePaint:
        node.a = operand(array.at(1));
        node.b = operand(array.at(2));
        node.c = operand(array.at(3));
        node.symbol = symbolOf(array.at(4));
        break;
    case DrawingOp::Literal:
    case DrawingOp::Guard: break;
    }
    return node;
}


// Finds nodes by the JSON value's address: one instruction object is prepared once however many
// parents reach it, while an equal copy elsewhere gets its own node. A non-array becomes a Literal
// node holding its converted value.
const DrawingNode* DrawingProgram::prepare(const json::value& instruction)
{
    const auto known = prepared_.find(&instruction);
    if (known != prepared_.end())
        return known->second;
    const DrawingNode* node;
    if (!instruction.is_array()) {
        DrawingNode& literal = nodes_.emplace_back();
        literal.value = drawingLiteral(*this, instruction);
        literal.source = &instruction;
        node = &literal;
    } else {
        const json::array& array = instruction.get_array();
        if (array.empty())
            throw FormatError("Unsupported or malformed drawing opcode");
        DrawingCompiler compiler(*this);
        node = &compiler.build(array, instruction);
    }
    // Recorded only after the build completes, so a failed build leaves nothing cached for this
    // instruction.
    prepared_.emplace(&instruction, node);
    return node;
}

// Builds a declaration's info once, keyed by the declaration's address. The entry is registered
// before parameters and body are compiled, so a lookup of the same declaration during compiling
// finds this info.
const DrawingFunctionInfo* DrawingProgram::functionInfo(const json::object& declaration)
{
    const auto known = functionInfos_.find(&declaration);
    if (known != functionInfos_.end())
        return known->second;
    DrawingFunctionInfo& info = infos_.emplace_back();
    functionInfos_.emplace(&declaration, &info);
    DrawingCompiler compiler(*this);
    info.declaration = &declaration;
    // A missing key, null or non-boolean reads as false.
    const auto flag = [](const json::object& object, std::string_view key) {
        const json::value* value = object.if_contains(key);
        return value && value->is_bool() && value->get_bool();
    };
    for (const json::value& item : declaration.at("params").as_array()) {
        const json::object& param = item.as_object();
        DrawingParameterInfo parameter;
        parameter.id = symbolOf(param.at("id"));
        parameter.named = flag(param, "named");
        parameter.required = flag(param, "required");
        parameter.field = flag(param, "field");
        if (const json::value* value = param.if_contains("default"); value && !value->is_null())
            parameter.defaultValue = compiler.operand(*value);
        // One named or field parameter makes the whole function not positional-only.
        if (parameter.named || parameter.field)
            info.positionalOnly = false;
        info.params.push_back(parameter);
    }
    const json::value& body = declaration.at("body");
    info.body = compiler.flow(body);
    // For a body of just ["return", e], e is also compiled as an operand, reusing e's cached node.
    if (body.is_array() && body.get_array().size() == 2 && body.get_array()[0] == "return")
        info.returnExpression = compiler.operand(body.get_array()[1]);
    info.getter = flag(declaration, "get");
    info.isStatic = flag(declaration, "static");
    // Any array, even an empty one, engages the list, so an empty list is told apart from an
    // absent one.
    if (const json::value* memo = declaration.if_contains("memoDependencies"); memo && memo->is_array()) {
        info.memoDependencies.emplace();
        for (const json::value& name : memo->get_array())
            info.memoDependencies->push_back(symbolOf(name));
    }
    if (const json::value* picture = declaration.if_contains("pictureCache"); picture && picture->is_object())
        info.pictureCache = &picture->get_object();
    return &info;
}

} // namespace korvela
