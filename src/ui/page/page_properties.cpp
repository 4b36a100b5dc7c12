/*
 * Reads the literal property kinds straight from a node's props, without evaluating anything. A
 * missing key reads as one shared static null, so every reader that uses it falls back to its
 * default.
 */
#include "ui/page/page_properties.h"

namespace korvela {

namespace {

const json::value& written(const json::object& props, std::string_view key)
{
    static const json::value null;
    const json::value* value = props.if_contains(key);
    return value ? *value : null;
}

} // namespace

uint32_t LiteralColorProperty::read(const json::object& props) const
{
    return PageValues::color(written(props, key), fallback);
}

std::string LiteralTextProperty::read(const json::object& props) const
{
    // Only an absent key gives ""; any value that is present, null included, goes through
    // PageValues::text.
    const json::value* value = props.if_contains(key);
    return value ? PageValues::text(*value) : std::string();
}

bool LiteralFlagProperty::read(const json::object& props) const
{
    const json::value& value = written(props, key);
    return value.is_bool() ? value.get_bool() : fallback;
}

bool LiteralChoiceProperty::read(const json::object& props) const
{
    const json::value& value = written(props, key);
    // The comparison is exact and case-sensitive, so "Center" does not match "center".
    return value.is_string() && value.get_string() == chosen;
}

} // namespace korvela
