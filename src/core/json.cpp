/*
 * Decodes and encodes JSON through Boost.JSON. decodeScenarioJson first scans the raw bytes for
 * nesting depth, then parses with a handler that reconverts every real from its text with
 * from_chars and turns values beyond int64 into doubles, so decoded numbers are only int64 or
 * double. encodeJson writes compact text in the object's own key order. recoverySignedBytes writes
 * the same with keys sorted by UTF-16 order at every level, giving the canonical bytes that
 * signatures cover. Non-finite reals refuse to encode.
 */
#include "core/json.h"

#include "core/errors.h"
#include "core/text_form.h"
#include "core/utf16.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace korvela {
namespace {

// Counts brackets outside strings; going one level past kJsonNestingLimit gives "JSON nesting
// limit", and unbalanced brackets give "Invalid JSON".
void scanNesting(std::string_view bytes)
{
    int depth = 0;
    const char* const end = bytes.data() + bytes.size();
    for (const char* p = bytes.data(); p < end; ++p) {
        switch (*p) {
        case '"':
            // Jump to the closing quote: one not escaped by an odd run of backslashes.
            for (;;) {
                // Searches from after the current quote; a string that never closes is invalid.
                p = static_cast<const char*>(std::memchr(p + 1, '"', static_cast<size_t>(end - p - 1)));
                if (!p)
                    throw FormatError("Invalid JSON");
                size_t backslashes = 0;
                // Walks back over backslashes, stopping at the opening quote at the latest. In
                // "a\\" the closing quote follows two backslashes (even), so it closes; in "a\" it
                // follows one (odd), so the search goes on.
                for (const char* q = p - 1; *q == '\\'; --q)
                    ++backslashes;
                if (backslashes % 2 == 0)
                    break;
            }
            break;
        case '[':
        case '{':
            if (++depth > kJsonNestingLimit)
                throw FormatError("JSON nesting limit");
            break;
        case ']':
        case '}':
            if (--depth < 0)
                throw FormatError("Invalid JSON");
            break;
        default:
            break;
        }
    }
    if (depth != 0)
        throw FormatError("Invalid JSON");
}

// Builds values like Boost's own parser, but reads every real from its text
// with correctly rounded conversion (Boost 1.81 may be off by an ulp on long
// literals) and turns integers beyond int64 into reals.
struct ExactNumberHandler {
    // Sizes are capped only by the containers; depth is limited by the parse options.
    static constexpr size_t max_object_size = json::object::max_size();
    static constexpr size_t max_array_size = json::array::max_size();
    static constexpr size_t max_key_size = json::string::max_size();
    static constexpr size_t max_string_size = json::string::max_size();

    json::value_stack st;
    std::string numberText;

    using error_code = boost::system::error_code;
    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_object_begin(error_code&) { return true; }
    bool on_object_end(size_t n, error_code&) { st.push_object(n); return true; }
    bool on_array_begin(error_code&) { return true; }
    bool on_array_end(size_t n, error_code&) { st.push_array(n); return true; }
    bool on_key_part(json::string_view s, size_t, error_code&) { st.push_chars(s); return true; }
    bool on_key(json::string_view s, size_t, error_code&) { st.push_key(s); return true; }
    bool on_string_part(json::string_view s, size_t, error_code&) { st.push_chars(s); return true; }
    bool on_string(json::string_view s, size_t, error_code&) { st.push_string(s); return true; }
    // A number may arrive in parts, so the parts are gathered and on_double sees the whole
    // literal.
    bool on_number_part(json::string_view s, error_code&) { numberText.append(s.data(), s.size()); return true; }
    // Clears any gathered parts, since an integer needs no reconversion.
    bool on_int64(int64_t i, json::string_view, error_code&) { numberText.clear(); st.push_int64(i); return true; }
    bool on_uint64(uint64_t u, json::string_view, error_code&)
    {
        numberText.clear();
        // Values beyond int64 become doubles; for example, 18446744073709551615 becomes about
        // 1.8446744073709552e19, so decoding never yields uint64.
        st.push_double(static_cast<double>(u));
        return true;
    }
    bool on_double(double approximate, json::string_view s, error_code&)
    {
        numberText.append(s.data(), s.size());
        double exact = approximate;
        // Out of range keeps Boost's answer: infinity or zero.
        std::from_chars(numberText.data(), numberText.data() + numberText.size(), exact);
        numberText.clear();
        st.push_double(exact);
        return true;
    }
    bool on_bool(bool b, error_code&) { st.push_bool(b); return true; }
    bool on_null(error_code&) { st.push_null(); return true; }
    bool on_comment_part(json::string_view, error_code&) { return true; }
    bool on_comment(json::string_view, error_code&) { return true; }
};

json::value parseStrict(std::string_view text, unsigned maxDepth)
{
    json::parse_options options;
    options.max_depth = maxDepth;
    json::basic_parser<ExactNumberHandler> parser(options);
    // The value stack must be reset before the parser pushes anything onto it.
    parser.handler().st.reset();
    boost::system::error_code error;
    // A single write with more=false hands over the whole text; bytes left after a complete value
    // make used < size and are refused.
    const size_t used = parser.write_some(false, text.data(), text.size(), error);
    if (error || used != text.size() || !parser.done())
        throw FormatError("Invalid JSON");
    return parser.handler().st.release();
}

void appendEscaped(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xf]);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

