#pragma once

#include "core/json.h"

#include <QFuture>
#include <QObject>
#include <atomic>
#include <QString>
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

struct MqttMessage {
    std::string topic;
    std::string payload;
};

// One client connection to a broker over libmosquitto. The library's network
// thread does the talking and reconnects by itself (1 s doubling to 30 s);
// everything it reports reaches this object's signals on the window's thread.
// Messages queue up and are taken in one go, so a burst costs one batch.
// Reasons given out are texts of our own, never the endpoint's fields.
class MqttConnection final : public QObject {
    Q_OBJECT

public:
    explicit MqttConnection(MqttEndpoint endpoint, QObject* parent = nullptr);
    ~MqttConnection() override;

    // Starts connecting; a failure to even start is reported through
    // disconnected() on the next turn of the event loop.
    void open();
    bool isConnected() const { return connected_; }
    // QoS 1; false when the library refused to queue the message.
    bool publish(const std::string& topic, const std::string& payload, bool retain);
    // QoS 1 subscriptions; to be renewed after every connect.
    void subscribe(const std::vector<std::string>& topics);
    std::vector<MqttMessage> takeMessages();

signals:
    void connected();
    void disconnected(const QString& reason);
    void messagesArrived();

private:
    static void onConnect(struct mosquitto*, void* self, int code);
    static void onDisconnect(struct mosquitto*, void* self, int code);
    static void onMessage(struct mosquitto*, void* self, const struct mosquitto_message* message);
    void report(bool isConnected, QString reason);

    MqttEndpoint endpoint_;
    struct mosquitto* client_ = nullptr;
    QFuture<void> starting_;
    // Set by the worker that starts the client, read once it has finished.
    std::atomic<bool> started_ = false;
    bool connected_ = false;
    // Written by the network thread only.
    bool refused_ = false;
    std::mutex inboxLock_;
    std::vector<MqttMessage> inbox_;
};

} // namespace korvela
