// The meaning of every prepared instruction.
//
// Values. A DrawingValue (value.h) is 24 bytes: a kind and a payload that
// holds null, bools, integers, reals, points, sizes, radii, colours and the
// enumerations inline and anything else as a pointer to a counted heap part.
// Copying one copies the bytes and counts a reference; no step allocates
// unless it makes a text, a collection, an object or a host value.
//
// Dispatch. run() calls the node's handler; DrawingProgram::bindHandler
// chooses it once, when the node is made. The plain form (DrawingForm::
// Reference, and prepare(..., false)) gives every operation the general
// handler: one step, then the switch in runOperation, every name looked up
// scope by scope. The prepared form keeps that meaning and adds, in this
// order of preparation: the executor's folded constants and direct
// constructors (prepare.cpp, executor.cpp), frame slots for the locals of
// bodies that make no closure (locals.cpp: blocks and loops there make no
// scope, references read slots), and handlers of their own for the shapes
// that loops and calls run most (DrawingDispatch below: local refs,
// parameters, other names, arithmetic and comparisons, sets and ++/-- on
// locals, counting loops, invocations, blocks and returns).
//
// Steps. A node's handler takes its step (budget_.tick()) before its
// operands run; literals take none. Member accesses, invocations, calls and
// loop iterations take theirs in member(), call(), callFunction() and the
// loops. A specialised handler takes the same steps as the general one, in
// the same order, and checks the depth and collection limits with them, so
// every budget runs out at the same instruction in both forms; the
// collections and bulk allowances are charged where the values are made.
//
// Control signals. Return, break and continue set signal_ and travel as a
// flag: statements (blocks, conditionals, loops, "expression") stop when it
// is set and the call or loop that takes the signal clears it. An operand
// cannot stop half-way as a statement can, so where a signal could come out
// of one (a return inside a conditional used as a value) the compiler wraps
// it in a Guard, which throws the signal as a DrawingSignal; the taking call
// or loop catches it.
#include "core/errors.h"
#include "drawing/paint.h"
#include "drawing/program.h"

#include <cmath>

namespace korvela {

namespace {

constexpr int kRepeatLimit = 4096;
constexpr int kTextLimit = 8192;
const DrawingSymbol kCascade = drawingSymbol("$cascade");
const DrawingSymbol kDx = drawingSymbol("dx");
const DrawingSymbol kDy = drawingSymbol("dy");
const DrawingSymbol kWidth = drawingSymbol("width");
const DrawingSymbol kHeight = drawingSymbol("height");

// The colour constructor's argument: a number at its integer part.
uint32_t colorArgument(const DrawingValue& value)
{
    if (value.kind() == DrawingKind::Integer)
        return uint32_t(uint64_t(value.asInteger()));
    if (value.kind() != DrawingKind::Real)
        throw TypeError(std::string("Expected number, got ") + drawingTypeName(value));
    const double d = std::trunc(value.asReal());
    if (!(d >= -9.2e18 && d <= 9.2e18))
        throw RangeError("Number out of range: " + drawingTextForm(value).toStdString());
    return uint32_t(uint64_t(int64_t(d)));
}

std::string opcodeOf(const DrawingNode* node)
{
    const json::value& source = *node->source;
    return std::string(source.as_array().at(0).as_string());
}

} // namespace

// The handlers a node can carry.
struct DrawingDispatch {
    static DrawingValue literal(DrawingProgram&, const DrawingNode* node, DrawingScope*) { return node->value; }

    // Turns a return, break or continue that travelled as a flag out of an
    // operand into a signal that unwinds to the construct taking it.
    static DrawingValue guard(DrawingProgram& program, const DrawingNode* node, DrawingScope* scope)
    {
        DrawingValue value = program.run(node->a, scope);
        if (program.signal_.kind != DrawingSignal::None) {
            DrawingSignal signal = std::move(program.signal_);
            program.signal_ = DrawingSignal{};
            throw signal;
        }
        return value;
    }

    static DrawingValue operation(DrawingProgram& program, const DrawingNode* node, DrawingScope* scope)
    {
        program.budget_.tick();
        return program.runOperation(node, scope);
    }

    // ---- the prepared form's shapes that loops run most ----

    // A local ref whose innermost slot holds a value that is not a function
    // (so not a getter); anything else takes the general path.
    static DrawingValue localRef(DrawingProgram& program, const DrawingNode* node, DrawingScope* scope)
    {
        program.budget_.tick();
        const DrawingSlot& slot = program.frame_[node->localSlots.front()];
        if (slot.bound && slot.value.kind() != DrawingKind::Function) [[likely]]
            return slot.value;
        return program.lookupLocal(node, node->symbol, scope);
    }

    static DrawingValue parameterRef(DrawingProgram& program, const DrawingNode* node, DrawingScope* scope)
    {
        program.budget_.tick();
        const DrawingValue& value = scope->parameterSlots()[size_t(node->position)];
        if (value.kind() != DrawingKind::Function) [[likely]]
            return value;
        return program.lookupLocal(node, node->symbol, scope);
    }

