/*
 * Converts command previews to and from JSON maps, reads the station's confirmation-window
 * setting, detects actions exempt from confirmation and keeps the list of single-use
 * confirmations. Both issue and redeem first prune expired entries against the nowMs the caller
 * passes. The list therefore shrinks only as time is passed in, and nothing here reads a clock.
 */
#include "runtime/commands/command_confirmation.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "platform/preferences.h"

#include <QtGlobal>
#include <algorithm>
#include <charconv>

namespace korvela {
namespace {

// A missing key and a non-string value both read as an empty string.
std::string textAt(const json::object& map, std::string_view key)
{
    const json::value* value = map.if_contains(key);
    return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

} // namespace

json::object CommandPreview::toMap() const
{
    return json::object{{"actionId", actionId},
                        {"command", command},
                        {"value", value},
                        {"driverId", driverId},
                        {"driverKind", driverKind},
                        {"destination", destination},
                        {"confirmationRequired", confirmationRequired}};
}

CommandPreview CommandPreview::fromMap(const json::object& map)
{
    CommandPreview preview;
    preview.actionId = textAt(map, "actionId");
    preview.command = textAt(map, "command");
    if (const json::value* value = map.if_contains("value"))
        preview.value = *value;
    preview.driverId = textAt(map, "driverId");
    preview.driverKind = textAt(map, "driverKind");
    preview.destination = textAt(map, "destination");
    const json::value* required = map.if_contains("confirmationRequired");
    // Only a JSON false waives the confirmation; a missing key, null or the string "false" leave
    // it required.
    preview.confirmationRequired = !(required && *required == json::value(false));
    return preview;
}

int64_t commandConfirmationWindowMs(const Preferences& preferences)
{
    const std::optional<std::string> text = preferences.get(kCommandConfirmationMinutesKey);
    if (!text)
        return 0;
    int64_t minutes = -1;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, minutes);
    // Example: "5" gives 300000 ms, while "16", "-1", "5 " and "5.0" all fall back to 0, because
    // from_chars must consume the whole text.
    if (error != std::errc() || stop != end || minutes < 0 || minutes > kCommandConfirmationMaxMinutes) {
        qWarning("Setting %s ignored: a whole number of minutes from 0 to 15 is expected",
                 kCommandConfirmationMinutesKey);
        return 0;
    }
    return minutes * 60'000;
}

bool confirmationExempt(const json::object& declaration)
{
    const json::value* required = declaration.if_contains("requiresConfirmation");
    return required && *required == json::value(false);
}

std::string CommandConfirmations::issue(const std::string& actionId, int64_t dataRevision, int64_t nowMs)
{
    prune(nowMs);
    // The confirmation is hex of 16 bytes from secureRandomBytes, and it expires kLifetimeMs after
    // nowMs: one issued at 1000 lasts until just before 121000.
    std::string confirmation = hex(secureRandomBytes(16));
    entries_.push_back(Entry{confirmation, actionId, dataRevision, nowMs + kLifetimeMs});
    return confirmation;
}

bool CommandConfirmations::redeem(const std::string& confirmation, const std::string& actionId,
                                  int64_t dataRevision, int64_t nowMs)
{
    prune(nowMs);
    if (confirmation.empty())
        return false;
    // Every entry is compared in full, so the time taken says nothing about
    // how much of a guess was right.
    auto found = entries_.end();
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry)
        if (constantTimeEquals(entry->confirmation, confirmation))
            found = entry;
    if (found == entries_.end())
        return false;
    const bool fits = found->actionId == actionId && found->dataRevision == dataRevision;
    // The entry is erased even when it does not fit, so a confirmation shown for the wrong action
    // or revision cannot be tried again.
    entries_.erase(found);
    return fits;
}

void CommandConfirmations::prune(int64_t nowMs)
{
    // An entry whose expiry equals nowMs is already removed: one issued at 1000 is gone at 121000.
    std::erase_if(entries_, [nowMs](const Entry& entry) { return entry.expiresAtMs <= nowMs; });
}

} // namespace korvela
