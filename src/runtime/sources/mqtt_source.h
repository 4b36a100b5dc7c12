#pragma once

#include "core/export.h"
#include "runtime/sources/live_source.h"
#include "runtime/sources/mqtt_connection.h"
#include "runtime/sources/pending_command.h"

#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvela {

struct MqttPoint {
    std::string tag;
    std::string topic;
    // Keys (or list indices) leading into the payload; empty for the whole.
    std::vector<std::string> path;
};

struct MqttSettings {
    std::vector<MqttPoint> points;
    std::string commandTopic;
    std::string responseTopic;
};

// Keys: "points" (tag -> {"topic", "path"}), "commandTopic" and
// "responseTopic" (both or neither; needed for "actions").
KORVELA_EXPORT MqttSettings readMqttSettings(const DriverConfig& driver, const json::object& scenario);

// A payload as a sample: a bare JSON value, or an object with "value" and
// optional "observedAt" (integer milliseconds) and "quality" (text). None
// when the payload is not JSON or the path leads nowhere.
KORVELA_EXPORT std::optional<TagSample> mqttSample(const MqttPoint& point, std::string_view payload, int64_t nowMs,
                                    const std::string& origin);
// The same from a payload already decoded, so that the points sharing a
// topic cost one decoding per message.
std::optional<TagSample> decodedMqttSample(const MqttPoint& point, const json::value& payload, int64_t nowMs,
                                           const std::string& origin);

// The "mqtt" kind: QoS 1 subscriptions to the points' topics, TLS with the
// given CA, reconnects by itself. Commands go out as JSON {"id", "action",
// "command", "value", "deadline"} on the command topic; answers with the same
// "id" on the response topic carry "acknowledgement" and/or "result".
class KORVELA_EXPORT MqttSource final : public LiveSource {
    Q_OBJECT

public:
    MqttSource(DriverConfig config, SourceSink& sink, MqttSettings settings, MqttEndpoint endpoint);
    ~MqttSource() override;

    void start() override;
    QCoro::Task<json::object> execute(ActionCommand command) override;

private:
    void connected();
    void disconnected(const QString& reason);
    void drain();
    void read(const MqttMessage& message, const std::vector<size_t>& points, int64_t nowMs);
    void reportDrops(int64_t nowMs);
    void responseArrived(std::string_view payload);
    void failPending(const std::string& reason);

    MqttSettings settings_;
    std::unique_ptr<MqttConnection> connection_;
    std::unordered_map<std::string, std::vector<size_t>> pointsByTopic_;
    std::map<std::string, std::shared_ptr<PendingCommand>> pending_;
    std::vector<TagStore::TagId> tagIds_; // per point
    std::vector<TagWrite> batch_;
    // Tags whose latest message in the batch could not be read.
    std::unordered_set<std::string> failed_;
    std::string problem_;
    uint64_t reportedDrops_ = 0;
    int64_t dropsReportedAtMs_ = 0;
};

} // namespace korvela