    // An operand: literals and local refs, the commonest leaves, without the
    // indirect call (the steps are the same).
    static DrawingValue operand(DrawingProgram& program, const DrawingNode* node, DrawingScope* scope)
    {
        if (node->leaf == DrawingLeaf::Literal)
            return node->value;
        if (node->leaf == DrawingLeaf::LocalRef)
            return localRef(program, node, scope);
        return program.run(node, scope);
    }

    // Stores into a local ref target: its innermost slot when bound.
    static void storeLocal(DrawingProgram& program, const DrawingNode* target, const DrawingValue& value,
                           DrawingScope* scope)
    {
        if (target->leaf == DrawingLeaf::LocalRef) {
            DrawingSlot& slot = program.frame_[target->localSlots.front()];
            if (slot.bound) [[likely]] {
                slot.value = value;
                return;
            }
        }
        program.assignTarget(target, value, scope);
    }

    // Two integers (or two reals) without the operator table; anything else,
    // and the integer cases with their own rules, through binary().
    template <DrawingOperator Operator>
    static DrawingValue apply(DrawingProgram& program, const DrawingValue& left, const DrawingValue& right)
    {
        if (left.kind() == DrawingKind::Integer && right.kind() == DrawingKind::Integer) {
            // Integers wrap around on overflow (64-bit two's complement).
            const uint64_t a = uint64_t(left.asInteger());
            const uint64_t b = uint64_t(right.asInteger());
            const int64_t x = left.asInteger();
            const int64_t y = right.asInteger();
            switch (Operator) {
            case DrawingOperator::Add: return DrawingValue::integer(int64_t(a + b));
            case DrawingOperator::Subtract: return DrawingValue::integer(int64_t(a - b));
            case DrawingOperator::Multiply: return DrawingValue::integer(int64_t(a * b));
            case DrawingOperator::Remainder:
                // Only a positive divisor here: zero fails, -1 gives 0 (x % -1
                // would trap for the smallest integer) and a negative divisor
                // takes the general rule, all in binary().
                if (y > 0) {
                    const int64_t r = x % y;
                    return DrawingValue::integer(r < 0 ? r + y : r);
                }
                break;
            case DrawingOperator::Less: return DrawingValue::boolean(x < y);
            case DrawingOperator::LessOrEqual: return DrawingValue::boolean(x <= y);
            case DrawingOperator::Greater: return DrawingValue::boolean(x > y);
            case DrawingOperator::GreaterOrEqual: return DrawingValue::boolean(x >= y);
            case DrawingOperator::Equal: return DrawingValue::boolean(x == y);
            case DrawingOperator::NotEqual: return DrawingValue::boolean(x != y);
            default: break;
            }
        } else if (left.kind() == DrawingKind::Real && right.kind() == DrawingKind::Real) {
            // Comparisons with not-a-number are false, as IEEE has them.
            const double x = left.asReal();
            const double y = right.asReal();
            switch (Operator) {
            case DrawingOperator::Add: return DrawingValue::real(x + y);
            case DrawingOperator::Subtract: return DrawingValue::real(x - y);
            case DrawingOperator::Multiply: return DrawingValue::real(x * y);
            case DrawingOperator::Divide: return DrawingValue::real(x / y);
            case DrawingOperator::Less: return DrawingValue::boolean(x < y);
            case DrawingOperator::LessOrEqual: return DrawingValue::boolean(x <= y);
            case DrawingOperator::Greater: return DrawingValue::boolean(x > y);
            case DrawingOperator::GreaterOrEqual: return DrawingValue::boolean(x >= y);
            default: break;
            }
        }
        return program.intrinsics_.binary(Operator, left, right);
    }

    template <DrawingOperator Operator>
    static DrawingValue binary(DrawingProgram& program, const DrawingNode* node, DrawingScope* scope)
    {
        program.budget_.tick();
        const DrawingValue left = operand(program, node->a, scope);
        const DrawingValue right = operand(program, node->b, scope);
        return apply<Operator>(program, left, right);
    }

    // ["set", op, local, value]: the value, then for a compound operator the
    // local's value (its own step) and the operator, then the store.
    template <DrawingOperator Operator>
    static DrawingValue setLocal(DrawingProgram& program, const DrawingNode* node, DrawingScope* scope)
    {
        program.budget_.tick();
        DrawingValue value = operand(program, node->b, scope);
        if constexpr (Operator != DrawingOperator::Assign) {
            const DrawingValue current = operand(program, node->a, scope);
            value = apply<Operator>(program, current, value);
        }
        storeLocal(program, node->a, value, scope);
        return value;
    }

    // ["postfix", "++" or "--", local]: gives the old number.
    template <bool Up>
    static DrawingValue stepLocal(DrawingProgram& program, const DrawingNode* node, DrawingScope* scope)
    {
        program.budget_.tick();
        DrawingValue old = operand(program, node->a, scope);
        if (old.kind() != DrawingKind::Integer) [[unlikely]]
            return program.stepNumber(node, std::move(old), scope);
        storeLocal(program, node->a, DrawingValue::integer(int64_t(uint64_t(old.asInteger()) + (Up ? 1ULL : ~0ULL))),
                   scope);
        return old;
    }

