/*
 * Builds AlarmDefinition values. readAlarmDefinitions copies each declared alarm out of the
 * scenario's JSON through lenient field readers that fall back to defaults. The two station-made
 * definitions are filled in by hand, and the server-link one is a variant of the data-source one.
 */
#include "runtime/alarms/alarm_definition.h"

#include "scenario/alarm_declarations.h"

namespace korvela {
namespace {

constexpr int64_t kSourceOnDelayMs = 5000;
constexpr int64_t kSourceShelvingMaxMs = 8 * 3'600'000;

// A missing or non-string field gives an empty string, so absent and empty text look alike to the
// caller.
std::string text(const json::object& object, std::string_view key)
{
    const json::value* value = object.if_contains(key);
    return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// An unsigned value is cast to signed; any other kind, such as a double, gives the fallback.
int64_t integer(const json::object& object, std::string_view key, int64_t fallback)
{
    const json::value* value = object.if_contains(key);
    if (value && value->is_int64())
        return value->get_int64();
    if (value && value->is_uint64())
        return static_cast<int64_t>(value->get_uint64());
    return fallback;
}

bool flag(const json::object& object, std::string_view key)
{
    const json::value* value = object.if_contains(key);
    // True only for a JSON boolean true; a string "true" or the number 1 counts as false.
    return value && value->is_bool() && value->get_bool();
}

AlarmDefinition definitionOf(std::string id, const json::object& declared)
{
    AlarmDefinition definition;
    definition.id = std::move(id);
    if (const json::value* condition = declared.if_contains("condition"))
        definition.condition = *condition;
    if (const json::value* suppressWhen = declared.if_contains("suppressWhen"))
        definition.suppressWhen = *suppressWhen;
    // Priority defaults to 3 and both delays to 0 when absent; condition and suppressWhen stay
    // null when absent.
    definition.priority = static_cast<int>(integer(declared, "priority", 3));
    definition.message = text(declared, "message");
    definition.tag = text(declared, "tag");
    definition.onDelayMs = integer(declared, "onDelayMs", 0);
    definition.offDelayMs = integer(declared, "offDelayMs", 0);
    definition.latched = flag(declared, "latched");
    definition.group = text(declared, "group");
    definition.guidance = text(declared, "guidance");
    definition.page = text(declared, "page");
    // Shelving fields are read only from an object; otherwise shelving stays disallowed with a
    // zero maximum.
    if (const json::value* shelving = declared.if_contains("shelving"); shelving && shelving->is_object()) {
        definition.shelvingAllowed = flag(shelving->get_object(), "allowed");
        definition.shelvingMaxMs = integer(shelving->get_object(), "maxMs", 0);
    }
    return definition;
}

} // namespace

std::vector<AlarmDefinition> readAlarmDefinitions(const json::object& scenario)
{
    std::vector<AlarmDefinition> definitions;
    const json::value* alarms = scenario.if_contains("alarms");
    if (!alarms || !alarms->is_object())
        return definitions;
    definitions.reserve(alarms->get_object().size());
    // Entries whose value is not an object are skipped, so the result may be shorter than the
    // declared list.
    for (const auto& entry : alarms->get_object())
        if (const json::object* declared = entry.value().if_object())
            definitions.push_back(definitionOf(std::string(entry.key()), *declared));
    return definitions;
}

AlarmDefinition sourceAlarmDefinition(const std::string& driverId)
{
    AlarmDefinition definition;
    // For a driver "plc1" the identifier is the source prefix followed by "plc1", and the
    // evaluator watches the fact "plc1.state".
    definition.id = std::string(AlarmLimits::kSourcePrefix) + driverId;
    definition.priority = 4;
    definition.message = "Нет связи с источником данных «" + driverId + "»";
    definition.onDelayMs = kSourceOnDelayMs;
    definition.guidance = "Проверьте подключение источника: Администрирование → Подключения.";
    // A known outage (the controller under maintenance) may be set aside.
    definition.shelvingAllowed = true;
    // 8 × 3,600,000 ms: at most eight hours on the shelf.
    definition.shelvingMaxMs = kSourceShelvingMaxMs;
    definition.sourceDriverId = driverId;
    return definition;
}

AlarmDefinition serverLinkAlarmDefinition()
{
    // Inherits the identifier scheme, five-second on-delay and shelving limit, with driver
    // "_server"; only the priority, message and guidance change.
    AlarmDefinition definition = sourceAlarmDefinition(std::string(kServerLinkSource));
    definition.priority = 2;
    definition.message = "Нет связи с сервером: список тревог не актуален";
    definition.guidance = "Проверьте публикацию для других станций: Администрирование → Подключения, и работу "
                          "станции-сервера.";
    return definition;
}

} // namespace korvela
