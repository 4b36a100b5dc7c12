#pragma once

#include "core/json.h"
#include "drawing/value.h"

#include <deque>
#include <optional>
#include <unordered_set>

namespace korvela {

class DrawingProgram;
struct DrawingFunctionInfo;

// What the preparation of instructions knows about the whole document: the
// names that may be bound locally somewhere (never folded to a global), the
// names of constants (bound only after the templates are prepared, so also
// never folded), and the rewritten single-return bodies.
class DrawingExecutor {
public:
    explicit DrawingExecutor(DrawingProgram& program);

    // Whether a name may be bound anywhere other than the root scope.
    bool declared(DrawingSymbol name) const { return declared_.contains(name) || constants_.contains(name); }
    // The root value a reference to the name folds to, if it does.
    std::optional<DrawingValue> rootValue(DrawingSymbol name) const;
    // The expression of a body ["return", expression] with its parameter
    // references turned into ["parameterSlot", position]; the expression as
    // written when it opens a scope, mutates a binding or is too large.
    const json::value& returnExpression(const json::value& expression, const std::vector<DrawingSymbol>& parameters);

private:
    void collect(const json::value& node);

    DrawingProgram& program_;
    std::unordered_set<DrawingSymbol> declared_;
    std::unordered_set<DrawingSymbol> constants_;
    std::deque<json::value> rewritten_;
};

} // namespace korvela
