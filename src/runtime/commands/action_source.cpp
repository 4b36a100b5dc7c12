/*
 * Builds the result maps that action sources hand back: a result object with the status and
 * request id, plus an acknowledgement carrying the same id when asked for.
 */
#include "runtime/commands/action_source.h"

namespace korvela {
namespace {

// The "acknowledgement" key is added only when acknowledged, while "result" is set in every case.
json::object withAcknowledgement(const std::string& requestId, json::object result, bool acknowledged)
{
    json::object answer;
    if (acknowledged)
        answer["acknowledgement"] = json::object{{"id", requestId}};
    answer["result"] = std::move(result);
    return answer;
}

} // namespace

json::object refusedCommand(const std::string& requestId, const std::string& status, const std::string& reason,
                            bool acknowledged)
{
    return withAcknowledgement(requestId, json::object{{"status", status}, {"id", requestId}, {"reason", reason}},
                               acknowledged);
}

json::object completedCommand(const std::string& requestId, json::value value, bool acknowledged)
{
    return withAcknowledgement(requestId,
                               json::object{{"status", "ok"}, {"id", requestId}, {"value", std::move(value)}},
                               acknowledged);
}

} // namespace korvela
