/*
 * Turns a signed enrollment packet into a VerifiedRecoveryBinding and checks reset grants against
 * it. verify lets verifyRecoveryPacket check the signature, then accepts the body only when its
 * fields match the local device identifier and key and it has not expired. The binding keeps those
 * fields, a digest of the body and the signing key, and verifyReset requires a grant to repeat all
 * of them.
 */
#include "runtime/access/recovery_binding.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/utf16.h"
#include "runtime/access/registry_packet.h"
#include "scenario/trust_root.h"

#include <optional>

namespace korvela {
namespace {

// A missing key or a non-string value both read as absent.
std::optional<std::string> text(const json::object& body, std::string_view key)
{
    const json::value* value = body.if_contains(key);
    if (!value || !value->is_string())
        return std::nullopt;
    return std::string(value->get_string());
}

// Only a value held as a signed 64-bit integer counts; any other kind reads as absent and so fails
// the expiry checks.
std::optional<int64_t> integer(const json::object& body, std::string_view key)
{
    const json::value* value = body.if_contains(key);
    if (value && value->is_int64())
        return value->get_int64();
    return std::nullopt;
}

bool hasText(const json::object& body, std::string_view key, std::string_view expected)
{
    const std::optional<std::string> value = text(body, key);
    return value && *value == expected;
}

// "roles": one or two distinct names, each "client" or "server".
std::optional<std::set<std::string>> roleSet(const json::object& body)
{
    // insert's second result catches a repeat, so ["client","client"] fails while
    // ["server","client"] gives both roles.
    const json::value* value = body.if_contains("roles");
    if (!value || !value->is_array() || value->get_array().empty() || value->get_array().size() > 2)
        return std::nullopt;
    std::set<std::string> roles;
    for (const json::value& role : value->get_array()) {
        if (!role.is_string() || (role.get_string() != "client" && role.get_string() != "server")
            || !roles.insert(std::string(role.get_string())).second)
            return std::nullopt;
    }
    return roles;
}

} // namespace

VerifiedRecoveryBinding VerifiedRecoveryBinding::verify(const json::value& packet, const std::string& deviceId,
                                                        const std::string& devicePublicKey, int64_t nowMs)
{
    return verify(packet, deviceId, devicePublicKey, nowMs, trustRootKey());
}

VerifiedRecoveryBinding VerifiedRecoveryBinding::verify(const json::value& packet, const std::string& deviceId,
                                                        const std::string& devicePublicKey, int64_t nowMs,
                                                        std::string_view signingKey)
{
    // Throws the packet's own error before any field is read.
    const json::object body = verifyRecoveryPacket(packet, signingKey);
    const std::optional<std::string> masterId = text(body, "masterId");
    const std::optional<std::string> companyId = text(body, "companyId");
    const std::optional<std::string> epoch = text(body, "bindingEpoch");
    const std::optional<int64_t> expiresAtMs = integer(body, "expiresAtMs");
    const std::optional<std::set<std::string>> roles = roleSet(body);
    // Counted in UTF-16 units; a missing epoch counts as 0 and fails the 16 to 128 range.
    const size_t epochLength = epoch ? utf16Length(*epoch) : 0;
    // The profile identifier must equal the device identifier and the master identifier must be
    // non-empty; the expiry must lie strictly after nowMs.
    const bool valid = hasText(body, "format", kEnrollmentBindingFormat) && hasText(body, "deviceId", deviceId)
                       && hasText(body, "devicePublicKey", devicePublicKey) && hasText(body, "profileId", deviceId)
                       && masterId && !masterId->empty() && companyId && epochLength >= 16 && epochLength <= 128
                       && roles && expiresAtMs && *expiresAtMs > nowMs;
    if (!valid)
        throw FormatError("Подтверждение устройства предназначено другой установке или роли");

    VerifiedRecoveryBinding binding;
    binding.deviceId_ = deviceId;
    binding.devicePublicKey_ = devicePublicKey;
    binding.masterId_ = *masterId;
    binding.companyId_ = *companyId;
    binding.profileId_ = deviceId;
    binding.bindingEpoch_ = *epoch;
    // A reset grant must repeat this value as bindingDigest, which ties the grant to this exact
    // body.
    binding.digest_ = hex(sha256(recoverySignedBytes(body)));
    binding.roles_ = *roles;
    binding.expiresAtMs_ = *expiresAtMs;
    // Kept so that grants are checked against the key that signed the binding.
    binding.signingKey_ = std::string(signingKey);
    return binding;
}

void VerifiedRecoveryBinding::requireRole(const std::string& role, int64_t nowMs) const
{
    // At nowMs equal to expiresAtMs_ the role is already refused.
    if (!roles_.contains(role) || nowMs >= expiresAtMs_)
        throw StateError("Подтверждение мастера для этой роли недоступно");
}

json::object VerifiedRecoveryBinding::verifyReset(const json::value& grant, const std::string& kind,
                                                  const std::string& nonce, int64_t nowMs,
                                                  const std::string& requestId, const std::string& role) const
{
    // Runs first, so an unbound role or an expired binding fails with the state error before the
    // grant is verified.
    requireRole(role, nowMs);
    json::object body = verifyRecoveryPacket(grant, signingKey_);
    const std::optional<int64_t> expiresAtMs = integer(body, "expiresAtMs");
    // The kind must be "first" or "second", and the expiry must fall within the window: at nowMs
    // 1,000,000 it must exceed 1,000,000 and be at most 2,800,000.
    const bool matches = hasText(body, "format", kResetGrantFormat) && hasText(body, "deviceId", deviceId_)
                         && hasText(body, "devicePublicKey", devicePublicKey_)
                         && hasText(body, "profileId", profileId_) && hasText(body, "masterId", masterId_)
                         && hasText(body, "bindingEpoch", bindingEpoch_)
                         && hasText(body, "bindingDigest", digest_) && hasText(body, "role", role)
                         && (kind == "first" || kind == "second") && hasText(body, "kind", kind)
                         && hasText(body, "requestId", requestId) && hasText(body, "nonce", nonce) && expiresAtMs
                         && *expiresAtMs > nowMs && *expiresAtMs <= nowMs + kGrantWindowMs;
    if (!matches)
        throw FormatError("Разрешение не соответствует запросу, устройству, мастеру или сроку");
    return body;
}

} // namespace korvela
