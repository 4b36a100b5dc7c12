#pragma once

#include <string_view>

namespace korvela {

// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF, no truncated sequence.
bool isStrictUtf8(std::string_view bytes);

// FormatError("Invalid UTF-8") unless the bytes are well-formed UTF-8.
void requireStrictUtf8(std::string_view bytes);

} // namespace korvela
