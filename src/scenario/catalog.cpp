/*
 * Verifies the signed scenario catalogue and checks the download URLs it lists. verifyNow parses
 * the bytes and checks the body's signature against the trust root before it reads anything else
 * in the body. checkHeader and EntryChecker then walk the body in catalogue order and throw a
 * FormatError at the first failure. Only after that is the body moved into a shared, immutable
 * ScenarioCatalog. verify does the same work on the global thread pool and returns the result or
 * exception through a QPromise. catalogDownloadUrl chains character, scheme, authority, escape and
 * dot-segment checks into one normalised https URL.
 */
#include "scenario/catalog.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/utf16.h"
#include "scenario/pattern.h"
#include "scenario/trust_root.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <limits>
#include <unordered_set>

namespace korvela {

namespace {

const char* const kInvalidSignedCatalog = "Invalid signed catalog";
const char* const kSignatureRefused = "Подпись каталога не подтверждена";
const char* const kWrongFormat = "Неверный формат каталога";
const char* const kInvalidIdentifier = "Invalid catalog identifier";
const char* const kInvalidName = "Invalid catalog name";
const char* const kInvalidCompany = "Invalid catalog company";
const char* const kScenarioLimit = "Catalog scenario limit";
const char* const kInvalidScenario = "Invalid catalog scenario";
const char* const kInvalidVersion = "Invalid catalog version";
const char* const kInvalidUrl = "Invalid scenario download URL";

// ---- download URLs --------------------------------------------------------

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Characters that may stand in a URI at all (RFC 3986: unreserved, reserved
// and the percent sign of an escape).
bool isUriCharacter(char c)
{
    // A byte outside this set makes catalogDownloadUrl refuse the whole text. Examples are a
    // space, a raw backslash, a double quote or any non-ASCII byte.
    static constexpr std::string_view kOthers = "-._~:/?#[]@!$&'()*+,;=%";
    return isAsciiLetter(c) || isDigit(c) || kOthers.find(c) != std::string_view::npos;
}

bool isScheme(std::string_view text)
{
    if (text.empty() || !isAsciiLetter(text.front()))
        return false;
    for (const char c : text)
        if (!isAsciiLetter(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

// Lowers only A to Z and leaves every other byte as it is. The scheme and host comparisons rely on
// this.
std::string lowercase(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Checks every escape and turns escaped dots into dots, the normalisation
// that lets "%2e%2e" count as the dot segment it stands for. An escaped
// slash or backslash is refused: a server that decodes it before resolving
// dot segments would read "..%2f" as a way out of the folder. Brackets
// belong to IP literals only and never stand in a path.
std::optional<std::string> decodeEscapedDots(std::string_view path)
{
    std::string decoded;
    decoded.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '[' || path[i] == ']')
            return std::nullopt;
        if (path[i] != '%') {
            decoded += path[i];
            continue;
        }
        // An escape needs two hex digits. A trailing "%" or "%2", or an escape such as "%zz",
        // refuses the path.
        if (i + 2 >= path.size() || !isHexDigit(path[i + 1]) || !isHexDigit(path[i + 2]))
            return std::nullopt;
        const std::string_view escape = path.substr(i, 3);
        const std::string lower = lowercase(escape);
        if (lower == "%2f" || lower == "%5c")
            return std::nullopt;
        // Only %2e, in either case, becomes a dot. Every other escape is kept exactly as written,
        // so "%41" stays "%41" in the URL that is fetched.
        decoded += lower == "%2e" ? std::string(".") : std::string(escape);
        i += 2;
    }
    return decoded;
}

// RFC 3986, 5.2.4.
std::string removeDotSegments(std::string_view input)
{
    // Example: "/a/b/../c" first appends "/a" and "/b". Then "/../c" becomes "/c" and drops "/b",
    // and "/c" is appended, giving "/a/c".
    std::string output;
    const auto dropLastSegment = [&output] {
        const size_t slash = output.rfind('/');
        // With no slash left, the output is emptied. This means "/.." at the top cannot climb
        // above the root.
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            dropLastSegment();
        } else if (input == "/..") {
            input = "/";
            dropLastSegment();
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search starts at position 1, so a leading slash moves together with the segment
            // after it.
            const size_t next = input.find('/', 1);
            const size_t length = next == std::string_view::npos ? input.size() : next;
            output.append(input.substr(0, length));
            input.remove_prefix(length);
        }
    }
    return output;
}

// ---- catalogue fields -----------------------------------------------------

std::optional<int64_t> integerOf(const json::value* value)
{
    // Accepts a signed integer, or an unsigned integer up to the int64 maximum. A missing value or
    // any other kind of value, such as a floating-point number, yields nothing.
    if (!value)
        return std::nullopt;
    if (value->is_int64())
        return value->get_int64();
    if (value->is_uint64() && value->get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(value->get_uint64());
    return std::nullopt;
}

std::optional<std::string_view> textOf(const json::value* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    const json::string& text = value->get_string();
    return std::string_view(text.data(), text.size());
}

const json::value* entry(const json::value& object, std::string_view key)
{
    return object.is_object() ? object.get_object().if_contains(key) : nullptr;
}

bool isCatalogIdentifier(const json::value* value)
{
    const auto text = textOf(value);
    return text && isStableIdentifier(*text);
}

bool isCatalogName(const json::value* value)
{
    const auto text = textOf(value);
    if (!text || text->empty())
        return false;
    // The limit of 120 applies to utf16Length of the text, not to its byte size.
    return utf16Length(*text) <= ScenarioCatalog::kMaxNameLength;
}

// ^\d{1,5}\.\d{1,5}(?:\.\d{1,5})?$
bool isCatalogVersion(std::string_view text)
{
    int parts = 0;
    size_t digits = 0;
    for (const char c : text) {
        if (isDigit(c)) {
            if (++digits > 5)
                return false;
        } else if (c == '.' && digits > 0 && parts < 2) {
            ++parts;
            digits = 0;
        } else {
            return false;
        }
    }
    return digits > 0 && parts >= 1;
}

bool isSha256Hex(const json::value* value)
{
    const auto text = textOf(value);
    // Only exactly 64 lowercase hex digits pass, so an uppercase digest is refused.
    if (!text || text->size() != 64)
        return false;
    for (const char c : *text)
        if (!isDigit(c) && !(c >= 'a' && c <= 'f'))
            return false;
    return true;
}

bool isList(const json::value* value)
{
    return value && value->is_array();
}

// The checks of the body's entries, in catalogue order, with the running
// counts over the whole catalogue.
class EntryChecker {
public:
    // Company identifiers must be unique across the whole catalogue. The id is dereferenced only
    // after isCatalogIdentifier has shown it to be a string. Each company's scenarios are checked
    // before the next company is read.
    void companies(const json::array& list)
    {
        // The set holds views into the parsed document, which outlives the checker.
        std::unordered_set<std::string_view> seen;
        for (const json::value& company : list) {
            if (!isCatalogIdentifier(entry(company, "id")))
                throw FormatError(kInvalidIdentifier);
            if (!isCatalogName(entry(company, "name")))
                throw FormatError(kInvalidName);
            const json::value* scenarios = entry(company, "scenarios");
            if (!seen.insert(*textOf(entry(company, "id"))).second || !isList(scenarios))
                throw FormatError(kInvalidCompany);
            this->scenarios(scenarios->get_array());
        }
    }

private:
    void scenarios(const json::array& list)
    {
        // Scenario identifiers need only be unique within their company.
        std::unordered_set<std::string_view> seen;
        for (const json::value& scenario : list) {
            // scenarioCount_ runs over all companies, so 256 limits the catalogue as a whole, not
            // each company. The 257th scenario fails before its fields are read.
            if (++scenarioCount_ > ScenarioCatalog::kMaxScenarios)
                throw FormatError(kScenarioLimit);
            if (!isCatalogIdentifier(entry(scenario, "id")))
                throw FormatError(kInvalidIdentifier);
            if (!isCatalogName(entry(scenario, "name")))
                throw FormatError(kInvalidName);
            const json::value* versions = entry(scenario, "versions");
            const auto status = textOf(entry(scenario, "status"));
            // status must be exactly "review" or "published". A missing status compares unequal to
            // both.
            if (!seen.insert(*textOf(entry(scenario, "id"))).second || !isList(versions)
                || !(status == "review" || status == "published"))
                throw FormatError(kInvalidScenario);
            this->versions(versions->get_array());
        }
    }

    void versions(const json::array& list)
    {
        // Version strings need only be unique within their scenario. versionCount_ runs over the
        // whole catalogue, with a limit of 2,048.
        std::unordered_set<std::string_view> seen;
        for (const json::value& version : list) {
            const auto name = textOf(entry(version, "version"));
            const auto bytes = integerOf(entry(version, "bytes"));
            // bytes must be an integer from 1 to 25,165,824 inclusive. A size of 0, or one written
            // as a float, fails.
            if (++versionCount_ > ScenarioCatalog::kMaxVersions || !name || !isCatalogVersion(*name)
                || !seen.insert(*name).second || !isSha256Hex(entry(version, "sha256")) || !bytes || *bytes < 1
                || *bytes > ScenarioCatalog::kMaxPackageBytes)
                throw FormatError(kInvalidVersion);
            // This only checks that the URL passes. The body keeps the URL text as listed, not the
            // normalised form.
            const auto url = textOf(entry(version, "url"));
            if (!url || !catalogDownloadUrl(*url))
                throw FormatError(kInvalidUrl);
        }
    }

    size_t scenarioCount_ = 0;
    size_t versionCount_ = 0;
};

// Base64 of a 64-byte signature.
constexpr size_t kSignatureTextLength = (kEd25519SignatureBytes + 2) / 3 * 4;

// The lengths are checked before decoding. The trust root must be exactly kEd25519KeyBytes long,
// and the text must be kSignatureTextLength characters, which for a 64-byte signature is (64 + 2)
// / 3 * 4 = 88. The verified bytes come from recoverySignedBytes of the body, the same function
// signedCatalog signs.
bool signedByRoot(const json::object& body, std::string_view signatureText, std::string_view trustRoot)
{
    if (trustRoot.size() != kEd25519KeyBytes || signatureText.size() != kSignatureTextLength)
        return false;
    const auto signature = tryBase64Decode(signatureText);
    return signature && signature->size() == kEd25519SignatureBytes
        && ed25519Verify(trustRoot, recoverySignedBytes(body), *signature);
}

// With nowMs at 1,000,000, a generatedAtMs up to 1,300,000 passes and 1,300,001 fails. A
// notBeforeMs also refuses anything generated before it. A missing or non-integer time, a format
// other than kCatalogFormat, or more than 64 companies all fail with the same message.
void checkHeader(const json::object& body, int64_t nowMs, std::optional<int64_t> notBeforeMs)
{
    const auto format = textOf(body.if_contains("format"));
    const json::value* companies = body.if_contains("companies");
    const auto generated = integerOf(body.if_contains("generatedAtMs"));
    const bool valid = format == kCatalogFormat && isList(companies)
        && companies->get_array().size() <= ScenarioCatalog::kMaxCompanies && generated
        && *generated <= nowMs + ScenarioCatalog::kFutureToleranceMs && (!notBeforeMs || *generated >= *notBeforeMs);
    if (!valid)
        throw FormatError(kWrongFormat);
}

} // namespace

const std::string& catalogHost()
{
    // Built once, on first use, from the compile-time host. Every later call returns the same
    // string.
    static const std::string host = KORVELA_CATALOG_HOST;
    return host;
}

bool catalogHostConfigured()
{
    // A host such as "catalog.invalid" counts as not configured. The suffix test is
    // case-sensitive.
    return !catalogHost().ends_with(".invalid");
}

std::string catalogUrl()
{
    return "https://" + catalogHost() + std::string(kCatalogPath);
}

std::optional<std::string> catalogDownloadUrl(std::string_view text)
{
    for (const char c : text)
        if (!isUriCharacter(c))
            return std::nullopt;
    const size_t colon = text.find(':');
    // The scheme must first be valid URI syntax and is then compared lowercased. "HTTPS:" passes,
    // while "http:" or text with no colon fails.
    if (colon == std::string_view::npos || !isScheme(text.substr(0, colon)) || lowercase(text.substr(0, colon)) != "https")
        return std::nullopt;
    std::string_view rest = text.substr(colon + 1);
    // Any "?" or "#" starts a query or a fragment, even an empty one.
    if (rest.find_first_of("?#") != std::string_view::npos || !rest.starts_with("//"))
        return std::nullopt;
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    // With no slash after the authority, the whole rest is taken as the authority.
    const std::string_view authority = rest.substr(0, slash);
    // "@" brings user information and ":" a port, even an empty one.
    if (authority.find_first_of("@:") != std::string_view::npos || lowercase(authority) != catalogHost())
        return std::nullopt;
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::optional<std::string> path = decodeEscapedDots(rest.substr(slash));
    if (!path)
        return std::nullopt;
    const std::string normalised = removeDotSegments(*path);
    if (!normalised.starts_with(kCatalogDownloadPrefix))
        return std::nullopt;
    // The result is rebuilt from catalogHost as configured, so whatever case the host had in the
    // text is not kept.
    return "https://" + catalogHost() + normalised;
}

ScenarioCatalog ScenarioCatalog::verifyNow(std::string_view bytes, int64_t nowMs, std::string_view trustRoot,
                                           std::optional<int64_t> notBeforeMs)
{
    // The size cap is checked before parsing, so an oversized text is refused without being
    // decoded.
    if (bytes.size() > kMaxBytes)
        throw FormatError("Catalog size limit");
    json::value document = decodeScenarioJson(bytes);
    const json::value* body = entry(document, "body");
    const auto signature = textOf(entry(document, "signature"));
    // The outer object must hold exactly two entries: a body object and a string signature. Any
    // extra key is refused.
    if (!document.is_object() || document.get_object().size() != 2 || !body || !body->is_object() || !signature)
        throw FormatError(kInvalidSignedCatalog);
    // The signature is checked before the header and entries. A body the root did not sign
    // therefore fails with the signature message, and its contents never reach the format checks.
    if (!signedByRoot(body->get_object(), *signature, trustRoot))
        throw FormatError(kSignatureRefused);
    checkHeader(body->get_object(), nowMs, notBeforeMs);
    // at and get_array cannot fail here, because checkHeader has just required companies to be an
    // array.
    EntryChecker().companies(body->get_object().at("companies").get_array());
    // The verified body is moved out of the parsed document into the shared object the catalogue
    // keeps.
    json::object verified = std::move(document.get_object()["body"].get_object());
    return ScenarioCatalog(std::make_shared<const json::object>(std::move(verified)));
}

QCoro::Task<ScenarioCatalog> ScenarioCatalog::verify(std::string bytes, const Clock& clock,
                                                     std::optional<int64_t> notBeforeMs)
{
    // A catalogue at its limits takes longer than a frame to check (see
    // bench_catalog), so the checks run on a worker; they touch no shared state.
    const int64_t nowMs = clock.nowMs();
    auto promise = std::make_shared<QPromise<ScenarioCatalog>>();
    QFuture<ScenarioCatalog> future = promise->future();
    promise->start();
    // The lambda holds its own pointer to the promise and the moved bytes, so both stay alive for
    // as long as the worker runs.
    QThreadPool::globalInstance()->start([promise, bytes = std::move(bytes), nowMs, notBeforeMs] {
        try {
            // Any exception, a format error or otherwise, is stored in the promise instead of
            // escaping the pool thread.
            promise->addResult(verifyNow(bytes, nowMs, trustRootKey(), notBeforeMs));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        // finish runs whether verification threw or not, so the future always completes.
        promise->finish();
    });
    ScenarioCatalog catalog = co_await future;
    co_return catalog;
}

const json::array& ScenarioCatalog::companies() const
{
    return body_->at("companies").get_array();
}

int64_t ScenarioCatalog::generatedAtMs() const
{
    // The dereference relies on checkHeader having required an integer generatedAtMs.
    return *integerOf(body_->if_contains("generatedAtMs"));
}

} // namespace korvela
