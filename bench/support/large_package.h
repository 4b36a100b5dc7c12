#pragma once

// A signed package near the size limits, built with the publishing helpers:
// asset bytes travel Base64 inside the payload, which travels Base64 inside
// the file, so one asset near its limit makes a file of about 14 MiB, and a
// second one that fills the payload makes a file of about 21 MiB.
#include "core/crypto.h"
#include "core/encoding.h"
#include "core/json.h"
#include "scenario/package.h"
#include "scenario/publishing.h"

#include <random>
#include <string>
#include <vector>

namespace korvela::bench {

struct LargePackage {
    std::string bytes;
    std::string payloadText;
    std::vector<std::string> assetTexts;
    // What an opener verifies: the certificate against the trust root, the
    // payload against the company's key (raw bytes, not Base64).
    std::string certificateBytes;
    std::string certificateSignature;
    std::string companyPublicKey;
    std::string payloadSignature;
};

inline std::string pngBytes(size_t size, unsigned seed)
{
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    std::mt19937 random(seed);
    bytes.reserve(size);
    while (bytes.size() < size)
        bytes.push_back(static_cast<char>(random()));
    return bytes;
}

inline json::object scenarioWithAssets(int assetCount, unsigned seed)
{
    constexpr size_t kLargeAssetBytes = ScenarioPackage::kMaxAssetBytes - 64 * 1024;
    constexpr size_t kAssetBytesWithinPayload = (ScenarioPackage::kMaxPayloadBytes - 64 * 1024) / 4 * 3;
    json::object assets;
    assets["image0"] = assetEntry("image/png", pngBytes(kLargeAssetBytes, seed));
    if (assetCount > 1)
        assets["image1"] = assetEntry("image/png", pngBytes(kAssetBytesWithinPayload - kLargeAssetBytes, seed + 1));
    return {
        {"schemaVersion", "1.0"},
        {"manifest",
         {{"companyId", "bench"},
          {"scenarioId", "large"},
          {"name", "Large"},
          {"version", "1.0"},
          {"engine", {{"min", "2.0"}, {"maxExclusive", "3.0"}}}}},
        {"tags", json::object()},
        {"pages", {{"main", {{"title", "Main"}, {"root", {{"id", "main"}, {"type", "column"}}}}}}},
        {"windows", json::object()},
        {"roles",
         {{"client", {{"pageIds", {"main"}}, {"drivers", json::object()}}},
          {"server", {{"pageIds", json::array()}, {"drivers", json::object()}}}}},
        {"assets", std::move(assets)},
    };
}

// `seed` varies the asset bytes, so two packages of the same size differ.
inline LargePackage largePackage(int assetCount, unsigned seed = 0)
{
    constexpr int64_t kFarFuture = 4'102'444'800;
    const std::string companySeed = sha256("bench company");
    const json::object certificate = companyCertificate(
        {"bench", ed25519FromSeed(companySeed).publicKey, kFarFuture, std::nullopt}, developmentRootSeed());
    const json::object scenario = scenarioWithAssets(assetCount, seed);
    const std::string scenarioBytes = encodeJson(scenario);
    LargePackage package;
    package.bytes = packageBytes(certificate, scenarioBytes, companySeed);
    package.payloadText = base64Encode(scenarioBytes);
    package.certificateBytes = base64Decode(certificate.at("payload").as_string());
    package.certificateSignature = base64Decode(certificate.at("signature").as_string());
    package.companyPublicKey = ed25519FromSeed(companySeed).publicKey;
    package.payloadSignature = ed25519Sign(companySeed, scenarioBytes);
    for (const auto& entry : scenario.at("assets").as_object())
        package.assetTexts.emplace_back(entry.value().at("data").as_string());
    return package;
}

} // namespace korvela::bench
