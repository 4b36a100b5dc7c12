/*
 * Fetches the scenario catalogue and scenario files over HTTPS. Each public call hands a
 * shared_ptr to Shared (the HTTPS client, preferences and clock) to a static coroutine, so that
 * state lives as long as a suspended coroutine holds it, even after the CatalogClient is
 * destroyed. load fetches the catalogue, passes ScenarioCatalog::verify the newest generation time
 * accepted so far, and then records the catalogue's time. download compares a file with the size
 * and SHA-256 its catalogue entry declares.
 */
#include "runtime/net/catalog_client.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "runtime/net/https_client.h"

#include <charconv>

namespace korvela {

CatalogClient::CatalogClient(std::unique_ptr<HttpsClient> http, Preferences& preferences, const Clock& clock)
    : shared_(std::make_shared<Shared>(Shared{std::move(http), preferences, clock}))
{
}

CatalogClient::~CatalogClient()
{
    // Closes the shared HTTPS client. A loading coroutine still holding Shared checks closed()
    // after verification and throws instead of remembering the catalogue.
    close();
}

void CatalogClient::close()
{
    shared_->http->close();
}

QCoro::Task<ScenarioCatalog> CatalogClient::load()
{
    return loading(shared_);
}

QCoro::Task<std::string> CatalogClient::download(json::object version)
{
    return downloading(shared_, std::move(version));
}

// Any status other than 200 fails with kUnavailable. `limit` is passed to the HTTPS client as the
// first limit, next to the class's download and time limits.
QCoro::Task<std::string> CatalogClient::fetch(std::shared_ptr<Shared> shared, std::string url, int64_t limit)
{
    const auto only200 = [](int status) {
        // Redirects included: the catalogue and its files come from the one host.
        if (status != 200)
            throw StateError(kUnavailable);
    };
    HttpsLimits limits{limit, kDownloadLimit, kTimeLimit};
    QCoro::Task<HttpsResponse> exchange = shared->http->get(QUrl(QString::fromStdString(url)), std::move(limits), only200);
    HttpsResponse response = co_await std::move(exchange);
    co_return std::move(response.body);
}

QCoro::Task<ScenarioCatalog> CatalogClient::loading(std::shared_ptr<Shared> shared)
{
    QCoro::Task<std::string> fetching
        = fetch(shared, catalogUrl(), static_cast<int64_t>(ScenarioCatalog::kMaxBytes));
    std::string bytes = co_await std::move(fetching);
    // The floor is read from preferences only after the fetch, just before verification.
    const std::optional<int64_t> floor = shared->newestAccepted();
    QCoro::Task<ScenarioCatalog> verifying = ScenarioCatalog::verify(std::move(bytes), shared->clock, floor);
    ScenarioCatalog catalog = co_await std::move(verifying);
    // Closed meanwhile: the dialog that asked is gone, and nothing is accepted.
    if (shared->http->closed())
        throw StateError("HTTPS client closed");
    shared->remember(catalog);
    co_return catalog;
}

QCoro::Task<std::string> CatalogClient::downloading(std::shared_ptr<Shared> shared, json::object version)
{
    const json::value* url = version.if_contains("url");
    const std::optional<std::string> address
        = url && url->is_string() ? catalogDownloadUrl(url->get_string()) : std::nullopt;
    if (!address)
        throw FormatError("Invalid scenario download URL");
    // The declared size must be a positive integer; it also becomes the fetch limit below.
    const json::value* declared = version.if_contains("bytes");
    if (!declared || !declared->is_int64() || declared->get_int64() < 1)
        throw FormatError("Invalid catalog version");
    const int64_t expected = declared->get_int64();
    const json::value* digest = version.if_contains("sha256");
    // A missing or non-string digest is compared as an empty string.
    const std::string expectedDigest = digest && digest->is_string() ? std::string(digest->get_string()) : std::string();

    QCoro::Task<std::string> fetching = fetch(shared, *address, expected);
    std::string bytes = co_await std::move(fetching);
    // The size and the digest are both checked, and either mismatch fails with kFileDiffers. The
    // digest comparison is an exact string match.
    if (static_cast<int64_t>(bytes.size()) != expected || hex(sha256(bytes)) != expectedDigest)
        throw FormatError(kFileDiffers);
    co_return bytes;
}

// Reads the stored generation time in full: "abc" and "12x" give none, as does a missing key.
std::optional<int64_t> CatalogClient::Shared::newestAccepted() const
{
    const std::optional<std::string> stored = preferences.get(kNewestKey);
    if (!stored)
        return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(stored->data(), stored->data() + stored->size(), value);
    // A damaged entry is not a reason to refuse every catalogue from now on.
    if (error != std::errc() || end != stored->data() + stored->size())
        return std::nullopt;
    return value;
}

// The stored time only moves forward: with 2000 stored, a verified catalogue generated at 1500
// leaves 2000 in place.
void CatalogClient::Shared::remember(const ScenarioCatalog& catalog)
{
    const std::optional<int64_t> newest = newestAccepted();
    if (!newest || catalog.generatedAtMs() > *newest)
        preferences.set(kNewestKey, std::to_string(catalog.generatedAtMs()));
}

} // namespace korvela
