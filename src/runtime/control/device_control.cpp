/*
 * Sends signed device requests to a registry over HTTPS and turns the replies into JSON objects or
 * typed errors. The constructor checks the origin and the pinned key before any request is made.
 * Each public request method builds a body with a format tag and passes it to call. call wraps the
 * body in the identity's proof, applies size and time limits, posts it to the origin path plus the
 * operation path, and maps HTTP statuses to errors. close is one-way, and calls already waiting on
 * the transport then end with the closed error.
 */
#include "runtime/control/device_control.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "runtime/control/device_identity.h"
#include "runtime/net/https_client.h"
#include "scenario/trust_root.h"

#include <QRegularExpression>

namespace korvela {
namespace {

const char* const kClosed = "Соединение с реестром закрыто";

bool isOperationPath(const std::string& path)
{
    // Only lowercase letters and slashes may follow /v1/device/, so "/v1/device/reset/status"
    // passes, while dots, queries and uppercase text cannot reach the address.
    static const QRegularExpression pattern(QStringLiteral("^/v1/device/[a-z/]+$"));
    return pattern.match(QString::fromStdString(path)).hasMatch();
}

json::array roleList(const std::vector<std::string>& roles)
{
    json::array list;
    for (const std::string& role : roles)
        list.push_back(json::value(role));
    return list;
}

} // namespace

bool isFixedRegistryOrigin(const QUrl& origin)
{
    // The path must be whole segments with an optional trailing slash: "", "/" and "/reg/" pass,
    // while "/a//b" or any percent-encoded character fails, because the fully encoded form is the
    // one checked.
    static const QRegularExpression path(QStringLiteral("^(?:/[A-Za-z0-9_-]+)*/?$"));
    return origin.isValid() && origin.scheme() == QLatin1String("https") && !origin.host().isEmpty()
           && origin.userInfo().isEmpty() && !origin.hasQuery() && !origin.hasFragment()
           && path.match(origin.path(QUrl::FullyEncoded)).hasMatch();
}

DeviceControlClient::DeviceControlClient(std::unique_ptr<HttpsClient> http,
                                         std::shared_ptr<const DeviceIdentity> identity, QUrl origin,
                                         std::string trustRoot, const Clock* clock)
    : http_(std::move(http)),
      identity_(std::move(identity)),
      origin_(std::move(origin)),
      trustRoot_(trustRoot.empty() ? base64Encode(trustRootKey()) : std::move(trustRoot)),
      clock_(clock ? clock : &SystemClock::instance())
{
    if (!isFixedRegistryOrigin(origin_))
        throw ArgumentError("A fixed HTTPS registry origin is required");
    const std::optional<std::string> key = tryBase64Decode(trustRoot_);
    if (!key || key->size() != kEd25519KeyBytes)
        throw ArgumentError("A pinned registry signing key is required");
}

DeviceControlClient::~DeviceControlClient()
{
    close();
}

QUrl DeviceControlClient::operationAddress(const std::string& path) const
{
    // Trailing slashes are trimmed, so origin "/reg/" with "/v1/device/enrollment/status" gives
    // "/reg/v1/device/enrollment/status", and a root origin gives just the operation path.
    QString base = origin_.path(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QUrl address = origin_;
    address.setPath(base + QString::fromStdString(path), QUrl::StrictMode);
    return address;
}

void DeviceControlClient::close()
{
    // Repeated calls do nothing. Closing the transport makes posts still in flight fail, and call
    // then reports the closed state instead of a connection error.
    if (closed_)
        return;
    closed_ = true;
    if (http_)
        http_->close();
}

VerifiedRecoveryBinding DeviceControlClient::verifyBinding(const json::value& packet) const
{
    // The decode is dereferenced without a check because the constructor rejected any key that
    // does not decode to kEd25519KeyBytes bytes. The check also uses this identity's device id and
    // key and the clock's current time.
    return VerifiedRecoveryBinding::verify(packet, identity_->deviceId(), identity_->devicePublicKey(),
                                           clock_->nowMs(), *tryBase64Decode(trustRoot_));
}

QCoro::Task<json::object> DeviceControlClient::requestEnrollment(std::string companyId, std::string masterId,
                                                                 std::string nonce, std::vector<std::string> roles)
{
    json::object body{
        {"format", "korvela-device-enrollment-request/v1"},
        {"allowRecovery", true},
        {"devicePublicKey", identity_->devicePublicKey()},
        {"masterId", masterId},
        {"companyId", companyId},
        {"roles", roleList(roles)},
        {"nonce", nonce},
    };
    QCoro::Task<json::object> calling = call("/v1/device/enrollment/request", std::move(body));
    json::object reply = co_await std::move(calling);
    co_return reply;
}

QCoro::Task<json::object> DeviceControlClient::enrollmentStatus(std::string requestId)
{
    json::object body{{"format", "korvela-device-enrollment-status/v1"}, {"requestId", requestId}};
    QCoro::Task<json::object> calling = call("/v1/device/enrollment/status", std::move(body));
    json::object reply = co_await std::move(calling);
    co_return reply;
}

QCoro::Task<json::object> DeviceControlClient::requestReset(std::shared_ptr<const VerifiedRecoveryBinding> binding,
                                                            std::string kind, std::string nonce, std::string role)
{
    // The role check comes first, so if requireRole throws, no request is sent.
    binding->requireRole(role, clock_->nowMs());
    json::object body{
        {"format", "korvela-device-reset-request/v1"},
        {"bindingEpoch", binding->bindingEpoch()},
        {"role", role},
        {"kind", kind},
        {"nonce", nonce},
    };
    QCoro::Task<json::object> calling = call("/v1/device/reset/request", std::move(body));
    json::object reply = co_await std::move(calling);
    co_return reply;
}

QCoro::Task<json::object> DeviceControlClient::resetOperation(std::shared_ptr<const VerifiedRecoveryBinding> binding,
                                                              std::string nonce, std::string operation,
                                                              std::string requestId)
{
    // The operation is spliced into both the format tag and the path, which is why only these
    // three words are accepted: "consume" becomes "/v1/device/reset/consume".
    if (operation != "status" && operation != "cancel" && operation != "consume")
        throw ArgumentError("Invalid recovery operation");
    json::object body{
        {"format", "korvela-device-reset-" + operation + "/v1"},
        {"bindingEpoch", binding->bindingEpoch()},
        {"requestId", requestId},
        {"nonce", nonce},
    };
    QCoro::Task<json::object> calling = call("/v1/device/reset/" + operation, std::move(body));
    json::object reply = co_await std::move(calling);
    co_return reply;
}

QCoro::Task<json::object> DeviceControlClient::call(std::string path, json::object body)
{
    if (closed_)
        throw StateError(kClosed);
    if (!isOperationPath(path))
        throw ArgumentError("Device operations only");
    const std::string bytes = encodeJson(identity_->proof(body));
    // The 16384-byte limit counts the whole encoded proof, not just the body.
    if (bytes.size() > kRequestLimit)
        throw FormatError("Control size limit");

    // Keeps the client alive while the post is awaited. shared_from_this throws bad_weak_ptr
    // unless the client is owned by a shared_ptr.
    const auto self = shared_from_this();
    const HttpsLimits limits{static_cast<int64_t>(kReplyLimit), "Registry response limit",
                             std::chrono::milliseconds(kExchangeTimeoutMs)};
    std::optional<HttpsResponse> response;
    try {
        QCoro::Task<HttpsResponse> posting =
            http_->post(operationAddress(path), "application/json", QByteArray::fromStdString(bytes), limits);
        response = co_await std::move(posting);
    } catch (const StateError& failure) {
        if (!closed_)
            throw RegistryConnectionError(failure.message());
    } catch (...) {
        if (!closed_)
            throw;
    }
    if (closed_)
        throw StateError(kClosed);
    const int status = response->status;
    if (status == 200) {
        json::value reply = decodeScenarioJson(response->body);
        if (!reply.is_object())
            throw FormatError("Invalid registry reply");
        json::object answer = std::move(reply.as_object());
        co_return answer;
    }
    // 403 and 429 get their own messages, and any other status names its number, e.g. "(503)".
    // RegistryStatusError derives from StateError, so handlers of StateError catch these too.
    if (status == 403)
        throw RegistryStatusError(status, "Реестр отклонил доступ или подтверждение");
    if (status == 429)
        throw RegistryStatusError(status, "Лимит запросов. Повторите позже");
    throw RegistryStatusError(status, "Реестр недоступен (" + std::to_string(status) + ")");
}

} // namespace korvela
