/*
 * Runs the station's own checks in a fixed order: drivers, chart nodes, page modules, then an
 * archive rule for each tag whose declaration is an object. The rule is built and dropped, so only
 * the error it throws matters, and the first failure stops the rest.
 */
#include "runtime/engine/station_checks.h"

#include "runtime/engine/chart_props.h"
#include "runtime/engine/page_module_checks.h"
#include "runtime/history/archive_recorder.h"
#include "runtime/sources/driver_kinds.h"

namespace korvela {

void checkScenarioForStation(const json::object& scenario)
{
    checkScenarioDrivers(scenario);
    // Page elements whose props the station reads strictly.
    checkChartNodes(scenario);
    checkPageModules(scenario);
    const json::value* tags = scenario.if_contains("tags");
    if (!tags || !tags->is_object())
        return;
    for (const auto& [name, declaration] : tags->get_object())
        if (const json::object* object = declaration.if_object())
            ArchiveRule::fromDeclaration(std::string(name), *object);
}

} // namespace korvela
