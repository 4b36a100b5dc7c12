#pragma once

#include "core/export.h"
#include "core/json.h"
#include "scenario/expression.h"

#include <cstdint>
#include <memory>

namespace korvela {

class TagStore;

// The most and fewest times per second a scene re-reads its arguments.
inline constexpr int kSceneMaxFrameRate = 60;
inline constexpr int kSceneMinFrameRate = 1;

// "frameRate" of a scene's props: clamped to 1..60 and cut to its integer
// part; 60 when absent or not a number.
KORVELA_EXPORT int sceneFrameRate(const json::object& props);

// The text a "text" binding gives for null.
inline constexpr const char* kSceneNoText = "—";

// One argument description resolved against the variables and tags of one
// instant:
//   {"binding": {"expression": e, "type": t}}  e evaluated and converted by t
//   an object with "tag", "op" or "var"        evaluated as an expression
//   any other object or array                  its members resolved
//   anything else                              itself
// Every binding and expression gets an evaluator of its own. FormatError
// "Unsupported scene binding type" for an unknown type, and whatever the
// evaluator raises.
json::value resolveSceneArgument(const json::value& description, const std::shared_ptr<json::object>& variables,
                                 const Expression::TagReader& readTag);

// The props' "arguments" resolved at `nowMs`: the variables from
// `variables`, each tag read as the store's usable value at that instant.
KORVELA_EXPORT json::array resolveSceneArguments(const json::object& props, const TagStore& tags,
                                  std::shared_ptr<json::object> variables, int64_t nowMs);

// Deep comparison of resolved values: not-a-number equals itself, numbers
// compare by value whatever their kind, lists item by item, maps by their
// entries whatever their order.
KORVELA_EXPORT bool sameDrawingValue(const json::value& a, const json::value& b);
KORVELA_EXPORT bool sameDrawingValue(const json::array& a, const json::array& b);

} // namespace korvela
