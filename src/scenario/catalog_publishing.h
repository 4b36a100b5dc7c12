#pragma once

#include "core/export.h"
#include "core/json.h"
#include "scenario/package.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvela {

// The publishing side of the catalogue: scenario-tool and the tests build
// and sign catalogues with these; the station only verifies them.

// {"body": body, "signature": Base64 of the root's signature of the body's
// canonical bytes}.
KORVELA_EXPORT json::object signedCatalog(const json::object& body, std::string_view rootSeed);

// A version entry for the package file served as `fileName` under the
// download path of the catalogue host; size and SHA-256 from the bytes.
KORVELA_EXPORT json::object catalogVersionEntry(std::string_view version, std::string_view packageBytes, std::string_view fileName);

// A package file as published: the name it is served under and the package.
struct PublishedPackage {
    std::string fileName;
    ScenarioPackage package;
};

// The catalogue body of the packages, grouped company → scenario → version
// in the order given: companies named by `companyNames` (else by their
// identifier), scenarios by their manifest's "name", every scenario
// "published". Two packages of the same company, scenario and version fail
// with ArgumentError.
KORVELA_EXPORT json::object catalogBody(const std::vector<PublishedPackage>& packages, int64_t generatedAtMs,
                         const std::map<std::string, std::string>& companyNames = {});

} // namespace korvela
