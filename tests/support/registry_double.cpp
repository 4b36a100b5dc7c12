/*
 * Imitates the device registry's HTTPS endpoints for tests. handle takes a POST path and JSON
 * body, checks the signed proof through verifiedBody and freshAndUnused, then dispatches to the
 * enrollment or reset handlers, which keep their records in enrollments_ and resets_. A test moves
 * those records on with the approve, reject, expire and revoke calls, which change the newest
 * record in the right state, and can queue a one-off refusal of a path with refuseNext.
 * Invitations, bindings and grants are signed with the development root seed.
 */
#include "registry_double.h"

#include "https_test_server.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "scenario/publishing.h"

#include <algorithm>
#include <sstream>

namespace korvela::test {
namespace {

// A missing key and a non-string value both give an empty string, so every comparison against an
// expected value fails for either.
std::string text(const json::object& body, std::string_view key)
{
    const json::value* value = body.if_contains(key);
    return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// Every successful answer is status 200 with the object encoded as JSON.
RegistryDouble::Answer reply(const json::object& body)
{
    return {200, encodeJson(body)};
}

// The status goes into both the HTTP status and the body; for example, 403 gives the body
// {"error":403}.
RegistryDouble::Answer refusal(int status)
{
    return {status, encodeJson(json::object{{"error", status}})};
}

} // namespace

RegistryDouble::RegistryDouble(const Clock* clock, std::string masterId, std::string companyId)
    : clock_(clock), masterId_(std::move(masterId)), companyId_(std::move(companyId))
{
}

// The expiry is absolute: with the clock at 1000 and lifetimeMs 500, expiresAtMs is 1500. tlsCaPem
// appears only when one is given.
json::object RegistryDouble::invitation(const std::string& origin, const std::optional<std::string>& tlsCaPem,
                                        int64_t lifetimeMs) const
{
    json::object body{
        {"format", "korvela-device-control-invitation/v1"},
        {"masterId", masterId_},
        {"companyId", companyId_},
        {"expiresAtMs", clock_->nowMs() + lifetimeMs},
        {"origin", origin},
    };
    if (tlsCaPem)
        body["tlsCaPem"] = *tlsCaPem;
    return signedPacket(body, developmentRootSeed());
}

// A proof must be an object with exactly two members, a body object and a string signature; any
// other shape counts as refused. Only enrollment requests pass firstKey.
std::optional<json::object> RegistryDouble::verifiedBody(const json::value& proof, const std::string* firstKey)
{
    const json::value* body = findKey(proof, "body");
    const json::value* signature = findKey(proof, "signature");
    if (!body || !body->is_object() || !signature || !signature->is_string() || proof.as_object().size() != 2) {
        ++proofsRefused_;
        return std::nullopt;
    }
    const std::string deviceId = text(body->as_object(), "deviceId");
    const auto known = deviceKeys_.find(deviceId);
    // A device is known by the key it enrolled with; only its first
    // enrollment request may introduce a key.
    const std::string key = known != deviceKeys_.end() ? known->second : firstKey ? *firstKey : std::string();
    // Both the key and the signature must decode from base64. An unknown device with no firstKey
    // gets an empty key here and is refused.
    const std::optional<std::string> keyBytes = tryBase64Decode(key);
    const std::optional<std::string> signatureBytes = tryBase64Decode(signature->as_string());
    // A known device cannot swap keys: if deviceKeys_ holds key A and a new enrollment request
    // offers key B, the proof fails even when B signed it. Freshness comes last, so a proof with a
    // bad signature never uses up its nonce.
    const bool verified = !deviceId.empty() && keyBytes && signatureBytes
                          && (!firstKey || known == deviceKeys_.end() || known->second == *firstKey)
                          && ed25519Verify(*keyBytes, recoverySignedBytes(*body), *signatureBytes)
                          && freshAndUnused(body->as_object());
    if (!verified) {
        ++proofsRefused_;
        return std::nullopt;
    }
    // These counters are reported only by describe().
    ++proofsVerified_;
    return body->as_object();
}

// Accepts issue times within kProofWindowMs on either side of now. Remembered nonces older than
// one window are pruned first; their issue times would fail the window check anyway, so forgetting
// them reopens no replay.
bool RegistryDouble::freshAndUnused(const json::object& body)
{
    const int64_t now = clock_->nowMs();
    std::erase_if(proofNonces_, [now](const auto& seen) { return seen.second < now - kProofWindowMs; });
    const json::value* issuedAt = body.if_contains("issuedAtMs");
    const std::string nonce = text(body, "proofNonce");
    // The nonce must be exactly 48 lowercase hex characters, so uppercase hex is refused.
    if (!issuedAt || !issuedAt->is_int64() || nonce.size() != 48
        || !std::all_of(nonce.begin(), nonce.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return false;
    const int64_t issuedAtMs = issuedAt->get_int64();
    if (issuedAtMs < now - kProofWindowMs || issuedAtMs > now + kProofWindowMs)
        return false;
    // emplace keeps the first entry, so a nonce seen before inside the window makes this false and
    // the proof is refused.
    return proofNonces_.emplace(nonce, issuedAtMs).second;
}

// A refusal queued by refuseNext is answered before the body is even parsed, and it is used up by
// that one request. Unparsable JSON answers 400 and counts as a refused proof.
RegistryDouble::Answer RegistryDouble::handle(const std::string& path, const std::string& requestBody)
{
    if (const auto refused = refusals_.find(path); refused != refusals_.end()) {
        const int status = refused->second;
        refusals_.erase(refused);
        return refusal(status);
    }
    json::value proof;
    try {
        proof = decodeJson(requestBody);
    } catch (const std::exception&) {
        ++proofsRefused_;
        return refusal(400);
    }
    if (path == "/v1/device/enrollment/request") {
        const json::value* body = findKey(proof, "body");
        // The public key inside the body is passed as firstKey, so the request is verified with
        // the key it introduces.
        const std::string key = body && body->is_object() ? text(body->as_object(), "devicePublicKey") : "";
        const std::optional<json::object> verified = verifiedBody(proof, &key);
        return verified ? enrollmentRequest(*verified) : refusal(403);
    }
    const std::optional<json::object> verified = verifiedBody(proof, nullptr);
    if (!verified)
        return refusal(403);
    if (path == "/v1/device/enrollment/status")
        return enrollmentStatus(*verified);
    if (path == "/v1/device/reset/request")
        return resetRequest(*verified);
    // The proof is checked before the path is matched, so an unknown path with a bad proof answers
    // 403 rather than 404.
    for (const char* operation : {"status", "cancel", "consume"})
        if (path == std::string("/v1/device/reset/") + operation)
            return resetOperation(operation, *verified);
    return refusal(404);
}

void RegistryDouble::serveOn(HttpsTestServer& server)
{
    // Any method other than POST answers 405 without touching state. Every other answer, refusals
    // included, is labelled as JSON.
    server.respondWith([this](const ReceivedRequest& request) {
        if (request.method != "POST")
            return HttpsAnswer::withStatus(405);
        const Answer answer = handle(request.path.toStdString(), request.body.toStdString());
        HttpsAnswer reply = HttpsAnswer::withStatus(answer.status, QByteArray::fromStdString(answer.body));
        reply.headers.emplace_back("Content-Type", "application/json");
        return reply;
    });
}

// deviceKeys_.emplace keeps the first key if the deviceId already has one. serial_ is shared with
// resets, so ids interleave: enrollment-1, then reset-2-request.
RegistryDouble::Answer RegistryDouble::enrollmentRequest(const json::object& body)
{
    if (text(body, "format") != "korvela-device-enrollment-request/v1" || text(body, "masterId") != masterId_
        || text(body, "companyId") != companyId_ || !body.contains("roles") || !body.at("roles").is_array())
        return refusal(400);
    const std::string deviceId = text(body, "deviceId");
    deviceKeys_.emplace(deviceId, text(body, "devicePublicKey"));
    Enrollment enrollment{"enrollment-" + std::to_string(++serial_), deviceId, text(body, "devicePublicKey"),
                          body.at("roles").as_array(), "pending", {}};
    enrollments_.push_back(enrollment);
    return reply({{"id", enrollment.id}, {"state", enrollment.state}});
}

// An enrollment is found only when both requestId and deviceId match. The binding body is fixed at
// approval but signed again on each status call.
RegistryDouble::Answer RegistryDouble::enrollmentStatus(const json::object& body)
{
    for (const Enrollment& enrollment : enrollments_) {
        if (enrollment.id != text(body, "requestId") || enrollment.deviceId != text(body, "deviceId"))
            continue;
        json::object answer{{"state", enrollment.state}};
        if (enrollment.state == "approved")
            answer["binding"] = signedPacket(enrollment.bindingBody, developmentRootSeed());
        return reply(answer);
    }
    return refusal(404);
}

// Searches from the newest record, so the latest approved enrollment of the device wins.
RegistryDouble::Enrollment* RegistryDouble::approvedEnrollmentOf(const std::string& deviceId)
{
    for (auto it = enrollments_.rbegin(); it != enrollments_.rend(); ++it)
        if (it->deviceId == deviceId && it->state == "approved")
            return &*it;
    return nullptr;
}

// A missing approved enrollment or a wrong bindingEpoch answers 403 before the format and kind are
// checked; those answer 400.
RegistryDouble::Answer RegistryDouble::resetRequest(const json::object& body)
{
    const Enrollment* enrollment = approvedEnrollmentOf(text(body, "deviceId"));
    if (!enrollment || text(body, "bindingEpoch") != epoch_)
        return refusal(403);
    const std::string kind = text(body, "kind");
    if (text(body, "format") != "korvela-device-reset-request/v1" || (kind != "first" && kind != "second"))
        return refusal(400);
    Reset reset{"reset-" + std::to_string(++serial_) + "-request", text(body, "deviceId"), kind, text(body, "role"),
                text(body, "nonce"), "pending"};
    resets_.push_back(reset);
    return reply({{"id", reset.id}, {"kind", reset.kind}, {"role", reset.role}, {"nonce", reset.nonce},
                  {"state", reset.state}});
}

// A reset is found only when requestId, deviceId and nonce all match.
RegistryDouble::Reset* RegistryDouble::resetOf(const json::object& body)
{
    for (Reset& reset : resets_)
        if (reset.id == text(body, "requestId") && reset.deviceId == text(body, "deviceId")
            && reset.nonce == text(body, "nonce"))
            return &reset;
    return nullptr;
}

// The expected format is built from the operation, for example "korvela-device-reset-cancel/v1". A
// wrong epoch answers 400 here, not 403 as in resetRequest.
RegistryDouble::Answer RegistryDouble::resetOperation(const std::string& operation, const json::object& body)
{
    if (text(body, "format") != "korvela-device-reset-" + operation + "/v1" || text(body, "bindingEpoch") != epoch_)
        return refusal(400);
    Reset* reset = resetOf(body);
    if (!reset)
        return refusal(404);
    if (operation == "status") {
        json::object answer{{"state", reset->state}};
        // A grant is attached only while the reset is approved.
        if (reset->state == "approved")
            answer["grant"] = grant(*reset);
        return reply(answer);
    }
    // A reset can be cancelled only while pending or approved; any other state answers 409.
    if (operation == "cancel") {
        if (reset->state != "pending" && reset->state != "approved")
            return refusal(409);
        reset->state = "cancelled";
        return reply({});
    }
    // Consuming needs an approved reset, so a second consume answers 409 because the state is then
    // consumed.
    if (reset->state != "approved")
        return refusal(409);
    reset->state = "consumed";
    return reply({});
}

// When decideEnrollment calls this, the expiry is counted from the moment of approval.
json::object RegistryDouble::binding(const Enrollment& enrollment) const
{
    return {
        {"format", "korvela-device-enrollment/v1"},
        {"deviceId", enrollment.deviceId},
        {"devicePublicKey", enrollment.devicePublicKey},
        {"profileId", enrollment.deviceId},
        {"masterId", masterId_},
        {"companyId", companyId_},
        {"bindingEpoch", epoch_},
        {"roles", enrollment.roles},
        {"expiresAtMs", clock_->nowMs() + kBindingLifetimeMs},
    };
}

// Uses the first approved enrollment of the device in list order. bindingDigest hashes the stored
// binding body, tying the grant to that exact binding. With no approved enrollment the result is
// an empty object.
json::object RegistryDouble::grant(const Reset& reset) const
{
    for (const Enrollment& enrollment : enrollments_) {
        if (enrollment.deviceId != reset.deviceId || enrollment.state != "approved")
            continue;
        const json::object body{
            {"format", "korvela-device-reset/v1"},
            {"deviceId", reset.deviceId},
            {"devicePublicKey", enrollment.devicePublicKey},
            {"profileId", reset.deviceId},
            {"masterId", masterId_},
            {"bindingEpoch", epoch_},
            {"bindingDigest", hex(sha256(recoverySignedBytes(enrollment.bindingBody)))},
            {"role", reset.role},
            {"kind", reset.kind},
            {"requestId", reset.id},
            {"nonce", reset.nonce},
            {"expiresAtMs", clock_->nowMs() + kGrantLifetimeMs},
        };
        return signedPacket(body, developmentRootSeed());
    }
    return {};
}

// Holds one status per path; a second call before that path is requested replaces the first.
void RegistryDouble::refuseNext(const std::string& path, int status)
{
    refusals_[path] = status;
}

// Moves the newest enrollment in state `from` to `to`, or returns false if none is in `from`. On
// approval the binding body is built and stored, so later status answers sign that same body.
bool RegistryDouble::decideEnrollment(const std::string& from, const std::string& to)
{
    for (auto it = enrollments_.rbegin(); it != enrollments_.rend(); ++it) {
        if (it->state != from)
            continue;
        it->state = to;
        if (to == "approved")
            it->bindingBody = binding(*it);
        return true;
    }
    return false;
}

bool RegistryDouble::approveEnrollment() { return decideEnrollment("pending", "approved"); }
bool RegistryDouble::rejectEnrollment() { return decideEnrollment("pending", "rejected"); }
bool RegistryDouble::expireEnrollment() { return decideEnrollment("pending", "expired"); }
bool RegistryDouble::revokeEnrollment() { return decideEnrollment("approved", "revoked"); }

// Only the newest pending reset changes; false when no reset is pending.
bool RegistryDouble::decideReset(const std::string& to)
{
    for (auto it = resets_.rbegin(); it != resets_.rend(); ++it) {
        if (it->state != "pending")
            continue;
        it->state = to;
        return true;
    }
    return false;
}

bool RegistryDouble::approveReset() { return decideReset("approved"); }
bool RegistryDouble::rejectReset() { return decideReset("rejected"); }
bool RegistryDouble::expireReset() { return decideReset("expired"); }

// Reports the last record added, which need not be the one the latest decision changed.
std::optional<std::string> RegistryDouble::enrollmentState() const
{
    return enrollments_.empty() ? std::nullopt : std::optional<std::string>(enrollments_.back().state);
}

std::optional<std::string> RegistryDouble::resetState() const
{
    return resets_.empty() ? std::nullopt : std::optional<std::string>(resets_.back().state);
}

// Writes one line per enrollment, then one per reset, then the proof counters.
std::string RegistryDouble::describe() const
{
    std::ostringstream out;
    for (const Enrollment& enrollment : enrollments_)
        out << "enrollment " << enrollment.id << " of " << enrollment.deviceId << ": " << enrollment.state << '\n';
    for (const Reset& reset : resets_)
        out << "reset " << reset.id << " (" << reset.kind << ", " << reset.role << ") of " << reset.deviceId << ": "
            << reset.state << '\n';
    out << "proofs verified " << proofsVerified_ << ", refused " << proofsRefused_ << '\n';
    return out.str();
}

} // namespace korvela::test
