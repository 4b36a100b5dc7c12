#pragma once

#include "core/export.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace korvela {

// Limits on texts are counted in UTF-16 code units, as scenario authors count
// them; input is valid UTF-8 (the decoders guarantee it).
KORVELA_EXPORT size_t utf16Length(std::string_view utf8);

// Orders two UTF-8 texts by their UTF-16 code units (supplementary characters
// sort before U+E000..U+FFFF, unlike a byte comparison).
KORVELA_EXPORT int compareUtf16(std::string_view a, std::string_view b);

std::u16string toUtf16(std::string_view utf8);

} // namespace korvela
