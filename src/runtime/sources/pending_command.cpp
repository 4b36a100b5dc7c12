/*
 * finish() keeps only the first answer from complete() or fail(), stops the deadline and queues
 * ended. answer() waits for that signal unless it was already announced, then returns a copy of
 * the stored result.
 */
#include "runtime/sources/pending_command.h"

#include "runtime/commands/action_source.h"

#include <QCoroSignal>
#include <algorithm>

namespace korvela {

PendingCommand::PendingCommand(std::string requestId, int64_t deadlineMs, const Clock& clock)
    : requestId_(std::move(requestId))
{
    deadline_.setSingleShot(true);
    // A command must not be given up before its deadline (coarse timers fire up to 5 % early).
    deadline_.setTimerType(Qt::PreciseTimer);
    connect(&deadline_, &QTimer::timeout, this,
            [this] { fail("timeout", "Нет ответа до истечения срока команды"); });
    // The wait is the time left, clamped to 0..120000 ms. A past deadline fires on the next turn,
    // and one five minutes away is cut to two.
    deadline_.start(static_cast<int>(std::clamp<int64_t>(deadlineMs - clock.nowMs(), 0, 120'000)));
}

void PendingCommand::complete(json::object result)
{
    result["id"] = requestId_;
    json::object answer;
    // The acknowledgement is rebuilt from the id alone, so the plant's own acknowledgement content
    // is not kept.
    if (acknowledged_)
        answer["acknowledgement"] = json::object{{"id", requestId_}};
    answer["result"] = std::move(result);
    finish(std::move(answer));
}

void PendingCommand::fail(const std::string& status, const std::string& reason)
{
    finish(refusedCommand(requestId_, status, reason, acknowledged_));
}

void PendingCommand::finish(json::object answer)
{
    if (result_)
        return;
    deadline_.stop();
    result_ = std::move(answer);
    QMetaObject::invokeMethod(
        this,
        [this] {
            announced_ = true;
            emit ended();
        },
        Qt::QueuedConnection);
}

QCoro::Task<json::object> PendingCommand::answer()
{
    if (!announced_)
        co_await qCoro(this, &PendingCommand::ended);
    json::object answer = *result_;
    co_return answer;
}

} // namespace korvela
