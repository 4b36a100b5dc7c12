#pragma once

#include "core/export.h"

#include <optional>
#include <string>
#include <string_view>

namespace korvela {

// Standard Base64 (RFC 4648): padded, standard alphabet, no white space.
KORVELA_EXPORT std::string base64Encode(std::string_view bytes);

// Strict decoding: any other character, a length that is not a multiple of 4,
// misplaced padding or non-zero padding bits fail with "Invalid Base64".
KORVELA_EXPORT std::string base64Decode(std::string_view text);
KORVELA_EXPORT std::optional<std::string> tryBase64Decode(std::string_view text);

// Length in bytes that a Base64 text decodes to, without decoding it, so that
// size limits are checked before anything is allocated.
KORVELA_EXPORT size_t base64DecodedLength(std::string_view text);

// Lowercase, two digits per byte, no separator.
KORVELA_EXPORT std::string hex(std::string_view bytes);
KORVELA_EXPORT std::optional<std::string> hexDecode(std::string_view text);

} // namespace korvela
