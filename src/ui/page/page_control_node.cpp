#include "ui/page/page_control_node.h"

#include "runtime/engine/data_source.h"
#include "scenario/action_kinds.h"

namespace korvela {

json::value controlPresentValue(const PageRender& render, const json::object& props, const std::string& action,
                                const json::value& value)
{
    if (props.contains(page_props::kValue.key))
        return value;
    ScenarioDataSource* source = render.environment.actionTarget;
    const json::object* declaration = source ? source->actionDeclaration(action) : nullptr;
    const std::string target = declaration ? commandTarget(*declaration) : std::string();
    return target.empty() ? json::value() : render.values.value(json::object{{"tag", target}});
}

} // namespace korvela
