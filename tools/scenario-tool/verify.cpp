// verify: opens a package exactly as the station does.
#include "command.h"

#include "core/errors.h"
#include "runtime/station_checks.h"
#include "scenario/package.h"

#include <filesystem>
#include <iostream>

namespace korvela::tool {
namespace {

int verify(const Arguments& arguments)
{
    arguments.allowOnly({});
    if (arguments.positional().size() != 1)
        throw UsageError("give exactly one package FILE");
    const ScenarioPackage package = ScenarioPackage::openNow(packageFileBytes(arguments.positional().front()));
    checkScenarioForStation(package.scenario());
    std::cout << "OK\n"
              << "company: " << package.companyId() << "\n"
              << "scenario: " << std::string_view(package.manifest().at("scenarioId").get_string()) << "\n"
              << "version: " << package.version() << "\n";
    for (const NodeRole role : {NodeRole::client, NodeRole::server})
        std::cout << nodeRoleName(role) << " pages: " << package.pages(role).size() << "\n";
    return kExitOk;
}

const CommandRegistration registration{Command{
    "verify",
    "open a package as the station does",
    "usage: scenario-tool verify FILE\n"
    "\n"
    "Opens FILE with the compiled-in trust root at the current time, exactly as the\n"
    "station does, and checks its drivers and archive rules as the station does\n"
    "before it applies a scenario. Prints OK and a summary (exit 0), or the\n"
    "station's refusal as the last line of the error output (exit 1).\n",
    {},
    verify,
}};

} // namespace
} // namespace korvela::tool
