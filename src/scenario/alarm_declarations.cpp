/*
 * Validates the scenario's alarm registry. A null registry means no alarms; otherwise it must be
 * an object of at most kDefinitionLimit definitions, keyed by stable identifiers outside the
 * reserved source prefix. Each definition goes through DefinitionCheck, which rejects unknown
 * keys, checks condition, priority and message, then each optional field, and throws FormatError
 * naming the alarm and key at the first problem. Expressions are handed to
 * ScenarioValidator::expressionRules with the declared tags, and tag and page references must be
 * keys of the tags and pages objects passed in.
 */
#include "scenario/alarm_declarations.h"

#include "core/errors.h"
#include "core/utf16.h"
#include "scenario/json_types.h"
#include "scenario/pattern.h"
#include "scenario/validator.h"

#include <algorithm>
#include <array>
#include <string>

namespace korvela {
namespace {

// Any key outside this list is refused before any other check runs.
constexpr std::array<std::string_view, 12> kDefinitionKeys{
    "condition", "suppressWhen", "priority", "message", "tag", "onDelayMs", "offDelayMs",
    "latched",   "group",        "guidance", "page",    "shelving",
};

// Only a number written as an integer counts, as for the other limits of
// the format: 1000.0 and 1e3 arrive as reals.
bool integerWithin(const json::value& value, int64_t min, int64_t max)
{
    // Both bounds are inclusive, so priority 2 passes while 2.0 is refused as a real.
    if (value.is_int64())
        return value.get_int64() >= min && value.get_int64() <= max;
    // Unsigned values are compared with min raised to 0; a negative max refuses every unsigned
    // value.
    if (value.is_uint64())
        return max >= 0 && value.get_uint64() >= static_cast<uint64_t>(std::max<int64_t>(min, 0))
            && value.get_uint64() <= static_cast<uint64_t>(max);
    return false;
}

// Anything that is not text fails; both length bounds are inclusive.
bool textWithin(const json::value& value, size_t min, size_t max)
{
    const auto* text = value.if_string();
    if (!text)
        return false;
    const size_t length = utf16Length(view(*text));
    return length >= min && length <= max;
}

// Holds references and a string_view to its arguments and copies nothing, so it must not outlive
// them; here it is used only as a temporary.
class DefinitionCheck {
public:
    DefinitionCheck(std::string_view id, const json::object& definition, const json::object& tags,
                    const json::object& pages)
        : id_(id), definition_(definition), tags_(tags), pages_(pages)
    {
    }

    // Checks run in a fixed order and the first failure throws, so a definition with several
    // problems reports only the earliest one.
    void run() const
    {
        for (const auto& entry : definition_) {
            const std::string_view key = entry.key();
            if (std::find(kDefinitionKeys.begin(), kDefinitionKeys.end(), key) == kDefinitionKeys.end())
                refuse(key, "is not a known key");
        }
        // A missing condition is reported as required before its form is examined.
        if (!definition_.contains("condition"))
            refuse("condition", "is required");
        expression("condition");
        if (definition_.contains("suppressWhen"))
            expression("suppressWhen");
        require("priority", integerWithin(field(definition_, "priority"), 1, 4), "must be an integer from 1 to 4");
        require("message", textWithin(field(definition_, "message"), 1, AlarmLimits::kMessageLimit),
                "must be a text of 1 to " + std::to_string(AlarmLimits::kMessageLimit) + " characters");
        // The tag must be a key of the declared tags object; a non-text value fails.
        optional("tag", [&](const json::value& tag) {
            const auto* name = tag.if_string();
            return name && tags_.contains(*name);
        }, "must name a declared tag");
        for (const std::string_view key : {"onDelayMs", "offDelayMs"})
            optional(key, [](const json::value& delay) { return integerWithin(delay, 0, AlarmLimits::kDelayLimitMs); },
                     "must be an integer from 0 to " + std::to_string(AlarmLimits::kDelayLimitMs));
        optional("latched", [](const json::value& latched) { return latched.is_bool(); }, "must be true or false");
        optional("group", [](const json::value& group) { return textWithin(group, 1, AlarmLimits::kGroupLimit); },
                 "must be a text of 1 to " + std::to_string(AlarmLimits::kGroupLimit) + " characters");
        optional("guidance",
                 [](const json::value& guidance) { return textWithin(guidance, 1, AlarmLimits::kGuidanceLimit); },
                 "must be a text of 1 to " + std::to_string(AlarmLimits::kGuidanceLimit) + " characters");
        optional("page", [&](const json::value& page) {
            const auto* name = page.if_string();
            return name && pages_.contains(*name);
        }, "must name a page of the scenario");
        shelving();
    }

private:
    [[noreturn]] void refuse(std::string_view key, const std::string& problem) const
    {
        throw FormatError("Invalid alarm \"" + std::string(id_) + "\": \"" + std::string(key) + "\" " + problem);
    }

