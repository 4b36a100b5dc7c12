#include "core/json.h"

#include "core/errors.h"
#include "core/text_form.h"
#include "core/utf16.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvela {
namespace {

void scanNesting(std::string_view bytes)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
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
    if (inString || depth != 0)
        throw FormatError("Invalid JSON");
}

// Integers beyond int64 are reals in the station's number model.
void normalizeNumbers(json::value& value)
{
    switch (value.kind()) {
    case json::kind::uint64:
        value = static_cast<double>(value.get_uint64());
        break;
    case json::kind::array:
        for (auto& item : value.get_array())
            normalizeNumbers(item);
        break;
    case json::kind::object:
        for (auto& entry : value.get_object())
            normalizeNumbers(entry.value());
        break;
    default:
        break;
    }
}

json::value parseStrict(std::string_view text, unsigned maxDepth)
{
    json::parse_options options;
    options.max_depth = maxDepth;
    boost::system::error_code error;
    json::value value = json::parse(json::string_view(text.data(), text.size()), error, {}, options);
    if (error)
        throw FormatError("Invalid JSON");
    normalizeNumbers(value);
    return value;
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
    const double real = value.is_uint64() ? static_cast<double>(value.get_uint64()) : value.get_double();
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
    return parseStrict(bytes, kJsonNestingLimit + 1);
}

json::value decodeJson(std::string_view text)
{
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
    encodeInto(out, value, true);
    return out;
}

const json::value* findKey(const json::value& value, std::string_view key)
{
    const auto* object = value.if_object();
    return object ? object->if_contains(json::string_view(key.data(), key.size())) : nullptr;
}

} // namespace korvela
