/*
 * Converts UTF-8 to UTF-16 code units without validating it, so that lengths and orderings follow
 * UTF-16; compareUtf16 compares bytes and decodes only the character where two texts first differ.
 */
#include "core/utf16.h"

#include <algorithm>

namespace korvela {

size_t utf16Length(std::string_view utf8)
{
    size_t units = 0;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        // Each non-continuation byte starts a character, and a four-byte lead stands for a
        // surrogate pair: "é" counts 1, an emoji 2.
        if ((c & 0xC0) != 0x80)
            units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::u16string toUtf16(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp;
        int extra;
        if (c < 0x80) { cp = c; extra = 0; }
        else if (c < 0xE0) { cp = c & 0x1F; extra = 1; }
        else if (c < 0xF0) { cp = c & 0x0F; extra = 2; }
        else { cp = c & 0x07; extra = 3; }
        ++i;
        for (int k = 0; k < extra && i < utf8.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        // U+1F600 minus 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

int compareUtf16(std::string_view a, std::string_view b)
{
    // Byte order equals code point order; the two orders differ only where a
    // supplementary character meets one of U+E000..U+FFFF.
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    if (i == n)
        return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    const size_t differing = i;
    // Backs up from the differing byte to the lead byte of its character.
    while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80)
        --i;
    const std::u16string ua = toUtf16(a.substr(i, 4));
    const std::u16string ub = toUtf16(b.substr(i, 4));
    const char16_t ca = ua.empty() ? 0 : ua[0];
    const char16_t cb = ub.empty() ? 0 : ub[0];
    // U+FF01 (EF BC 81) against U+1F600 (F0 9F 98 80): bytes put U+FF01 first, but its unit 0xFF01
    // sorts after 0xD83D.
    if (ca != cb)
        return ca < cb ? -1 : 1;
    // Equal first units mean the same high surrogate, where byte order still matches unit order.
    return static_cast<unsigned char>(a[differing]) < static_cast<unsigned char>(b[differing]) ? -1 : 1;
}

} // namespace korvela
