#pragma once

#include "core/export.h"
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvela {

// Signed material of the publishing side: company certificates, scenario
// packages and publication receipts. scenario-tool, the demo build and the
// tests all sign through these functions; the station itself only verifies.
//
// Seeds are raw 32-byte Ed25519 seeds, keys raw 32-byte public keys; times are
// seconds since the Unix epoch.

inline constexpr std::string_view kPackageFormat = "korvela-scenario";
inline constexpr std::string_view kCertificateFormat = "korvela-company-certificate/v1";
inline constexpr std::string_view kReceiptFormat = "korvela-scenario-publication/v1";
inline constexpr std::string_view kSceneMime = "application/vnd.korvela.scene+json";
inline constexpr std::string_view kModelMime = "application/vnd.korvela.model+json";

// Seed of the development trust root (SHA-256 of "korvela development trust
// root v1"), the default trust root of development builds. Only tools and
// tests know it.
KORVELA_EXPORT std::string developmentRootSeed();

// {"payload": Base64 of the bytes, "signature": Base64 of their Ed25519
// signature by the seed}: the shape of a certificate and of a receipt.
KORVELA_EXPORT json::object signedDocument(std::string_view documentBytes, std::string_view signerSeed);

// {"body": body, "signature": Base64 of the seed's Ed25519 signature over the
// canonical bytes of the body}: the shape of the registry's packets
// (invitations, enrollment bindings, reset grants).
KORVELA_EXPORT json::object signedPacket(const json::object& body, std::string_view signerSeed);

struct CertificateTerms {
    std::string companyId;
    std::string publicKey;
    int64_t expires = 0;
    std::optional<int64_t> notBefore;
};

// The certificate document itself, before signing.
KORVELA_EXPORT json::object certificateDocument(const CertificateTerms& terms);
// The certificate document signed by the root.
KORVELA_EXPORT json::object companyCertificate(const CertificateTerms& terms, std::string_view rootSeed);

// The receipt document for a signed certificate and scenario bytes; company,
// scenario and version come from the scenario's manifest.
KORVELA_EXPORT json::object receiptDocument(const json::object& certificate, std::string_view scenarioBytes, int64_t publishedAt);
// The receipt document signed by the root.
KORVELA_EXPORT json::object publicationReceipt(const json::object& certificate, std::string_view scenarioBytes, int64_t publishedAt,
                                std::string_view rootSeed);

// An asset declaration carrying the bytes with their hash.
KORVELA_EXPORT json::object assetEntry(std::string_view mime, std::string_view bytes);

// The container: the scenario bytes signed by the company, its certificate
// and, when given, a publication receipt.
KORVELA_EXPORT json::object packageContainer(const json::object& certificate, std::string_view scenarioBytes,
                              std::string_view companySeed, const json::object* publication = nullptr);
KORVELA_EXPORT std::string packageBytes(const json::object& certificate, std::string_view scenarioBytes,
                         std::string_view companySeed, const json::object* publication = nullptr);

} // namespace korvela
