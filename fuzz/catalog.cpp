// The signed catalogue, two ways. The input as downloaded bytes; and the
// input as a catalogue body signed here by the development root, so every
// check after the signature sees it. Whatever is accepted must keep the
// catalogue's rules, and every download URL it holds must lead, as Qt reads
// it, to the catalogue host's download folder and nowhere else.
#include "core/crypto.h"
#include "core/encoding.h"
#include "core/utf16.h"
#include "fuzz_support.h"
#include "scenario/catalog.h"
#include "scenario/pattern.h"
#include "scenario/publishing.h"

#include <QUrl>
#include <cstdlib>
#include <set>

namespace {

using namespace korvela;

constexpr int64_t kNowMs = 1'800'000'000'000;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

const std::string& rootSeed()
{
    static const std::string seed = developmentRootSeed();
    return seed;
}

const std::string& rootKey()
{
    static const std::string key = ed25519FromSeed(rootSeed()).publicKey;
    return key;
}

bool isLowerHex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A path as a server that decodes every escape (an encoded slash or
// backslash included) and then resolves dot segments would read it.
QString resolved(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList kept;
    for (const QString& segment : path.split(QLatin1Char('/'))) {
        if (segment == QLatin1String("..")) {
            if (kept.size() > 1)
                kept.removeLast();
        } else if (segment != QLatin1String(".")) {
            kept.append(segment);
        }
    }
    return kept.join(QLatin1Char('/'));
}

// What the HTTPS client would fetch, read by Qt's own parser, must be the
// download folder of the catalogue host, without a way out of it.
void requireDownloadAddress(std::string_view url)
{
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())));
    require(parsed.isValid());
    require(parsed.scheme() == QLatin1String("https"));
    require(parsed.host() == QString::fromStdString(catalogHost()));
    require(parsed.port() == -1 && parsed.userInfo().isEmpty() && !parsed.hasQuery() && !parsed.hasFragment());
    const QString prefix
        = QString::fromLatin1(kCatalogDownloadPrefix.data(), static_cast<qsizetype>(kCatalogDownloadPrefix.size()));
    const QString path = parsed.path(QUrl::FullyDecoded);
    // Decoded and resolved, as a lenient server may read it, it stays in the folder.
    require(path.startsWith(prefix) && resolved(path).startsWith(prefix));
    // Normalised by Qt (dot segments, repeated slashes) it is still in the folder.
    require(parsed.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyDecoded).startsWith(prefix));
}

// Every rule of an accepted catalogue, checked again from the outside.
void requireCatalogRules(const ScenarioCatalog& catalog)
{
    const json::object& body = catalog.body();
    require(body.at("format") == json::value(kCatalogFormat));
    require(catalog.generatedAtMs() <= kNowMs + ScenarioCatalog::kFutureToleranceMs);
    const json::array& companies = catalog.companies();
    require(companies.size() <= ScenarioCatalog::kMaxCompanies);
    std::set<std::string> companyIds;
    size_t scenarioCount = 0;
    size_t versionCount = 0;
    for (const json::value& company : companies) {
        const json::object& entry = company.as_object();
        const std::string id(entry.at("id").as_string());
        require(isStableIdentifier(id) && companyIds.insert(id).second);
        const size_t nameLength = utf16Length(entry.at("name").as_string());
        require(nameLength >= 1 && nameLength <= ScenarioCatalog::kMaxNameLength);
        std::set<std::string> scenarioIds;
        for (const json::value& scenario : entry.at("scenarios").as_array()) {
            ++scenarioCount;
            const json::object& scenarioEntry = scenario.as_object();
            require(scenarioIds.insert(std::string(scenarioEntry.at("id").as_string())).second);
            const json::value& status = scenarioEntry.at("status");
            require(status == json::value("review") || status == json::value("published"));
            std::set<std::string> versions;
            for (const json::value& version : scenarioEntry.at("versions").as_array()) {
                ++versionCount;
                const json::object& versionEntry = version.as_object();
                require(versions.insert(std::string(versionEntry.at("version").as_string())).second);
                const json::string& digest = versionEntry.at("sha256").as_string();
                require(digest.size() == 64 && isLowerHex(digest));
                const int64_t bytes = versionEntry.at("bytes").to_number<int64_t>();
                require(bytes >= 1 && bytes <= ScenarioCatalog::kMaxPackageBytes);
                const std::optional<std::string> address = catalogDownloadUrl(versionEntry.at("url").as_string());
                require(address.has_value());
                requireDownloadAddress(*address);
                // Normalising is done once: the normal form passes as itself.
                require(catalogDownloadUrl(*address) == address);
            }
        }
    }
    require(scenarioCount <= ScenarioCatalog::kMaxScenarios && versionCount <= ScenarioCatalog::kMaxVersions);
}

void checkDownloaded(std::string_view bytes)
{
    try {
        requireCatalogRules(ScenarioCatalog::verifyNow(bytes, kNowMs, rootKey()));
    } catch (const Error&) {
    }
}

void checkSigned(const json::object& body)
{
    std::string bytes;
    try {
        bytes = encodeJson(signedPacket(body, rootSeed()));
    } catch (const Error&) {
        return; // a number JSON cannot carry: nothing to sign
    }
    std::optional<ScenarioCatalog> catalog;
    try {
        catalog = ScenarioCatalog::verifyNow(bytes, kNowMs, rootKey());
    } catch (const Error& error) {
        // The signature was made over this very body: only a later check may refuse it.
        require(error.message() != "Подпись каталога не подтверждена");
        return;
    }
    require(catalog->body() == body);
    requireCatalogRules(*catalog);
    // A catalogue older than one accepted before is refused.
    try {
        ScenarioCatalog::verifyNow(bytes, kNowMs, rootKey(), catalog->generatedAtMs() + 1);
        std::abort();
    } catch (const FormatError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes = fuzz::bytesOf(data, size);
    checkDownloaded(bytes);
    if (const std::optional<std::string> address = catalogDownloadUrl(bytes))
        requireDownloadAddress(*address);
    json::value document;
    try {
        document = decodeScenarioJson(bytes);
    } catch (const Error&) {
        return 0;
    }
    if (const json::object* body = document.if_object())
        checkSigned(body->contains("body") && body->at("body").is_object() ? body->at("body").get_object() : *body);
    return 0;
}
