#pragma once

#include "core/export.h"
#include "core/json.h"
#include "ui/page/page_node.h"

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace korvela {

// What a page hands to a stateful component it hosts ("scene", "archive",
// "journal"): the node, the scene's asset declaration or the archive's tags,
// and the page's live sources. The references live as long as the page; the
// request itself only for the call.
struct PageComponentRequest {
    std::string id;
    std::string type;
    const json::object& props;
    // "scene": the declaration of the asset named by "asset".
    const json::object* asset = nullptr;
    // "archive" / "journal": the tags offered for selection.
    std::vector<std::string> tags;
    const TagStore& tagStore;
    ScenarioDataSource* dataSource = nullptr;
    const VariableValues& variableValues;
};

// A component that wants to hear about every rendering of its page (a scene
// re-reading its props); it is kept, not rebuilt, as long as its node is.
class KORVELA_EXPORT PageComponent {
public:
    virtual ~PageComponent() = default;
    virtual void pageRendered(const PageComponentRequest& request) = 0;
};

// Makes the widget of a component; the page owns the widget it returns.
using PageComponentFactory = std::function<QWidget*(const PageComponentRequest& request)>;

// Where the scene and archive components plug into the page renderer. Until a
// factory is registered for a type, the page shows a card naming the scene or
// the archive mode.
class KORVELA_EXPORT PageComponents {
public:
    static void registerFactory(const std::string& type, PageComponentFactory factory);
    static const PageComponentFactory* factory(const std::string& type);
};

} // namespace korvela
