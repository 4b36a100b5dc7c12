#pragma once

#include "runtime/alarms/alarm_set.h"
#include "runtime/sources/mqtt_connection.h"
#include "runtime/sources/pending_command.h"

#include <QCoroTask>
#include <QObject>
#include <memory>
#include <string>
#include <unordered_map>

namespace korvela {

class TagStore;

// A client station's view of the server's alarms through the live
// endpoint's broker: it mirrors every state the server publishes into the
// station's alarm set, and carries the operator's requests to the server,
// waiting for its answer. While the broker is out of reach the alarm set is
// marked not current and the fact "_server.state" (which the station's own
// alarm watches) says "offline".
class KORVELA_EXPORT LiveAlarmLink final : public QObject {
    Q_OBJECT

public:
    // How long the server has to answer a request.
    static constexpr int64_t kAnswerWaitMs = 10'000;

    LiveAlarmLink(TagStore& tags, AlarmSet& alarms, std::string prefix, MqttEndpoint endpoint,
                  std::string station);
    ~LiveAlarmLink() override;

    void start();
    bool connected() const { return connection_->isConnected(); }

    // Sends a request (its id and station are filled in here) and yields
    // how many alarms the server changed; fails with a StateError giving
    // the server's reason, or saying that no answer came.
    QCoro::Task<size_t> send(AlarmRequest request);

private:
    void connectedToBroker();
    void disconnected();
    void messagesArrived();
    void answerArrived(const MqttMessage& message);
    void setLinkFact(std::string_view state);

    TagStore& tags_;
    AlarmSet& alarms_;
    std::string prefix_;
    std::string station_;
    std::unique_ptr<MqttConnection> connection_;
    std::unordered_map<std::string, std::shared_ptr<PendingCommand>> pending_;
};

} // namespace korvela
