#pragma once

#include "core/export.h"
#include "core/json.h"

#include <cstddef>

namespace korvela {

// Everything the registry side issues (invitations, enrollment bindings,
// reset grants) arrives as {"body": {...}, "signature": Base64} signed by the
// trust root over the canonical bytes of the body.
struct RecoveryPacketLimits {
    static constexpr size_t kValueBudget = 4096;
    static constexpr size_t kNestingLimit = 16;
    static constexpr size_t kTextLimit = 8192;
    static constexpr size_t kObjectEntryLimit = 64;
    static constexpr size_t kKeyLimit = 128;
    static constexpr size_t kListLimit = 128;
    static constexpr size_t kPacketBytes = 32'768;
};

// Checks the packet's shape and limits before anything is encoded, then its
// signature by the trust root; answers a copy of the verified body. Fails
// with a format error naming the limit or "Подпись разрешения мастера не
// подтверждена".
KORVELA_EXPORT json::object verifyRecoveryPacket(const json::value& packet);

// The same check against another signing key (the registry double and tests
// sign with keys of their own).
KORVELA_EXPORT json::object verifyRecoveryPacket(const json::value& packet, std::string_view signingKey);

} // namespace korvela
