/*
 * Reads the driver descriptions of a signed scenario and checks them key by key. readDrivers walks
 * "roles" → role → "drivers" and turns each entry into a DriverConfig: its id, its kind, a copy of
 * its description and its "actions", checked against the scenario's declared actions. A
 * DriverReader then reads one description. Each accessor treats an absent or null key alike, and
 * refuses a wrong value through refuse, which throws a FormatError naming the driver's id and the
 * key's dotted path. nested and points make readers for inner objects with a longer path, so a
 * message can name a key such as "points.T1.scale". A reader holds references to its driver and
 * its object, not copies, so both must outlive it.
 */
#include "runtime/sources/driver_config.h"

#include "core/errors.h"

#include <algorithm>
#include <cmath>

namespace korvela {
namespace {

// One static empty object lets absent members be returned by reference without pointing at a
// temporary.
const json::object& emptyObject()
{
    static const json::object none;
    return none;
}

// Any member that is missing, null or not an object reads as empty, so a malformed "roles" or
// "tags" section never throws here and simply yields nothing.
const json::object& objectMember(const json::object& object, std::string_view key)
{
    const json::value* value = object.if_contains(key);
    return value && value->is_object() ? value->get_object() : emptyObject();
}

} // namespace

DriverReader::DriverReader(const DriverConfig& driver, const json::object& object, std::string path)
    : driver_(driver), object_(object), path_(std::move(path))
{
}

// With path "points.T1" and key "scale" this gives "points.T1.scale"; at the top level the path is
// empty and the key stands alone.
std::string DriverReader::keyPath(std::string_view key) const
{
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

void DriverReader::refuse(std::string_view key, std::string_view problem) const
{
    throw FormatError("Invalid driver \"" + driver_.id + "\": \"" + keyPath(key) + "\" " + std::string(problem));
}

// A JSON null counts as absent: optional readers then take their fallback and required ones report
// "is required".
const json::value* DriverReader::find(std::string_view key) const
{
    const json::value* value = object_.if_contains(key);
    return value && !value->is_null() ? value : nullptr;
}

void DriverReader::allowOnly(std::initializer_list<std::string_view> allowed) const
{
    for (const auto& entry : object_) {
        const std::string_view key = entry.key();
        // "kind" and "actions" are read by readDrivers itself, so they are exempt only at the top
        // level; nested readers must list every key they allow.
        if (path_.empty() && (key == "kind" || key == "actions"))
            continue;
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
            refuse(key, "is not a known key");
    }
}

// Accepts int64, uint64 up to INT64_MAX, or a double with no fraction and magnitude below 9e15:
// 3.0 reads as 3, while 3.5 and 1e16 are refused. refuse throws, so a returned optional always
// holds a value.
std::optional<int64_t> DriverReader::requiredInteger(std::string_view key, int64_t min, int64_t max) const
{
    const json::value* value = find(key);
    if (!value)
        refuse(key, "is required");
    std::optional<int64_t> number;
    if (value->is_int64())
        number = value->get_int64();
    else if (value->is_uint64() && value->get_uint64() <= static_cast<uint64_t>(INT64_MAX))
        number = static_cast<int64_t>(value->get_uint64());
    else if (value->is_double() && std::trunc(value->get_double()) == value->get_double() &&
             std::abs(value->get_double()) < 9e15)
        number = static_cast<int64_t>(value->get_double());
    // Both bounds are inclusive; for min 0 and max 10 the message reads "must be an integer from 0
    // to 10".
    if (!number || *number < min || *number > max)
        refuse(key, "must be an integer from " + std::to_string(min) + " to " + std::to_string(max));
    return number;
}

int64_t DriverReader::integer(std::string_view key, int64_t fallback, int64_t min, int64_t max) const
{
    // A present key follows the required rules, so a bad value is refused rather than replaced by
    // the fallback.
    return find(key) ? *requiredInteger(key, min, max) : fallback;
}

double DriverReader::number(std::string_view key, double fallback) const
{
    const json::value* value = find(key);
    if (!value)
        return fallback;
    // Integers are accepted and converted to double; only a value that is not a finite number is
    // refused.
    if (!value->is_number() || !std::isfinite(value->to_number<double>()))
        refuse(key, "must be a finite number");
    return value->to_number<double>();
}

std::string DriverReader::text(std::string_view key, std::string fallback) const
{
    const json::value* value = find(key);
    if (!value)
        return fallback;
    // An empty string is refused, not taken as absent, so "" never stands in for the fallback.
    if (!value->is_string() || value->get_string().empty())
        refuse(key, "must be a non-empty text");
    return std::string(value->get_string());
}

std::string DriverReader::requiredText(std::string_view key) const
{
    // Presence is checked first because text would otherwise return its empty fallback for a
    // missing key.
    if (!find(key))
        refuse(key, "is required");
    return text(key, {});
}

std::string DriverReader::declaredTag(std::string_view key, const json::object& scenario) const
{
    // An absent key gives "" and skips the lookup; a present one must be a member name of the
    // scenario's "tags".
    const std::string tag = text(key, {});
    if (!tag.empty() && !declaredTags(scenario).contains(tag))
        refuse(key, "names no declared tag");
    return tag;
}

std::string DriverReader::choice(std::string_view key, std::initializer_list<std::string_view> choices,
                                 std::string fallback) const
{
    const json::value* value = find(key);
    if (!value)
        return fallback;
    if (value->is_string() && std::find(choices.begin(), choices.end(), value->get_string()) != choices.end())
        return std::string(value->get_string());
    // Builds the quoted list for the message: choices "a" and "b" give must be one of "a", "b". A
    // value that is not a string is refused the same way.
    std::string listed;
    for (std::string_view option : choices)
        listed += (listed.empty() ? "\"" : ", \"") + std::string(option) + "\"";
    refuse(key, "must be one of " + listed);
}

const json::object& DriverReader::object(std::string_view key) const
{
    const json::value* value = find(key);
    if (!value)
        return emptyObject();
    if (!value->is_object())
        refuse(key, "must be an object");
    return value->get_object();
}

DriverReader DriverReader::nested(std::string_view key, const json::object& object) const
{
    // The child reports under the same driver and prefixes its own keys with this reader's path
    // plus the key.
    return DriverReader(driver_, object, keyPath(key));
}

std::vector<std::pair<std::string, DriverReader>> DriverReader::points(const json::object& scenario) const
{
    const json::object& tags = declaredTags(scenario);
    std::vector<std::pair<std::string, DriverReader>> points;
    // Points come in the order of the "points" object; each key is reported as "points.<tag>"
    // under this reader's path.
    for (const auto& [tag, value] : object("points")) {
        const std::string key = "points." + std::string(tag);
        if (!tags.contains(tag))
            refuse(key, "names no declared tag");
        if (!value.is_object())
            refuse(key, "must be an object");
        points.emplace_back(std::string(tag), nested(key, value.get_object()));
    }
    return points;
}

const json::object& declaredTags(const json::object& scenario)
{
    return objectMember(scenario, "tags");
}

std::vector<DriverConfig> readDrivers(const json::object& scenario, std::string_view roleName)
{
    // A missing role or "drivers" section gives an empty list, not an error.
    const json::object& roles = objectMember(scenario, "roles");
    const json::object& drivers = objectMember(objectMember(roles, roleName), "drivers");
    const json::object& declaredActions = objectMember(scenario, "actions");
    std::vector<DriverConfig> configs;
    for (const auto& [id, value] : drivers) {
        DriverConfig config;
        config.id = std::string(id);
        // Thrown directly because a DriverReader can only read an object.
        if (!value.is_object())
            throw FormatError("Invalid driver \"" + config.id + "\": not an object");
        config.description = value.get_object();
        const json::value* kind = config.description.if_contains("kind");
        // A missing or non-text kind becomes "", which the kind dispatch treats as no known kind.
        config.kind = kind && kind->is_string() ? std::string(kind->get_string()) : std::string();
        DriverReader reader(config, config.description);
        if (const json::value* actions = config.description.if_contains("actions")) {
            if (!actions->is_array())
                reader.refuse("actions", "must be a list of action identifiers");
            // Checking stops at the first entry that is not a string or not a declared action;
            // repeated actions are accepted and kept.
            for (const json::value& action : actions->get_array()) {
                if (!action.is_string() || !declaredActions.contains(action.get_string()))
                    reader.refuse("actions", "must name declared actions");
                config.actions.emplace_back(action.get_string());
            }
        }
        configs.push_back(std::move(config));
    }
    return configs;
}

} // namespace korvela
