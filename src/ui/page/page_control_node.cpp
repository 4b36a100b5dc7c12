/*
 * Helpers shared by control nodes. controlCardLayout styles a PageBox as a rounded surface card
 * with a grey heading and returns the layout for the rest. controlPresentValue picks the value a
 * control shows as current.
 */
#include "ui/page/page_control_node.h"

#include "runtime/engine/data_source.h"
#include "scenario/action_kinds.h"
#include "ui/page/page_boxes.h"
#include "ui/page/page_widgets.h"

#include <QVBoxLayout>

namespace korvela {

QVBoxLayout* controlCardLayout(PageBox& card, const QString& title)
{
    card.setFill(pageColor(page_colors::kSurface));
    card.setRadius(14);
    auto* layout = new QVBoxLayout(&card);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);
    auto* heading = new PageText(&card);
    heading->setColor(page_colors::kSecondaryText);
    heading->setText(title.toStdString());
    layout->addWidget(heading);
    return layout;
}

json::value controlPresentValue(const PageRender& render, const json::object& props, const std::string& action,
                                const json::value& value)
{
    if (props.contains(page_props::kValue.key))
        return value;
    ScenarioDataSource* source = render.environment.actionTarget;
    const json::object* declaration = source ? source->actionDeclaration(action) : nullptr;
    const std::string target = declaration ? commandTarget(*declaration) : std::string();
    // Without a "value" prop, the value is read from the tag the action's declaration targets. If
    // there is no data source, no declaration or no target, the result is null.
    return target.empty() ? json::value() : render.values.value(json::object{{"tag", target}});
}

} // namespace korvela
