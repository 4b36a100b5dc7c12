#include "runtime/net/https_client.h"

#include "runtime/net/https_routing.h"

#include "core/errors.h"

#include <QCoroFuture>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QSslCertificate>
#include <QTimer>

namespace korvela {

namespace {

const std::string kClosed = "HTTPS client closed";

// The system's roots, with those added for a request's host when it is sent
// (see https_routing.h), so a client made earlier trusts them as well.
QSslConfiguration withExtraRoots(QSslConfiguration configuration)
{
    const QList<QSslCertificate> extra = httpsExtraRoots();
    if (!extra.isEmpty())
        configuration.addCaCertificates(extra);
    return configuration;
}

QList<QSslCertificate> certificatesOf(std::string_view caPem)
{
    return QSslCertificate::fromData(QByteArray(caPem.data(), static_cast<qsizetype>(caPem.size())), QSsl::Pem);
}

QSslConfiguration pinnedTrust(std::string_view caPem)
{
    const QList<QSslCertificate> authorities = certificatesOf(caPem);
    if (authorities.isEmpty())
        throw ArgumentError("No CA certificate in the PEM text");
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Setting the list replaces the system's roots and stops them being
    // loaded on demand, so only these authorities are trusted.
    configuration.setCaCertificates(authorities);
    return configuration;
}

// Qt reports 4xx and 5xx statuses as content and server errors; those are
// answers. Network, proxy and protocol errors (a connection cut in the middle
// of the body among them) are not, even after a status arrived.
bool isAnswer(QNetworkReply::NetworkError error)
{
    const auto between = [error](QNetworkReply::NetworkError first, QNetworkReply::NetworkError last) {
        return error >= first && error <= last;
    };
    return error == QNetworkReply::NoError
        || between(QNetworkReply::ContentAccessDenied, QNetworkReply::UnknownContentError)
        || between(QNetworkReply::InternalServerError, QNetworkReply::UnknownServerError);
}

} // namespace

bool holdsCertificate(std::string_view caPem)
{
    return !certificatesOf(caPem).isEmpty();
}

QByteArray headerValue(const HttpHeaders& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// One request from sending to its last byte. It settles its promise exactly
// once: with the answer, or with the first failure (limit, time, network,
// refused status, closing), after which the reply is aborted and forgotten.
class HttpsClient::Exchange {
public:
    explicit Exchange(HttpsRequest request) : request_(std::move(request)) { promise_.start(); }

    QFuture<HttpsResponse> start(QNetworkAccessManager& manager, const QSslConfiguration& configuration)
    {
        QNetworkRequest outgoing = networkRequest(configuration);
        reply_ = request_.method == "GET" ? manager.get(outgoing)
                                          : manager.sendCustomRequest(outgoing, request_.method, request_.body);
        QObject::connect(reply_, &QNetworkReply::metaDataChanged, reply_, [this] { statusArrived(); });
        QObject::connect(reply_, &QNetworkReply::readyRead, reply_, [this] { drain(); });
        QObject::connect(reply_, &QNetworkReply::finished, reply_, [this] { finished(); });
        timer_.setSingleShot(true);
        // A limit must not run out early: coarse timers may fire 5 % before time.
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, &timer_,
                         [this] { fail(std::make_exception_ptr(TimeoutError("HTTPS request timed out"))); });
        timer_.start(httpsTimeLimit(request_.limits.time));
        return promise_.future();
    }

    void close() { fail(std::make_exception_ptr(StateError(kClosed))); }

    ~Exchange() { release(); }

private:
    QNetworkRequest networkRequest(const QSslConfiguration& configuration) const
    {
        QUrl target = request_.url;
        QNetworkRequest outgoing;
        if (const std::optional<HttpsRoute> route = httpsRouteFor(target.host())) {
            target.setHost(QStringLiteral("127.0.0.1"));
            target.setPort(route->port);
            outgoing.setPeerVerifyName(route->certificateName);
        }
        outgoing.setUrl(target);
        outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Nothing the station fetches is worth keeping in a cache between clients.
        outgoing.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        outgoing.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        outgoing.setSslConfiguration(configuration);
        for (const auto& [name, value] : request_.headers)
            outgoing.setRawHeader(name, value);
        return outgoing;
    }

    void statusArrived()
    {
        if (settled_ || statusChecked_)
            return;
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        statusChecked_ = true;
        response_.status = status.toInt();
        response_.headers = reply_->rawHeaderPairs();
        try {
            if (request_.checkStatus)
                request_.checkStatus(response_.status);
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        // A declared length past the limit is refused before a byte of it.
        // A compressed body is counted as it unpacks, since that is what is held.
        bool known = false;
        const qint64 declared = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && reply_->rawHeader("Content-Encoding").isEmpty() && declared > request_.limits.bytes)
            tooLarge();
    }

    void drain()
    {
        statusArrived();
        if (settled_)
            return;
        const qint64 available = reply_->bytesAvailable();
        if (available <= 0)
            return;
        if (static_cast<qint64>(response_.body.size()) + available > request_.limits.bytes) {
            tooLarge();
            return;
        }
        const QByteArray chunk = reply_->read(available);
        response_.body.append(chunk.constData(), static_cast<size_t>(chunk.size()));
    }

    void finished()
    {
        drain();
        if (settled_)
            return;
        // An HTTP error status is still an answer; only a transfer without
        // one is a network failure.
        if (!statusChecked_) {
            fail(std::make_exception_ptr(
                StateError("HTTPS request failed: " + reply_->errorString().toStdString())));
            return;
        }
        if (!isAnswer(reply_->error())) {
            fail(std::make_exception_ptr(
                StateError("HTTPS request failed: " + reply_->errorString().toStdString())));
            return;
        }
        settled_ = true;
        promise_.addResult(std::move(response_));
        promise_.finish();
        release();
    }

    void tooLarge() { fail(std::make_exception_ptr(FormatError(request_.limits.bytesMessage))); }

    void fail(std::exception_ptr failure)
    {
        if (settled_)
            return;
        settled_ = true;
        promise_.setException(failure);
        promise_.finish();
        release();
    }

    void release()
    {
        timer_.stop();
        if (!reply_)
            return;
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        // The failure may be found inside one of the reply's own signals (a
        // refused status while its headers arrive); aborting there makes Qt
        // report the end twice. The abort waits until that signal is over.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        reply->deleteLater();
    }

    HttpsRequest request_;
    QPromise<HttpsResponse> promise_;
    QNetworkReply* reply_ = nullptr;
    QTimer timer_;
    HttpsResponse response_;
    bool statusChecked_ = false;
    bool settled_ = false;
};

HttpsClient::HttpsClient()
    : configuration_(QSslConfiguration::defaultConfiguration()),
      systemTrust_(true),
      manager_(std::make_unique<QNetworkAccessManager>())
{
}

HttpsClient::HttpsClient(std::string_view caPem)
    : configuration_(pinnedTrust(caPem)), systemTrust_(false), manager_(std::make_unique<QNetworkAccessManager>())
{
}

HttpsClient::~HttpsClient()
{
    close();
}

QCoro::Task<HttpsResponse> HttpsClient::send(HttpsRequest request)
{
    if (!manager_)
        throw StateError(kClosed);
    if (request.url.scheme() != QLatin1String("https"))
        throw ArgumentError("HTTPS client needs an https URL");
    // The reserved ".invalid" domain never resolves: a build that still names
    // its placeholder host says so at once instead of waiting on a resolver.
    const QString host = request.url.host().toLower();
    if (host.endsWith(QLatin1String(".invalid")) && !httpsRouteFor(host))
        throw StateError(std::string(kHostNotConfigured) + ": " + host.toStdString());
    std::erase_if(running_, [](const std::weak_ptr<Exchange>& exchange) { return exchange.expired(); });
    auto exchange = std::make_shared<Exchange>(std::move(request));
    running_.push_back(exchange);
    QFuture<HttpsResponse> settled
        = exchange->start(*manager_, systemTrust_ ? withExtraRoots(configuration_) : configuration_);
    // The exchange stays alive in this frame until it has settled, even when
    // the client is closed or destroyed meanwhile.
    HttpsResponse response = co_await settled;
    co_return response;
}

QCoro::Task<HttpsResponse> HttpsClient::get(QUrl url, HttpsLimits limits, std::function<void(int)> checkStatus)
{
    HttpsRequest request;
    request.url = std::move(url);
    request.limits = std::move(limits);
    request.checkStatus = std::move(checkStatus);
    return send(std::move(request));
}

QCoro::Task<HttpsResponse> HttpsClient::post(QUrl url, QByteArray contentType, QByteArray body, HttpsLimits limits)
{
    HttpsRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.emplace_back("Content-Type", std::move(contentType));
    request.body = std::move(body);
    request.limits = std::move(limits);
    return send(std::move(request));
}

void HttpsClient::close()
{
    if (!manager_)
        return;
    for (const std::weak_ptr<Exchange>& held : running_)
        if (const std::shared_ptr<Exchange> exchange = held.lock())
            exchange->close();
    running_.clear();
    // Replies already released are deleted later; the manager must outlive them.
    QNetworkAccessManager* manager = manager_.release();
    manager->deleteLater();
}

bool isHostNotConfigured(const std::exception& failure)
{
    return std::string_view(failure.what()).starts_with(kHostNotConfigured);
}

} // namespace korvela
