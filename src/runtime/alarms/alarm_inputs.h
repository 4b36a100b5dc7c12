#pragma once

#include "core/json.h"

#include <string>
#include <vector>

namespace korvela {

// What an expression reads: the tags it names (each once, in the order
// first met) and whether it reads any variable. Found once per scenario,
// so that an alarm is evaluated again only when one of them changes.
struct ExpressionInputs {
    std::vector<std::string> tags;
    bool readsVariables = false;

    // Adds what `expression` reads; literals and operator names read nothing.
    void collect(const json::value& expression);
};

} // namespace korvela
