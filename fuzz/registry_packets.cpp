// What the registry side sends (invitations, enrollment bindings, reset
// grants) and what the station sends it (device proofs). The input is tried
// as a packet as it arrives, and as a body signed here, so the checks after
// the signature see it: a body signed here must come back unchanged or be
// refused for a limit (never for its signature), an accepted packet must keep
// every rule of what it was accepted as, and a device proof must verify at the
// registry's end after its trip through JSON text.
#include "core/crypto.h"
#include "core/encoding.h"
#include "core/utf16.h"
#include "fuzz_support.h"
#include "runtime/control/device_control.h"
#include "runtime/control/device_control_session.h"
#include "runtime/control/device_identity.h"
#include "runtime/access/recovery_binding.h"
#include "runtime/access/registry_packet.h"
#include "scenario/pattern.h"
#include "scenario/publishing.h"

#include <QSslCertificate>
#include <QUrl>
#include <cstdlib>
#include <regex>
#include <set>

namespace {

using namespace korvela;

// The fixed time in milliseconds for the manual clock and for every expiry check below, so that
// results do not depend on when the fuzzer runs.
constexpr int64_t kNowMs = 1'800'000'000'000;
// The exact message of a refusal for a bad signature; checkSigned compares against it to tell that
// refusal apart from a refusal for a limit.
const char* const kSignatureRefused = "Подпись разрешения мастера не подтверждена";

// Aborting makes the fuzzer record the input as a crash, so every broken rule shows up as a
// finding.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Root keys come from the development seed; the raw public key goes to the verify functions, and
// its Base64 form is the session's trust root.
struct Keys {
    std::string seed = developmentRootSeed();
    std::string publicKey = ed25519FromSeed(seed).publicKey;
    std::string base64 = base64Encode(publicKey);
};

const Keys& keys()
{
    // Built once per process, so the keys are not derived again on every input.
    static const Keys instance;
    return instance;
}

// Gives an empty string when the key is missing or not a string, so a check compares against ""
// instead of throwing.
std::string text(const json::object& body, std::string_view key)
{
    const json::value* value = body.if_contains(key);
    return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// Gives nullopt for an absent key or any number that is not int64; callers then use value_or(0),
// which fails every "> kNowMs" check.
std::optional<int64_t> integer(const json::object& body, std::string_view key)
{
    const json::value* value = body.if_contains(key);
    return value && value->is_int64() ? std::optional<int64_t>(value->get_int64()) : std::nullopt;
}

// Uses the system clock; session() builds a second identity with the same id and seed on the
// manual clock, so both sign with the same key.
const DeviceIdentity& identity()
{
    static const DeviceIdentity instance("fuzz-device-0001", ed25519FromSeed(sha256("fuzz device")),
                                         &SystemClock::instance());
    return instance;
}

DeviceControlSession& session()
{
    // Static, so the clock outlives the session, which holds a pointer to it.
    static ManualClock clock(kNowMs);
    static const auto instance = [] {
        auto shared = std::make_shared<const DeviceIdentity>("fuzz-device-0001", ed25519FromSeed(sha256("fuzz device")),
                                                             &clock);
        DeviceControlSessionOptions options;
        options.clock = &clock;
        options.trustRoot = keys().base64;
        return std::make_shared<DeviceControlSession>([] { return std::string("client"); }, shared, nullptr,
                                                      options);
    }();
    return *instance;
}

// A binding of the fuzz device with fixed terms, for checking grants.
const VerifiedRecoveryBinding& binding()
{
    // Signed by the root and expiring one day (86,400,000 ms) after kNowMs, so it verifies at the
    // fixed time; every reset grant is checked against this binding.
    static const VerifiedRecoveryBinding instance = [] {
        const json::object body{
            {"format", kEnrollmentBindingFormat},
            {"deviceId", identity().deviceId()},
            {"devicePublicKey", identity().devicePublicKey()},
            {"profileId", identity().deviceId()},
            {"masterId", "master-0001"},
            {"companyId", "acme.plant"},
            {"bindingEpoch", "epoch-0000000001"},
            {"roles", json::array{"client", "server"}},
            {"expiresAtMs", kNowMs + 86'400'000},
        };
        return VerifiedRecoveryBinding::verify(signedPacket(body, keys().seed), identity().deviceId(),
                                               identity().devicePublicKey(), kNowMs, keys().publicKey);
    }();
    return instance;
}

// A refusal is fine; acceptance must mean the packet's "signature" field decodes and verifies over
// the canonical bytes of the body that was returned.
void checkArrived(const json::value& packet)
{
    json::object body;
    try {
        body = verifyRecoveryPacket(packet, keys().publicKey);
    } catch (const Error&) {
        return;
    }
    // Accepted as it came: its signature really is the root's.
    const std::optional<std::string> signature = tryBase64Decode(packet.at("signature").as_string());
    require(signature && ed25519Verify(keys().publicKey, recoverySignedBytes(body), *signature));
}

void checkInvitation(const json::object& packet)
{
    json::object body;
    try {
        body = session().verifyInvitation(packet);
    } catch (const Error&) {
        return;
    }
    // A master id is 8 to 128 characters, each a letter, digit, underscore or hyphen.
    static const std::regex master("[A-Za-z0-9_-]{8,128}");
    require(std::regex_match(text(body, "masterId"), master));
    require(isStableIdentifier(text(body, "companyId")));
    // A missing or non-integer expiry counts as 0 and fails.
    require(integer(body, "expiresAtMs").value_or(0) > kNowMs);
    require(isFixedRegistryOrigin(QUrl(QString::fromStdString(text(body, "origin")), QUrl::TolerantMode)));
    // An accepted invitation can be connected: its authorities are certificates.
    const json::value* caPem = body.if_contains("tlsCaPem");
    // An absent or null CA is allowed; a given one must be within the limit in UTF-16 units and
    // parse as at least one PEM certificate.
    if (caPem && !caPem->is_null()) {
        const json::string& pem = caPem->as_string();
        require(utf16Length(pem) <= DeviceControlSession::kCaPemLimit);
        require(!QSslCertificate::fromData(QByteArray(pem.data(), static_cast<qsizetype>(pem.size())), QSsl::Pem)
                     .isEmpty());
    }
}

// The device id and key come from the body itself, so a binding for any device can be accepted and
// then checked.
void checkBinding(const json::object& packet, const json::object& body)
{
    std::optional<VerifiedRecoveryBinding> verified;
    try {
        verified.emplace(VerifiedRecoveryBinding::verify(packet, text(body, "deviceId"), text(body, "devicePublicKey"),
                                                         kNowMs, keys().publicKey));
    } catch (const Error&) {
        return;
    }
    require(verified->deviceId() == verified->profileId() && !verified->masterId().empty());
    // The binding's digest must be the lowercase hex SHA-256 of the canonical (key-sorted) bytes
    // of the signed body.
    require(verified->digest() == hex(sha256(recoverySignedBytes(body))));
    const size_t epoch = utf16Length(verified->bindingEpoch());
    // The epoch is 16 to 128 UTF-16 units long.
    require(epoch >= 16 && epoch <= 128);
    const std::set<std::string>& roles = verified->roles();
    // Equal sizes of the set and the array mean no duplicate role was dropped silently; for
    // example, ["client","client"] gives a set of 1 against an array of 2 and fails.
    require(!roles.empty() && roles.size() <= 2 && body.at("roles").as_array().size() == roles.size());
    for (const std::string& role : roles)
        require(role == "client" || role == "server");
    require(verified->expiresAtMs() > kNowMs);
}

// The expected kind, nonce, request and role are taken from the body itself, so what really binds
// the grant here are the fixed binding's identity fields and the time window.
void checkGrant(const json::object& packet, const json::object& body)
{
    const VerifiedRecoveryBinding& bound = binding();
    try {
        bound.verifyReset(packet, text(body, "kind"), text(body, "nonce"), kNowMs, text(body, "requestId"),
                          text(body, "role"));
    } catch (const Error&) {
        return;
    }
    require(text(body, "deviceId") == bound.deviceId() && text(body, "devicePublicKey") == bound.devicePublicKey());
    require(text(body, "masterId") == bound.masterId() && text(body, "bindingDigest") == bound.digest());
    require(bound.roles().contains(text(body, "role")));
    const int64_t expires = integer(body, "expiresAtMs").value_or(0);
    // The expiry must fall in (kNowMs, kNowMs + kGrantWindowMs].
    require(expires > kNowMs && expires <= kNowMs + VerifiedRecoveryBinding::kGrantWindowMs);
}

// Signs the body with the root seed, encodes it and decodes it as wire text, so all checks after
// the signature see the input.
void checkSigned(const json::object& body)
{
    json::object packet;
    std::string sent;
    try {
        packet = signedPacket(body, keys().seed);
        sent = encodeJson(packet);
    } catch (const Error&) {
        return; // a number JSON cannot carry: nothing to sign
    }
    // The packet as the station reads it off the wire.
    const json::value received = decodeScenarioJson(sent);
    json::object verified;
    try {
        verified = verifyRecoveryPacket(received, keys().publicKey);
    } catch (const Error& error) {
        // The root has just signed this packet, so a refusal must be for some other rule, never
        // for the signature.
        require(error.message() != kSignatureRefused);
        return;
    }
    // The accepted body must equal the one that was signed, both as a value and as canonical
    // bytes.
    require(verified == body);
    require(recoverySignedBytes(verified) == recoverySignedBytes(body));
    // The same packet is tried as each kind; most of these refuse it, because a body suits at most
    // one kind.
    checkInvitation(received.as_object());
    checkBinding(received.as_object(), body);
    checkGrant(received.as_object(), body);
}

// The station's own proof reaches the registry as JSON text and must verify there.
void checkProof(const json::object& body)
{
    std::string sent;
    try {
        sent = encodeJson(identity().proof(body));
    } catch (const Error&) {
        return;
    }
    // Read with decodeJson and its deeper nesting limit, as the registry reads it, not with the
    // scenario decoder.
    const json::value received = decodeJson(sent);
    const json::object& extended = received.at("body").as_object();
    const std::optional<std::string> signature = tryBase64Decode(received.at("signature").as_string());
    // The signature covers the body the proof carries, which may extend the given body, so its
    // canonical bytes are the ones verified.
    require(signature && ed25519Verify(identity().publicKeyBytes(), recoverySignedBytes(extended), *signature));
    // The proof must carry this device's id, whatever the input body held.
    require(extended.at("deviceId") == json::value(identity().deviceId()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ensureApplication();
    json::value input;
    try {
        input = decodeScenarioJson(fuzz::bytesOf(data, size));
    } catch (const Error&) {
        return 0;
    }
    // Runs on every value that decodes, objects or not.
    checkArrived(input);
    const json::object* object = input.if_object();
    if (!object)
        return 0;
    const json::value* inner = object->if_contains("body");
    // A "body" object is used when present, otherwise the whole object, so both a full packet and
    // a bare body reach the signed checks.
    const json::object& body = inner && inner->is_object() ? inner->get_object() : *object;
    checkSigned(body);
    checkProof(body);
    return 0;
}