    // A counting "for" whose scopes are frame slots: runLoop's steps and
    // signals, without its scope making.
    static DrawingValue localCount(DrawingProgram& program, const DrawingNode* node, DrawingScope* scope)
    {
        program.budget_.tick();
        program.clearLocals(node->loopBegin, node->loopEnd);
        program.run(node->a, scope);
        int iterations = 0;
        while (!node->b || operand(program, node->b, scope).isTrue()) {
            program.budget_.tick();
            if (++iterations > kRepeatLimit)
                throw FormatError("Drawing repeat limit");
            program.clearLocals(node->scopeBegin, node->scopeEnd);
            if (!program.runIteration(node, scope, nullptr))
                break;
            for (const DrawingNode* update : node->children)
                program.run(update, scope);
        }
        return {};
    }

    // Operations of their own without the general switch: the same step,
    // then the same work.
    static DrawingValue nameRef(DrawingProgram& program, const DrawingNode* node, DrawingScope* scope)
    {
        program.budget_.tick();
        return program.lookup(scope, node->symbol);
    }

    static DrawingValue invoke(DrawingProgram& program, const DrawingNode* node, DrawingScope* scope)
    {
        program.budget_.tick();
        return program.runInvoke(node, scope);
    }

    static DrawingValue block(DrawingProgram& program, const DrawingNode* node, DrawingScope* scope)
    {
        program.budget_.tick();
        return program.runBlock(node, scope);
    }

    static DrawingValue returnValue(DrawingProgram& program, const DrawingNode* node, DrawingScope* scope)
    {
        program.budget_.tick();
        DrawingValue value = operand(program, node->a, scope);
        program.signal_.kind = DrawingSignal::Return;
        program.signal_.value = std::move(value);
        return {};
    }

