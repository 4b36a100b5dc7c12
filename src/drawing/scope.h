#pragma once

#include "core/export.h"
#include "drawing/value.h"

#include <boost/container/small_vector.hpp>

namespace korvela {

struct DrawingFunctionInfo;
class DrawingScopePool;

// A binding environment. Lookups and assignments walk the parent chain;
// getters and failures are applied by the program (DrawingProgram::lookup,
// DrawingProgram::assignName), which owns the budget they need.
class KORVELA_EXPORT DrawingScope : public DrawingContainer {
public:
    struct Binding {
        DrawingSymbol name;
        bool immutable;
        DrawingValue value;
    };

    DrawingRef<DrawingScope> parent;

    // The own binding of a name, or null.
    Binding* own(DrawingSymbol name)
    {
        if (!dense_.empty()) {
            if (name < dense_.size() && dense_[name] >= 0)
                return &bindings_[size_t(dense_[name])];
            return nullptr;
        }
        for (Binding& binding : bindings_)
            if (binding.name == name)
                return &binding;
        return nullptr;
    }
    // Binds in this scope, replacing an own binding of the same name.
    void define(DrawingSymbol name, DrawingValue value);
    void markImmutable(DrawingSymbol name);
    void markAllImmutable();
    const std::vector<Binding>& values() const { return bindings_; }
    // Root scopes hold many names; they keep an index by symbol.
    void useDenseIndex();

    // Parameter scopes: the slot of a parameter, or null.
    bool isParameterScope() const { return parameters_ != nullptr; }
    DrawingValue* slot(DrawingSymbol name);
    const DrawingFunctionInfo* parameters() const { return parameters_; }
    boost::container::small_vector<DrawingValue, 6>& parameterSlots() { return slots_; }

    void clearContents() override;
    void trace(std::vector<DrawingContainer*>& out) const override;

    // A scope that outlives its program's pool is deleted when released.
    void leavePool() { pool_ = nullptr; }

protected:
    void destroy() noexcept override;

private:
    friend class DrawingScopePool;
    DrawingScope() = default;
    DrawingScopePool* pool_ = nullptr;
    std::vector<Binding> bindings_;
    std::vector<int32_t> dense_;
    const DrawingFunctionInfo* parameters_ = nullptr;
    boost::container::small_vector<DrawingValue, 6> slots_;
};

// Scopes are made by the thousand per render (a call's parameters, and the
// blocks and loops of bodies that keep scopes); released ones are kept for
// reuse, per program so that making one touches nothing per thread.
class DrawingScopePool {
public:
    DrawingScopePool() = default;
    DrawingScopePool(const DrawingScopePool&) = delete;
    DrawingScopePool& operator=(const DrawingScopePool&) = delete;
    ~DrawingScopePool();

    DrawingScope* make(DrawingScope* parent, const DrawingFunctionInfo* parameters = nullptr);
    // Keeps a released scope; false when the pool is full.
    bool keep(DrawingScope* scope);

private:
    std::vector<DrawingScope*> free_;
};

} // namespace korvela
