/*
 * Gives numbered local slots to a program's instruction tree before it runs. resolve() copies each
 * node into the program's node storage through convert() while it keeps a stack of enclosing
 * scopes. Each block, loop and cascade gets a slot range, and each reference gets the slots that
 * may bind it. After such a scope is converted, next_ goes back to its begin, so sibling scopes
 * share slots; size_ keeps the largest count any point needs. Scopes that hold a function
 * instruction stay as run-time scopes, and converted_ and captures_ remember results per source
 * node, so a shared node is converted once.
 */
#include "drawing/locals.h"

#include "drawing/program.h"

#include <algorithm>

namespace korvela {

namespace {

// The hidden name under which a cascade's target gets a slot in the cascade's scope.
const DrawingSymbol kCascade = drawingSymbol("$cascade");

// The instructions that make a scope of their own.
bool isScope(DrawingOp op)
{
    return op == DrawingOp::Block || op == DrawingOp::For || op == DrawingOp::ForElement || op == DrawingOp::Cascade;
}

// Visits the fixed operands a, b and c, skipping null ones, then every child in order.
template <typename Visit>
void forEachOperand(const DrawingNode* node, Visit&& visit)
{
    for (const DrawingNode* operand : {node->a, node->b, node->c})
        if (operand)
            visit(operand);
    for (const DrawingNode* child : node->children)
        visit(child);
}

} // namespace

// size_ is the highest slot count reached anywhere in the tree, which is the number of slots a
// frame needs.
DrawingLocals::Frame DrawingLocals::resolve(const DrawingNode* root)
{
    const DrawingNode* converted = convert(root);
    return Frame{converted, size_};
}

// A "function" instruction keeps the scope it is made in, and so every
// scope around it.
bool DrawingLocals::captures(const DrawingNode* node)
{
    if (const auto known = captures_.find(node); known != captures_.end())
        return known->second;
    bool found = node->op == DrawingOp::Function;
    // The recursive call comes before || found, so every operand is visited and its result
    // remembered, even after a function has been found.
    forEachOperand(node, [&](const DrawingNode* operand) { found = captures(operand) || found; });
    captures_.emplace(node, found);
    return found;
}

// The names an instruction binds in the scope it runs in, without looking
// into the scopes it opens itself.
void DrawingLocals::collect(const DrawingNode* node, Scope& scope)
{
    // Define binds one name, and Declare and Unpack bind their name lists. Nested blocks and loops
    // are skipped, because they collect their own names when they are opened.
    switch (node->op) {
    case DrawingOp::Define: add(scope, node->symbol); break;
    case DrawingOp::Declare:
    case DrawingOp::Unpack:
        for (const DrawingSymbol name : node->names)
            add(scope, name);
        break;
    case DrawingOp::Block:
    case DrawingOp::For:
    case DrawingOp::ForElement: return;
    // Only the target is collected here, because it runs in the enclosing scope; the cascade's
    // sections are collected when its own scope is opened.
    case DrawingOp::Cascade: collect(node->a, scope); return; // its sections run in the cascade's scope
    default: break;
    }
    // Other instructions are searched through all their operands, so a definition nested in an
    // expression still binds in this scope.
    forEachOperand(node, [&](const DrawingNode* operand) { collect(operand, scope); });
}

// A name that is already present keeps its first slot. For example, a scope beginning at 3 that
// adds x and then y gives slots 3 and 4, with end 5 and size_ at least 5.
void DrawingLocals::add(Scope& scope, DrawingSymbol name)
{
    if (slotOf(scope, name) >= 0)
        return;
    scope.names.emplace_back(name, next_++);
    scope.end = next_;
    size_ = std::max(size_, next_);
}

// The scope begins at next_. Extra names such as a loop variable or the cascade target take the
// first slots, before the names collected from the region. The scope is not pushed; the caller
// pushes it.
DrawingLocals::Scope DrawingLocals::open(const std::vector<const DrawingNode*>& region,
                                         std::initializer_list<DrawingSymbol> names)
{
    Scope scope;
    scope.begin = scope.end = next_;
    for (const DrawingSymbol name : names)
        add(scope, name);
    for (const DrawingNode* node : region)
        if (node)
            collect(node, scope);
    return scope;
}

int32_t DrawingLocals::slotOf(const Scope& scope, DrawingSymbol name) const
{
    for (const auto& [known, slot] : scope.names)
        if (known == name)
            return slot;
    return -1;
}

// A reference: the slots of the enclosing scopes that may bind the name,
// innermost first, up to the innermost real scope, then the parameter when
// no real scope stands between; a name none of them binds stays a lookup by
// name.
void DrawingLocals::resolveName(DrawingNode& node, DrawingSymbol name)
{
    // For example, a reference to x inside block B inside block A, both binding x, gets B's slot
    // first and then A's.
    node.localSlots.clear();
    bool throughRealScope = false;
    for (auto scope = scopes_.rbegin(); scope != scopes_.rend() && !throughRealScope; ++scope) {
        throughRealScope = (*scope)->real;
        if (const int32_t slot = slotOf(**scope, name); slot >= 0)
            node.localSlots.push_back(slot);
    }
    // A parameter is consulted only when the walk reached the outermost scope without meeting a
    // real one.
    node.position = parameters_ && !throughRealScope ? parameters_->parameterIndex(name) : -1;
    node.local = !node.localSlots.empty() || node.position >= 0;
}

// The scope is pushed only while this one node is converted, and a null node returns null without
// pushing it.
const DrawingNode* DrawingLocals::convertIn(const DrawingNode* node, const Scope& scope)
{
    if (!node)
        return nullptr;
    scopes_.push_back(&scope);
    const DrawingNode* converted = convert(node);
    scopes_.pop_back();
    return converted;
}

const DrawingNode* DrawingLocals::convert(const DrawingNode* node)
{
    if (!node)
        return nullptr;
    // Converting the same source node again returns the copy made the first time.
    if (const auto known = converted_.find(node); known != converted_.end())
        return known->second;
    // The copy starts as a full duplicate of the source node, so any field not rewritten below
    // keeps its source value.
    DrawingNode& copy = program_.nodes_.emplace_back(*node);
    // Converts the listed fixed operands and every child, all in the current scope stack; no new
    // scope is opened.
    const auto convertAll = [&](std::initializer_list<const DrawingNode* DrawingNode::*> operands) {
        for (const auto operand : operands)
            copy.*operand = convert(node->*operand);
        for (size_t i = 0; i < node->children.size(); ++i)
            copy.children[i] = convert(node->children[i]);
    };
    // Inside a slot scope, the names a definition binds are given the slots that open() gave them
    // in the innermost scope, so the definition stores into slots and not by name.
    const auto bindHere = [&](const std::vector<DrawingSymbol>& names) {
        if (scopes_.empty() || scopes_.back()->real)
            return; // bound in the real scope at hand
        copy.local = true;
        copy.localSlots.clear();
        for (const DrawingSymbol name : names)
            copy.localSlots.push_back(slotOf(*scopes_.back(), name));
    };
    if (isScope(node->op) && captures(node)) {
        // Kept as a scope, made at run time as in the plain form; what it
        // holds is resolved below it.
        static const Scope kReal{{}, 0, 0, true};
        // A cascade's target runs outside its scope.
        copy.a = node->op == DrawingOp::Cascade ? convert(node->a) : convertIn(node->a, kReal);
        copy.b = convertIn(node->b, kReal);
        copy.c = convertIn(node->c, kReal);
        for (size_t i = 0; i < node->children.size(); ++i)
            copy.children[i] = convertIn(node->children[i], kReal);
        DrawingProgram::bindHandler(copy);
        converted_.emplace(node, &copy);
        return &copy;
    }
    switch (node->op) {
    case DrawingOp::Ref: resolveName(copy, node->symbol); break;
    case DrawingOp::Constant:
        // A folded reference to a name that an "unpack" may still bind
        // locally stays assignable through that binding.
        if (const json::array* source = node->source->if_array();
            source && source->size() == 2 && source->at(0) == "ref" && source->at(1).is_string()) {
            copy.symbol = drawingSymbol(source->at(1).get_string());
            resolveName(copy, copy.symbol);
        }
        break;
    case DrawingOp::Construct:
        // Construct resolves its first name as a reference and converts only its children.
        resolveName(copy, node->names.front());
        convertAll({});
        break;
    case DrawingOp::Define:
        bindHere({node->symbol});
        convertAll({&DrawingNode::a});
        break;
    case DrawingOp::Declare:
    case DrawingOp::Unpack:
        bindHere(node->names);
        convertAll({&DrawingNode::a});
        break;
    case DrawingOp::Block: {
        // The block's names are collected before its children are converted, so a reference
        // anywhere in the block finds them. Resetting next_ afterwards lets later siblings reuse
        // the block's slots.
        const Scope block = open(node->children);
        copy.local = true;
        copy.scopeBegin = block.begin;
        copy.scopeEnd = block.end;
        for (size_t i = 0; i < node->children.size(); ++i)
            copy.children[i] = convertIn(node->children[i], block);
        next_ = block.begin;
        break;
    }
    case DrawingOp::For:
    case DrawingOp::ForElement: {
        std::vector<const DrawingNode*> header{node->a, node->b};
        header.insert(header.end(), node->children.begin(), node->children.end());
        // The loop scope covers the header operands and children, plus the element variable for
        // each-loops. The iteration scope is opened after it, so the body's slots are numbered
        // after the loop's.
        const Scope loop = node->eachLoop ? open(header, {node->symbol}) : open(header);
        const Scope iteration = open({node->c});
        copy.local = true;
        copy.loopBegin = loop.begin;
        copy.loopEnd = loop.end;
        copy.scopeBegin = iteration.begin;
        copy.scopeEnd = iteration.end;
        copy.localSlots.clear();
        if (node->eachLoop)
            copy.localSlots.push_back(slotOf(loop, node->symbol));
        // The header is converted with only the loop scope pushed; the body is converted with the
        // iteration scope pushed on top of it.
        scopes_.push_back(&loop);
        convertAll({&DrawingNode::a, &DrawingNode::b});
        copy.c = convertIn(node->c, iteration);
        scopes_.pop_back();
        next_ = loop.begin;
        break;
    }
    case DrawingOp::Cascade: {
        // The target is converted before the cascade scope opens, so its references resolve in the
        // enclosing scopes.
        copy.a = convert(node->a);
        const Scope cascade = open(node->children, {kCascade});
        copy.local = true;
        copy.scopeBegin = cascade.begin;
        copy.scopeEnd = cascade.end;
        // kCascade was added first in open(), so its slot is the cascade scope's begin.
        copy.localSlots.assign(1, slotOf(cascade, kCascade));
        for (size_t i = 0; i < node->children.size(); ++i)
            copy.children[i] = convertIn(node->children[i], cascade);
        next_ = cascade.begin;
        break;
    }
    default: convertAll({&DrawingNode::a, &DrawingNode::b, &DrawingNode::c}); break;
    }
    // The handler is bound only after every operand and slot field of the copy is final.
    DrawingProgram::bindHandler(copy);
    converted_.emplace(node, &copy);
    return &copy;
}

} // namespace korvela