    static DrawingValue choose(DrawingProgram& program, const DrawingNode* node, DrawingScope* scope)
    {
        program.budget_.tick();
        if (operand(program, node->a, scope).isTrue())
            return operand(program, node->b, scope);
        return operand(program, node->c, scope);
    }
};

namespace {

DrawingHandler binaryHandler(DrawingOperator operation)
{
    switch (operation) {
    case DrawingOperator::Add: return &DrawingDispatch::binary<DrawingOperator::Add>;
    case DrawingOperator::Subtract: return &DrawingDispatch::binary<DrawingOperator::Subtract>;
    case DrawingOperator::Multiply: return &DrawingDispatch::binary<DrawingOperator::Multiply>;
    case DrawingOperator::Divide: return &DrawingDispatch::binary<DrawingOperator::Divide>;
    case DrawingOperator::Remainder: return &DrawingDispatch::binary<DrawingOperator::Remainder>;
    case DrawingOperator::Less: return &DrawingDispatch::binary<DrawingOperator::Less>;
    case DrawingOperator::LessOrEqual: return &DrawingDispatch::binary<DrawingOperator::LessOrEqual>;
    case DrawingOperator::Greater: return &DrawingDispatch::binary<DrawingOperator::Greater>;
    case DrawingOperator::GreaterOrEqual: return &DrawingDispatch::binary<DrawingOperator::GreaterOrEqual>;
    case DrawingOperator::Equal: return &DrawingDispatch::binary<DrawingOperator::Equal>;
    case DrawingOperator::NotEqual: return &DrawingDispatch::binary<DrawingOperator::NotEqual>;
    default: return nullptr; // the short-circuit operators and the rest
    }
}

DrawingHandler setLocalHandler(DrawingOperator operation)
{
    switch (operation) {
    case DrawingOperator::Assign: return &DrawingDispatch::setLocal<DrawingOperator::Assign>;
    case DrawingOperator::Add: return &DrawingDispatch::setLocal<DrawingOperator::Add>;
    case DrawingOperator::Subtract: return &DrawingDispatch::setLocal<DrawingOperator::Subtract>;
    case DrawingOperator::Multiply: return &DrawingDispatch::setLocal<DrawingOperator::Multiply>;
    case DrawingOperator::Divide: return &DrawingDispatch::setLocal<DrawingOperator::Divide>;
    case DrawingOperator::Remainder: return &DrawingDispatch::setLocal<DrawingOperator::Remainder>;
    default: return nullptr;
    }
}

bool isLocalRef(const DrawingNode* node)
{
    return node && node->op == DrawingOp::Ref && node->local;
}

} // namespace

// The plain interpreter's nodes all take the general handler; the prepared
// form's hot shapes get their own.
void DrawingProgram::bindHandler(DrawingNode& node)
{
    node.handler = &DrawingDispatch::operation;
    node.leaf = DrawingLeaf::None;
    switch (node.op) {
    case DrawingOp::Literal:
        node.handler = &DrawingDispatch::literal;
        node.leaf = DrawingLeaf::Literal;
        return;
    case DrawingOp::Guard: node.handler = &DrawingDispatch::guard; return;
    default: break;
    }
    if (!node.prepared)
        return;
    DrawingHandler special = nullptr;
    switch (node.op) {
    case DrawingOp::Ref:
        if (node.local && !node.localSlots.empty()) {
            special = &DrawingDispatch::localRef;
            node.leaf = DrawingLeaf::LocalRef;
        }
        else if (node.local)
            special = &DrawingDispatch::parameterRef;
        else
            special = &DrawingDispatch::nameRef;
        break;
    case DrawingOp::Invoke: special = &DrawingDispatch::invoke; break;
    case DrawingOp::Block: special = &DrawingDispatch::block; break;
    case DrawingOp::Return: special = &DrawingDispatch::returnValue; break;
    case DrawingOp::Binary: special = binaryHandler(node.operation); break;
    case DrawingOp::Set:
        if (isLocalRef(node.a))
            special = setLocalHandler(node.operation);
        break;
    case DrawingOp::Postfix:
        if (isLocalRef(node.a) && node.operation == DrawingOperator::Increment)
            special = &DrawingDispatch::stepLocal<true>;
        else if (isLocalRef(node.a) && node.operation == DrawingOperator::Decrement)
            special = &DrawingDispatch::stepLocal<false>;
        break;
    case DrawingOp::Choose: special = &DrawingDispatch::choose; break;
    case DrawingOp::For:
        if (node.local && !node.eachLoop)
            special = &DrawingDispatch::localCount;
        break;
    default: break;
    }
    if (special)
        node.handler = special;
}

DrawingValue DrawingProgram::runOperation(const DrawingNode* node, DrawingScope* scope)
{
    switch (node->op) {
    case DrawingOp::Ref: return lookup(scope, node->symbol); // local refs have handlers of their own
    case DrawingOp::Get: {
        const DrawingValue target = run(node->a, scope);
        if (node->prepared) {
            // Points and sizes answer their components directly.
            if (target.kind() == DrawingKind::Point) {
                if (node->symbol == kDx)
                    return DrawingValue::real(target.first());
                if (node->symbol == kDy)
                    return DrawingValue::real(target.second());
            } else if (target.kind() == DrawingKind::Size) {
                if (node->symbol == kWidth)
                    return DrawingValue::real(target.first());
                if (node->symbol == kHeight)
                    return DrawingValue::real(target.second());
            }
        }
        return member(target, node->symbol);
    }
    case DrawingOp::Index: {
        const DrawingValue target = run(node->a, scope);
        const DrawingValue key = run(node->b, scope);
        if (node->prepared && target.kind() != DrawingKind::Map && target.kind() != DrawingKind::List)
            throw FormatError("Invalid prepared drawing index");
        return indexValue(target, key);
    }
    case DrawingOp::Constant: return node->value;
    case DrawingOp::ParameterSlot: {
        if (!scope->isParameterScope())
            throw StateError("Parameter slot outside a call");
        auto& values = scope->parameterSlots();
        if (size_t(node->position) >= values.size())
            throw RangeError("Parameter slot out of range");
        return values[size_t(node->position)];
    }
    case DrawingOp::NativeOffset: {
        const DrawingValue dx = run(node->a, scope);
        const DrawingValue dy = run(node->b, scope);
        return DrawingValue::point(DrawingIntrinsics::number(dx), DrawingIntrinsics::number(dy));
    }
    case DrawingOp::NativeSize: {
        const DrawingValue width = run(node->a, scope);
        const DrawingValue height = run(node->b, scope);
        return DrawingValue::size(DrawingIntrinsics::number(width), DrawingIntrinsics::number(height));
    }
    case DrawingOp::NativeColor: return DrawingValue::color(drawingColorFromArgb(colorArgument(run(node->a, scope))));
    case DrawingOp::NativePaint: return makeDrawingPaint();
    case DrawingOp::MathSin: return DrawingValue::real(std::sin(DrawingIntrinsics::number(run(node->a, scope))));
    case DrawingOp::MathCos: return DrawingValue::real(std::cos(DrawingIntrinsics::number(run(node->a, scope))));
    case DrawingOp::MathSqrt: return DrawingValue::real(std::sqrt(DrawingIntrinsics::number(run(node->a, scope))));
    case DrawingOp::FastCascade: {
        DrawingValue target = run(node->a, scope);
        for (size_t i = 0; i < node->children.size(); ++i) {
            DrawingValue value = run(node->children[i], scope);
            if (target.kind() == DrawingKind::Object)
                assignName(target.as<DrawingObject>().scope.get(), node->names[i], std::move(value));
            else
                intrinsics_.setMember(target, node->names[i], value);
        }
        return target;
    }
    case DrawingOp::Named: return makeDrawingNamed(node->symbol, run(node->a, scope));
    case DrawingOp::Text: return runText(node, scope);
    case DrawingOp::List:
    case DrawingOp::Map: return runCollection(node, scope);
    case DrawingOp::Entry: {
        DrawingValue key = run(node->a, scope);
        DrawingValue value = run(node->b, scope);
        return makeDrawingEntry(std::move(key), std::move(value));
    }
    case DrawingOp::Choose:
        if (run(node->a, scope).isTrue())
            return run(node->b, scope);
        return run(node->c, scope);
    case DrawingOp::Binary: {
        switch (node->operation) {
        case DrawingOperator::And:
            if (!run(node->a, scope).isTrue())
                return DrawingValue::boolean(false);
            return DrawingValue::boolean(run(node->b, scope).isTrue());
        case DrawingOperator::Or:
            if (run(node->a, scope).isTrue())
                return DrawingValue::boolean(true);
            return DrawingValue::boolean(run(node->b, scope).isTrue());
        case DrawingOperator::IfNull: {
            DrawingValue left = run(node->a, scope);
            return left.isNull() ? run(node->b, scope) : left;
        }
        default: {
            const DrawingValue left = run(node->a, scope);
            const DrawingValue right = run(node->b, scope);
            return intrinsics_.binary(node->operation, left, right);
        }
        }
    }
    case DrawingOp::Prefix: {
        DrawingValue operand = run(node->a, scope);
        switch (node->operation) {
        case DrawingOperator::Not: return DrawingValue::boolean(!operand.isTrue());
        case DrawingOperator::Negate:
            // Negating the smallest integer wraps to itself, as all integer
            // arithmetic wraps (64-bit two's complement).
            if (operand.kind() == DrawingKind::Integer)
                return DrawingValue::integer(int64_t(0ULL - uint64_t(operand.asInteger())));
            if (operand.kind() == DrawingKind::Real)
                return DrawingValue::real(-operand.asReal());
            throw TypeError(std::string("Operator - expects a number, not ") + drawingTypeName(operand));
        case DrawingOperator::Plus: return operand;
        default: throw FormatError("Unsupported prefix");
        }
    }
    case DrawingOp::Postfix: return runPostfix(node, scope);
    case DrawingOp::Set: return runSet(node, scope);
    case DrawingOp::Invoke: return runInvoke(node, scope);
    case DrawingOp::Construct: return runConstruct(node, scope);
    case DrawingOp::Cascade: return runCascade(node, scope);
    case DrawingOp::Function: return makeFunction(scope, node->function);
    case DrawingOp::Define: {
        DrawingValue value = run(node->a, scope);
        if (node->local)
            bindLocal(node->localSlots[0], std::move(value));
        else
            scope->define(node->symbol, std::move(value));
        return {};
    }
    case DrawingOp::Declare:
        for (size_t i = 0; i < node->names.size(); ++i) {
            DrawingValue value = run(node->children[i], scope);
            if (node->local)
                bindLocal(node->localSlots[i], std::move(value));
            else
                scope->define(node->names[i], std::move(value));
        }
        return {};
    case DrawingOp::Unpack: return runUnpack(node, scope);
    case DrawingOp::Block: return runBlock(node, scope);
    case DrawingOp::Expression: return run(node->a, scope);
    case DrawingOp::Return: {
        DrawingValue value = run(node->a, scope);
        signal_ = DrawingSignal{DrawingSignal::Return, std::move(value)};
        return {};
    }
    case DrawingOp::For: return runLoop(node, scope, nullptr);
    case DrawingOp::Break: signal_.kind = DrawingSignal::Break; return {};
    case DrawingOp::Continue: signal_.kind = DrawingSignal::Continue; return {};
    case DrawingOp::Fail: throw FormatError(node->value.as<DrawingText>().text.toStdString());
    case DrawingOp::CachePaint: runCachePaint(node, scope); return {};
    case DrawingOp::IfElement:
    case DrawingOp::ForElement: throw FormatError("Unsupported drawing opcode " + opcodeOf(node));
    case DrawingOp::Literal:
    case DrawingOp::Guard: break;
    }
    return {};
}

// ---- frame slots (see locals.h) ----

DrawingValue DrawingProgram::runFrame(const DrawingNode* node, int32_t size, DrawingScope* scope)
{
    if (size == 0)
        return run(node, scope);
    boost::container::small_vector<DrawingSlot, 16> frame(static_cast<size_t>(size));
    DrawingSlot* const previous = std::exchange(frame_, frame.data());
    struct Restore {
        DrawingSlot*& frame;
        DrawingSlot* previous;
        ~Restore() { frame = previous; }
    } restore{frame_, previous};
    return run(node, scope);
}

namespace {

bool isGetter(const DrawingValue& value)
{
    return value.kind() == DrawingKind::Function && value.as<DrawingFunction>().info->getter;
}

} // namespace

DrawingValue DrawingProgram::lookupLocal(const DrawingNode* node, DrawingSymbol name, DrawingScope* scope)
{
    const DrawingValue* found = nullptr;
    for (const int32_t slot : node->localSlots) {
        if (frame_[slot].bound) {
            found = &frame_[slot].value;
            break;
        }
    }
    if (!found && node->position >= 0)
        found = &scope->parameterSlots()[size_t(node->position)];
    if (!found)
        return lookup(scope, name);
    if (isGetter(*found)) {
        const DrawingValue getter = *found;
        return callFunction(getter.as<DrawingFunction>(), DrawingArguments{});
    }
    return *found;
}

void DrawingProgram::assignLocal(const DrawingNode* target, DrawingValue value, DrawingScope* scope)
{
    for (const int32_t slot : target->localSlots) {
        if (frame_[slot].bound) {
            frame_[slot].value = std::move(value);
            return;
        }
    }
    if (target->position >= 0) {
        scope->parameterSlots()[size_t(target->position)] = std::move(value);
        return;
    }
    assignName(scope, target->symbol, std::move(value));
}

void DrawingProgram::bindLocal(int32_t slot, DrawingValue value)
{
    frame_[slot].value = std::move(value);
    frame_[slot].bound = true;
}

// Entering a scope: it starts without bindings, as a new scope would.
void DrawingProgram::clearLocals(int32_t begin, int32_t end)
{
    for (int32_t slot = begin; slot < end; ++slot) {
        frame_[slot].bound = false;
        frame_[slot].value = DrawingValue();
    }
}

DrawingValue DrawingProgram::runText(const DrawingNode* node, DrawingScope* scope)
{
    QString text;
    for (const DrawingNode* part : node->children) {
        const DrawingValue value = run(part, scope);
        appendDrawingTextForm(text, value);
        if (text.size() > kTextLimit)
            throw FormatError("Drawing text limit");
    }
    budget_.chargeText(text.size());
    return DrawingValue::text(std::move(text));
}

DrawingValue DrawingProgram::runCollection(const DrawingNode* node, DrawingScope* scope)
{
    DrawingList* list = newList();
    DrawingValue result = DrawingValue::heap(DrawingKind::List, list);
    ++budget_.collections;
    list->items.reserve(node->children.size());
    for (const DrawingNode* element : node->children)
        addElement(element, scope, *list);
    if (node->op == DrawingOp::List)
        return result;
    DrawingMap* map = newMap();
    DrawingValue mapValue = DrawingValue::heap(DrawingKind::Map, map);
    for (const DrawingValue& entry : list->items) {
        if (entry.kind() != DrawingKind::Entry)
            throw TypeError(std::string("A map literal needs map entries, not ") + drawingTypeName(entry));
        map->set(entry.as<DrawingEntry>().key, entry.as<DrawingEntry>().value);
    }
    return mapValue;
}

void DrawingProgram::addElement(const DrawingNode* element, DrawingScope* scope, DrawingList& into)
{
    switch (element->op) {
    case DrawingOp::IfElement:
        if (run(element->a, scope).isTrue())
            addElement(element->b, scope, into);
        else if (element->c)
            addElement(element->c, scope, into);
        return;
    case DrawingOp::ForElement: runLoop(element, scope, &into); return;
    default: {
        DrawingValue value = run(element, scope);
        if (into.items.size() >= DrawingList::kElementLimit)
            throw FormatError("Drawing collection limit");
        budget_.charge(1); // literal elements take no step of their own
        into.items.push_back(std::move(value));
        return;
    }
    }
}

// The body of one iteration (or its element); false when the loop ends: a
// break, or a return on its way out.
bool DrawingProgram::runIteration(const DrawingNode* node, DrawingScope* body, DrawingList* elements)
{
    try {
        if (elements)
            addElement(node->c, body, *elements);
        else
            run(node->c, body);
    } catch (DrawingSignal& signal) {
        if (signal.kind == DrawingSignal::Break)
            return false;
        if (signal.kind == DrawingSignal::Continue)
            return true;
        throw;
    }
    switch (signal_.kind) {
    case DrawingSignal::None: return true;
    case DrawingSignal::Break: signal_.kind = DrawingSignal::None; return false;
    case DrawingSignal::Continue: signal_.kind = DrawingSignal::None; return true;
    case DrawingSignal::Return: return false;
    }
    return true;
}

DrawingValue DrawingProgram::runLoop(const DrawingNode* node, DrawingScope* scope, DrawingList* elements)
{
    // The loop's scope and each iteration's: new scopes, or in a frame the
    // loop's slots, emptied.
    DrawingRef<DrawingScope> loopScope;
    if (node->local)
        clearLocals(node->loopBegin, node->loopEnd);
    else
        loopScope = newScope(scope);
    DrawingScope* const loop = node->local ? scope : loopScope.get();
    int iterations = 0;
    // One iteration; false when the loop ends (a break, or a return on its way out).
    const auto iterate = [&]() -> bool {
        budget_.tick();
        if (++iterations > kRepeatLimit)
            throw FormatError("Drawing repeat limit");
        DrawingRef<DrawingScope> bodyScope;
        if (node->local)
            clearLocals(node->scopeBegin, node->scopeEnd);
        else
            bodyScope = newScope(loop);
        return runIteration(node, node->local ? scope : bodyScope.get(), elements);
    };
    if (node->eachLoop) {
        const DrawingValue iterable = run(node->a, loop);
        if (iterable.kind() != DrawingKind::List)
            throw TypeError(std::string("A loop needs a list, not ") + drawingTypeName(iterable));
        if (iterable.as<DrawingList>().items.size() > size_t(kRepeatLimit))
            throw FormatError("Drawing repeat limit");
        budget_.charge(int64_t(iterable.as<DrawingList>().items.size()));
        const std::vector<DrawingValue> snapshot = iterable.as<DrawingList>().items;
        for (const DrawingValue& item : snapshot) {
            if (node->local)
                bindLocal(node->localSlots[0], item);
            else
                loop->define(node->symbol, item);
            if (!iterate())
                break;
        }
        return {};
    }
    run(node->a, loop);
    while (true) {
        if (node->b && !run(node->b, loop).isTrue())
            break;
        if (!iterate())
            break;
        for (const DrawingNode* update : node->children)
            run(update, loop);
    }
    return {};
}

DrawingValue DrawingProgram::runBlock(const DrawingNode* node, DrawingScope* scope)
{
    DrawingRef<DrawingScope> blockScope;
    if (node->local)
        clearLocals(node->scopeBegin, node->scopeEnd);
    else
        blockScope = newScope(scope);
    DrawingScope* const block = node->local ? scope : blockScope.get();
    for (const DrawingNode* statement : node->children) {
        run(statement, block);
        if (signal_.kind != DrawingSignal::None)
            break;
    }
    return {};
}

DrawingValue DrawingProgram::runSet(const DrawingNode* node, DrawingScope* scope)
{
    DrawingValue value = run(node->b, scope);
    if (node->operation != DrawingOperator::Assign) {
        const DrawingValue current = run(node->a, scope);
        value = intrinsics_.binary(node->operation, current, value);
    }
    assignTarget(node->a, value, scope);
    return value;
}

DrawingValue DrawingProgram::runPostfix(const DrawingNode* node, DrawingScope* scope)
{
    DrawingValue operand = run(node->a, scope);
    switch (node->operation) {
    case DrawingOperator::Not: return operand;
    case DrawingOperator::Increment:
    case DrawingOperator::Decrement: return stepNumber(node, std::move(operand), scope);
    // The format takes every unary operator on either side, but "+" and "-"
    // mean nothing after an operand (as "++" and "--" mean nothing before
    // one); they used to decrement it.
    default: throw FormatError("Unsupported postfix");
    }
}

DrawingValue DrawingProgram::stepNumber(const DrawingNode* node, DrawingValue operand, DrawingScope* scope)
{
    if (!operand.isNumber())
        throw TypeError(std::string("Operator ++ or -- expects a number, not ") + drawingTypeName(operand));
    const bool up = node->operation == DrawingOperator::Increment;
    const DrawingValue updated = operand.kind() == DrawingKind::Integer
        ? DrawingValue::integer(int64_t(uint64_t(operand.asInteger()) + (up ? 1ULL : ~0ULL)))
        : DrawingValue::real(operand.asReal() + (up ? 1.0 : -1.0));
    assignTarget(node->a, updated, scope);
    return operand;
}

DrawingValue DrawingProgram::runUnpack(const DrawingNode* node, DrawingScope* scope)
{
    const DrawingValue value = run(node->a, scope);
    if (value.kind() != DrawingKind::List)
        throw TypeError(std::string("Unpacking needs a list, not ") + drawingTypeName(value));
    const std::vector<DrawingValue>& items = value.as<DrawingList>().items;
    if (items.size() < node->names.size())
        throw RangeError("Unpacking " + std::to_string(node->names.size()) + " names from a list of " +
                         std::to_string(items.size()));
    for (size_t i = 0; i < node->names.size(); ++i) {
        if (node->local)
            bindLocal(node->localSlots[i], items[i]);
        else
            scope->define(node->names[i], items[i]);
    }
    return {};
}

DrawingValue DrawingProgram::runCascade(const DrawingNode* node, DrawingScope* scope)
{
    DrawingValue target = run(node->a, scope);
    if (node->local) {
        clearLocals(node->scopeBegin, node->scopeEnd);
        bindLocal(node->localSlots[0], target);
        for (const DrawingNode* section : node->children)
            run(section, scope);
        return target;
    }
    DrawingRef<DrawingScope> cascade(newScope(scope));
    cascade->define(kCascade, target);
    for (const DrawingNode* section : node->children)
        run(section, cascade.get());
    return target;
}

namespace {

// Evaluated arguments of one invocation, kept on the machine stack.
struct CallArguments {
    boost::container::small_vector<DrawingValue, 8> positional;
    DrawingNamedArguments named;

