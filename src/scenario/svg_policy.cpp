/*
 * Scans SVG text byte by byte for markup that could run code or load outside content, returning
 * true at the first match. hasActiveOrExternalSvgContent switches on the lowercased byte and hands
 * the position to one of three helpers, each re-reading the text from that index. The helpers
 * share case-insensitive prefix matching and a white space skipper that accepts the Unicode spaces
 * as well as the ASCII ones.
 */
#include "scenario/svg_policy.h"

#include <array>

namespace korvela {
namespace {

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool isAsciiLetter(char c)
{
    const char lower = asciiLower(c);
    return lower >= 'a' && lower <= 'z';
}

bool isWordChar(char c)
{
    return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_';
}

// lowercasePrefix must be lowercase ASCII.
bool startsWithIgnoringCase(std::string_view text, size_t at, std::string_view lowercasePrefix)
{
    // at may equal the text size; the difference is then zero and only an empty prefix matches.
    if (text.size() - at < lowercasePrefix.size())
        return false;
    for (size_t i = 0; i < lowercasePrefix.size(); ++i) {
        if (asciiLower(text[at + i]) != lowercasePrefix[i])
            return false;
    }
    return true;
}

// Byte length of the white space character at text[at], 0 when there is none.
// Covers the ASCII spaces and the Unicode spaces, line and paragraph
// separators and the byte order mark.
size_t whiteSpaceLength(std::string_view text, size_t at)
{
    // Bytes past the end read as 0, so a sequence cut off at the end of the text yields 0 instead
    // of reading out of range.
    auto byte = [&](size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u; };
    const unsigned c = byte(0);
    // '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
    if (c == ' ' || (c >= '\t' && c <= '\r'))
        return 1;
    if (c == 0xC2)
        return byte(1) == 0xA0 ? 2 : 0; // U+00A0
    if (c == 0xE1)
        return byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0; // U+1680
    if (c == 0xE2) {
        const unsigned b1 = byte(1);
        const unsigned b2 = byte(2);
        if (b1 == 0x80)
            return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0; // U+2000-200A, 2028, 2029, 202F
        return b1 == 0x81 && b2 == 0x9F ? 3 : 0; // U+205F
    }
    if (c == 0xE3)
        return byte(1) == 0x80 && byte(2) == 0x80 ? 3 : 0; // U+3000
    if (c == 0xEF)
        return byte(1) == 0xBB && byte(2) == 0xBF ? 3 : 0; // U+FEFF
    return 0;
}

size_t skipWhiteSpace(std::string_view text, size_t at)
{
    while (at < text.size()) {
        const size_t length = whiteSpaceLength(text, at);
        if (length == 0)
            break;
        at += length;
    }
    return at;
}

// "<", white space, then "script" or "foreignObject".
bool opensActiveElement(std::string_view text, size_t at)
{
    // at is the '<'. For example, "< SCRIPT" matches after skipping the space. Being a prefix
    // test, it also matches any longer name starting with these letters.
    const size_t name = skipWhiteSpace(text, at + 1);
    return startsWithIgnoringCase(text, name, "script") || startsWithIgnoringCase(text, name, "foreignobject");
}

// "on" and letters at a word start, white space, then "=".
bool isEventAttribute(std::string_view text, size_t at)
{
    // For example, "onclick =" matches. "on=" does not, because at least one letter must follow
    // "on". In "button=" the 'o' follows a word character and is skipped.
    if (at > 0 && isWordChar(text[at - 1]))
        return false;
    if (!startsWithIgnoringCase(text, at, "on"))
        return false;
    size_t end = at + 2;
    while (end < text.size() && isAsciiLetter(text[end]))
        ++end;
    if (end == at + 2)
        return false;
    end = skipWhiteSpace(text, end);
    return end < text.size() && text[end] == '=';
}

// After "href" or "src": = and a quoted value that starts with an external scheme.
bool referencesOutside(std::string_view text, size_t at)
{
    static constexpr std::array<std::string_view, 5> kExternal{"http:", "https:", "file:", "javascript:", "//"};
    size_t i = skipWhiteSpace(text, at);
    if (i >= text.size() || text[i] != '=')
        return false;
    i = skipWhiteSpace(text, i + 1);
    // Unquoted values return false. White space after the opening quote is skipped, so href="
    // https:x" still counts.
    if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
        return false;
    i = skipWhiteSpace(text, i + 1);
    for (const auto prefix : kExternal) {
        if (startsWithIgnoringCase(text, i, prefix))
            return true;
    }
    return false;
}

} // namespace

bool hasActiveOrExternalSvgContent(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        switch (asciiLower(text[i])) {
        case '<':
            if (opensActiveElement(text, i))
                return true;
            break;
        case 'o':
            if (isEventAttribute(text, i))
                return true;
            break;
        case 'h':
            // This matches "href" at any position, not only at a word start, so "xlink:href" is
            // caught at its 'h'.
            if (startsWithIgnoringCase(text, i, "href") && referencesOutside(text, i + 4))
                return true;
            break;
        case 's':
            if (startsWithIgnoringCase(text, i, "src") && referencesOutside(text, i + 3))
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace korvela
