#pragma once

#include "core/errors.h"
#include "core/export.h"
#include "core/json.h"
#include "runtime/commands/action_intent.h"
#include "runtime/commands/command_confirmation.h"

#include <QCoroTask>
#include <memory>
#include <string>

namespace korvela {

// What a page may ask of its runtime: whether a command may run, running it,
// and archive or journal queries. The engine implements it in the owner
// window and the engine view in a scenario-view window; pages and their
// buttons only ever see this interface.
class KORVELA_EXPORT ScenarioDataSource {
public:
    virtual ~ScenarioDataSource() = default;

    // Whether the action may run now; asked again every time a button is drawn.
    virtual bool canExecute(const std::string& actionId) const = 0;

    // The scenario's declaration of the action (its command, bounds and
    // target); null while no scenario declares it.
    virtual const json::object* actionDeclaration(const std::string& actionId) const
    {
        static_cast<void>(actionId);
        return nullptr;
    }

    // Runs the action and yields the action result map ("result",
    // "acknowledgement"), or fails with the refusal the operator is shown.
    // Without an intent the implementation makes a fresh one.
    virtual QCoro::Task<json::object> execute(std::string actionId, std::shared_ptr<ActionIntent> intent = {}) = 0;

    // What the action would send and where, and whether the second password
    // must confirm it now. The owner decides; a view asks its owner.
    virtual QCoro::Task<CommandPreview> previewCommand(std::string actionId)
    {
        CommandPreview preview;
        preview.actionId = std::move(actionId);
        co_return preview;
    }

    // Checks the second password for the action and yields the confirmation
    // its execute() must carry in the intent. Only the owner's engine issues
    // one, and only its engine accepts one.
    virtual QCoro::Task<std::string> confirmCommand(std::string actionId, std::string password)
    {
        static_cast<void>(actionId);
        static_cast<void>(password);
        throw StateError("Доступ к команде не подтверждён");
        co_return std::string();
    }

    // Runs the action carrying the confirmation confirmCommand() issued, in
    // a fresh intent of the source's own clock; `chosen` is the operator's
    // value for a command that takes one (null otherwise).
    virtual QCoro::Task<json::object> executeConfirmed(std::string actionId, std::string confirmation,
                                                       json::value chosen = nullptr)
    {
        static_cast<void>(confirmation);
        auto intent = std::make_shared<ActionIntent>();
        intent->setChosenValue(std::move(chosen));
        QCoro::Task<json::object> running = execute(std::move(actionId), std::move(intent));
        json::object result = co_await std::move(running);
        co_return result;
    }

    // An archive or journal query (record or detail request) and its answer map.
    virtual QCoro::Task<json::object> query(json::object request) = 0;
};

} // namespace korvela
