/*
 * Opens a scenario package file by running a fixed chain of checks, and wraps the parsed scenario
 * with the original bytes in a ScenarioPackage only when all of them pass. PackageOpener::run
 * drives the order: container format, then the root-signed company certificate, the company-signed
 * payload, the scenario validator, the company match, the validity window or publication receipt,
 * the asset hashes and finally the scene invocations. Each step stores in PackageOpener's fields
 * what later steps rely on, and any failure throws. open runs the same work on a thread-pool
 * worker and hands back the result or exception through a QPromise.
 */
#include "scenario/package.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "drawing/validator.h"
#include "scenario/publishing.h"
#include "scenario/trust_root.h"
#include "scenario/validator.h"

#include <QCoroFuture>
#include <QPromise>
#include <QThreadPool>
#include <cmath>
#include <unordered_map>

namespace korvela {

namespace {

// Maps each JSON kind to the word used in type errors; the three numeric representations all read
// as "number".
const char* kindName(json::kind kind)
{
    switch (kind) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "bool";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return "number";
    case json::kind::string: return "string";
    case json::kind::array: return "list";
    case json::kind::object: return "object";
    }
    return "value";
}

[[noreturn]] void wrongType(std::string_view what, const char* expected, const json::value* value)
{
    // Builds messages like "certificate notBefore: expected number, got string". A null pointer,
    // meaning an absent key, reads as "got nothing".
    throw TypeError(std::string(what) + ": expected " + expected + ", got " + (value ? kindName(value->kind()) : "nothing"));
}

const json::object& objectAt(const json::value* value, std::string_view what)
{
    if (!value || !value->is_object())
        wrongType(what, "object", value);
    return value->get_object();
}

std::string_view stringAt(const json::value* value, std::string_view what)
{
    if (!value || !value->is_string())
        wrongType(what, "string", value);
    return value->get_string();
}

const json::value* member(const json::object& object, std::string_view key)
{
    return object.if_contains(key);
}

bool isString(const json::value* value, std::string_view expected)
{
    return value && value->is_string() && value->get_string() == expected;
}

// Any numeric representation is widened to double, so an int64 1 and a double 1.0 both compare
// equal to 1.0 in checkContainerFormat.
std::optional<double> numberOf(const json::value* value)
{
    if (!value || !value->is_number())
        return std::nullopt;
    return value->to_number<double>();
}

// Base64 text whose decoded length is checked before anything is allocated.
std::string decodeWithin(std::string_view text, size_t limit, const std::string& tooLong)
{
    // A text of a length that is not a multiple of 4 is not Base64 at all;
    // refusing it first also keeps the length arithmetic exact.
    if (text.size() % 4 != 0)
        throw FormatError("Invalid Base64");
    // The decoded length is computed from the text alone, so an over-limit text is rejected before
    // base64Decode allocates anything.
    if (base64DecodedLength(text) > limit)
        throw FormatError(tooLong);
    return base64Decode(text);
}

// Base64 of a 64-byte signature.
constexpr size_t kSignatureTextLength = (kEd25519SignatureBytes + 2) / 3 * 4;

bool verifies(std::string_view publicKey, std::string_view message, std::string_view signatureText)
{
    // A signature text of any length other than (64 + 2) / 3 * 4 = 88 characters is refused
    // without decoding.
    if (signatureText.size() != kSignatureTextLength)
        return false;
    const auto signature = tryBase64Decode(signatureText);
    // A failed decode counts as not verifying, so callers turn every signature problem into their
    // own FormatError rather than a decoding error.
    return signature && ed25519Verify(publicKey, message, *signature);
}

// "notBefore" of a certificate: 0 when absent.
double notBeforeOf(const json::object& certificate)
{
    const json::value* value = member(certificate, "notBefore");
    if (!value || value->is_null())
        return 0;
    if (!value->is_number())
        wrongType("certificate notBefore", "number", value);
    return value->to_number<double>();
}

// One run of the checks over one file. Each step either passes or throws the
// error that names it; the fields hold what earlier steps established. Shapes
// that the scenario validator has established are read through the checked
// accessors (as_object, at), so a gap there is an error, never a crash.
class PackageOpener {
public:
    // The views are held, not copied, so the bytes, the trust root and the clock must outlive
    // run(); openWithTrustRoot keeps them alive for the call.
    PackageOpener(std::string_view bytes, std::string_view trustRoot, const Clock& clock)
        : bytes_(bytes), trustRoot_(trustRoot), clock_(clock)
    {
    }

