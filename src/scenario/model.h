#pragma once

#include "core/export.h"
#include "core/json.h"

namespace korvela {

// Model documents ("korvela-model/v1") carried as scenario assets: a small
// state machine of named numbers and booleans, stepped by expressions.
class KORVELA_EXPORT ScenarioModel {
public:
    // FormatError with the first failing rule's message; TypeError when a
    // required object or list has another JSON type.
    static void validate(const json::value& model);
};

} // namespace korvela