void appendNumber(std::string& out, const json::value& value)
{
    if (value.is_int64()) {
        out += std::to_string(value.get_int64());
        return;
    }
    // Decoding never makes uint64 values, but one built in code is written through a double.
    const double real = value.is_uint64() ? static_cast<double>(value.get_uint64()) : value.get_double();
    // An infinity, such as one from decoding a number that overflows a double, is refused here
    // because JSON has no text for it.
    if (!std::isfinite(real))
        throw FormatError("Non-finite number");
    out += realText(real);
}

void encodeInto(std::string& out, const json::value& value, bool sortKeys);

std::vector<const json::key_value_pair*> sortedEntries(const json::object& object)
{
    std::vector<const json::key_value_pair*> entries;
    entries.reserve(object.size());
    for (const auto& entry : object)
        entries.push_back(&entry);
    // Keys are ordered by UTF-16 code units, so a key beyond the Basic Multilingual Plane sorts by
    // its surrogates.
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
        return compareUtf16(std::string_view(a->key()), std::string_view(b->key())) < 0;
    });
    return entries;
}

void encodeEntry(std::string& out, const json::key_value_pair& entry, bool sortKeys)
{
    appendEscaped(out, entry.key());
    out.push_back(':');
    encodeInto(out, entry.value(), sortKeys);
}

void encodeInto(std::string& out, const json::value& value, bool sortKeys)
{
    switch (value.kind()) {
    case json::kind::null: out += "null"; break;
    case json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: appendNumber(out, value); break;
    case json::kind::string: appendEscaped(out, value.get_string()); break;
    case json::kind::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& item : value.get_array()) {
            if (!first)
                out.push_back(',');
            first = false;
            encodeInto(out, item, sortKeys);
        }
        out.push_back(']');
        break;
    }
    case json::kind::object: {
        out.push_back('{');
        const auto& object = value.get_object();
        if (sortKeys) {
            const auto entries = sortedEntries(object);
            for (size_t i = 0; i < entries.size(); ++i) {
                if (i)
                    out.push_back(',');
                encodeEntry(out, *entries[i], sortKeys);
            }
        } else {
            bool first = true;
            for (const auto& entry : object) {
                if (!first)
                    out.push_back(',');
                first = false;
                encodeEntry(out, entry, sortKeys);
            }
        }
        out.push_back('}');
        break;
    }
    }
}

} // namespace

json::value decodeScenarioJson(std::string_view bytes)
{
    scanNesting(bytes);
    // The parser's limit is one above kJsonNestingLimit, so input that passed the scan is not
    // refused by the parser for depth.
    return parseStrict(bytes, kJsonNestingLimit + 1);
}

json::value decodeJson(std::string_view text)
{
    // Skips the nesting scan and parses with a depth limit of 10000.
    return parseStrict(text, 10000);
}

std::string encodeJson(const json::value& value)
{
    std::string out;
    encodeInto(out, value, false);
    return out;
}

std::string recoverySignedBytes(const json::value& value)
{
    std::string out;
    // Sorting passes down to every nested object, not only the top level.
    encodeInto(out, value, true);
    return out;
}

const json::value* findKey(const json::value& value, std::string_view key)
{
    const auto* object = value.if_object();
    // Gives null for a value that is not an object and for a missing key.
    return object ? object->if_contains(json::string_view(key.data(), key.size())) : nullptr;
}

} // namespace korvela
