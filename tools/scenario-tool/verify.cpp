// verify: opens a package exactly as the station does.
#include "command.h"

#include "core/errors.h"
#include "runtime/engine/station_checks.h"
#include "scenario/package.h"

#include <filesystem>
#include <iostream>

namespace korvela::tool {
namespace {

// Opens the package and then runs the station's scenario checks. A throw from either step stops
// the command before anything is printed, so OK means both passed.
int verify(const Arguments& arguments)
{
    arguments.allowOnly({});
    if (arguments.positional().size() != 1)
        throw UsageError("give exactly one package FILE");
    const ScenarioPackage package = ScenarioPackage::openNow(packageFileBytes(arguments.positional().front()));
    checkScenarioForStation(package.scenario());
    // at("scenarioId") and get_string throw when the manifest has no string scenarioId, and in
    // that case nothing after "OK" is printed.
    std::cout << "OK\n"
              << "company: " << package.companyId() << "\n"
              << "scenario: " << std::string_view(package.manifest().at("scenarioId").get_string()) << "\n"
              << "version: " << package.version() << "\n";
    // Prints the page count for both roles, client first, even when a count is zero.
    for (const NodeRole role : {NodeRole::client, NodeRole::server})
        std::cout << nodeRoleName(role) << " pages: " << package.pages(role).size() << "\n";
    return kExitOk;
}

const CommandRegistration registration{Command{
    "verify",
    "открыть пакет так же, как станция",
    "использование: scenario-tool verify FILE\n"
    "\n"
    "Открывает FILE со встроенным корнем доверия на текущий момент точно так же,\n"
    "как станция, и проверяет его источники данных и правила архива так же, как\n"
    "станция перед применением сценария. Печатает OK и сводку (код выхода 0) или\n"
    "отказ станции последней строкой вывода ошибок (код выхода 1).\n",
    {},
    verify,
}};

} // namespace
} // namespace korvela::tool
