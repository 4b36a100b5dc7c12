/*
 * Gathers, once per program, every name the document may bind outside the root scope. Later
 * preparation can then fold a reference into the root scope's value only when no local binding
 * could shadow it. The constructor collects constant names and template field, static and function
 * names, then walks the whole document for parameter ids, declare lists and each or define names.
 * Separately, returnExpression turns a single return expression into one that reads parameters by
 * position. It keeps the original on scope openers, rejected prefix operators or more than
 * kRewriteBudget nodes.
 */
#include "drawing/executor.h"

#include "core/errors.h"
#include "drawing/program.h"

namespace korvela {

namespace {

// Counts every node visited in one rewrite, leaves included; a larger expression is left as
// written.
constexpr int kRewriteBudget = 2048;

// The three reasons a return expression stays as written.
struct NotRewritable {};

// An expression holding any of these opcodes at any depth is not rewritten.
bool opensScope(std::string_view opcode)
{
    static const std::string_view kinds[] = {"function", "block", "declare", "define",  "for",    "forElement",
                                             "each",     "count", "cascade", "set",     "postfix", "unpack"};
    for (const std::string_view kind : kinds)
        if (opcode == kind)
            return true;
    return false;
}

json::value rewrite(const json::value& node, const std::vector<DrawingSymbol>& parameters, int& budget)
{
    // The budget is shared through the reference across the whole recursion, so it bounds the
    // total node count, not the depth.
    if (--budget < 0)
        throw NotRewritable{};
    if (!node.is_array())
        return node;
    const json::array& array = node.get_array();
    if (!array.empty() && array[0].is_string()) {
        const std::string_view opcode = array[0].get_string();
        if (opensScope(opcode))
            throw NotRewritable{};
        // Only the prefix operators !, - and + pass; any other prefix operator stops the rewrite.
        if (array.size() == 3 && opcode == "prefix") {
            const json::value& op = array[1];
            if (!(op == "!" || op == "-" || op == "+"))
                throw NotRewritable{};
        }
        // Parameters are searched in order, so a name listed twice maps to its first position:
        // with parameters [x, y], ["ref", "y"] becomes ["parameterSlot", 1]. A reference to any
        // other name is copied unchanged.
        if (array.size() == 2 && opcode == "ref" && array[1].is_string()) {
            const DrawingSymbol name = drawingSymbol(array[1].get_string());
            for (size_t i = 0; i < parameters.size(); ++i)
                if (parameters[i] == name)
                    return json::array{"parameterSlot", int64_t(i)};
        }
    }
    json::array result;
    result.reserve(array.size());
    for (const json::value& item : array)
        result.push_back(rewrite(item, parameters, budget));
    return result;
}

} // namespace

DrawingExecutor::DrawingExecutor(DrawingProgram& program) : program_(program)
{
    // Constants are kept in their own set, yet declared() checks both sets, so they are never
    // folded either.
    const json::object& document = program.document().as_object();
    if (const json::value* constants = document.if_contains("constants"); constants && constants->is_object())
        for (const auto& entry : constants->get_object())
            constants_.insert(drawingSymbol(entry.key()));
    if (const json::value* objects = document.if_contains("objects"); objects && objects->is_object()) {
        for (const auto& entry : objects->get_object()) {
            const json::value& declaration = entry.value();
            for (const char* part : {"fields", "statics", "functions"})
                if (const json::value* names = findKey(declaration, part); names && names->is_object())
                    for (const auto& name : names->get_object())
                        declared_.insert(drawingSymbol(name.key()));
        }
    }
    // The whole document is scanned into one set, so a name bound locally in one function is never
    // folded in any other.
    collect(program.document());
}

void DrawingExecutor::collect(const json::value& node)
{
    if (node.is_object()) {
        for (const auto& entry : node.get_object()) {
            if (entry.key() == "id" && entry.value().is_string())
                declared_.insert(drawingSymbol(entry.value().get_string()));
            collect(entry.value());
        }
        return;
    }
    if (!node.is_array())
        return;
    const json::array& array = node.get_array();
    // Each pair of a declare list names its binding in its first item.
    if (array.size() == 2 && array[0] == "declare" && array[1].is_array()) {
        for (const json::value& pair : array[1].get_array())
            if (pair.is_array() && !pair.get_array().empty() && pair.get_array()[0].is_string())
                declared_.insert(drawingSymbol(pair.get_array()[0].get_string()));
    }
    if (array.size() == 3 && (array[0] == "each" || array[0] == "define") && array[1].is_string())
        declared_.insert(drawingSymbol(array[1].get_string()));
    for (const json::value& item : array)
        collect(item);
}

std::optional<DrawingValue> DrawingExecutor::rootValue(DrawingSymbol name) const
{
    // A name that may be bound locally is never folded, because a local binding could shadow the
    // root one.
    if (declared(name))
        return std::nullopt;
    DrawingScope* root = program_.root();
    // Before a root scope exists nothing folds.
    if (!root)
        return std::nullopt;
    // Only bindings the root scope holds itself count.
    if (DrawingScope::Binding* binding = root->own(name))
        return binding->value;
    return std::nullopt;
}

const json::value& DrawingExecutor::returnExpression(const json::value& expression,
                                                     const std::vector<DrawingSymbol>& parameters)
{
    int budget = kRewriteBudget;
    try {
        // The rewritten tree is kept in a deque, whose element references stay valid as more are
        // added, so the returned reference lives as long as the executor. A throw leaves the deque
        // unchanged.
        return rewritten_.emplace_back(rewrite(expression, parameters, budget));
    } catch (const NotRewritable&) {
        // The caller's own node is returned, so it must outlive any use of the result.
        return expression;
    }
}

} // namespace korvela
