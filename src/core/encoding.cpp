/*
 * Base64 and hex, both ways. Base64 encodes 3 bytes as 4 characters from a fixed alphabet.
 * Decoding goes through a table where every byte outside the alphabet is -1, and it rejects
 * non-zero leftover bits, so each byte string has exactly one accepted text. Hex decoding accepts
 * either case.
 */
#include "core/encoding.h"

#include "core/errors.h"

#include <array>

namespace korvela {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time; '=' is not in the alphabet and maps to -1, so padding anywhere but the
// end fails.
constexpr std::array<int8_t, 256> makeDecodeTable()
{
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr auto kDecode = makeDecodeTable();

size_t paddingOf(std::string_view text)
{
    // Counts at most two trailing '='; for "A===" it gives 2, and the last quad's second character
    // '=' then decodes to -1 and is refused.
    if (!text.empty() && text.back() == '=')
        return text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    return 0;
}

} // namespace

std::string base64Encode(std::string_view bytes)
{
    std::string out;
    // The exact encoded length; for example, 5 bytes give (5+2)/3*4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8
            | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One or two bytes are left over; for example, the single byte 0x4d gives 19 and 16, which is
    // "TQ==".
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

size_t base64DecodedLength(std::string_view text)
{
    // An upper bound for texts of a malformed length, which never decode.
    if (text.size() % 4 != 0)
        return text.size() / 4 * 3 + 2;
    // For "TQ==" this gives 3 - 2 = 1 byte.
    return text.size() / 4 * 3 - paddingOf(text);
}

std::optional<std::string> tryBase64Decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    if (text.empty())
        return std::string();
    const size_t padding = paddingOf(text);
    // Allocates 3 bytes per quad; the padded bytes are trimmed at the end.
    std::string out(text.size() / 4 * 3, '\0');
    auto* target = reinterpret_cast<unsigned char*>(out.data());
    const auto* source = reinterpret_cast<const unsigned char*>(text.data());
    // Only quads without padding are decoded in the loop; a padded last quad is handled below.
    const size_t fullQuads = (text.size() - padding) / 4;
    for (size_t i = 0; i < fullQuads; ++i, source += 4, target += 3) {
        // Computed before the check; a -1 corrupts n, but the OR of the four values is then
        // negative and n is thrown away.
        const int32_t n = kDecode[source[0]] << 18 | kDecode[source[1]] << 12 | kDecode[source[2]] << 6
            | kDecode[source[3]];
        if ((kDecode[source[0]] | kDecode[source[1]] | kDecode[source[2]] | kDecode[source[3]]) < 0)
            return std::nullopt;
        target[0] = static_cast<unsigned char>(n >> 16);
        target[1] = static_cast<unsigned char>(n >> 8);
        target[2] = static_cast<unsigned char>(n);
    }
    if (padding > 0) {
        // The last quad: two or three characters, then "=" or "==". Its
        // leftover bits must be zero, so every byte string has one text.
        const int8_t a = kDecode[source[0]];
        const int8_t b = kDecode[source[1]];
        // With "==" only two characters carry data, so the third counts as zero.
        const int8_t c = padding == 1 ? kDecode[source[2]] : int8_t{0};
        if ((a | b | c) < 0)
            return std::nullopt;
        const uint32_t n = static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12 | static_cast<uint32_t>(c) << 6;
        // For "TR==", b = 17 leaves bit 0x1000 set, so it is refused, while "TQ==" leaves 0 and
        // decodes to the byte 0x4d.
        if ((padding == 2 && (n & 0xFFFF)) || (padding == 1 && (n & 0xFF)))
            return std::nullopt;
        target[0] = static_cast<unsigned char>(n >> 16);
        if (padding == 1)
            target[1] = static_cast<unsigned char>(n >> 8);
    }
    // Drops the 1 or 2 bytes the padding stands for.
    out.resize(out.size() - padding);
    return out;
}

std::string base64Decode(std::string_view text)
{
    auto decoded = tryBase64Decode(text);
    if (!decoded)
        throw FormatError("Invalid Base64");
    return std::move(*decoded);
}

std::string hex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Accepts upper- and lowercase digits, while hex() writes lowercase, so decoding and then encoding
// may change the case.
std::optional<std::string> hexDecode(std::string_view text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]);
        const int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return out;
}

} // namespace korvela
