/*
 * Checks that a byte string is well-formed UTF-8 by walking it from the front. Runs of ASCII are
 * skipped eight bytes at a time, and single ASCII bytes one at a time. Every other lead byte goes
 * to sequenceLength, and a zero result from it rejects the whole text. requireStrictUtf8 turns a
 * rejection into a FormatError.
 */
#include "scenario/strict_utf8.h"

#include "core/errors.h"

#include <cstdint>
#include <cstring>

namespace korvela {
namespace {

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Length of the well-formed sequence starting at bytes[i], or 0.
size_t sequenceLength(std::string_view bytes, size_t i)
{
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // Bytes left from the lead onward, so every at(k) below is read only after checking that k <
    // left.
    const size_t left = bytes.size() - i;
    auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
    // Lead bytes 0x80–0xC1 and 0xF5–0xFF fall through to the final return 0. Continuation bytes
    // cannot start a sequence, and 0xC0/0xC1 could only encode overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF)
        return left >= 2 && isContinuation(at(1)) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !isContinuation(at(1)) || !isContinuation(at(2)))
            return 0;
        // For example, E0 9F BF would put a code point below U+0800 into three bytes, so it is
        // rejected.
        if (lead == 0xE0 && at(1) < 0xA0)
            return 0; // overlong
        if (lead == 0xED && at(1) >= 0xA0)
            return 0; // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !isContinuation(at(1)) || !isContinuation(at(2)) || !isContinuation(at(3)))
            return 0;
        if (lead == 0xF0 && at(1) < 0x90)
            return 0; // overlong
        if (lead == 0xF4 && at(1) >= 0x90)
            return 0; // above U+10FFFF
        return 4;
    }
    return 0;
}

} // namespace

bool isStrictUtf8(std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        // Assets are mostly ASCII: skip it eight bytes at a time.
        if (i + 8 <= bytes.size()) {
            uint64_t chunk;
            std::memcpy(&chunk, bytes.data() + i, sizeof chunk);
            // The mask tests the high bit of all eight bytes at once. It is zero only when every
            // byte is ASCII. memcpy avoids an unaligned 64-bit read.
            if ((chunk & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t length = sequenceLength(bytes, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

void requireStrictUtf8(std::string_view bytes)
{
    if (!isStrictUtf8(bytes))
        throw FormatError("Invalid UTF-8");
}

} // namespace korvela
