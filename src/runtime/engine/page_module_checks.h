#pragma once

#include "core/export.h"
#include "core/json.h"

namespace korvela {

// The props of the page modules that set values ("slider", "switch") and of
// the value table ("table"): a malformed prop refuses the scenario with a
// FormatError naming the node and the key. A node without these props is
// valid and shows the module with its defaults.
KORVELA_EXPORT void checkPageModules(const json::object& scenario);

} // namespace korvela
