#pragma once

#include "https_loopback_seam.h"
#include "runtime/net/https_client.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class QSslServer;
class QSslSocket;

QT_BEGIN_NAMESPACE
// Readable test failures: texts as UTF-8.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out)
{
    *out << '[' << texts.join(QStringLiteral(" | ")).toStdString() << ']';
}
QT_END_NAMESPACE

namespace korvela::test {

// A certificate authority made for one test run with OpenSSL (P-256 keys,
// SHA-256 signatures, valid from an hour ago for a day).
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const QString& commonName = QStringLiteral("Korvela test CA"));

    struct Issued {
        QSslCertificate certificate;
        QSslKey key;
    };
    // A server certificate for the DNS names (the first is the common name)
    // and for 127.0.0.1.
    Issued issue(const QStringList& dnsNames) const;

    const QSslCertificate& certificate() const { return certificate_; }
    QByteArray pem() const { return certificate_.toPem(); }

private:
    QSslCertificate certificate_;
    QByteArray keyPem_;
};

// What the server sends for one path.
struct HttpsAnswer {
    int status = 200;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Content-Length to announce instead of the body's true length.
    std::optional<int64_t> declaredLength;
    // Announces no length: the body ends when the connection closes.
    bool omitLength = false;
    // Closes the connection once the body (or its stalled part) is sent.
    bool closeAfterSending = false;
    // Sends this many bytes of the body, then goes silent with the
    // connection left open.
    std::optional<int64_t> stallAfter;
    // Sends the body `trickleBytes` at a time with this pause between pieces.
    std::chrono::milliseconds trickle{0};
    int64_t trickleBytes = 1;

    static HttpsAnswer ok(QByteArray body, QByteArray contentType = "application/octet-stream");
    static HttpsAnswer withStatus(int status, QByteArray body = {});
    static HttpsAnswer redirect(QByteArray location, int status = 302);
};

// One request as the server read it.
struct ReceivedRequest {
    QByteArray method;
    QByteArray path; // with the query, as sent
    HttpHeaders headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headerValue(headers, name); }
};

// An HTTPS/1.1 server on 127.0.0.1 and an ephemeral port with a CA and a
// "localhost" certificate made for the run. It answers each path as scripted
// (404 otherwise), keeps connections alive between requests, and logs every
// request it received. Stops with its destruction.
class HttpsTestServer : public QObject {
public:
    HttpsTestServer();
    ~HttpsTestServer() override;

    uint16_t port() const { return port_; }
    const TestCertificateAuthority& authority() const { return authority_; }
    QByteArray caPem() const { return authority_.pem(); }
    // "https://localhost:<port>"
    QString origin() const;

    // Answers every method on `path` (with its query, if any) so from now on.
    void answer(const QByteArray& path, HttpsAnswer answer);
    // Answers every request without a scripted answer by asking `responder`
    // (a service double that computes its replies).
    void respondWith(std::function<HttpsAnswer(const ReceivedRequest&)> responder);
    // Routes https://<host>/ to this server through the transport seam and
    // trusts the run's CA as a system root, until the server stops.
    void serveHost(const QString& host);

    const std::vector<ReceivedRequest>& requests() const { return requests_; }
    // "GET /path" for every request, in order.
    QStringList requestLines() const;
    void clearLog() { requests_.clear(); }
    // Connections accepted so far (after their TLS handshake).
    int connections() const { return connections_; }

private:
    void accept();
    void readFrom(QSslSocket* socket);
    void respond(QSslSocket* socket, const ReceivedRequest& request);
    void sendPiecewise(QSslSocket* socket, QByteArray rest, std::chrono::milliseconds pause, int64_t piece, bool close);

    TestCertificateAuthority authority_;
    std::unique_ptr<QSslServer> server_;
    uint16_t port_ = 0;
    std::map<QByteArray, HttpsAnswer> answers_;
    std::function<HttpsAnswer(const ReceivedRequest&)> responder_;
    std::map<QSslSocket*, QByteArray> buffers_;
    std::vector<ReceivedRequest> requests_;
    int connections_ = 0;
    bool seamUsed_ = false;
};

} // namespace korvela::test
