#pragma once

#include "drawing/function.h"

namespace korvela {

// A template's declaration, prepared once when the program is built.
struct DrawingTemplate {
    std::string name;
    const json::object* declaration = nullptr;
    std::vector<std::pair<DrawingSymbol, const DrawingNode*>> fields;
    std::vector<std::pair<DrawingSymbol, const DrawingNode*>> statics;
    std::vector<std::pair<DrawingSymbol, const DrawingFunctionInfo*>> functions;
    const DrawingFunctionInfo* constructor = nullptr;
    std::vector<std::pair<DrawingSymbol, const DrawingNode*>> initializers;
};

// A template of the program (the language's class).
class DrawingType : public DrawingHeap {
public:
    DrawingType(DrawingProgram* p, const DrawingTemplate* d, DrawingScope* s) : program(p), declaration(d), statics(s) {}
    DrawingProgram* const program;
    const DrawingTemplate* const declaration;
    const DrawingRef<DrawingScope> statics;
    bool initialized = false;
};

// An instance: its scope holds "$self", the instance functions and the fields.
class DrawingObject : public DrawingHeap {
public:
    DrawingObject(DrawingType* t, DrawingScope* s) : type(t), scope(s) {}
    const DrawingRef<DrawingType> type;
    const DrawingRef<DrawingScope> scope;
};

} // namespace korvela
