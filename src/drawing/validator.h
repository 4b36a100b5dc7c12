#pragma once

#include "core/export.h"
#include "core/json.h"
#include "drawing/format.h"

#include <cstdint>
#include <string_view>

namespace korvela {

// Refuses a drawing document before anything of it runs: structure limits
// over the whole tree first, then the shape of every template, function and
// instruction. The first failing check wins and its message is the result.
// A validator is used for one run; its budget is spent and thrown away.
class KORVELA_EXPORT DrawingValidator {
public:
    static constexpr int kStructureBudget = static_cast<int>(drawing::kStructureBudget);

    explicit DrawingValidator(int budget = kStructureBudget);

    // Checks a decoded drawing document. FormatError on the first failure;
    // a function or constructor declaration that is not an object is a
    // TypeError.
    void validate(const json::value& document);

    // Checks that a scene node's props ("entryPoint", "arguments") can start
    // an already validated document. FormatError on failure.
    void invocation(const json::value& document, const json::value& props);

private:
    void structure(const json::value& node, int depth);
    void instruction(const json::value& node);
    void parameters(const json::value* list);
    static void symbol(const json::value& node);
    static void symbolName(std::string_view name);
    static void require(bool condition, const char* message);

    void templateDeclaration(const json::value& declaration);
    void functionDeclaration(const json::value& declaration);
    void constructorDeclaration(const json::value& declaration);
    void bodyOf(const json::object& declaration);
    void instructionList(const json::value& node, const char* message);
    void loopHeader(const json::value& header);
    static bool hasPaintFunction(const json::object& objects, const json::value& name);

    int64_t budget_;
};

} // namespace korvela
