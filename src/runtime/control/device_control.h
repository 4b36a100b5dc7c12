#pragma once

#include "core/errors.h"
#include "core/export.h"
#include "core/json.h"
#include "platform/clock.h"
#include "runtime/access/recovery_binding.h"

#include <QCoroTask>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

namespace korvela {

class DeviceIdentity;
class HttpsClient;

// The registry answered with a status other than 200; the message is what the
// operator sees, the status tells finished requests from unreachable ones.
class RegistryStatusError : public StateError {
public:
    RegistryStatusError(int status, const std::string& message) : StateError(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// The registry could not be reached (network, TLS, closed transport): not a
// refusal of the station's state, so screens show their generic text.
class KORVELA_EXPORT RegistryConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A registry origin: "https", a host, no user information, query or fragment,
// and a path of plain segments.
KORVELA_EXPORT bool isFixedRegistryOrigin(const QUrl& origin);

// Talks to the company's registry: every request is a device proof signed by
// the station's identity, every reply is bounded, and every packet the
// registry issues is verified against the trust root. Construct it through
// std::make_shared: running calls keep the client alive.
class KORVELA_EXPORT DeviceControlClient : public std::enable_shared_from_this<DeviceControlClient> {
public:
    static constexpr size_t kRequestLimit = 16'384;
    static constexpr size_t kReplyLimit = 65'536;
    static constexpr int kExchangeTimeoutMs = 8000;

    // Fails with "A fixed HTTPS registry origin is required" or "A pinned
    // registry signing key is required". The trust root is Base64 text; empty
    // means the compiled-in one.
    DeviceControlClient(std::unique_ptr<HttpsClient> http, std::shared_ptr<const DeviceIdentity> identity,
                        QUrl origin, std::string trustRoot = {}, const Clock* clock = &SystemClock::instance());
    ~DeviceControlClient();

    const QUrl& origin() const { return origin_; }
    bool closed() const { return closed_; }

    // POSTs the body wrapped in a device proof to origin + path; answers the
    // reply object.
    QCoro::Task<json::object> call(std::string path, json::object body);

    QCoro::Task<json::object> requestEnrollment(std::string companyId, std::string masterId, std::string nonce,
                                                std::vector<std::string> roles);
    QCoro::Task<json::object> enrollmentStatus(std::string requestId);
    QCoro::Task<json::object> requestReset(std::shared_ptr<const VerifiedRecoveryBinding> binding, std::string kind,
                                           std::string nonce, std::string role);
    // "status", "cancel" or "consume" of a registered reset request.
    QCoro::Task<json::object> resetOperation(std::shared_ptr<const VerifiedRecoveryBinding> binding,
                                             std::string nonce, std::string operation, std::string requestId);

    // The binding packet verified for this identity's device and key.
    VerifiedRecoveryBinding verifyBinding(const json::value& packet) const;

    // Final: later and still running calls fail with "Соединение с реестром закрыто".
    void close();

private:
    QUrl operationAddress(const std::string& path) const;

    std::unique_ptr<HttpsClient> http_;
    std::shared_ptr<const DeviceIdentity> identity_;
    QUrl origin_;
    std::string trustRoot_;
    const Clock* clock_;
    bool closed_ = false;
};

} // namespace korvela
