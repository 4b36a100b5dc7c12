#pragma once

// runtime/commands: a command on its way to the plant (intent, deadline,
// confirmation by the second password). Uses no other folder of runtime.

#include "core/json.h"

#include <QCoroTask>
#include <cstdint>
#include <string>

namespace korvela {

// A command on its way to the plant: the scenario's action identifier, the
// declared command ("test.echo") and payload (or the operator's value within
// the declared bounds), the wall-clock instant by which the answer must be
// there, and the whole declaration, against which the source checks the
// value again before it acts.
struct ActionCommand {
    std::string requestId;
    std::string actionId;
    std::string action;
    json::value value;
    int64_t deadlineMs = 0;
    json::object declaration;
};

// What carries commands to the plant; the engine's action-source slot holds
// one while the station's drivers run. The engine checks login, intent and
// revisions before it hands a command over.
class ScenarioActionSource {
public:
    virtual ~ScenarioActionSource() = default;

    // True while a connected driver carries the action.
    virtual bool canExecute(const std::string& actionId) const = 0;

    // Yields the action result map ("result" with "status", "id", "value" or
    // "reason"; "acknowledgement" when the plant acknowledged) by the
    // command's deadline at the latest. A refusal, a time-out or a lost
    // connection is a result with a reason, not a failure.
    virtual QCoro::Task<json::object> execute(ActionCommand command) = 0;
};

// The result map of a command that did not run (or got no answer).
json::object refusedCommand(const std::string& requestId, const std::string& status, const std::string& reason,
                            bool acknowledged = false);
// The result map of a command that ran, with the plant's value.
json::object completedCommand(const std::string& requestId, json::value value, bool acknowledged = true);

} // namespace korvela
