/*
 * Builds and signs catalogue documents in the shape ScenarioCatalog::verifyNow accepts.
 * catalogBody groups packages by company, then scenario, then version, in the order given, and
 * creates each entry the first time it is seen. catalogVersionEntry fills one version's digest,
 * size and download URL. signedCatalog wraps a body together with the signature of its
 * recoverySignedBytes.
 */
#include "scenario/catalog_publishing.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "scenario/catalog.h"

#include <QByteArray>
#include <algorithm>

namespace korvela {

namespace {

// A missing or non-string manifest value becomes an empty string, not an error.
std::string manifestText(const ScenarioPackage& package, std::string_view key)
{
    const json::value* value = package.manifest().if_contains(key);
    return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// The entry of `list` whose "id" is `id`, appended when missing.
json::object& entryWithId(json::array& list, const std::string& id, const json::object& fresh)
{
    // Every entry here was built by catalogBody, so each has a string "id". The reference returned
    // stays valid only until the next push_back onto the same list.
    const auto found = std::find_if(list.begin(), list.end(), [&id](const json::value& entry) {
        return entry.at("id").get_string() == id;
    });
    if (found != list.end())
        return found->get_object();
    list.push_back(fresh);
    return list.back().get_object();
}

} // namespace

json::object signedCatalog(const json::object& body, std::string_view rootSeed)
{
    return {
        {"body", body},
        {"signature", base64Encode(ed25519Sign(rootSeed, recoverySignedBytes(body)))},
    };
}

json::object catalogVersionEntry(std::string_view version, std::string_view packageBytes, std::string_view fileName)
{
    // toPercentEncoding escapes every byte outside the unreserved set, including a slash. So "a
    // b.pkg" becomes "a%20b.pkg", and the name stays a single path segment.
    const QByteArray segment
        = QByteArray(fileName.data(), static_cast<qsizetype>(fileName.size())).toPercentEncoding();
    return {
        {"version", version},
        {"sha256", hex(sha256(packageBytes))},
        {"bytes", static_cast<int64_t>(packageBytes.size())},
        {"url", "https://" + catalogHost() + std::string(kCatalogDownloadPrefix) + segment.toStdString()},
    };
}

json::object catalogBody(const std::vector<PublishedPackage>& packages, int64_t generatedAtMs,
                         const std::map<std::string, std::string>& companyNames)
{
    json::array companies;
    for (const PublishedPackage& published : packages) {
        const ScenarioPackage& package = published.package;
        const std::string companyId = package.companyId();
        const auto named = companyNames.find(companyId);
        // The first package of a company fixes its name. That is companyNames' entry for the id if
        // there is one, otherwise the id itself.
        json::object& company = entryWithId(
            companies, companyId,
            {{"id", companyId}, {"name", named != companyNames.end() ? named->second : companyId},
             {"scenarios", json::array()}});
        // The scenario's name comes from whichever package creates the entry first. Later packages
        // of the same scenario keep that name.
        const std::string scenarioId = manifestText(package, "scenarioId");
        json::object& scenario = entryWithId(company.at("scenarios").get_array(), scenarioId,
                                             {{"id", scenarioId}, {"name", manifestText(package, "name")},
                                              {"status", "published"}, {"versions", json::array()}});
        json::array& versions = scenario.at("versions").get_array();
        const std::string version = package.version();
        // A repeated version within one scenario throws before anything is appended. This matches
        // the uniqueness that verifyNow requires.
        for (const json::value& listed : versions)
            if (listed.at("version").get_string() == version)
                throw ArgumentError("Two packages carry " + companyId + " / " + scenarioId + " version " + version);
        versions.push_back(catalogVersionEntry(version, package.bytes(), published.fileName));
    }
    return {
        {"format", kCatalogFormat},
        {"generatedAtMs", generatedAtMs},
        {"companies", std::move(companies)},
    };
}

} // namespace korvela
