#pragma once

#include "core/export.h"
#include "core/json.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvela {

class Preferences;

// What a command would send and where, shown to the operator before the
// second password confirms it.
struct KORVELA_EXPORT CommandPreview {
    std::string actionId;
    // The declared command ("test.echo") and its payload.
    std::string command;
    json::value value;
    // The connected driver that would carry it; empty while none does.
    std::string driverId;
    std::string driverKind;
    // Where that driver sends it: a broker's command topic with the host and
    // port of its connection; empty for a source inside the station.
    std::string destination;
    // False for an action the scenario exempts, and while an earlier
    // confirmation still covers commands.
    bool confirmationRequired = true;

    json::object toMap() const;
    // A preview a view received from its owner; missing or mistyped fields
    // stay empty, and only a literal false waives the confirmation.
    static CommandPreview fromMap(const json::object& map);
};

// Station-local: for how many minutes one confirmation covers the commands
// that follow (0 to 15; 0, the default, asks for every command).
inline constexpr const char* kCommandConfirmationMinutesKey = "access.commandConfirmationMinutes";
inline constexpr int64_t kCommandConfirmationMaxMinutes = 15;
// The setting in milliseconds; anything but a whole number from 0 to 15
// counts as 0, so a damaged setting never waives a confirmation.
int64_t commandConfirmationWindowMs(const Preferences& preferences);

// True when the action's declaration says "requiresConfirmation": false.
bool confirmationExempt(const json::object& declaration);

// Single-use confirmations the owner hands out once it has checked the
// second password: each is bound to one action and one data revision (a
// logout or a new scenario voids it) and lasts as long as an intent.
class CommandConfirmations {
public:
    static constexpr int64_t kLifetimeMs = 120'000;

    std::string issue(const std::string& actionId, int64_t dataRevision, int64_t nowMs);
    // True for a confirmation issued for this action and revision that has
    // not expired; it is spent whether it fits or not.
    bool redeem(const std::string& confirmation, const std::string& actionId, int64_t dataRevision,
                int64_t nowMs);
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::string confirmation;
        std::string actionId;
        int64_t dataRevision;
        int64_t expiresAtMs;
    };
    void prune(int64_t nowMs);

    std::vector<Entry> entries_;
};

} // namespace korvela