    json::object run()
    {
        // The raw file size is checked before any parsing, so an oversized file never reaches the
        // JSON decoder.
        if (bytes_.size() > ScenarioPackage::kMaxFileBytes)
            throw FormatError("Scenario exceeds 24 MB");
        container_ = decodeScenarioJson(bytes_);
        {
            // The reference into container_ lives only in this block, because container_ is reset
            // right after it and the reference would dangle.
            const json::object& container = objectAt(&container_, "scenario package");
            checkContainerFormat(container);
            readCertificate(container);
            // The receipt is copied out now because container_ is dropped before checkValidity
            // reads it; without one, publication_ stays null.
            publication_ = container.contains("publication") ? container.at("publication") : json::value();
            decodePayload(container);
        }
        // The container's copy of the payload text is the largest thing held;
        // letting it go before the scenario is parsed keeps the peak low and
        // lets the parse reuse its memory.
        container_ = json::value();
        parsePayload();
        checkCompany();
        checkValidity();
        // Only the receipt needed the payload's bytes.
        payloadBytes_ = std::string();
        checkAssets();
        checkScenes();
        return std::move(scenario_);
    }

private:
    void checkContainerFormat(const json::object& container)
    {
        const auto version = numberOf(member(container, "version"));
        // The format must equal kPackageFormat and the version must be numerically 1. A missing or
        // non-numeric version gives nullopt, which never equals 1.0.
        if (!isString(member(container, "format"), kPackageFormat) || version != 1.0)
            throw FormatError("Unsupported scenario container");
    }

    void readCertificate(const json::object& container)
    {
        const json::object& signedCertificate = objectAt(member(container, "certificate"), "certificate");
        certificateBytes_ = decodeWithin(stringAt(member(signedCertificate, "payload"), "certificate payload"),
                                         ScenarioPackage::kMaxCertificateBytes, "Company certificate size limit");
        const auto signature = stringAt(member(signedCertificate, "signature"), "certificate signature");
        // The certificate's raw decoded bytes are verified against the trust root before they are
        // parsed as JSON.
        if (!verifies(trustRoot_, certificateBytes_, signature))
            throw FormatError("Untrusted company certificate");
        certificateValue_ = decodeScenarioJson(certificateBytes_);
        const json::object& certificate = objectAt(&certificateValue_, "company certificate");
        // Whole milliseconds, as seconds.
        now_ = static_cast<double>(clock_.nowMs()) / 1000.0;
        const json::value* publicKey = member(certificate, "publicKey");
        const json::value* companyId = member(certificate, "companyId");
        if (!publicKey || !publicKey->is_string() || !companyId || !companyId->is_string())
            throw FormatError("Invalid company publishing certificate");
        const json::value* canPublish = member(certificate, "canPublish");
        const auto expires = numberOf(member(certificate, "expires"));
        // canPublish must be literally true and expires a finite number; every one of these
        // failures shares one message.
        if (!isString(member(certificate, "format"), kCertificateFormat) || !canPublish || !canPublish->is_bool()
            || !canPublish->get_bool() || !expires || !std::isfinite(*expires))
            throw FormatError("Company publishing authority expired");
        // Whether expires has passed is judged later in checkValidity, against now or against the
        // receipt's publishedAt.
        expires_ = *expires;
    }

    void decodePayload(const json::object& container)
    {
        payloadBytes_ = decodeWithin(stringAt(member(container, "payload"), "payload"),
                                     ScenarioPackage::kMaxPayloadBytes, "Scenario payload exceeds 16 MB");
        // Relies on readCertificate having run first, which proved the certificate is an object
        // with a string publicKey.
        const json::object& certificate = certificateValue_.get_object();
        // The company key is carried in Base64; text that does not decode fails with the same
        // message as a bad signature.
        const auto companyKey = tryBase64Decode(certificate.at("publicKey").get_string());
        const auto signature = stringAt(member(container, "signature"), "signature");
        if (!companyKey || !verifies(*companyKey, payloadBytes_, signature))
            throw FormatError("Scenario signature mismatch");
    }

    void parsePayload()
    {
        json::value scenario = decodeScenarioJson(payloadBytes_);
        // Rejects a non-object scenario with a TypeError before the validator sees it.
        objectAt(&scenario, "scenario");
        ScenarioValidator::validate(scenario);
        scenario_ = std::move(scenario.get_object());
    }

