#pragma once

// runtime/net: the station's HTTPS client and the catalogue client on it. Uses
// no other folder of runtime.

#include "core/export.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QNetworkAccessManager;

namespace korvela {

// What one exchange may cost: the largest answer body, the format error
// raised when more arrives, and the time from sending to the last byte.
struct HttpsLimits {
    int64_t bytes = 0;
    std::string bytesMessage;
    std::chrono::milliseconds time{0};
};

struct HttpsRequest {
    QByteArray method = "GET"; // "GET" or "POST"
    QUrl url;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    HttpsLimits limits;
    // Runs once the status line has arrived and before any of the body is
    // read; throwing refuses the answer there (a caller that only wants a 200
    // does not read an error page).
    std::function<void(int status)> checkStatus;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;
// The first value of a header, its name compared in any case; empty when absent.
KORVELA_EXPORT QByteArray headerValue(const HttpHeaders& headers, const QByteArray& name);

struct HttpsResponse {
    int status = 0;
    HttpHeaders headers;
    std::string body;

    QByteArray header(const QByteArray& name) const { return headerValue(headers, name); }
};

// Whether a PEM text holds at least one certificate: what a client pinned
// to it (HttpsClient(caPem)) needs to trust anything.
bool holdsCertificate(std::string_view caPem);

// The station's HTTPS transport. Each client owns its own connection pool and
// closes it with itself: a kept-alive connection opened under one trust
// configuration would otherwise carry a later request meant for another.
// Redirects are never followed: a 3xx comes back as its status, which every
// caller of the station treats as a failure. The body is counted while it
// arrives, so an oversized answer is cut off before it is held, and the whole
// exchange runs against its own timer (Qt's transfer timeout only notices
// silence, not a server that trickles).
//
// Failures: the limit's format error, TimeoutError "HTTPS request timed out",
// StateError "HTTPS request failed: <reason>" for network and TLS failures,
// StateError "HTTPS client closed" after close(), StateError "HTTPS host not
// configured: <host>" at once for a host in the reserved ".invalid" domain.
class KORVELA_EXPORT HttpsClient {
public:
    // Trusts the system's roots.
    HttpsClient();
    // Trusts exactly the CA certificates of the PEM text; a text without a
    // certificate fails with ArgumentError "No CA certificate in the PEM text".
    explicit HttpsClient(std::string_view caPem);
    ~HttpsClient();
    HttpsClient(const HttpsClient&) = delete;
    HttpsClient& operator=(const HttpsClient&) = delete;

    QCoro::Task<HttpsResponse> send(HttpsRequest request);
    QCoro::Task<HttpsResponse> get(QUrl url, HttpsLimits limits, std::function<void(int)> checkStatus = {});
    QCoro::Task<HttpsResponse> post(QUrl url, QByteArray contentType, QByteArray body, HttpsLimits limits);

    // Ends every exchange under way with "HTTPS client closed" and releases
    // the connections. Idempotent.
    void close();
    bool closed() const { return manager_ == nullptr; }

    class Exchange;

private:
    QSslConfiguration configuration_;
    bool systemTrust_;
    std::unique_ptr<QNetworkAccessManager> manager_;
    std::vector<std::weak_ptr<Exchange>> running_;
};

// A request went to a host in the reserved ".invalid" domain, which never
// resolves: the build still names a placeholder instead of its real host.
inline constexpr std::string_view kHostNotConfigured = "HTTPS host not configured";
bool isHostNotConfigured(const std::exception& failure);

} // namespace korvela
