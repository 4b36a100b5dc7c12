#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <memory>
#include <string>

namespace korvela {

class ActionIntent;

// What a page may ask of its runtime: whether a command may run, running it,
// and archive or journal queries. The engine implements it in the owner
// window and the engine view in a scenario-view window; pages and their
// buttons only ever see this interface.
class ScenarioDataSource {
public:
    virtual ~ScenarioDataSource() = default;

    // Whether the action may run now; asked again every time a button is drawn.
    virtual bool canExecute(const std::string& actionId) const = 0;

    // Runs the action and yields the action result map ("result",
    // "acknowledgement"), or fails with the refusal the operator is shown.
    // Without an intent the implementation makes a fresh one.
    virtual QCoro::Task<json::object> execute(std::string actionId, std::shared_ptr<ActionIntent> intent = {}) = 0;

    // An archive or journal query (record or detail request) and its answer map.
    virtual QCoro::Task<json::object> query(json::object request) = 0;
};

} // namespace korvela
