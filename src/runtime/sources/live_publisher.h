#pragma once

#include "core/export.h"
#include "runtime/alarms/alarm_set.h"
#include "runtime/commands/action_source.h"
#include "runtime/sources/mqtt_connection.h"
#include "runtime/tags/tag_store.h"

#include <QObject>
#include <memory>
#include <string>
#include <optional>
#include <unordered_map>
#include <vector>

namespace korvela {

// The topics under which a station shares one scenario's live data:
// "korvela/<companyId>/<scenarioId>" followed by "/tags/<tag>", "/commands"
// and "/responses", and for alarms "/alarms/<alarmId>", "/alarm-requests"
// and "/alarm-responses".
std::string liveTopicPrefix(std::string_view companyId, std::string_view scenarioId);

// Shares a station's tag store through a broker so other stations can read
// it with an "mqtt" driver: every new sample goes out retained as
// {"value", "observedAt", "quality"}. Commands arriving on the command topic
// run through this station's own action source, with the scenario's declared
// payload and a deadline no further than two minutes ahead, and are answered
// on the response topic. The station's alarms go out the same way, each
// alarm's state retained on its own topic whenever it changes; a peer's
// requests to acknowledge, shelve or unshelve an existing alarm run through
// the station's alarm set, which checks and journals them with the station
// that asked, and are answered on the alarm response topic.
class KORVELA_EXPORT LivePublisher final : public QObject {
    Q_OBJECT

public:
    LivePublisher(TagStore& tags, AlarmSet& alarms, std::shared_ptr<ScenarioActionSource> actions,
                  json::object declaredActions, std::string prefix, MqttEndpoint endpoint);
    ~LivePublisher() override;

    void start();
    bool connected() const { return connection_->isConnected(); }

private:
    void connectedToBroker();
    void publishChanges();
    void messagesArrived();
    void publishAlarms();
    void answerAlarmRequest(const MqttMessage& message);
    QCoro::Task<void> answer(json::object command);
    void respond(const std::string& id, json::object body);

    struct Published {
        int64_t observedAt = 0;
        std::string quality;
    };

    struct PublishedAlarm {
        AlarmState state = AlarmState::normal;
        int64_t sinceMs = -1;
        std::optional<int64_t> shelvedUntil;
        bool operator==(const PublishedAlarm&) const = default;
    };

    TagStore& tags_;
    AlarmSet& alarms_;
    std::shared_ptr<ScenarioActionSource> actions_;
    json::object declaredActions_;
    std::string prefix_;
    std::unique_ptr<MqttConnection> connection_;
    std::unordered_map<std::string, Published> published_;
    std::vector<PublishedAlarm> publishedAlarms_;
};

} // namespace korvela
