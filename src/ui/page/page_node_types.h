/*
 * Declares one maker per widget type; each returns its node as a PageNode. makePageNode chooses
 * among them by the type string. The makers' bodies are defined in the node implementation files,
 * such as makeSliderNode in the slider's source, and makePageCard builds a plain text card widget.
 */
#pragma once

#include "ui/page/page_node.h"

namespace korvela {

// The node of each widget type; makePageNode picks one by "type".
std::unique_ptr<PageNode> makeColumnNode(const json::object& node);
std::unique_ptr<PageNode> makeRowNode(const json::object& node);
// grid is true for "grid" and false for "wrap".
std::unique_ptr<PageNode> makeFlowNode(const json::object& node, bool grid);
std::unique_ptr<PageNode> makePanelNode(const json::object& node);
std::unique_ptr<PageNode> makeScrollNode(const json::object& node);
std::unique_ptr<PageNode> makeTooltipNode(const json::object& node);
std::unique_ptr<PageNode> makeResponsiveNode(const json::object& node);
std::unique_ptr<PageNode> makeLabelNode(const json::object& node);
std::unique_ptr<PageNode> makeMetricNode(const json::object& node);
std::unique_ptr<PageNode> makeDividerNode(const json::object& node);
std::unique_ptr<PageNode> makeSpacerNode(const json::object& node);
std::unique_ptr<PageNode> makeButtonNode(const json::object& node);
// Also the result for any type that makePageNode does not recognise.
std::unique_ptr<PageNode> makeNotAvailableNode(const json::object& node);
std::unique_ptr<PageNode> makeSceneNode(const json::object& node);
std::unique_ptr<PageNode> makeArchiveNode(const json::object& node);
std::unique_ptr<PageNode> makeChartNode(const json::object& node);
std::unique_ptr<PageNode> makeSliderNode(const json::object& node);
std::unique_ptr<PageNode> makeTableNode(const json::object& node);
std::unique_ptr<PageNode> makeSwitchNode(const json::object& node);

// A card with a 16-pixel margin holding one text.
QWidget* makePageCard(const std::string& text);

} // namespace korvela
