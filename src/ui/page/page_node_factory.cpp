/*
 * Turns a widget node into the PageNode subclass for its "type" by comparing that string against
 * each known type name in turn. A missing or non-string "type" becomes an empty view that matches
 * no name, so it reaches the not-available node, as any unknown type does.
 */
#include "core/errors.h"
#include "ui/page/page_node_types.h"

#include <string_view>

namespace korvela {

std::unique_ptr<PageNode> makePageNode(const json::object& node)
{
    const json::value* typeValue = node.if_contains("type");
    const std::string_view type =
        typeValue && typeValue->is_string() ? std::string_view(typeValue->get_string()) : std::string_view();
    if (type == "column")
        return makeColumnNode(node);
    if (type == "row")
        return makeRowNode(node);
    // "wrap" and "grid" share one flow node; the flag tells it whether to lay its children out in
    // grid cells.
    if (type == "wrap")
        return makeFlowNode(node, false);
    if (type == "grid")
        return makeFlowNode(node, true);
    if (type == "panel")
        return makePanelNode(node);
    if (type == "label")
        return makeLabelNode(node);
    if (type == "metric")
        return makeMetricNode(node);
    if (type == "scene")
        return makeSceneNode(node);
    if (type == "responsive")
        return makeResponsiveNode(node);
    if (type == "tooltip")
        return makeTooltipNode(node);
    if (type == "scroll")
        return makeScrollNode(node);
    if (type == "divider")
        return makeDividerNode(node);
    if (type == "spacer")
        return makeSpacerNode(node);
    if (type == "button")
        return makeButtonNode(node);
    // "archive" and "journal" are built by the same maker, which receives the node and reads its
    // type itself.
    if (type == "archive" || type == "journal")
        return makeArchiveNode(node);
    if (type == "chart")
        return makeChartNode(node);
    if (type == "table")
        return makeTableNode(node);
    if (type == "slider")
        return makeSliderNode(node);
    if (type == "switch")
        return makeSwitchNode(node);
    // The validator admits no other type.
    return makeNotAvailableNode(node);
}

} // namespace korvela
