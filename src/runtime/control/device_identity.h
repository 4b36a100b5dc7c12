#pragma once

#include "core/crypto.h"
#include "core/export.h"
#include "core/json.h"
#include "platform/clock.h"

#include <QCoroTask>
#include <memory>
#include <string>

namespace korvela {

class PrivateFileStore;

inline constexpr std::string_view kDeviceIdentityFormat = "korvela-device-identity/v1";

// 24 random bytes as 48 lowercase hexadecimal digits: the nonce of device
// proofs, enrollments and reset requests.
KORVELA_EXPORT std::string controlNonce();

// The station's own Ed25519 key pair, created once in its private store and
// never changed. It signs the proofs that wrap every registry request.
class KORVELA_EXPORT DeviceIdentity {
public:
    static constexpr int kCreationAttempts = 3;

    // Reads the identity, creating it on first use; safe against other
    // windows and copies of the station through compare-and-put.
    static QCoro::Task<std::shared_ptr<const DeviceIdentity>> open(std::shared_ptr<PrivateFileStore> store,
                                                                   std::string deviceId,
                                                                   const Clock* clock = &SystemClock::instance());

    DeviceIdentity(std::string deviceId, Ed25519KeyPair keys, const Clock* clock);
    DeviceIdentity(const DeviceIdentity&) = delete;
    DeviceIdentity& operator=(const DeviceIdentity&) = delete;
    ~DeviceIdentity();

    const std::string& deviceId() const { return deviceId_; }
    // The Base64 text of the public key, exactly as stored.
    const std::string& devicePublicKey() const { return devicePublicKey_; }
    const std::string& publicKeyBytes() const { return keys_.publicKey; }

    // The body extended by "deviceId", "issuedAtMs" and "proofNonce", signed
    // with the device key: {"body": ..., "signature": Base64}.
    json::object proof(const json::object& body) const;

private:
    // Checks an identity document's text and derives its key pair.
    static std::shared_ptr<const DeviceIdentity> fromDocument(std::string_view text, const std::string& deviceId,
                                                              const Clock* clock);

    std::string deviceId_;
    Ed25519KeyPair keys_;
    std::string devicePublicKey_;
    const Clock* clock_;
};

} // namespace korvela
