#pragma once

#include "core/export.h"
#include "core/json.h"

#include <cstdint>
#include <set>
#include <string>

namespace korvela {

inline constexpr std::string_view kEnrollmentBindingFormat = "korvela-device-enrollment/v1";
inline constexpr std::string_view kResetGrantFormat = "korvela-device-reset/v1";

// A master's approval of this station, verified against the trust root and
// this installation's device identifier and key. Password recovery relies on
// it alone.
class KORVELA_EXPORT VerifiedRecoveryBinding {
public:
    // The longest a reset grant may stay valid beyond the moment it is checked.
    static constexpr int64_t kGrantWindowMs = 1'800'000;

    // Verifies the packet and every rule of an enrollment binding at `nowMs`;
    // fails with the packet's own errors or "Подтверждение устройства
    // предназначено другой установке или роли".
    static VerifiedRecoveryBinding verify(const json::value& packet, const std::string& deviceId,
                                          const std::string& devicePublicKey, int64_t nowMs);
    // The same against another signing key (tests and the registry double).
    static VerifiedRecoveryBinding verify(const json::value& packet, const std::string& deviceId,
                                          const std::string& devicePublicKey, int64_t nowMs,
                                          std::string_view signingKey);

    // Fails with "Подтверждение мастера для этой роли недоступно" unless the
    // role is bound and the binding has not expired at `nowMs`.
    void requireRole(const std::string& role, int64_t nowMs) const;

    // Checks a reset grant against this binding and the local request; answers
    // its body.
    json::object verifyReset(const json::value& grant, const std::string& kind, const std::string& nonce,
                             int64_t nowMs, const std::string& requestId, const std::string& role) const;

    const std::string& deviceId() const { return deviceId_; }
    const std::string& devicePublicKey() const { return devicePublicKey_; }
    const std::string& masterId() const { return masterId_; }
    const std::string& companyId() const { return companyId_; }
    const std::string& profileId() const { return profileId_; }
    const std::string& bindingEpoch() const { return bindingEpoch_; }
    // SHA-256 of the canonical bytes of the verified body, lowercase hex.
    const std::string& digest() const { return digest_; }
    const std::set<std::string>& roles() const { return roles_; }
    int64_t expiresAtMs() const { return expiresAtMs_; }

private:
    VerifiedRecoveryBinding() = default;

    std::string deviceId_;
    std::string devicePublicKey_;
    std::string masterId_;
    std::string companyId_;
    std::string profileId_;
    std::string bindingEpoch_;
    std::string digest_;
    std::set<std::string> roles_;
    int64_t expiresAtMs_ = 0;
    std::string signingKey_;
};

} // namespace korvela
