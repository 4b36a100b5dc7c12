/*
 * Builds the JSON bodies of the packets a registry issues (invitations, enrollment bindings and
 * reset grants) from plain term structs, and signs any such body with the development root's seed.
 * A caller builds a body with one of the body functions and passes it to rootSigned to get the
 * signed packet.
 */
#include "registry_packets.h"

#include "runtime/access/recovery_binding.h"
#include "scenario/publishing.h"

namespace korvela::test {

json::object rootSigned(const json::object& body)
{
    return signedPacket(body, developmentRootSeed());
}

json::object invitationBody(const InvitationTerms& terms)
{
    json::object body{
        {"format", "korvela-device-control-invitation/v1"},
        {"masterId", terms.masterId},
        {"companyId", terms.companyId},
        {"expiresAtMs", terms.expiresAtMs},
        {"origin", terms.origin},
    };
    // The CA field is added only when the terms carry one, so an invitation without it has no
    // tlsCaPem key at all rather than a null value.
    if (terms.tlsCaPem)
        body["tlsCaPem"] = *terms.tlsCaPem;
    return body;
}

json::object bindingBody(const BindingTerms& terms)
{
    json::array roles;
    for (const std::string& role : terms.roles)
        roles.push_back(json::value(role));
    // profileId is filled from the device id, since the terms have no separate profile field.
    return {
        {"format", kEnrollmentBindingFormat},
        {"deviceId", terms.deviceId},
        {"devicePublicKey", terms.devicePublicKey},
        {"profileId", terms.deviceId},
        {"masterId", terms.masterId},
        {"companyId", terms.companyId},
        {"bindingEpoch", terms.bindingEpoch},
        {"roles", std::move(roles)},
        {"expiresAtMs", terms.expiresAtMs},
    };
}

json::object grantBody(const VerifiedRecoveryBinding& binding, const GrantTerms& terms)
{
    // Every field naming the device, master, epoch and digest is copied from the verified binding;
    // only role, kind, requestId, nonce and expiry come from the terms.
    return {
        {"format", kResetGrantFormat},
        {"deviceId", binding.deviceId()},
        {"devicePublicKey", binding.devicePublicKey()},
        {"profileId", binding.profileId()},
        {"masterId", binding.masterId()},
        {"bindingEpoch", binding.bindingEpoch()},
        {"bindingDigest", binding.digest()},
        {"role", terms.role},
        {"kind", terms.kind},
        {"requestId", terms.requestId},
        {"nonce", terms.nonce},
        {"expiresAtMs", terms.expiresAtMs},
    };
}

} // namespace korvela::test
