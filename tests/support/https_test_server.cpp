/*
 * Runs a loopback HTTPS/1.1 server for tests, with certificates made by OpenSSL at run time.
 * TestCertificateAuthority creates a self-signed CA and keeps its key as PEM, so issue() can sign
 * leaf certificates later. The server takes one "localhost" leaf at construction. Each accepted
 * socket gets a byte buffer. readFrom cuts complete requests off that buffer, logs them and hands
 * each to respond. respond picks the scripted answer for the exact path, else the responder, else
 * a 404. It then writes the answer whole, truncated, trickled by timers or followed by a close.
 * serveHost registers the route and CA with the loopback seam, and destruction resets the seam.
 */
#include "https_test_server.h"

#include "runtime/net/https_client.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <openssl/evp.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <string>

namespace korvela::test {

namespace {

// Binding the OpenSSL free function lets unique_ptr release each object on every exit, including
// the exceptions thrown by require.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* pointer) const { Free(pointer); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void require(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

Key newKey()
{
    Key key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key generation");
    return key;
}

QByteArray bioText(BIO* bio)
{
    char* data = nullptr;
    // The returned pointer refers to the BIO's own buffer; QByteArray copies it before the
    // caller's Bio frees that buffer.
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(length));
}

QByteArray certificatePem(X509* certificate)
{
    Bio bio(BIO_new(BIO_s_mem()));
    require(PEM_write_bio_X509(bio.get(), certificate) == 1, "certificate PEM");
    return bioText(bio.get());
}

QByteArray keyPem(EVP_PKEY* key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    // The key is written with no cipher or passphrase, which is what lets readKey parse it back
    // with null callbacks.
    require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
    return bioText(bio.get());
}

Key readKey(const QByteArray& pem)
{
    Bio bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    require(key != nullptr, "reading the CA key");
    return key;
}

Certificate readCertificate(const QByteArray& pem)
{
    Bio bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    require(certificate != nullptr, "reading the CA certificate");
    return certificate;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    // The issuer and subject set here are what extensions such as "keyid:always" read; that value
    // takes the issuer's subject key identifier.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "extension");
    // X509_add_ext stores its own copy, so the extension built here must still be freed.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `key` named `commonName`, signed by the issuer (itself
// when no issuer is given).
Certificate newCertificate(EVP_PKEY* key, const QString& commonName, X509* issuer, EVP_PKEY* issuerKey)
{
    // The serial is shared by every certificate made in the process and is incremented before use,
    // so the first certificate gets serial 2.
    static long serial = 1;
    Certificate certificate(X509_new());
    X509* raw = certificate.get();
    // The value 2 means X.509 v3, which is required for the extensions added afterwards.
    X509_set_version(raw, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(raw), ++serial);
    // Validity runs from an hour before now to a day after, so small clock differences do not make
    // a fresh certificate not-yet-valid.
    X509_gmtime_adj(X509_getm_notBefore(raw), -3600);
    X509_gmtime_adj(X509_getm_notAfter(raw), 86400);
    X509_set_pubkey(raw, key);
    const QByteArray name = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(X509_get_subject_name(raw), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(name.constData()), -1, -1, 0);
    // With no issuer, the issuer name is the certificate's own subject, which makes it
    // self-signed.
    X509_set_issuer_name(raw, X509_get_subject_name(issuer ? issuer : raw));
    return certificate;
}

void sign(X509* certificate, EVP_PKEY* key)
{
    // Signing must follow every extension, because the signature covers them; X509_sign returns
    // the signature size, with 0 or less meaning failure.
    require(X509_sign(certificate, key, EVP_sha256()) > 0, "signing");
}

// Codes not listed get a generic phrase: 418 produces the status line "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// The 1 MiB limit applies to unparsed bytes buffered per connection.
constexpr qsizetype kRequestLimit = 1 << 20;

} // namespace

TestCertificateAuthority::TestCertificateAuthority(const QString& commonName)
{
    Key key = newKey();
    Certificate certificate = newCertificate(key.get(), commonName, nullptr, nullptr);
    // CA:TRUE and keyCertSign let clients accept this certificate as an issuer, and the hashed
    // subject key identifier is what leaf authority identifiers point back to.
    addExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
    sign(certificate.get(), key.get());
    certificate_ = QSslCertificate(certificatePem(certificate.get()), QSsl::Pem);
    keyPem_ = keyPem(key.get());
}

TestCertificateAuthority::Issued TestCertificateAuthority::issue(const QStringList& dnsNames) const
{
    // Only PEM forms are stored, so each call parses the CA key and certificate back into OpenSSL
    // objects.
    Key caKey = readKey(keyPem_);
    Certificate ca = readCertificate(certificate_.toPem());
    Key key = newKey();
    // The first DNS name becomes the common name; an empty list gives an empty name.
    Certificate certificate = newCertificate(key.get(), dnsNames.value(0), ca.get(), caKey.get());
    QStringList alternatives;
    for (const QString& name : dnsNames)
        alternatives << QStringLiteral("DNS:") + name;
    alternatives << QStringLiteral("IP:127.0.0.1");
    const QByteArray alternativeNames = alternatives.join(QLatin1Char(',')).toUtf8();
    addExtension(certificate.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(certificate.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    addExtension(certificate.get(), ca.get(), NID_subject_alt_name, alternativeNames.constData());
    addExtension(certificate.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    sign(certificate.get(), caKey.get());
    return {QSslCertificate(certificatePem(certificate.get()), QSsl::Pem),
            QSslKey(keyPem(key.get()), QSsl::Ec, QSsl::Pem)};
}

HttpsAnswer HttpsAnswer::ok(QByteArray body, QByteArray contentType)
{
    HttpsAnswer answer;
    answer.headers.emplace_back("Content-Type", std::move(contentType));
    answer.body = std::move(body);
    return answer;
}

HttpsAnswer HttpsAnswer::withStatus(int status, QByteArray body)
{
    HttpsAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

HttpsAnswer HttpsAnswer::redirect(QByteArray location, int status)
{
    HttpsAnswer answer;
    answer.status = status;
    answer.headers.emplace_back("Location", std::move(location));
    return answer;
}

HttpsTestServer::HttpsTestServer() : server_(std::make_unique<QSslServer>())
{
    // The leaf is named "localhost" to match origin() and the seam's default certificate name.
    const TestCertificateAuthority::Issued issued = authority_.issue({QStringLiteral("localhost")});
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(issued.certificate);
    configuration.setPrivateKey(issued.key);
    // The server neither requests nor checks client certificates.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_->setSslConfiguration(configuration);
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpsTestServer::accept);
    // Port 0 asks the system for a free port, which is read back on the next line.
    if (!server_->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("test HTTPS server cannot listen: " + server_->errorString().toStdString());
    port_ = server_->serverPort();
}

HttpsTestServer::~HttpsTestServer()
{
    // reset() clears every route, root and cap in the process-wide seam, not only those this
    // server added.
    if (seamUsed_)
        HttpsLoopbackSeam::reset();
    server_->close();
    // The socket is disconnected from this object before abort, so the disconnected handler cannot
    // erase entries from buffers_ during this loop.
    for (auto& [socket, buffer] : buffers_) {
        socket->disconnect(this);
        socket->abort();
    }
}

QString HttpsTestServer::origin() const
{
    return QStringLiteral("https://localhost:%1").arg(port_);
}

void HttpsTestServer::respondWith(std::function<HttpsAnswer(const ReceivedRequest&)> responder)
{
    responder_ = std::move(responder);
}

void HttpsTestServer::answer(const QByteArray& path, HttpsAnswer answer)
{
    answers_[path] = std::move(answer);
}

void HttpsTestServer::serveHost(const QString& host)
{
    seamUsed_ = true;
    HttpsLoopbackSeam::route(host, port_);
    HttpsLoopbackSeam::addSystemRoots({authority_.certificate()});
}

QStringList HttpsTestServer::requestLines() const
{
    QStringList lines;
    for (const ReceivedRequest& request : requests_)
        lines << QString::fromLatin1(request.method + ' ' + request.path);
    return lines;
}

void HttpsTestServer::accept()
{
    while (server_->hasPendingConnections()) {
        // A connection that is not a QSslSocket is skipped without being counted or buffered.
        auto* socket = qobject_cast<QSslSocket*>(server_->nextPendingConnection());
        if (!socket)
            continue;
        ++connections_;
        // Creating the empty buffer registers the socket; readFrom ignores sockets that have no
        // buffer.
        buffers_[socket];
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            buffers_.erase(socket);
            socket->deleteLater();
        });
        // Reading at once catches bytes that arrived before readyRead was connected.
        readFrom(socket);
    }
}

void HttpsTestServer::readFrom(QSslSocket* socket)
{
    const auto found = buffers_.find(socket);
    if (found == buffers_.end())
        return;
    QByteArray& buffer = found->second;
    buffer += socket->readAll();
    // A peer that sends more than the limit without completing requests is cut off without an
    // answer.
    if (buffer.size() > kRequestLimit) {
        socket->abort();
        return;
    }
    // The loop serves several requests that arrived together on one connection, one after another.
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        // "GET /a?b=1 HTTP/1.1" gives method "GET" and path "/a?b=1"; the head is split on '\n',
        // and trimming removes the trailing '\r'.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        ReceivedRequest request;
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Lines with no colon, or with nothing before it, are not headers and are skipped.
            if (colon <= 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // With the blank line at offset 100 and Content-Length 10, the request is complete only
        // once 114 bytes are buffered.
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        // Dropping exactly the consumed bytes leaves any following request at the front for the
        // next pass.
        buffer.remove(0, headEnd + 4 + length);
        requests_.push_back(request);
        respond(socket, request);
    }
}

void HttpsTestServer::respond(QSslSocket* socket, const ReceivedRequest& request)
{
    // Lookup is by exact path with its query, so "/a" and "/a?x=1" need separate scripted answers.
    const auto found = answers_.find(request.path);
    const HttpsAnswer answer = found != answers_.end() ? found->second
                               : responder_             ? responder_(request)
                                                        : HttpsAnswer::withStatus(404, "not found");
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    for (const auto& [name, value] : answer.headers)
        head += name + ": " + value + "\r\n";
    // Without a length the client can only find the body's end when the connection closes, so the
    // close is announced here.
    if (answer.omitLength)
        head += "Connection: close\r\n";
    else
        head += "Content-Length: " + QByteArray::number(answer.declaredLength.value_or(answer.body.size())) + "\r\n";
    head += "\r\n";
    socket->write(head);
    QByteArray body = answer.body;
    // A truncated body with no close leaves the client waiting on an open connection.
    if (answer.stallAfter)
        body.truncate(static_cast<qsizetype>(*answer.stallAfter));
    const bool close = answer.omitLength || answer.closeAfterSending;
    if (answer.trickle.count() > 0) {
        // The piece size is forced to at least 1, so each timer step makes progress.
        sendPiecewise(socket, body, answer.trickle, std::max<int64_t>(1, answer.trickleBytes), close);
        return;
    }
    socket->write(body);
    // disconnectFromHost sends what is still buffered before closing.
    if (close)
        socket->disconnectFromHost();
}

void HttpsTestServer::sendPiecewise(QSslSocket* socket, QByteArray rest, std::chrono::milliseconds pause,
                                    int64_t piece, bool close)
{
    // An empty remainder ends the trickle, closing only when that was requested.
    if (rest.isEmpty()) {
        if (close)
            socket->disconnectFromHost();
        return;
    }
    socket->write(rest.left(static_cast<qsizetype>(piece)));
    rest.remove(0, static_cast<qsizetype>(piece));
    // QPointer becomes null once the socket is deleted after a disconnect, and the state check
    // stops sending to a closed peer. For example, 5 bytes in pieces of 2 are written as 2, 2 and
    // 1, and then the connection closes if requested.
    QPointer<QSslSocket> guard(socket);
    QTimer::singleShot(pause, this, [this, guard, rest, pause, piece, close] {
        if (guard && guard->state() == QAbstractSocket::ConnectedState)
            sendPiecewise(guard, rest, pause, piece, close);
    });
}

} // namespace korvela::test
