/*
 * Builds the documents the publishing side produces. certificateDocument and receiptDocument make
 * plain JSON objects. signedDocument wraps encoded bytes with an Ed25519 signature.
 * packageContainer joins a signed certificate, the company-signed scenario bytes and an optional
 * receipt. The receipt's hashes are taken over the same bytes the station later decodes from the
 * certificate payload and the container payload, so they line up with its checks.
 */
#include "scenario/publishing.h"

#include "core/crypto.h"
#include "core/encoding.h"

namespace korvela {

namespace {

// The builders describe whatever they are given; judging it is the station's
// job, so a missing manifest or certificate payload yields a receipt that the
// station refuses with its own message rather than an error here.
json::value manifestValue(const json::value& scenario, std::string_view key)
{
    const json::value* value = findKey(scenario, "manifest");
    // A missing manifest or key gives a null entry instead of an error.
    value = value ? findKey(*value, key) : nullptr;
    return value ? *value : json::value();
}

std::string certificateBytesOf(const json::object& certificate)
{
    const json::value* payload = certificate.if_contains("payload");
    // A missing or non-string payload, or Base64 that does not decode, yields empty bytes rather
    // than an error, so the receipt is still built.
    const auto bytes = payload && payload->is_string() ? tryBase64Decode(payload->get_string()) : std::nullopt;
    return bytes.value_or(std::string());
}

} // namespace

std::string developmentRootSeed()
{
    return sha256("korvela development trust root v1");
}

json::object signedDocument(std::string_view documentBytes, std::string_view signerSeed)
{
    return {
        {"payload", base64Encode(documentBytes)},
        {"signature", base64Encode(ed25519Sign(signerSeed, documentBytes))},
    };
}

json::object signedPacket(const json::object& body, std::string_view signerSeed)
{
    return {
        {"body", body},
        {"signature", base64Encode(ed25519Sign(signerSeed, recoverySignedBytes(body)))},
    };
}

json::object certificateDocument(const CertificateTerms& terms)
{
    json::object document{
        {"format", kCertificateFormat},
        {"companyId", terms.companyId},
        {"publicKey", base64Encode(terms.publicKey)},
        {"canPublish", true},
        {"expires", terms.expires},
    };
    // notBefore is written only when set; the package opener reads its absence as 0.
    if (terms.notBefore)
        document["notBefore"] = *terms.notBefore;
    return document;
}

json::object companyCertificate(const CertificateTerms& terms, std::string_view rootSeed)
{
    return signedDocument(encodeJson(certificateDocument(terms)), rootSeed);
}

json::object receiptDocument(const json::object& certificate, std::string_view scenarioBytes, int64_t publishedAt)
{
    // The scenario is decoded only to copy manifest fields; payloadSha256 is taken over
    // scenarioBytes as given, not over the decoded value.
    const json::value scenario = decodeScenarioJson(scenarioBytes);
    return {
        {"format", kReceiptFormat},
        {"publishedAt", publishedAt},
        {"certificateSha256", hex(sha256(certificateBytesOf(certificate)))},
        {"payloadSha256", hex(sha256(scenarioBytes))},
        {"companyId", manifestValue(scenario, "companyId")},
        {"scenarioId", manifestValue(scenario, "scenarioId")},
        {"version", manifestValue(scenario, "version")},
    };
}

json::object publicationReceipt(const json::object& certificate, std::string_view scenarioBytes, int64_t publishedAt,
                                std::string_view rootSeed)
{
    return signedDocument(encodeJson(receiptDocument(certificate, scenarioBytes, publishedAt)), rootSeed);
}

json::object assetEntry(std::string_view mime, std::string_view bytes)
{
    return {
        {"mime", mime},
        {"sha256", hex(sha256(bytes))},
        {"data", base64Encode(bytes)},
    };
}

json::object packageContainer(const json::object& certificate, std::string_view scenarioBytes,
                              std::string_view companySeed, const json::object* publication)
{
    // The company signs the raw scenario bytes, which is what the opener verifies after
    // Base64-decoding "payload".
    json::object container{
        {"format", kPackageFormat},
        {"version", 1},
        {"certificate", certificate},
        {"payload", base64Encode(scenarioBytes)},
        {"signature", base64Encode(ed25519Sign(companySeed, scenarioBytes))},
    };
    // Without a receipt the container has no "publication" key, and the opener then judges the
    // certificate against the current time.
    if (publication)
        container["publication"] = *publication;
    return container;
}

std::string packageBytes(const json::object& certificate, std::string_view scenarioBytes,
                         std::string_view companySeed, const json::object* publication)
{
    return encodeJson(packageContainer(certificate, scenarioBytes, companySeed, publication));
}

} // namespace korvela
