/*
 * Implements the loaded drawing program. The constructor validates the document, defines globals
 * and one type per template in the root scope, evaluates constants into persistent values, and
 * then freezes the root. Names resolve by walking a scope's parent chain from call scopes through
 * object and static scopes up to the root. Calls bind parameters into a fresh scope, run the body,
 * and turn a leftover return, break or continue flag into a value or an exception. Assignments go
 * to names, members or indices. Each render resets the budget and signal, paints an entry object's
 * "paint" function under a canvas save, and always ends by clearing the unreachable containers on
 * the intrusive container list.
 */
#include "drawing/program.h"

#include "core/errors.h"
#include "drawing/canvas.h"
#include "drawing/executor.h"
#include "drawing/locals.h"
#include "drawing/prepare.h"
#include "drawing/validator.h"

#include <QPainter>

namespace korvela {

namespace {

// construct binds every object's own value under this symbol in its scope, and paintEntry looks up
// the entry object's member under the next one.
const DrawingSymbol kSelf = drawingSymbol("$self");
const DrawingSymbol kPaint = drawingSymbol("paint");

std::string name(DrawingSymbol symbol)
{
    return drawingSymbolName(symbol);
}

// Keeps the call depth balanced whatever leaves the call.
struct DepthScope {
    // Incremented on construction and decremented in the destructor, so an error or a signal
    // unwinding through callFunction still restores the depth.
    explicit DepthScope(DrawingBudget& budget) : budget_(budget) { ++budget_.depth; }
    ~DepthScope() { --budget_.depth; }
    DrawingBudget& budget_;
};

} // namespace

DrawingProgram::DrawingProgram(const json::value& document, DrawingProgramOptions options)
    : document_(document), intrinsics_(*this), form_(options.form)
{
    // Runs before any container exists, so a refused document throws with nothing to tear down.
    DrawingValidator().validate(document_);
    executor_ = std::make_unique<DrawingExecutor>(*this);
    // The root has no parent, so every lookup and assignment walk ends here.
    root_ = newScope(nullptr);
    const DrawingBudget::Activation active(budget_);
    try {
        // Globals and then every template name are defined before any constant runs, so constant
        // expressions may refer to both.
        intrinsics_.globals(*root_);
        for (const auto& entry : document_.at("objects").as_object())
            buildTemplate(entry.key(), entry.value().as_object());
        // Called once, after globals and all template names are bound and before the first
        // constant is bound.
        root_->useDenseIndex();
        try {
            for (const auto& entry : document_.at("constants").as_object()) {
                // Constants run in document order in the root scope, so each one sees only those
                // defined before it.
                const DrawingNode* node = prepare(entry.value());
                // Lists are copied into unmodifiable lists and maps become persistent before
                // binding, which is the form a constant may keep.
                DrawingValue value = persistentValue(run(node, root_.get()));
                root_->define(drawingSymbol(entry.key()), std::move(value));
            }
        } catch (const DrawingSignal&) {
            // A return, break or continue that escapes a constant as an exception becomes a
            // FormatError.
            raiseUnhandledSignal();
        }
        // A signal left as a flag rather than thrown is refused the same way.
        if (signal_.kind != DrawingSignal::None)
            raiseUnhandledSignal();
    } catch (...) {
        // No destructor runs for a refused program: break its cycles here.
        teardown();
        // Rethrows the original error once every container has been emptied and unlinked.
        throw;
    }
    // Freezes constants, globals and template names after they are all bound, so a later
    // assignName to any of them throws.
    root_->markAllImmutable();
    // The caches are made last, so the factory receives a fully built program.
    if (options.caches)
        caches_ = options.caches(*this);
}

DrawingProgram::~DrawingProgram()
{
    // dispose returns early if it already ran, so an explicit dispose before destruction is
    // harmless.
    dispose();
    teardown();
}

void DrawingProgram::teardown()
{
    // Break every remaining cycle (scopes hold their objects' "$self", static
    // scopes their functions), then let go of the containers.
    std::vector<DrawingRef<DrawingContainer>> all;
    // Every container is first held by a DrawingRef, so clearing one cannot free another while the
    // intrusive list is still being walked.
    for (DrawingContainer* c = containers_; c; c = c->nextContainer())
        all.emplace_back(c);
    // Dropping the program's own references to the types and the root first leaves the clearing
    // loop holding the last references.
    types_.clear();
    root_ = DrawingRef<DrawingScope>();
    for (auto& container : all)
        container->clearContents();
    // Unlinking happens only after every container is cleared, so no cleared contents point at a
    // detached container.
    for (auto& container : all) {
        container->detach();
        // A scope still held outside (a value kept past the program) must
        // not return to the program's pool.
        if (auto* scope = dynamic_cast<DrawingScope*>(container.get()))
            scope->leavePool();
    }
}

void DrawingProgram::buildTemplate(const std::string& templateName, const json::object& declaration)
{
    // templates_ is a deque, so this element keeps its address while later templates are appended,
    // and the type below can point at it.
    DrawingTemplate& prepared = templates_.emplace_back();
    prepared.name = templateName;
    // Points into document_, which the program owns for its whole life.
    prepared.declaration = &declaration;
    for (const auto& field : declaration.at("fields").as_object())
        prepared.fields.emplace_back(drawingSymbol(field.key()), DrawingCompiler(*this).operand(field.value()));
    for (const auto& field : declaration.at("statics").as_object())
        prepared.statics.emplace_back(drawingSymbol(field.key()), DrawingCompiler(*this).operand(field.value()));
    for (const auto& function : declaration.at("functions").as_object())
        prepared.functions.emplace_back(drawingSymbol(function.key()), functionInfo(function.value().as_object()));
    // A missing key and a JSON null both mean the template has no constructor.
    const json::value* constructor = declaration.if_contains("constructor");
    if (constructor && !constructor->is_null()) {
        prepared.constructor = functionInfo(constructor->as_object());
        for (const json::value& initializer : constructor->as_object().at("initializers").as_array()) {
            const json::array& parts = initializer.as_array();
            // Each initializer is an array whose element 1 is the field name and element 2 its
            // expression. Element 0 is not read here.
            prepared.initializers.emplace_back(drawingSymbol(parts.at(1).as_string()),
                                               DrawingCompiler(*this).operand(parts.at(2)));
        }
    }
    // The statics scope is a child of the root, so static members also see globals, constants and
    // other templates.
    DrawingType* type = new DrawingType(this, &prepared, newScope(root_.get()));
    types_.emplace_back(type);
    root_->define(drawingSymbol(templateName), DrawingValue::heap(DrawingKind::Type, type));
}

size_t DrawingProgram::liveContainers() const
{
    // Counts by walking the whole intrusive list, so the cost grows with the number of live
    // containers.
    size_t count = 0;
    for (DrawingContainer* c = containers_; c; c = c->nextContainer())
        ++count;
    return count;
}

DrawingList* DrawingProgram::newList()
{
    auto* list = new DrawingList();
    // Linking into containers_ is what lets collectCycles and teardown find the list. newMap and
    // newScope do the same.
    list->attach(containers_);
    return list;
}

DrawingMap* DrawingProgram::newMap()
{
    auto* map = new DrawingMap();
    map->attach(containers_);
    return map;
}

DrawingScope* DrawingProgram::newScope(DrawingScope* parent, const DrawingFunctionInfo* parameters)
{
    // Scopes come from the program's pool, so none may outlive scopes_, which is why that member
    // is declared first.
    DrawingScope* scope = scopes_.make(parent, parameters);
    scope->attach(containers_);
    return scope;
}

DrawingValue DrawingProgram::makeFunction(DrawingScope* scope, const DrawingFunctionInfo* info)
{
    // Unlike lists, maps and scopes, the function is not linked into the container list. Its scope
    // is reached through the scopes that bind it.
    return DrawingValue::heap(DrawingKind::Function, new DrawingFunction(this, scope, info));
}

// ---- scopes ----

DrawingValue DrawingProgram::lookup(DrawingScope* scope, DrawingSymbol symbol)
{
    // Searches from the innermost scope outward. In a parameter scope the parameter slots win over
    // that scope's own bindings.
    for (DrawingScope* s = scope; s; s = s->parent.get()) {
        const DrawingValue* found = nullptr;
        if (s->isParameterScope())
            found = s->slot(symbol);
        if (!found) {
            if (DrawingScope::Binding* binding = s->own(symbol))
                found = &binding->value;
        }
        if (found) {
            // A function marked as a getter is called with no arguments, and its result is
            // returned in place of the function, so getters read like fields.
            if (found->kind() == DrawingKind::Function && found->as<DrawingFunction>().info->getter) {
                // Copied before the call, because the call may change the binding that found
                // points into.
                const DrawingValue getter = *found;
                return callFunction(getter.as<DrawingFunction>(), DrawingArguments{});
            }
            return *found;
        }
    }
    // Only reached after the root itself had no binding.
    throw FormatError("Unknown drawing symbol " + name(symbol));
}

void DrawingProgram::assignName(DrawingScope* scope, DrawingSymbol symbol, DrawingValue value)
{
    // Uses the same search order as lookup, but assignment never creates a binding. An unknown
    // name throws below.
    for (DrawingScope* s = scope; s; s = s->parent.get()) {
        if (s->isParameterScope()) {
            if (DrawingValue* slot = s->slot(symbol)) {
                *slot = std::move(value);
                return;
            }
        }
        if (DrawingScope::Binding* binding = s->own(symbol)) {
            // An immutable binding stops the search with an error rather than letting an outer
            // binding of the same name take the value.
            if (binding->immutable)
                throw FormatError("Drawing static binding is immutable");
            binding->value = std::move(value);
            return;
        }
    }
    throw FormatError("Undefined drawing variable " + name(symbol));
}

// ---- templates ----

void DrawingProgram::initialize(DrawingType& type)
{
    if (type.initialized)
        return;
    // Set before any static runs, so a static initializer that reaches back into its own type (via
    // typeMember or construct) returns here at once instead of recursing.
    type.initialized = true;
    DrawingScope* statics = type.statics.get();
    // Static functions are defined before static fields, so any static initializer can call them.
    for (const auto& [symbol, info] : type.declaration->functions)
        if (info->isStatic)
            statics->define(symbol, makeFunction(statics, info));
    for (const auto& [symbol, node] : type.declaration->statics) {
        DrawingValue value = persistentValue(run(node, statics));
        statics->define(symbol, std::move(value));
        // Each static field is frozen as soon as it is bound. Static functions stay assignable
        // until the markAllImmutable below.
        statics->markImmutable(symbol);
    }
    statics->markAllImmutable();
}

DrawingValue DrawingProgram::typeMember(DrawingType& type, DrawingSymbol symbol)
{
    initialize(type);
    // The statics scope's parent is the root, so an unknown member name can still resolve to a
    // global before lookup throws.
    return lookup(type.statics.get(), symbol);
}

DrawingValue DrawingProgram::construct(DrawingType& type, const DrawingArguments& arguments)
{
    initialize(type);
    // Each construction is counted against the budget's collections.
    ++budget_.collections;
    // The object scope is a child of the statics scope, so methods and fields see statics, and
    // then globals, through the parent chain.
    DrawingScope* scope = newScope(type.statics.get());
    DrawingRef<DrawingObject> object(new DrawingObject(&type, scope));
    const DrawingValue result = DrawingValue::heap(DrawingKind::Object, object.get());
    // Binding the object in its own scope creates the object–scope cycle that collectCycles or
    // teardown later breaks.
    scope->define(kSelf, result);
    const DrawingTemplate& declaration = *type.declaration;
    for (const auto& [symbol, info] : declaration.functions)
        if (!info->isStatic)
            scope->define(symbol, makeFunction(scope, info));
    // Fields are evaluated in declaration order after the methods, so a field initializer may call
    // methods and read earlier fields.
    for (const auto& [symbol, node] : declaration.fields) {
        DrawingValue value = run(node, scope);
        scope->define(symbol, std::move(value));
    }
    if (const DrawingFunctionInfo* constructor = declaration.constructor) {
        const DrawingValue function = makeFunction(scope, constructor);
        // Constructor parameters are bound into their own child scope, so initializers can read
        // them without them becoming fields. For example, with parameters (x, named y = 2) and
        // positional [5], x is 5 and y runs its default to give 2.
        DrawingRef<DrawingScope> initializers(newScope(scope));
        size_t next = 0;
        for (const DrawingParameterInfo& parameter : constructor->params) {
            const DrawingValue* given = nullptr;
            if (parameter.named)
                given = arguments.namedValue(parameter.id);
            else if (next < arguments.positional.size())
                given = &arguments.positional[next++];
            DrawingValue value = given ? *given
                                       : (parameter.defaultValue ? run(parameter.defaultValue, initializers.get())
                                                                 : DrawingValue());
            initializers->define(parameter.id, std::move(value));
        }
        for (const auto& [symbol, node] : declaration.initializers) {
            DrawingValue value = run(node, initializers.get());
            scope->define(symbol, std::move(value));
        }
        // The constructor body gets the same arguments again with the object as receiver, so
        // bindParameters checks required and extra arguments and copies field parameters into the
        // object scope. Its result is discarded: construct always gives the object.
        callFunction(function.as<DrawingFunction>(), arguments, object.get());
    }
    return result;
}

// ---- calls ----

DrawingValue DrawingProgram::callFunction(const DrawingFunction& function, const DrawingArguments& arguments,
                                          DrawingObject* receiver)
{
    // Depth and ticks are counted on every call, including cached ones.
    DepthScope depth(budget_);
    budget_.tick();
    const DrawingFunctionInfo& info = *function.info;
    // Only functions with a picture cache or memo dependencies leave the direct path.
    if (info.pictureCache || info.memoDependencies) [[unlikely]] {
        if (caches_)
            return caches_->cachedCall(function, arguments, receiver);
        DrawingValue result = plainCall(function, arguments, receiver);
        // A picture-cached function gives null to its caller.
        return info.pictureCache ? DrawingValue() : result;
    }
    return plainCall(function, arguments, receiver);
}

void DrawingProgram::bindParameters(DrawingScope* scope, const DrawingFunctionInfo& info,
                                    const DrawingArguments& arguments, DrawingObject* receiver)
{
    auto& parameterValues = scope->parameterSlots();
    // The fast path applies only when every parameter is positional and the counts match exactly,
    // and it copies the arguments as the slots in one step.
    if (info.positionalOnly && arguments.positional.size() == info.params.size()) {
        parameterValues.assign(arguments.positional.begin(), arguments.positional.end());
        return;
    }
    size_t next = 0;
    for (const DrawingParameterInfo& parameter : info.params) {
        const DrawingValue* given = nullptr;
        if (parameter.named)
            given = arguments.namedValue(parameter.id);
        else if (next < arguments.positional.size())
            given = &arguments.positional[next++];
        // Slots are pushed in parameter order, so slot i always belongs to parameter i.
        if (given) {
            parameterValues.push_back(*given);
        } else {
            // The default runs in the call scope after the earlier slots are filled, and it is
            // evaluated before the required check, so a required parameter still throws even when
            // it has a default.
            DrawingValue value = parameter.defaultValue ? run(parameter.defaultValue, scope) : DrawingValue();
            if (parameter.required)
                throw FormatError("Required drawing input " + name(parameter.id) + " missing");
            parameterValues.push_back(std::move(value));
        }
        // A field parameter also defines the value in the receiver's object scope. construct
        // passes the receiver. call and invoke do not.
        if (parameter.field && receiver)
            receiver->scope->define(parameter.id, parameterValues.back());
    }
    // Positional arguments left over after the last positional parameter are an error. For
    // example, two given for one parameter leaves next at 1 of 2.
    if (next < arguments.positional.size())
        throw FormatError("Extra drawing arguments");
}

DrawingValue DrawingProgram::plainCall(const DrawingFunction& function, const DrawingArguments& arguments,
                                       DrawingObject* receiver)
{
    const DrawingFunctionInfo& info = *function.info;
    // The call scope's parent is the function's closure scope, and the info makes it a parameter
    // scope that lookup searches slot first.
    DrawingRef<DrawingScope> scope(newScope(function.scope.get(), &info));
    bindParameters(scope.get(), info, arguments, receiver);
    // An expression-bodied function returns its value directly and needs no signal handling.
    if (info.returnExpression)
        return runFrame(info.returnExpression, info.returnFrameSize, scope.get());
    try {
        // A body whose locals were resolved runs in a frame of frameSize slots. Other bodies are
        // run through the tree over the call scope.
        if (info.localBody)
            runFrame(info.localBody, info.frameSize, scope.get());
        else
            run(info.body, scope.get());
    } catch (DrawingSignal& signal) {
        // A return that crossed an operand arrives as an exception and gives its value. Break and
        // continue propagate as they are.
        if (signal.kind == DrawingSignal::Return)
            return std::move(signal.value);
        throw;
    }
    // Statements leave their signal in signal_. It is always cleared here before the function
    // returns or throws, so it cannot leak into the caller's statements.
    switch (signal_.kind) {
    case DrawingSignal::None: return {};
    case DrawingSignal::Return: {
        DrawingValue value = std::move(signal_.value);
        signal_ = DrawingSignal{};
        return value;
    }
    default: {
        // A break or continue leaves the function for the caller's loop.
        DrawingSignal signal = std::move(signal_);
        signal_ = DrawingSignal{};
        throw signal;
    }
    }
}

DrawingValue DrawingProgram::invoke(const DrawingValue& callee, std::span<const DrawingValue> arguments)
{
    // Up to eight positional arguments stay inline without a heap allocation.
    boost::container::small_vector<DrawingValue, 8> positional;
    DrawingNamedArguments named;
    for (const DrawingValue& argument : arguments) {
        if (argument.kind() == DrawingKind::Named) {
            const DrawingNamed& n = argument.as<DrawingNamed>();
            // A repeated named argument overwrites the earlier value in place. For example, (a: 1,
            // 3, a: 2) gives positional [3] and named [(a, 2)].
            auto it = std::find_if(named.begin(), named.end(), [&](const auto& e) { return e.first == n.name; });
            if (it != named.end())
                it->second = n.value;
            else
                named.emplace_back(n.name, n.value);
        } else {
            positional.push_back(argument);
        }
    }
    return call(callee, positional, named);
}

DrawingValue DrawingProgram::call(const DrawingValue& callee, std::span<const DrawingValue> positional,
                                  const DrawingNamedArguments& named)
{
    // Counts a step before dispatch, so a call that is refused still costs one.
    budget_.tick();
    const DrawingArguments arguments{positional, &named};
    switch (callee.kind()) {
    case DrawingKind::Function: return callFunction(callee.as<DrawingFunction>(), arguments);
    case DrawingKind::Native:
    // Native functions and namespaces are both called through the native's own call function.
    case DrawingKind::Namespace: {
        const DrawingNative& native = callee.as<DrawingNative>();
        return native.call(*this, native, arguments);
    }
    // Calling a type constructs an instance.
    case DrawingKind::Type: return construct(callee.as<DrawingType>(), arguments);
    default: throw FormatError("Unsupported drawing call");
    }
}

DrawingValue DrawingProgram::member(const DrawingValue& value, DrawingSymbol symbol)
{
    budget_.tick();
    switch (value.kind()) {
    // An object member goes through lookup, so getters run and unknown members fall back to
    // statics and globals.
    case DrawingKind::Object: return lookup(value.as<DrawingObject>().scope.get(), symbol);
    case DrawingKind::Type: return typeMember(value.as<DrawingType>(), symbol);
    // Members of all other kinds are resolved by the intrinsics library.
    default: return intrinsics_.member(value, symbol);
    }
}

// ---- persistent values ----

DrawingValue DrawingProgram::persistentValue(const DrawingValue& value)
{
    // A list is copied deeply into a new fixed-length, unmodifiable list. Nested lists are copied
    // too, so the original stays modifiable.
    if (value.kind() == DrawingKind::List) {
        DrawingList* list = newList();
        DrawingValue result = DrawingValue::heap(DrawingKind::List, list);
        for (const DrawingValue& item : value.as<DrawingList>().items)
            list->items.push_back(persistentValue(item));
        list->fixedLength = list->unmodifiable = true;
        return result;
    }
    if (value.kind() == DrawingKind::Map) {
        DrawingMap& map = value.as<DrawingMap>();
        // A map is not copied but converted in place. It is registered only once, so collectCycles
        // treats it as a root and dispose empties it.
        if (!map.persistent) {
            map.persistent = true;
            persistentMaps_.emplace_back(&map);
        }
        // Values are made persistent recursively, and keys are left as they are.
        for (size_t i = 0; i < map.size(); ++i)
            map.valueAt(i) = persistentValue(map.valueAt(i));
    }
    return value;
}

// ---- assignment ----

void DrawingProgram::assign(const json::value& target, const DrawingValue& value, DrawingScope* scope)
{
    // Only instruction arrays can be targets. A scalar JSON value is refused before preparing.
    if (!target.is_array())
        throw FormatError("Invalid drawing assignment");
    assignTarget(prepare(target), value, scope);
}

void DrawingProgram::assignTarget(const DrawingNode* target, DrawingValue value, DrawingScope* scope)
{
    switch (target->op) {
    case DrawingOp::Literal: throw FormatError("Invalid drawing assignment");
    case DrawingOp::Ref:
        // A name resolved to a frame slot is stored in the slot. Other names go through the scope
        // chain.
        if (target->local)
            assignLocal(target, std::move(value), scope);
        else
            assignName(scope, target->symbol, std::move(value));
        return;
    case DrawingOp::Get: {
        // Assigning to an object member only changes an existing binding in its scope, so new
        // fields cannot be added and immutable ones throw.
        const DrawingValue object = run(target->a, scope);
        if (object.kind() == DrawingKind::Object)
            assignName(object.as<DrawingObject>().scope.get(), target->symbol, std::move(value));
        else
            intrinsics_.setMember(object, target->symbol, value);
        return;
    }
    case DrawingOp::Index: {
        // The container is evaluated before the key, and both before the store.
        const DrawingValue container = run(target->a, scope);
        const DrawingValue key = run(target->b, scope);
        assignIndex(container, key, std::move(value));
        return;
    }
    // A guard only changes how signals travel, so the guarded node is assigned through.
    case DrawingOp::Guard: assignTarget(target->a, std::move(value), scope); return;
    case DrawingOp::Constant:
        // A folded reference is still a target: assign through its plain form.
        if (target->local)
            assignLocal(target, std::move(value), scope);
        else
            assignTarget(prepare(*target->source, false), std::move(value), scope);
        return;
    default: throw FormatError("Unsupported drawing assignment");
    }
}

namespace {

size_t listPosition(const DrawingValue& key, size_t size)
{
    if (!key.isNumber())
        throw TypeError("List index must be a number, not " + std::string(drawingTypeName(key)));
    // Truncation toward zero makes 2.9 give 2, and -0.5 gives -0, which passes as 0.
    const double position = std::trunc(key.number());
    // Written as a negated range test so that NaN also fails. With size 3, the key 3 is out of
    // range and the message reads "0..3".
    if (!(position >= 0 && position < double(size)))
        throw RangeError("List index " + drawingTextForm(key).toStdString() + " out of range 0.." +
                         std::to_string(size));
    return size_t(position);
}

void checkPersistentEntry(const DrawingValue& key, const DrawingValue& value)
{
    // Keys are limited to numbers, booleans and text of at most 1024.
    const bool keyAccepted = key.isNumber() || key.kind() == DrawingKind::Bool ||
        (key.kind() == DrawingKind::Text && key.as<DrawingText>().text.size() <= 1024);
    if (!keyAccepted)
        throw FormatError("Drawing persistent cache key refused");
    // Only scalar kinds and text of at most 8192 are accepted, so a persistent map never stores
    // lists, maps, objects or functions.
    bool valueAccepted = false;
    switch (value.kind()) {
    case DrawingKind::Null:
    case DrawingKind::Integer:
    case DrawingKind::Real:
    case DrawingKind::Bool:
    case DrawingKind::Color:
    case DrawingKind::TextPainter:
    case DrawingKind::Size:
    case DrawingKind::Point: valueAccepted = true; break;
    case DrawingKind::Text: valueAccepted = value.as<DrawingText>().text.size() <= 8192; break;
    default: break;
    }
    if (!valueAccepted)
        throw FormatError("Drawing persistent cache value refused");
}

} // namespace

void DrawingProgram::assignIndex(const DrawingValue& container, const DrawingValue& key, DrawingValue value)
{
    if (container.kind() == DrawingKind::Map) {
        DrawingMap& map = container.as<DrawingMap>();
        if (map.persistent) {
            checkPersistentEntry(key, value);
            // A new key on a full persistent map evicts the first entry, so the size stays at 256.
            // Overwriting a key that is present evicts nothing.
            if (map.size() >= 256 && !map.contains(key))
                DrawingIntrinsics::release(map.removeFirst());
        }
        map.set(key, std::move(value));
        return;
    }
    if (container.kind() == DrawingKind::List) {
        DrawingList& list = container.as<DrawingList>();
        // The index is checked before mutability, so a bad index on an unmodifiable list reports a
        // RangeError first.
        const size_t position = listPosition(key, list.items.size());
        if (list.unmodifiable)
            throw UnsupportedError("Cannot modify an unmodifiable list");
        // Assignment only replaces existing positions and never grows the list.
        list.items[position] = std::move(value);
        return;
    }
    throw FormatError("Unsupported drawing assignment");
}

DrawingValue DrawingProgram::indexValue(const DrawingValue& container, const DrawingValue& key)
{
    if (container.kind() == DrawingKind::Map) {
        const DrawingValue* found = container.as<DrawingMap>().find(key);
        // A missing map key reads as null, while a list index out of range throws.
        return found ? *found : DrawingValue();
    }
    if (container.kind() == DrawingKind::List) {
        const DrawingList& list = container.as<DrawingList>();
        return list.items[listPosition(key, list.items.size())];
    }
    throw FormatError("Invalid drawing index");
}

// ---- canvases ----

int DrawingProgram::canvasBase(const DrawingCanvas* canvas) const
{
    // A linear search, since only the canvases being drawn are listed.
    for (const auto& [known, level] : canvasLevels_)
        if (known == canvas)
            return level;
    // A canvas that is not being drawn reports base level 1.
    return 1;
}

void DrawingProgram::enterCanvas(const DrawingCanvas* canvas, int baseLevel)
{
    // Removing any earlier entry first keeps at most one entry per canvas.
    leaveCanvas(canvas);
    canvasLevels_.emplace_back(canvas, baseLevel);
}

void DrawingProgram::leaveCanvas(const DrawingCanvas* canvas)
{
    std::erase_if(canvasLevels_, [&](const auto& entry) { return entry.first == canvas; });
}

// ---- rendering ----

void DrawingProgram::render(QPainter& painter, QSizeF size, std::string_view entryPoint, const json::array& arguments)
{
    const DrawingValue canvas = makeDrawingCanvas(&painter);
    std::vector<DrawingValue> values;
    // No values are kept across collection. The entry lookup and input conversion run inside the
    // guard so their errors get the same cleanup.
    renderGuarded({}, [&] {
        const DrawingValue type = entryType(entryPoint);
        for (const json::value& argument : arguments)
            values.push_back(input(argument));
        paintEntry(canvas, size, type, values);
    });
}

void DrawingProgram::render(const DrawingValue& canvas, QSizeF size, std::string_view entryPoint,
                            std::span<const DrawingValue> arguments)
{
    if (canvas.kind() != DrawingKind::Canvas)
        throw TypeError("A drawing render needs a canvas");
    // The caller's arguments are passed as roots, so collectCycles leaves the contents of values
    // the caller still holds intact.
    renderGuarded(arguments, [&] { paintEntry(canvas, size, entryType(entryPoint), arguments); });
}

void DrawingProgram::renderGuarded(std::span<const DrawingValue> keep, const std::function<void()>& render)
{
    // Each render starts with a fresh budget and no pending signal.
    budget_ = DrawingBudget();
    signal_ = DrawingSignal{};
    const DrawingBudget::Activation active(budget_);
    try {
        render();
    } catch (const DrawingSignal& signal) {
        // Only the kind is kept, so a returned value is not held during collection, and
        // raiseUnhandledSignal reads the kind from signal_.
        signal_ = DrawingSignal{signal.kind, {}};
        collectCycles(keep);
        raiseUnhandledSignal();
    } catch (...) {
        // Clears any leftover flag so the next call starts clean, then collects and rethrows.
        signal_ = DrawingSignal{};
        collectCycles(keep);
        throw;
    }
    // Collection runs on every path, success included.
    collectCycles(keep);
}

DrawingValue DrawingProgram::entryType(std::string_view entryPoint)
{
    const json::value* entries = document_.as_object().if_contains("entryPoints");
    const json::value* templateName = entries ? entries->as_object().if_contains(entryPoint) : nullptr;
    // The "entryPoints" object maps an entry name to a template name, which must be bound to a
    // type in the root.
    if (templateName && templateName->is_string()) {
        if (DrawingScope::Binding* binding = root_->own(drawingSymbol(templateName->get_string()));
            binding && binding->value.kind() == DrawingKind::Type)
            return binding->value;
    }
    throw FormatError("Unknown drawing entry point");
}

void DrawingProgram::paintEntry(const DrawingValue& canvasValue, QSizeF size, const DrawingValue& type,
                                std::span<const DrawingValue> arguments)
{
    DrawingCanvas& canvas = canvasValue.as<DrawingCanvas>();
    DrawingNamedArguments none;
    const DrawingValue object = construct(type.as<DrawingType>(), DrawingArguments{arguments, &none});
    const DrawingValue paint = lookup(object.as<DrawingObject>().scope.get(), kPaint);
    if (paint.kind() != DrawingKind::Function)
        throw FormatError("Drawing entry must have paint");
    // The level before save is the one restored to, on success and on error alike.
    const int level = canvas.saveLevel();
    canvas.save();
    // The base is the level after save, so drawing code cannot restore below the entry's own save.
    // For example, level 0 saves to 1 and registers base 1.
    enterCanvas(&canvas, canvas.saveLevel());
    try {
        const DrawingValue paintArguments[] = {canvasValue, DrawingValue::size(size.width(), size.height())};
        callFunction(paint.as<DrawingFunction>(), DrawingArguments{paintArguments, &none});
        // A break or continue flag left by paint is refused the same way a thrown one is.
        if (signal_.kind != DrawingSignal::None)
            raiseUnhandledSignal();
    } catch (...) {
        canvas.restoreTo(level);
        leaveCanvas(&canvas);
        throw;
    }
    canvas.restoreTo(level);
    leaveCanvas(&canvas);
}

void DrawingProgram::raiseUnhandledSignal()
{
    const DrawingSignal::Kind kind = signal_.kind;
    // The flag is cleared before throwing, so the program stays usable. Return and None both give
    // the return message.
    signal_ = DrawingSignal{};
    switch (kind) {
    case DrawingSignal::Break: throw FormatError("Drawing break outside a loop");
    case DrawingSignal::Continue: throw FormatError("Drawing continue outside a loop");
    default: throw FormatError("Drawing return outside a function");
    }
}

DrawingValue DrawingProgram::input(const json::value& value)
{
    if (value.is_object()) {
        const json::object& object = value.get_object();
        const json::value* templateName = object.if_contains("template");
        // An object counts as a template instance only if its keys are "template" and optionally
        // "fields". For example, {"template":"Dot","fields":{"r":2}} constructs Dot(r: 2), while
        // an extra key or a non-string template turns it into a plain map.
        const bool onlyTemplateKeys = std::all_of(object.begin(), object.end(), [](const auto& entry) {
            return entry.key() == "template" || entry.key() == "fields";
        });
        if (onlyTemplateKeys && templateName && templateName->is_string()) {
            DrawingScope::Binding* binding = root_->own(drawingSymbol(templateName->get_string()));
            if (!binding || binding->value.kind() != DrawingKind::Type)
                throw FormatError("Unknown input template");
            const DrawingValue type = binding->value;
            DrawingNamedArguments named;
            if (const json::value* fields = object.if_contains("fields"); fields && fields->is_object())
                for (const auto& field : fields->get_object())
                    named.emplace_back(drawingSymbol(field.key()), input(field.value()));
            // Field values are converted recursively and passed as named arguments only.
            return construct(type.as<DrawingType>(), DrawingArguments{{}, &named});
        }
        DrawingMap* map = newMap();
        DrawingValue result = DrawingValue::heap(DrawingKind::Map, map);
        for (const auto& entry : object) {
            const json::string_view key = entry.key();
            // Other objects become maps with text keys in JSON order.
            map->set(DrawingValue::text(QString::fromUtf8(key.data(), qsizetype(key.size()))), input(entry.value()));
        }
        return result;
    }
    if (value.is_array()) {
        DrawingList* list = newList();
        DrawingValue result = DrawingValue::heap(DrawingKind::List, list);
        for (const json::value& item : value.get_array())
            list->items.push_back(input(item));
        return result;
    }
    // Scalars are converted by drawingLiteral.
    return drawingLiteral(*this, value);
}

DrawingValue DrawingProgram::evaluate(const json::value& instruction, DrawingScope* scope)
{
    // The cache is keyed by the instruction's address, so the caller must keep that JSON alive and
    // unchanged.
    auto known = localRoots_.find(&instruction);
    if (known == localRoots_.end()) {
        const DrawingNode* node = DrawingCompiler(*this).operand(instruction);
        std::pair<const DrawingNode*, int32_t> root{node, 0};
        // Only the prepared form resolves locals to frame slots. The reference form runs with a
        // frame of size 0.
        if (form_ == DrawingForm::Prepared) {
            const DrawingLocals::Frame frame = DrawingLocals(*this).resolve(node);
            root = {frame.root, frame.size};
        }
        known = localRoots_.emplace(&instruction, root).first;
    }
    return runFrame(known->second.first, known->second.second, scope);
}

DrawingValue DrawingProgram::interpret(const json::value& instruction, DrawingScope* scope)
{
    // A compiler in the plain form is made on each call, with no frame resolution.
    const DrawingNode* node = DrawingCompiler(*this, false).operand(instruction);
    return run(node, scope);
}

void DrawingProgram::dispose()
{
    // Runs at most once, whether called explicitly or by the destructor.
    if (disposed_)
        return;
    disposed_ = true;
    if (caches_)
        caches_->dispose();
    for (const auto& map : persistentMaps_) {
        for (const auto& [key, value] : map->entries())
            DrawingIntrinsics::release(value);
        map->clearContents();
    }
    persistentMaps_.clear();
    canvasLevels_.clear();
}

// Reference counts free everything but cycles (an object and its scope,
// a closure and the scope that binds it). After a render, every container
// that the root, the templates and the persistent maps no longer reach is
// emptied, which breaks those cycles.
void DrawingProgram::collectCycles(std::span<const DrawingValue> keep)
{
    // Marks are only compared for equality with the current epoch, so bumping it unmarks every
    // container without touching them. 0 is skipped when the counter wraps.
    ++markEpoch_;
    if (markEpoch_ == 0)
        markEpoch_ = 1;
    // An explicit stack keeps deep structures from exhausting the call stack. Each container is
    // marked before it is traced, so a cycle is visited only once.
    std::vector<DrawingContainer*> pending;
    if (root_)
        pending.push_back(root_.get());
    for (const auto& type : types_)
        pending.push_back(type->statics.get());
    for (const auto& map : persistentMaps_)
        pending.push_back(map.get());
    for (const DrawingValue& value : keep)
        traceDrawingValue(value, pending);
    if (caches_)
        caches_->trace(pending);
    while (!pending.empty()) {
        DrawingContainer* container = pending.back();
        pending.pop_back();
        if (!container || container->mark == markEpoch_)
            continue;
        container->mark = markEpoch_;
        container->trace(pending);
    }
    // Unreachable containers are held by references before any is cleared, so clearing one cannot
    // free another that the loop still needs.
    std::vector<DrawingRef<DrawingContainer>> unreachable;
    for (DrawingContainer* c = containers_; c; c = c->nextContainer())
        if (c->mark != markEpoch_)
            unreachable.emplace_back(c);
    for (auto& container : unreachable)
        container->clearContents();
}

} // namespace korvela
