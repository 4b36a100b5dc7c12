#pragma once

#include "core/export.h"
#include "core/json.h"
#include "runtime/sources/mqtt_inbox.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace korvela {

// Where a broker is and how to log in: the station-local fields of an "mqtt"
// driver or of the live endpoint.
struct MqttEndpoint {
    std::string host;
    int port = 1883;
    std::string caFile;
    std::string clientId;
    std::string username;
    std::string password;
};

MqttEndpoint mqttEndpoint(const json::object& connection);

// Whether a topic can be published to and subscribed as one exact topic
// (no wildcards, valid UTF-8, within the protocol's length).
bool exactMqttTopic(std::string_view topic);

// One client connection to a broker over libmosquitto. The library's network
// thread does the talking and re-makes a lost connection by itself (1 s
// doubling to 30 s); it never retries a first connection that failed, so
// this object does, with the same pauses. Everything the library reports
// reaches this object's signals on the window's thread. Messages wait in a
// bounded inbox and are taken in one go, so a burst costs one batch; a
// payload beyond kPayloadLimit is not kept, only noted. Reasons given out are
// texts of our own, never the endpoint's fields.
class KORVELA_EXPORT MqttConnection final : public QObject {
    Q_OBJECT

public:
    static constexpr size_t kPayloadLimit = 64 * 1024;
    static constexpr int kFirstRetrySeconds = 1;
    static constexpr int kLongestRetrySeconds = 30;

    explicit MqttConnection(MqttEndpoint endpoint, QObject* parent = nullptr,
                            MqttInbox::Limits inboxLimits = MqttInbox::Limits());
    ~MqttConnection() override;

    // Starts connecting; a failure to start or to reach the broker is
    // reported through disconnected() on a later turn of the event loop, and
    // the connection is tried again.
    void open();
    bool isConnected() const { return connected_; }
    // QoS 1; false when the library refused to queue the message.
    bool publish(const std::string& topic, const std::string& payload, bool retain);
    // QoS 1 subscriptions; to be renewed after every connect.
    void subscribe(const std::vector<std::string>& topics);
    std::vector<MqttMessage> takeMessages();
    // Messages the inbox pushed out since the connection was made.
    uint64_t droppedMessages() const;

signals:
    void connected();
    void disconnected(const QString& reason);
    void messagesArrived();

private:
    static void onConnect(struct mosquitto*, void* self, int code);
    static void onDisconnect(struct mosquitto*, void* self, int code);
    static void onMessage(struct mosquitto*, void* self, const struct mosquitto_message* message);
    void report(bool isConnected, QString reason);
    void attempt();
    void attemptFailed(const QString& reason);

    MqttEndpoint endpoint_;
    struct mosquitto* client_ = nullptr;
    QFuture<void> starting_;
    // Set by the worker that starts the client, read once it has finished.
    std::atomic<bool> started_ = false;
    bool connected_ = false;
    // Written by the network thread only.
    bool refused_ = false;
    QTimer retryTimer_;
    int retrySeconds_ = kFirstRetrySeconds;
    mutable std::mutex inboxLock_;
    MqttInbox inbox_;
};

} // namespace korvela
