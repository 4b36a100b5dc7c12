#pragma once

#include "drawing/instruction.h"

#include <unordered_map>
#include <vector>

namespace korvela {

class DrawingProgram;

// Resolves the local names of a prepared body to frame slots.
//
// In the plain form every block, loop, loop iteration and cascade makes a
// scope, and every reference walks the scopes by name. A scope that no
// closure can capture (no "function" instruction inside it) is seen only by
// the body's own instructions, so it becomes a range of slots in one frame
// per run: a binding fills its scope's slot, entering the scope empties its
// range, and a reference tries the slots of the enclosing scopes that bind
// its name anywhere, innermost first, taking the first that is bound. What
// no slot answers is looked up by name from the innermost real scope (the
// call's parameter scope, the scope given to evaluate, or a scope kept
// because a closure inside it captures it), so unbound names, getters,
// fields, captured variables and globals behave exactly as before. The
// frame form is a copy: the prepared nodes stay as they were.
class DrawingLocals {
public:
    explicit DrawingLocals(DrawingProgram& program, const DrawingFunctionInfo* parameters = nullptr)
        : program_(program), parameters_(parameters)
    {
    }

    struct Frame {
        const DrawingNode* root;
        int32_t size;
    };
    // The frame form of a prepared tree.
    Frame resolve(const DrawingNode* root);

private:
    struct Scope {
        std::vector<std::pair<DrawingSymbol, int32_t>> names;
        int32_t begin = 0;
        int32_t end = 0;
        bool real = false; // kept as a scope: a closure inside captures it
    };

    bool captures(const DrawingNode* node);
    void collect(const DrawingNode* node, Scope& scope);
    void add(Scope& scope, DrawingSymbol name);
    Scope open(const std::vector<const DrawingNode*>& region, std::initializer_list<DrawingSymbol> names = {});
    int32_t slotOf(const Scope& scope, DrawingSymbol name) const;
    void resolveName(DrawingNode& node, DrawingSymbol name);
    const DrawingNode* convert(const DrawingNode* node);
    const DrawingNode* convertIn(const DrawingNode* node, const Scope& scope);

    DrawingProgram& program_;
    const DrawingFunctionInfo* parameters_;
    std::vector<const Scope*> scopes_; // enclosing scopes, outermost first
    std::unordered_map<const DrawingNode*, const DrawingNode*> converted_;
    std::unordered_map<const DrawingNode*, bool> captures_;
    // Scopes that are never alive together (siblings) share their slots:
    // entering a scope empties its range anyway.
    int32_t next_ = 0;
    int32_t size_ = 0; // the most slots alive at once
};

} // namespace korvela