    void addNamed(DrawingSymbol name, DrawingValue value)
    {
        for (auto& [known, existing] : named) {
            if (known == name) {
                existing = std::move(value);
                return;
            }
        }
        named.emplace_back(name, std::move(value));
    }
};

} // namespace

// The interpreter evaluates arguments in their order; the executor's forms
// evaluate every positional argument first, then the named values.
#define KORVELA_COLLECT_ARGUMENTS(node, scope, into)                                                           \
    if ((node)->prepared) {                                                                                    \
        for (const DrawingNode* argument : (node)->children)                                                   \
            if (argument->op != DrawingOp::Named)                                                              \
                (into).positional.push_back(run(argument, scope));                                             \
        for (const DrawingNode* argument : (node)->children)                                                   \
            if (argument->op == DrawingOp::Named)                                                              \
                (into).addNamed(argument->symbol, run(argument->a, scope));                                    \
    } else {                                                                                                   \
        for (const DrawingNode* argument : (node)->children) {                                                 \
            if (argument->op == DrawingOp::Named) {                                                            \
                budget_.tick();                                                                                \
                (into).addNamed(argument->symbol, run(argument->a, scope));                                    \
                continue;                                                                                      \
            }                                                                                                  \
            DrawingValue value = run(argument, scope);                                                         \
            if (value.kind() == DrawingKind::Named)                                                            \
                (into).addNamed(value.as<DrawingNamed>().name, value.as<DrawingNamed>().value);                \
            else                                                                                               \
                (into).positional.push_back(std::move(value));                                                 \
        }                                                                                                      \
    }

namespace {

bool callable(const DrawingValue& value)
{
    switch (value.kind()) {
    case DrawingKind::Function:
    case DrawingKind::Native:
    case DrawingKind::Namespace:
    case DrawingKind::Type: return true;
    default: return false;
    }
}

} // namespace

DrawingValue DrawingProgram::invokeNode(const DrawingNode* node, DrawingScope*, const DrawingValue& callee,
                                        std::span<const DrawingValue> positional, const DrawingNamedArguments& named)
{
    if (node->prepared && !callable(callee)) {
        budget_.tick();
        throw FormatError("Unsupported prepared drawing call");
    }
    return call(callee, positional, named);
}

DrawingValue DrawingProgram::runInvoke(const DrawingNode* node, DrawingScope* scope)
{
    const DrawingNode* callee = node->a;
    // A method of a host value (canvas.drawCircle(...)) is called without
    // making the bound function first; the steps are the same.
    if (callee->op == DrawingOp::Get) {
        budget_.tick();
        DrawingValue target = run(callee->a, scope);
        if (intrinsics_.hasDirectMember(target, callee->symbol)) {
            budget_.tick(); // the member access
            CallArguments arguments;
            KORVELA_COLLECT_ARGUMENTS(node, scope, arguments)
            budget_.tick(); // the invocation
            DrawingValue result;
            intrinsics_.callMember(target, callee->symbol, DrawingArguments{arguments.positional, &arguments.named},
                                   result);
            return result;
        }
        const DrawingValue function = member(target, callee->symbol);
        CallArguments arguments;
        KORVELA_COLLECT_ARGUMENTS(node, scope, arguments)
        return invokeNode(node, scope, function, arguments.positional, arguments.named);
    }
    const DrawingValue function = run(callee, scope);
    if (node->prepared && !node->namedArguments)
        return invokePositional(node, scope, function);
    CallArguments arguments;
    KORVELA_COLLECT_ARGUMENTS(node, scope, arguments)
    return invokeNode(node, scope, function, arguments.positional, arguments.named);
}

// A prepared invocation with positional arguments only: a function is called
// directly, with call()'s step; anything else as invokeNode has it.
DrawingValue DrawingProgram::invokePositional(const DrawingNode* node, DrawingScope* scope,
                                              const DrawingValue& callee)
{
    static const DrawingNamedArguments none;
    boost::container::small_vector<DrawingValue, 4> positional;
    for (const DrawingNode* argument : node->children)
        positional.push_back(DrawingDispatch::operand(*this, argument, scope));
    if (callee.kind() != DrawingKind::Function)
        return invokeNode(node, scope, callee, positional, none);
    budget_.tick();
    return callFunction(callee.as<DrawingFunction>(), DrawingArguments{positional, &none});
}

DrawingValue DrawingProgram::runConstruct(const DrawingNode* node, DrawingScope* scope)
{
    DrawingValue callee =
        node->local ? lookupLocal(node, node->names.front(), scope) : lookup(scope, node->names.front());
    for (size_t i = 1; i < node->names.size(); ++i)
        callee = member(callee, node->names[i]);
    if (node->symbol != 0)
        callee = member(callee, node->symbol);
    CallArguments arguments;
    KORVELA_COLLECT_ARGUMENTS(node, scope, arguments)
    return invokeNode(node, scope, callee, arguments.positional, arguments.named);
}

#undef KORVELA_COLLECT_ARGUMENTS

void DrawingProgram::runCachePaint(const DrawingNode* node, DrawingScope* scope)
{
    const DrawingValue key = run(node->a, scope);
    const DrawingValue function = run(node->b, scope);
    const DrawingValue canvas = run(node->c, scope);
    if (key.kind() != DrawingKind::Text)
        throw TypeError(std::string("A picture key must be text, not ") + drawingTypeName(key));
    if (key.as<DrawingText>().text.size() > 512)
        throw FormatError("Drawing cache key limit");
    if (function.kind() != DrawingKind::Function)
        throw TypeError(std::string("A cached picture needs a function, not ") + drawingTypeName(function));
    if (canvas.kind() != DrawingKind::Canvas)
        throw TypeError(std::string("A cached picture needs a canvas, not ") + drawingTypeName(canvas));
    if (caches_) {
        caches_->cachePaint(key.as<DrawingText>().text, function.as<DrawingFunction>(), canvas, node->symbol);
        return;
    }
    callFunction(function.as<DrawingFunction>(), DrawingArguments{});
}

} // namespace korvela
