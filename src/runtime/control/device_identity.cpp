/*
 * Loads or creates the station's Ed25519 identity document in a private store and turns it into a
 * DeviceIdentity that signs request proofs. open reads the store; on an empty store it writes a
 * fresh document through compare-and-put and rereads when another writer got there first. Whatever
 * text results goes through fromDocument, which checks the format tag, the device id and that the
 * stored public key matches the one derived from the seed. Any failure there becomes a StateError
 * naming the file instead of a new identity, and seed copies are wiped with OPENSSL_cleanse after
 * use and in the destructor.
 */
#include "runtime/control/device_identity.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "runtime/access/private_file_store.h"

#include <QtGlobal>
#include <openssl/crypto.h>

namespace korvela {
namespace {

// Both halves of the pair are stored in Base64 beside the format tag and device id; the raw seed
// and the derived pair's copy of it are wiped before returning, so only the encoded text leaves
// this function.
std::string newIdentityDocument(const std::string& deviceId)
{
    std::string seed = secureRandomBytes(kEd25519KeyBytes);
    Ed25519KeyPair keys = ed25519FromSeed(seed);
    json::object document{
        {"format", kDeviceIdentityFormat},
        {"deviceId", deviceId},
        {"privateKey", base64Encode(keys.seed)},
        {"publicKey", base64Encode(keys.publicKey)},
    };
    OPENSSL_cleanse(seed.data(), seed.size());
    OPENSSL_cleanse(keys.seed.data(), keys.seed.size());
    return encodeJson(document);
}

// A damaged identity is never replaced: a new key would cut the station off
// from the master it is enrolled with. The cause names no key material.
StateError unreadable(const std::string& path, const std::exception& error)
{
    qWarning("Device identity %s cannot be used: %s", path.c_str(), error.what());
    return StateError("Файл идентичности устройства " + path + " не читается (" + error.what()
                      + "). Новая идентичность не создана: с ней станция потеряла бы регистрацию у мастера. "
                        "Восстановите файл из резервной копии; порядок без копии описан в README, "
                        "«Damaged station files».");
}

// Answers null both for a missing key and for a value of any other type, so callers test presence
// and type in one comparison.
const json::string* textField(const json::object& object, std::string_view key)
{
    const json::value* value = object.if_contains(key);
    return value && value->is_string() ? &value->get_string() : nullptr;
}

} // namespace

std::string controlNonce()
{
    return hex(secureRandomBytes(24));
}

// devicePublicKey_ is built from keys_ after the move, which relies on keys_ being declared before
// it; a null clock falls back to the system clock.
DeviceIdentity::DeviceIdentity(std::string deviceId, Ed25519KeyPair keys, const Clock* clock)
    : deviceId_(std::move(deviceId)),
      keys_(std::move(keys)),
      devicePublicKey_(base64Encode(keys_.publicKey)),
      clock_(clock ? clock : &SystemClock::instance())
{
}

// Only the seed is secret; the public key is left as it is.
DeviceIdentity::~DeviceIdentity()
{
    OPENSSL_cleanse(keys_.seed.data(), keys_.seed.size());
}

QCoro::Task<std::shared_ptr<const DeviceIdentity>> DeviceIdentity::open(std::shared_ptr<PrivateFileStore> store,
                                                                         std::string deviceId, const Clock* clock)
{
    std::optional<std::string> text;
    // Each round reads first; only an empty store leads to a write, made with an absent expected
    // value so that it succeeds only if nothing is there yet. If the first write loses, the second
    // round reads the winner's document.
    for (int attempt = 0; attempt < kCreationAttempts && !text; ++attempt) {
        text = co_await store->read();
        if (text)
            break;
        std::string created = newIdentityDocument(deviceId);
        const bool written = co_await store->compareAndPut(std::nullopt, created);
        if (written)
            text = std::move(created);
        // Otherwise another window wrote first: read its document next.
    }
    // Reached only when every round found the store empty and every write was refused.
    if (!text)
        throw StateError("Идентичность устройства изменяется в другом окне");
    std::shared_ptr<const DeviceIdentity> identity;
    try {
        identity = fromDocument(*text, deviceId, clock);
    } catch (const std::exception& error) {
        // Every error from fromDocument, including a foreign format or device id, is reported
        // against the file path, so a bad document is never overwritten.
        throw unreadable(store->documentPath(), error);
    }
    co_return identity;
}

std::shared_ptr<const DeviceIdentity> DeviceIdentity::fromDocument(std::string_view text, const std::string& deviceId,
                                                                   const Clock* clock)
{
    const json::value document = decodeScenarioJson(text);
    const json::object* object = document.if_object();
    const json::string* format = object ? textField(*object, "format") : nullptr;
    const json::string* storedId = object ? textField(*object, "deviceId") : nullptr;
    // A document for another format or another device id is treated like a damaged one rather than
    // replaced.
    if (!format || *format != kDeviceIdentityFormat || !storedId || *storedId != deviceId)
        throw StateError("Идентичность относится к другой установке");

    const json::string* privateKey = textField(*object, "privateKey");
    // A missing, non-Base64 or wrong-length private key is refused before any key derivation.
    std::optional<std::string> seed = privateKey ? tryBase64Decode(*privateKey) : std::nullopt;
    if (!seed || seed->size() != kEd25519KeyBytes)
        throw FormatError("Invalid device key");
    Ed25519KeyPair keys = ed25519FromSeed(*seed);
    OPENSSL_cleanse(seed->data(), seed->size());
    // The stored public key must equal the Base64 of the key derived from the seed; a mismatch
    // means the two fields do not belong together.
    const json::string* publicKey = textField(*object, "publicKey");
    if (!publicKey || *publicKey != base64Encode(keys.publicKey))
        throw FormatError("Device key pair does not match");
    return std::make_shared<const DeviceIdentity>(deviceId, std::move(keys), clock);
}

json::object DeviceIdentity::proof(const json::object& body) const
{
    // The added fields overwrite any fields of the same name in the caller's body, and the fresh
    // nonce makes two proofs of the same body differ; the signature covers recoverySignedBytes of
    // the extended body.
    json::object extended = body;
    extended["deviceId"] = deviceId_;
    extended["issuedAtMs"] = clock_->nowMs();
    extended["proofNonce"] = controlNonce();
    const std::string signature = ed25519Sign(keys_.seed, recoverySignedBytes(extended));
    return {{"body", std::move(extended)}, {"signature", base64Encode(signature)}};
}

} // namespace korvela
