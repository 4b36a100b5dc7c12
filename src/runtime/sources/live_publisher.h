#pragma once

#include "core/export.h"
#include "runtime/commands/action_source.h"
#include "runtime/sources/mqtt_connection.h"
#include "runtime/tags/tag_store.h"

#include <QObject>
#include <memory>
#include <string>
#include <unordered_map>

namespace korvela {

// The topics under which a station shares one scenario's live data:
// "korvela/<companyId>/<scenarioId>" followed by "/tags/<tag>", "/commands"
// and "/responses".
std::string liveTopicPrefix(std::string_view companyId, std::string_view scenarioId);

// Shares a station's tag store through a broker so other stations can read
// it with an "mqtt" driver: every new sample goes out retained as
// {"value", "observedAt", "quality"}. Commands arriving on the command topic
// run through this station's own action source, with the scenario's declared
// payload and a deadline no further than two minutes ahead, and are answered
// on the response topic.
class KORVELA_EXPORT LivePublisher final : public QObject {
    Q_OBJECT

public:
    LivePublisher(TagStore& tags, std::shared_ptr<ScenarioActionSource> actions, json::object declaredActions,
                  std::string prefix, MqttEndpoint endpoint);
    ~LivePublisher() override;

    void start();
    bool connected() const { return connection_->isConnected(); }

private:
    void connectedToBroker();
    void publishChanges();
    void commandsArrived();
    QCoro::Task<void> answer(json::object command);
    void respond(const std::string& id, json::object body);

    struct Published {
        int64_t observedAt = 0;
        std::string quality;
    };

    TagStore& tags_;
    std::shared_ptr<ScenarioActionSource> actions_;
    json::object declaredActions_;
    std::string prefix_;
    std::unique_ptr<MqttConnection> connection_;
    std::unordered_map<std::string, Published> published_;
};

} // namespace korvela
