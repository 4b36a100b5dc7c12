#pragma once

#include "core/export.h"
#include "core/json.h"

#include <string>

namespace korvela {

// Shortest text that reads back to the same real, always with a point or an
// exponent: 1.0, 0.1, 1e-7, 1.5e+21, 123456789012345680000.0.
KORVELA_EXPORT std::string realText(double value);

// The one rule by which values become text: null, true, 42, 1.0, texts as
// they are, lists "[a, b]", objects "{k: v}".
KORVELA_EXPORT std::string textForm(const json::value& value);
void appendTextForm(std::string& out, const json::value& value);

} // namespace korvela
