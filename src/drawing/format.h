#pragma once

// The drawing document format as data: document keys and limits. The
// opcodes and operators are in vocabulary.h. Shared by the validator and the
// interpreter; nothing here has behaviour beyond a lookup.

#include "drawing/vocabulary.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvela::drawing {

inline constexpr std::string_view kFormat = "korvela-drawing/v1";
inline constexpr std::string_view kSceneMediaType = "application/vnd.korvela.scene+json";

// Structure limits over the whole document (object keys are not nodes; the
// document object itself is at depth 0).
inline constexpr int64_t kStructureBudget = 150000;
inline constexpr int kMaxDepth = 96;
inline constexpr size_t kMaxObjectEntries = 512;
inline constexpr size_t kMaxArrayElements = 16384;
inline constexpr size_t kMaxTextUnits = 8192; // UTF-16 code units

// Document shape limits.
inline constexpr size_t kMaxTemplates = 64;
inline constexpr size_t kMaxConstants = 256;
inline constexpr size_t kMaxEntryPoints = 64;
inline constexpr size_t kMaxFunctions = 256;
inline constexpr size_t kMaxParameters = 64;
inline constexpr size_t kMaxMemoDependencies = 64;
inline constexpr size_t kMaxUnpackNames = 16;

// Symbols: ^[A-Za-z_$][A-Za-z0-9_.$]{0,127}$
inline constexpr size_t kMaxSymbolLength = 128;

constexpr bool isSymbolStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
}

constexpr bool isSymbolPart(char c)
{
    return isSymbolStart(c) || (c >= '0' && c <= '9') || c == '.';
}

constexpr bool isSymbol(std::string_view text)
{
    if (text.empty() || text.size() > kMaxSymbolLength || !isSymbolStart(text.front()))
        return false;
    for (const char c : text.substr(1))
        if (!isSymbolPart(c))
            return false;
    return true;
}

// Scene invocation limits (props of a page node of type "scene").
inline constexpr size_t kMaxSceneArguments = 128;
inline constexpr int kMaxSceneInputDepth = 40;

// Document keys.
namespace key {
inline constexpr std::string_view format = "format";
inline constexpr std::string_view objects = "objects";
inline constexpr std::string_view constants = "constants";
inline constexpr std::string_view entryPoints = "entryPoints";
// template
inline constexpr std::string_view fields = "fields";
inline constexpr std::string_view statics = "statics";
inline constexpr std::string_view functions = "functions";
inline constexpr std::string_view constructor = "constructor";
// function and constructor declarations
inline constexpr std::string_view params = "params";
inline constexpr std::string_view body = "body";
inline constexpr std::string_view memoDependencies = "memoDependencies";
inline constexpr std::string_view pictureCache = "pictureCache";
inline constexpr std::string_view pictureCanvas = "canvas";
inline constexpr std::string_view pictureDependencies = "dependencies";
inline constexpr std::string_view isStatic = "static";
inline constexpr std::string_view isGetter = "get";
inline constexpr std::string_view initializers = "initializers";
// parameter declarations
inline constexpr std::string_view id = "id";
inline constexpr std::string_view named = "named";
inline constexpr std::string_view required = "required";
inline constexpr std::string_view field = "field";
inline constexpr std::string_view defaultValue = "default";
// scene props and template inputs
inline constexpr std::string_view entryPoint = "entryPoint";
inline constexpr std::string_view arguments = "arguments";
inline constexpr std::string_view inputTemplate = "template";
inline constexpr std::string_view inputFields = "fields";
} // namespace key

// Every entry template must declare this function.
inline constexpr std::string_view kPaintFunction = "paint";
// First item of a constructor initializer: ["field", name, value].
inline constexpr std::string_view kInitializerTag = "field";
inline constexpr size_t kInitializerLength = 3;
// Loop headers: ["each", name, iterable] and ["count", initial, condition, [updates]].
inline constexpr std::string_view kEachHeader = "each";
inline constexpr size_t kEachHeaderLength = 3;
inline constexpr std::string_view kCountHeader = "count";
inline constexpr size_t kCountHeaderLength = 4;

static_assert(isSymbol("Gauge.withRange") && !isSymbol("1x") && !isSymbol("a-b") && !isSymbol(""));

} // namespace korvela::drawing
