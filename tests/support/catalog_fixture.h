#pragma once

#include <cstdint>
#include <string>

namespace korvela::test {

// A small valid package file of one company, scenario and version: two client
// pages, no assets, the company certified by the development root until an
// hour after `nowMs`.
std::string catalogPackage(const std::string& companyId, const std::string& scenarioId, const std::string& version,
                           int64_t nowMs);

} // namespace korvela::test