    const json::object& manifest() const { return scenario_.at("manifest").as_object(); }

    void checkCompany()
    {
        // Compares whole JSON values, so a companyId that differs in type or in text fails.
        if (manifest().at("companyId") != certificateValue_.as_object().at("companyId"))
            throw FormatError("Publisher cannot publish for another company");
    }

    void checkValidity()
    {
        // Read here, where it is first used, so that its type is judged in turn.
        notBefore_ = notBeforeOf(certificateValue_.as_object());
        if (publication_.is_null()) {
            // Without a receipt, the certificate must be current: expires strictly after now and
            // notBefore not after now. For example, expires equal to now already fails.
            if (expires_ <= now_ || notBefore_ > now_)
                throw FormatError("Company publishing authority expired");
            return;
        }
        checkReceipt(publication_);
    }

    // With a receipt the certificate is judged at the publication time, so a
    // package stays valid after its certificate has expired.
    void checkReceipt(const json::value& publication)
    {
        const json::value* payload = findKey(publication, "payload");
        const json::value* signature = findKey(publication, "signature");
        if (!publication.is_object() || !payload || !payload->is_string() || !signature || !signature->is_string())
            throw FormatError("Invalid publication receipt");
        const std::string receiptBytes = decodeWithin(payload->get_string(), ScenarioPackage::kMaxReceiptBytes,
                                                      "Untrusted publication receipt");
        if (!verifies(trustRoot_, receiptBytes, signature->get_string()))
            throw FormatError("Untrusted publication receipt");
        const json::value receipt = decodeScenarioJson(receiptBytes);
        if (!receiptMatches(receipt))
            throw FormatError("Publication receipt does not match scenario");
    }

    bool receiptMatches(const json::value& receipt) const
    {
        if (!receipt.is_object() || !isString(findKey(receipt, "format"), kReceiptFormat))
            return false;
        const json::value* publishedAt = findKey(receipt, "publishedAt");
        if (!publishedAt || !publishedAt->is_int64())
            return false;
        const auto when = static_cast<double>(publishedAt->get_int64());
        // publishedAt must lie in [notBefore, expires) and not after now. For example, with
        // notBefore 100, expires 200 and now 150, the values 100 and 150 pass, while 151 and 99
        // fail.
        if (when < notBefore_ || when >= expires_ || when > now_)
            return false;
        // The two hashes tie the receipt to exactly these certificate and payload bytes.
        if (!isString(findKey(receipt, "certificateSha256"), hex(sha256(certificateBytes_)))
            || !isString(findKey(receipt, "payloadSha256"), hex(sha256(payloadBytes_))))
            return false;
        // Each of these must equal the manifest's value, JSON type included.
        for (const char* key : {"companyId", "scenarioId", "version"}) {
            const json::value* value = findKey(receipt, key);
            if (!value || *value != manifest().at(key))
                return false;
        }
        return true;
    }

    void checkAssets()
    {
        for (const auto& [name, entry] : scenario_.at("assets").as_object()) {
            const json::object& asset = entry.as_object();
            const std::string mismatch = "Asset integrity mismatch: " + std::string(name);
            const std::string_view data = asset.at("data").as_string();
            // Uses the same length rule as decodeWithin, but every failure, an oversized asset
            // included, reports as an integrity mismatch naming the asset.
            if (data.size() % 4 != 0 || base64DecodedLength(data) > ScenarioPackage::kMaxAssetBytes)
                throw FormatError(mismatch);
            const auto bytes = tryBase64Decode(data);
            if (!bytes || hex(sha256(*bytes)) != std::string_view(asset.at("sha256").as_string()))
                throw FormatError(mismatch);
            const std::string_view mime = asset.at("mime").as_string();
            ScenarioValidator::assetContent(mime, *bytes);
            // Only scene assets are parsed and kept, by name, for checkSceneInvocation; other
            // assets are checked and then dropped.
            if (mime == kSceneMime) {
                json::value scene = decodeScenarioJson(*bytes);
                objectAt(&scene, "scene asset " + std::string(name));
                scenes_.emplace(std::string(name), std::move(scene));
            }
        }
    }

    void checkScenes() const
    {
        // Runs after checkAssets because scene widgets look up their asset in scenes_.
        for (const auto& [pageId, page] : scenario_.at("pages").as_object())
            inspectScene(page.as_object().at("root"));
    }

