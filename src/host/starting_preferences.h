#pragma once

#include "platform/preferences.h"

#include <QString>
#include <memory>
#include <optional>
#include <string>

namespace korvela::host {

// The preferences the station starts with, and what the operator must be
// told about them.
struct StartingPreferences {
    std::shared_ptr<Preferences> store;
    // Set when the store was damaged or could not be used: what happened
    // and what to do, in Russian, with the technical cause at the end.
    std::optional<QString> notice;
};

// Opens the station's preferences in `supportDirectory`, recovering a
// damaged store, and keeps the station's node identifier: where the store
// holds none (a damaged, emptied or deleted file), or holds another one than
// the station's private stores were written for after a damage, the
// private stores' identifier is taken, so that access, identity and
// enrollment still belong to this station. A new identifier is made (by the
// engine) only when none can be read anywhere.
StartingPreferences openStartingPreferences(const std::string& supportDirectory);

// The node identifier the private stores under `supportDirectory` were
// written for (the access document first, then the device identity), if
// one of them can be read.
std::optional<std::string> privateStoresNodeId(const std::string& supportDirectory);

} // namespace korvela::host
