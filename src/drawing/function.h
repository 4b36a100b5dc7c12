#pragma once

#include "core/json.h"
#include "drawing/scope.h"
#include "drawing/value.h"

#include <optional>
#include <span>

namespace korvela {

struct DrawingNode;

struct DrawingParameterInfo {
    DrawingSymbol id = 0;
    bool named = false;
    bool required = false;
    bool field = false;
    const DrawingNode* defaultValue = nullptr; // null: the parameter defaults to null
};

// Made once per function declaration and kept by the program.
struct DrawingFunctionInfo {
    const json::object* declaration = nullptr;
    std::vector<DrawingParameterInfo> params;
    const DrawingNode* body = nullptr;
    // The body with its local names resolved to frame slots (prepared form;
    // locals.h), and its frame's size.
    const DrawingNode* localBody = nullptr;
    int32_t frameSize = 0;
    // The expression of a body ["return", expression], evaluated without the
    // return signal.
    const DrawingNode* returnExpression = nullptr;
    int32_t returnFrameSize = 0;
    bool getter = false;
    bool isStatic = false;
    std::optional<std::vector<DrawingSymbol>> memoDependencies;
    const json::object* pictureCache = nullptr;
    bool positionalOnly = true; // no named and no field parameter

    // Position of a parameter, or -1.
    int parameterIndex(DrawingSymbol id) const
    {
        for (size_t i = 0; i < params.size(); ++i)
            if (params[i].id == id)
                return int(i);
        return -1;
    }
};

class DrawingFunction : public DrawingHeap {
public:
    DrawingFunction(DrawingProgram* p, DrawingScope* s, const DrawingFunctionInfo* i) : program(p), scope(s), info(i) {}
    DrawingProgram* const program;
    const DrawingRef<DrawingScope> scope; // where the function was made
    const DrawingFunctionInfo* const info;
};

using DrawingNamedArguments = boost::container::small_vector<std::pair<DrawingSymbol, DrawingValue>, 4>;

// Arguments of a native call: positional values and named ones.
struct DrawingArguments {
    std::span<const DrawingValue> positional;
    const DrawingNamedArguments* named = nullptr;

    // The positional argument at a position; a missing one is a range error.
    const DrawingValue& at(size_t position) const;
    size_t count() const { return positional.size(); }
    // A named argument, or null when not given.
    const DrawingValue* namedValue(DrawingSymbol name) const;
};

class DrawingNative;
using DrawingNativeCall = DrawingValue (*)(DrawingProgram& program, const DrawingNative& self,
                                           const DrawingArguments& arguments);

// A host operation. `receiver` and `name` bind a member function to the
// value it was read from.
class DrawingNative : public DrawingHeap {
public:
    DrawingNative(DrawingNativeCall c, DrawingValue r = {}, DrawingSymbol n = 0) : call(c), receiver(std::move(r)), name(n) {}
    const DrawingNativeCall call;
    const DrawingValue receiver;
    const DrawingSymbol name;
};

// A global of the library: a native call (a constructor, or a refusal) and
// a table of members.
class DrawingNamespace : public DrawingNative {
public:
    DrawingNamespace(std::string n, DrawingNativeCall c) : DrawingNative(c), title(std::move(n)) {}
    const std::string title;
    std::vector<std::pair<DrawingSymbol, DrawingValue>> members;

    const DrawingValue* member(DrawingSymbol symbol) const
    {
        for (const auto& [name, value] : members)
            if (name == symbol)
                return &value;
        return nullptr;
    }
};

} // namespace korvela
