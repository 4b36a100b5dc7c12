/*
 * Turns the alarm evaluator's current state into a JSON map and reads that map back into plain
 * structs on the receiving side. alarmProjection writes "defined" as a count of every alarm. It
 * writes "raised" only for alarms whose state is not normal, each carrying its definition texts
 * and machine state. readAlarmProjection reverses this through the field helpers, which throw a
 * TypeError when a key is missing or has the wrong JSON type. Both sides must therefore agree on
 * every key name and on the state names that alarmStateName produces.
 */
#include "runtime/alarms/alarm_projection.h"

#include "core/errors.h"
#include "runtime/alarms/alarm_evaluator.h"

namespace korvela {
namespace {

// The states a name may be read back as; a state left out of this list cannot be restored by
// stateNamed, even if alarmProjection writes its name.
constexpr AlarmState kStates[] = {AlarmState::normal,         AlarmState::activeUnacknowledged,
                                  AlarmState::activeAcknowledged, AlarmState::clearedUnacknowledged,
                                  AlarmState::latched,        AlarmState::shelved,
                                  AlarmState::suppressed,     AlarmState::outOfService};

// Every key an entry is read with is required, including "shelvedUntil", which must be present
// even when its value is null.
const json::value& field(const json::object& entry, std::string_view key)
{
    const json::value* value = entry.if_contains(key);
    if (!value)
        throw TypeError("Alarm projection entry lacks \"" + std::string(key) + "\"");
    return *value;
}

std::string text(const json::object& entry, std::string_view key)
{
    const json::value& value = field(entry, key);
    if (!value.is_string())
        throw TypeError("Alarm projection \"" + std::string(key) + "\" must be a text");
    return std::string(value.get_string());
}

// Only a value held as a signed 64-bit integer passes; a number stored as a double (for example
// 5.0) fails here.
int64_t integer(const json::object& entry, std::string_view key)
{
    const json::value& value = field(entry, key);
    if (!value.is_int64())
        throw TypeError("Alarm projection \"" + std::string(key) + "\" must be an integer");
    return value.get_int64();
}

bool flag(const json::object& entry, std::string_view key)
{
    const json::value& value = field(entry, key);
    if (!value.is_bool())
        throw TypeError("Alarm projection \"" + std::string(key) + "\" must be true or false");
    return value.get_bool();
}

// Linear search comparing alarmStateName of each listed state, so an unknown or misspelled name
// throws instead of falling back to normal.
AlarmState stateNamed(const std::string& name)
{
    for (AlarmState state : kStates)
        if (alarmStateName(state) == name)
            return state;
    throw TypeError("Unknown alarm state \"" + name + "\"");
}

} // namespace

json::object alarmProjection(const AlarmEvaluator& alarms)
{
    json::array raised;
    for (size_t i = 0; i < alarms.size(); ++i) {
        const AlarmMachine& machine = alarms.machine(i);
        // Normal alarms are left out of "raised" and appear only in the "defined" count.
        if (machine.state() == AlarmState::normal)
            continue;
        const AlarmDefinition& definition = alarms.definition(i);
        const std::optional<int64_t> until = machine.shelvedUntil();
        // shelvingMaxMs is written as 0 when shelving is not allowed; the reader infers
        // shelvingAllowed from a value above 0. An allowed alarm with a maximum of 0 therefore
        // reads back as not allowed.
        raised.push_back(json::object{{"id", definition.id},
                                      {"priority", definition.priority},
                                      {"message", definition.message},
                                      {"group", definition.group},
                                      {"guidance", definition.guidance},
                                      {"page", definition.page},
                                      {"tag", definition.tag},
                                      {"shelvingMaxMs", definition.shelvingAllowed ? definition.shelvingMaxMs : 0},
                                      {"state", alarmStateName(machine.state())},
                                      {"active", machine.active()},
                                      {"acknowledged", machine.acknowledged()},
                                      {"sinceMs", machine.sinceMs()},
                                      {"shelvedUntil", until ? json::value(*until) : json::value(nullptr)}});
    }
    // "defined" is alarms.size(), so a plant with 40 alarms and 2 raised writes defined 40 and a
    // two-entry list.
    return {{"defined", static_cast<int64_t>(alarms.size())}, {"raised", std::move(raised)}};
}

MirroredAlarms readAlarmProjection(const json::value* alarms)
{
    MirroredAlarms mirrored;
    // A missing pointer and a JSON null both give an empty result with defined 0; anything else
    // that is not an object is an error.
    if (!alarms || alarms->is_null())
        return mirrored;
    if (!alarms->is_object())
        throw TypeError("Alarm projection must be a map");
    const json::object& body = alarms->get_object();
    mirrored.defined = integer(body, "defined");
    const json::value& raised = field(body, "raised");
    if (!raised.is_array())
        throw TypeError("Alarm projection \"raised\" must be a list");
    // Reserving up front makes one allocation for the whole list, whatever its length.
    mirrored.raised.reserve(raised.get_array().size());
    for (const json::value& item : raised.get_array()) {
        if (!item.is_object())
            throw TypeError("Alarm projection entry must be a map");
        const json::object& entry = item.get_object();
        MirroredAlarm alarm;
        alarm.definition.id = text(entry, "id");
        // Priority is narrowed to int without a range check.
        alarm.definition.priority = static_cast<int>(integer(entry, "priority"));
        alarm.definition.message = text(entry, "message");
        alarm.definition.group = text(entry, "group");
        alarm.definition.guidance = text(entry, "guidance");
        alarm.definition.page = text(entry, "page");
        alarm.definition.tag = text(entry, "tag");
        alarm.definition.shelvingMaxMs = integer(entry, "shelvingMaxMs");
        alarm.definition.shelvingAllowed = alarm.definition.shelvingMaxMs > 0;
        alarm.state = stateNamed(text(entry, "state"));
        alarm.active = flag(entry, "active");
        alarm.acknowledged = flag(entry, "acknowledged");
        alarm.sinceMs = integer(entry, "sinceMs");
        // A null shelvedUntil leaves the optional empty; any other value must be an integer or the
        // entry fails.
        if (const json::value& until = field(entry, "shelvedUntil"); !until.is_null())
            alarm.shelvedUntil = integer(entry, "shelvedUntil");
        mirrored.raised.push_back(std::move(alarm));
    }
    return mirrored;
}

} // namespace korvela
