#pragma once

#include "core/json.h"
#include "platform/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>
#include <optional>
#include <string>

namespace korvela {

// A command sent to the plant and waiting for its answer. It ends exactly
// once: with the plant's result, with a lost connection, or when its
// deadline passes, each as a result map with a reason. Whoever awaits it
// resumes on a later turn of the event loop, never inside the code that
// ended it (which may be tearing a source down).
class PendingCommand final : public QObject {
    Q_OBJECT

public:
    PendingCommand(std::string requestId, int64_t deadlineMs, const Clock& clock);

    const std::string& requestId() const { return requestId_; }
    bool finished() const { return result_.has_value(); }
    bool acknowledged() const { return acknowledged_; }

    void acknowledge() { acknowledged_ = true; }
    // Ends with the plant's result; the request id is always ours.
    void complete(json::object result);
    // Ends without a result from the plant.
    void fail(const std::string& status, const std::string& reason);

    QCoro::Task<json::object> answer();

signals:
    void ended();

private:
    void finish(json::object answer);

    std::string requestId_;
    bool acknowledged_ = false;
    std::optional<json::object> result_;
    bool announced_ = false;
    QTimer deadline_;
};

} // namespace korvela