    // Depth first, parents before children; the validator has bounded the depth.
    void inspectScene(const json::value& node) const
    {
        const json::object& widget = node.as_object();
        if (isString(member(widget, "type"), "scene"))
            checkSceneInvocation(widget);
        const json::value* children = member(widget, "children");
        if (!children || children->is_null())
            return;
        for (const json::value& child : children->as_array())
            inspectScene(child);
    }

    void checkSceneInvocation(const json::object& widget) const
    {
        static const json::value kNoProps = json::object();
        const json::value* props = member(widget, "props");
        // A widget with no props, or null props, is checked as if it had an empty object.
        if (!props || props->is_null())
            props = &kNoProps;
        const json::value* asset = findKey(*props, "asset");
        // A non-string or unknown asset name leaves scene at end() and fails with one message.
        const auto scene = asset && asset->is_string() ? scenes_.find(std::string(asset->get_string())) : scenes_.end();
        if (scene == scenes_.end())
            throw FormatError("Scene asset unavailable");
        DrawingValidator(DrawingValidator::kStructureBudget).invocation(scene->second, *props);
    }

    std::string_view bytes_;
    std::string_view trustRoot_;
    const Clock& clock_;
    json::value container_;
    json::value publication_;
    std::string certificateBytes_;
    json::value certificateValue_;
    double now_ = 0;
    double expires_ = 0;
    double notBefore_ = 0;
    std::string payloadBytes_;
    json::object scenario_;
    std::unordered_map<std::string, json::value> scenes_;
};

} // namespace

ScenarioPackage ScenarioPackage::openWithTrustRoot(std::string bytes, std::string_view trustRoot, const Clock& clock)
{
    // run() reads the local bytes through string_views, and the bytes are moved into Data only
    // after it returns, so the stored file is exactly what was checked.
    json::object scenario = PackageOpener(bytes, trustRoot, clock).run();
    return ScenarioPackage(std::make_shared<const Data>(Data{std::move(scenario), std::move(bytes)}));
}

ScenarioPackage ScenarioPackage::openNow(std::string bytes, const Clock& clock)
{
    return openWithTrustRoot(std::move(bytes), trustRootKey(), clock);
}

QCoro::Task<ScenarioPackage> ScenarioPackage::open(std::string bytes, const Clock& clock)
{
    // Decoding and hashing a large package takes long enough to freeze the
    // window, so the checks run on a worker; they touch no shared state.
    auto promise = std::make_shared<QPromise<ScenarioPackage>>();
    QFuture<ScenarioPackage> future = promise->future();
    promise->start();
    // bytes is moved into the lambda, but clock is captured by reference, so the clock must
    // outlive the worker's run.
    QThreadPool::globalInstance()->start([promise, bytes = std::move(bytes), &clock]() mutable {
        try {
            promise->addResult(openNow(std::move(bytes), clock));
        } catch (...) {
            // Any exception, TypeError and FormatError included, is stored in the promise and
            // rethrown at co_await.
            promise->setException(std::current_exception());
        }
        // Reached on both paths, so the awaited future always completes.
        promise->finish();
    });
    co_return co_await future;
}

const json::object& ScenarioPackage::scenario() const
{
    return data_->scenario;
}

const std::string& ScenarioPackage::bytes() const
{
    return data_->bytes;
}

const json::object& ScenarioPackage::manifest() const
{
    return data_->scenario.at("manifest").as_object();
}

std::string ScenarioPackage::version() const
{
    return std::string(manifest().at("version").as_string());
}

std::string ScenarioPackage::companyId() const
{
    return std::string(manifest().at("companyId").as_string());
}

const json::object& ScenarioPackage::role(NodeRole role) const
{
    return data_->scenario.at("roles").as_object().at(nodeRoleName(role)).as_object();
}

json::array ScenarioPackage::pages(NodeRole role) const
{
    const json::object& pages = data_->scenario.at("pages").as_object();
    json::array result;
    // Pages come out in the role's pageIds order; an id that names no entry of "pages" makes at()
    // throw.
    for (const json::value& id : this->role(role).at("pageIds").as_array()) {
        json::object page;
        // "pageId" is inserted first so it leads the object, and the page's own fields are copied
        // after it.
        page["pageId"] = id;
        for (const auto& entry : pages.at(id.as_string()).as_object())
            page[entry.key()] = entry.value();
        result.push_back(std::move(page));
    }
    return result;
}

std::string ScenarioPackage::hex(std::string_view bytes)
{
    return korvela::hex(bytes);
}

} // namespace korvela
