/*
 * Builds a small signed scenario package in memory for tests. The scenario is a fixed JSON
 * document with two label-only pages, both given to the client role, and empty windows, tags,
 * assets and server role. The package is wrapped in a company certificate from the development
 * root. Only the company, scenario id, version and the clock vary between calls. The company key
 * is derived from the company id, so the same id always gives the same key.
 */
#include "catalog_fixture.h"

#include "core/crypto.h"
#include "core/json.h"
#include "scenario/publishing.h"

namespace korvela::test {

namespace {

// Each page's root is a single label whose id is the page id plus "-root" and whose text is the
// title; for example, "pumps" gives root id "pumps-root".
json::object page(const std::string& id, const std::string& title)
{
    return {{"title", title},
            {"root", json::object{{"id", id + "-root"}, {"type", "label"}, {"props", json::object{{"text", title}}}}}};
}

} // namespace

std::string catalogPackage(const std::string& companyId, const std::string& scenarioId, const std::string& version,
                           int64_t nowMs)
{
    const json::object scenario{
        {"schemaVersion", "1.0"},
        {"manifest", json::object{{"companyId", companyId}, {"scenarioId", scenarioId}, {"name", "Котельная"},
                                  {"version", version},
                                  {"engine", json::object{{"min", "2.0"}, {"maxExclusive", "3.0"}}}}},
        {"pages", json::object{{"overview", page("overview", "Обзор")}, {"pumps", page("pumps", "Насосы")}}},
        {"windows", json::object{}},
        {"tags", json::object{}},
        {"roles", json::object{{"client", json::object{{"pageIds", json::array{"overview", "pumps"}},
                                                       {"drivers", json::object{}}}},
                               {"server", json::object{{"pageIds", json::array{}}, {"drivers", json::object{}}}}}},
        {"assets", json::object{}},
    };
    // Hashing the company id with a fixed suffix makes the seed deterministic, so repeated calls
    // for one company produce the same key pair.
    const std::string companySeed = sha256(companyId + " company key");
    // The certificate's expiry is in seconds: nowMs 1,700,000,000,000 gives 1,700,000,000 + 3600 =
    // 1,700,003,600.
    const json::object certificate = companyCertificate(
        {companyId, ed25519FromSeed(companySeed).publicKey, nowMs / 1000 + 3600, std::nullopt}, developmentRootSeed());
    // The same seed whose public key went into the certificate is passed here, so the package's
    // key matches its certificate.
    return packageBytes(certificate, encodeJson(scenario), companySeed);
}

} // namespace korvela::test
