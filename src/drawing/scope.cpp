/*
 * Recycles binding environments through a per-program free list and implements their name
 * bindings. make takes a kept scope or allocates one tied to this pool, then sets its parent and
 * parameter info. destroy calls detach and clearContents, then offers the emptied scope to keep,
 * deleting it only when there is no pool or the pool is full. Bindings sit in a vector that is
 * searched linearly until useDenseIndex builds a symbol-indexed table, which define then keeps in
 * step.
 */
#include "drawing/scope.h"

#include "drawing/function.h"

namespace korvela {

namespace {

// Bounded, so a burst of objects does not pin memory for the program's life.
constexpr size_t kPoolLimit = 1024;

} // namespace

// Only scopes waiting in free_ are deleted here; scopes still in use are not touched.
DrawingScopePool::~DrawingScopePool()
{
    for (DrawingScope* scope : free_)
        delete scope;
}

// A reused scope keeps the pool_ it was given when first allocated; only a new one is tied to this
// pool here.
DrawingScope* DrawingScopePool::make(DrawingScope* parent, const DrawingFunctionInfo* parameters)
{
    DrawingScope* scope;
    // The most recently kept scope is reused; destroy emptied it first, so only parent and
    // parameters need setting.
    if (!free_.empty()) {
        scope = free_.back();
        free_.pop_back();
    } else {
        scope = new DrawingScope();
        scope->pool_ = this;
    }
    scope->parent = parent;
    scope->parameters_ = parameters;
    return scope;
}

bool DrawingScopePool::keep(DrawingScope* scope)
{
    // With 1024 scopes waiting, further ones are refused and destroy deletes them instead.
    if (free_.size() >= kPoolLimit)
        return false;
    // Clears mark so a reused scope does not carry its previous use's mark value.
    scope->mark = 0;
    free_.push_back(scope);
    return true;
}

void DrawingScope::destroy() noexcept
{
    detach();
    clearContents();
    // No pool (after leavePool) or a full pool ends in delete.
    if (pool_ && pool_->keep(this))
        return;
    delete this;
}

// An existing own binding only gets its value replaced; its immutable flag stays as it was.
void DrawingScope::define(DrawingSymbol name, DrawingValue value)
{
    if (Binding* binding = own(name)) {
        binding->value = std::move(value);
        return;
    }
    // The index is kept only while active; e.g. name 7 with dense_ of size 3 grows it to 8,
    // entries 3 to 6 become -1, and dense_[7] gets the position the binding is about to take.
    if (!dense_.empty()) {
        if (dense_.size() <= name)
            dense_.resize(name + 1, -1);
        dense_[name] = int32_t(bindings_.size());
    }
    bindings_.push_back(Binding{name, false, std::move(value)});
}

// Names not bound in this scope are ignored; the parent chain is not searched.
void DrawingScope::markImmutable(DrawingSymbol name)
{
    if (Binding* binding = own(name))
        binding->immutable = true;
}

void DrawingScope::markAllImmutable()
{
    for (Binding& binding : bindings_)
        binding.immutable = true;
}

void DrawingScope::useDenseIndex()
{
    // One -1 entry makes dense_ non-empty even with no bindings, which is how own and define tell
    // that the index is active.
    dense_.assign(1, -1);
    for (size_t i = 0; i < bindings_.size(); ++i) {
        if (dense_.size() <= bindings_[i].name)
            dense_.resize(bindings_[i].name + 1, -1);
        dense_[bindings_[i].name] = int32_t(i);
    }
}

// Needs a parameter scope, since parameters_ is dereferenced unchecked; e.g. parameterIndex 2 with
// three slots returns the third slot, and a negative index or one past the slots gives null.
DrawingValue* DrawingScope::slot(DrawingSymbol name)
{
    const int position = parameters_->parameterIndex(name);
    if (position < 0 || size_t(position) >= slots_.size())
        return nullptr;
    return &slots_[size_t(position)];
}

void DrawingScope::clearContents()
{
    // Values may release further scopes; each is taken out before it goes,
    // so this one stays consistent meanwhile. The vectors keep their
    // capacity for the next use of this scope.
    DrawingRef<DrawingScope> up = std::move(parent);
    // up holds the old parent until the function returns, so it is released after everything else.
    parent = DrawingRef<DrawingScope>();
    dense_.clear();
    parameters_ = nullptr;
    // Each value is moved to a local and popped before the local is destroyed, so any scope its
    // release destroys never sees it still in this scope.
    while (!slots_.empty()) {
        const DrawingValue value = std::move(slots_.back());
        slots_.pop_back();
    }
    while (!bindings_.empty()) {
        const DrawingValue value = std::move(bindings_.back().value);
        bindings_.pop_back();
    }
}

// Reports the parent first, then every named binding's value, then every parameter slot's value.
void DrawingScope::trace(std::vector<DrawingContainer*>& out) const
{
    if (parent)
        out.push_back(parent.get());
    for (const Binding& binding : bindings_)
        traceDrawingValue(binding.value, out);
    for (const DrawingValue& value : slots_)
        traceDrawingValue(value, out);
}

} // namespace korvela
