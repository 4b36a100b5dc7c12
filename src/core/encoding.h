#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvela {

// Standard Base64 (RFC 4648): padded, standard alphabet, no white space.
std::string base64Encode(std::string_view bytes);

// Strict decoding: any other character, a length that is not a multiple of 4,
// misplaced padding or non-zero padding bits fail with "Invalid Base64".
std::string base64Decode(std::string_view text);
std::optional<std::string> tryBase64Decode(std::string_view text);

// Length in bytes that a Base64 text decodes to, without decoding it, so that
// size limits are checked before anything is allocated.
size_t base64DecodedLength(std::string_view text);

// Lowercase, two digits per byte, no separator.
std::string hex(std::string_view bytes);
std::optional<std::string> hexDecode(std::string_view text);

} // namespace korvela