    void require(std::string_view key, bool condition, const std::string& problem) const
    {
        if (!condition)
            refuse(key, problem);
    }

    // An absent key and an explicit null both skip the rule.
    template <typename Rule>
    void optional(std::string_view key, Rule rule, const std::string& problem) const
    {
        const json::value* value = definition_.if_contains(key);
        if (value && !value->is_null() && !rule(*value))
            refuse(key, problem);
    }

    // An expression object read like a page's: a literal would never change,
    // and a text such as "level > 80" is a mistake that would never fire.
    void expression(std::string_view key) const
    {
        const json::value& value = field(definition_, key);
        require(key, value.is_object(), "must be an expression object");
        try {
            ScenarioValidator::expressionRules(value, tags_);
        } catch (const FormatError& error) {
            refuse(key, std::string("is not a valid expression: ") + error.what());
        }
    }

    // Shelving may hold only "allowed", which must be a boolean, and "maxMs". maxMs is required
    // when allowed is true and is range-checked whenever present, so {"allowed": false, "maxMs":
    // 0} is still refused.
    void shelving() const
    {
        const json::value* value = definition_.if_contains("shelving");
        if (!value || value->is_null())
            return;
        const auto* shelving = value->if_object();
        require("shelving", shelving != nullptr, "must be an object");
        for (const auto& entry : *shelving) {
            const std::string_view key = entry.key();
            if (key != "allowed" && key != "maxMs")
                refuse("shelving." + std::string(key), "is not a known key");
        }
        const json::value& allowed = field(*shelving, "allowed");
        require("shelving.allowed", allowed.is_bool(), "must be true or false");
        const json::value* maxMs = shelving->if_contains("maxMs");
        if (allowed.get_bool() && !maxMs)
            refuse("shelving.maxMs", "is required when shelving is allowed");
        if (maxMs)
            require("shelving.maxMs", integerWithin(*maxMs, 1, AlarmLimits::kShelvingLimitMs),
                    "must be an integer from 1 to " + std::to_string(AlarmLimits::kShelvingLimitMs));
    }

    std::string_view id_;
    const json::object& definition_;
    const json::object& tags_;
    const json::object& pages_;
};

} // namespace

void validateAlarmDeclarations(const json::value& alarms, const json::object& tags, const json::object& pages)
{
    // A null registry means the scenario declares no alarms.
    if (alarms.is_null())
        return;
    const auto* definitions = alarms.if_object();
    ScenarioValidator::check(definitions != nullptr, "Invalid alarm registry");
    ScenarioValidator::check(definitions->size() <= AlarmLimits::kDefinitionLimit, "Alarm limit");
    for (const auto& entry : *definitions) {
        const std::string_view id = entry.key();
        ScenarioValidator::check(isStableIdentifier(id), "Invalid stable identifier");
        // Any identifier starting with the reserved prefix, such as "source.pump", is refused.
        if (id.substr(0, AlarmLimits::kSourcePrefix.size()) == AlarmLimits::kSourcePrefix)
            throw FormatError("Invalid alarm \"" + std::string(id)
                              + "\": identifiers beginning with \"source.\" belong to the data sources' alarms");
        const auto* definition = entry.value().if_object();
        if (!definition)
            throw FormatError("Invalid alarm \"" + std::string(id) + "\": not an object");
        // The first failing definition ends validation of the whole registry.
        DefinitionCheck(id, *definition, tags, pages).run();
    }
}

} // namespace korvela
