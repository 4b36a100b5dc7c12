/*
 * Wraps one libmosquitto client so the rest of the program sees it only through Qt signals on this
 * object's thread. open() applies the TLS and login settings, then attempt() runs the connect on a
 * QtConcurrent worker and starts the library's network thread. The static callbacks get this
 * object as user data and queue their reports back with invokeMethod. A failed first connect is
 * retried here on retryTimer_, while later losses are left to the library's own reconnect delay.
 * Messages are copied into the inbox under inboxLock_ on the network thread.
 */
#include "runtime/sources/mqtt_connection.h"

#include "core/crypto.h"
#include "core/encoding.h"

#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <mosquitto.h>
#include <mqtt_protocol.h>

namespace korvela {
namespace {

constexpr int kKeepAliveSeconds = 30;

// mosquitto_lib_init must run before any client exists, and call_once makes constructors on
// different threads run it a single time.
void initialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string text(const json::object& object, std::string_view key)
{
    const json::value* value = object.if_contains(key);
    return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// Turns a CONNACK refusal code into a user-facing text: the two credential codes get a specific
// message and every other code gets the generic one.
QString refusalText(int code)
{
    if (code == CONNACK_REFUSED_BAD_USERNAME_PASSWORD || code == CONNACK_REFUSED_NOT_AUTHORIZED)
        return QStringLiteral("Брокер отклонил имя пользователя или пароль");
    return QStringLiteral("Брокер отклонил подключение");
}

} // namespace

MqttEndpoint mqttEndpoint(const json::object& connection)
{
    MqttEndpoint endpoint;
    endpoint.host = text(connection, "host");
    const json::value* port = connection.if_contains("port");
    endpoint.caFile = text(connection, "caFile");
    // caFile is read first because the default port depends on it. With no integer port and no
    // caFile the port is 1883, and with caFile "ca.pem" it is 8883. An explicit integer port wins
    // in either case.
    endpoint.port = port && port->is_int64() ? static_cast<int>(port->get_int64()) : endpoint.caFile.empty() ? 1883 : 8883;
    endpoint.clientId = text(connection, "clientId");
    endpoint.username = text(connection, "username");
    endpoint.password = text(connection, "password");
    return endpoint;
}

// The view is copied because the library checks need a NUL-terminated string. The publish check
// rejects wildcards, so a topic that passes can also serve as an exact subscription.
bool exactMqttTopic(std::string_view topic)
{
    const std::string copy(topic);
    return !copy.empty() && mosquitto_pub_topic_check2(copy.c_str(), copy.size()) == MOSQ_ERR_SUCCESS &&
           mosquitto_validate_utf8(copy.c_str(), static_cast<int>(copy.size())) == MOSQ_ERR_SUCCESS;
}

// If mosquitto_new fails, client_ stays null and open() reports that. Otherwise this object is the
// library's user data, which the static callbacks cast back.
MqttConnection::MqttConnection(MqttEndpoint endpoint, QObject* parent, MqttInbox::Limits inboxLimits)
    : QObject(parent), endpoint_(std::move(endpoint)), inbox_(inboxLimits)
{
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &MqttConnection::attempt);
    initialiseLibrary();
    if (endpoint_.clientId.empty())
        endpoint_.clientId = "korvela-" + hex(secureRandomBytes(8));
    client_ = mosquitto_new(endpoint_.clientId.c_str(), true, this);
    if (!client_)
        return;
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(client_, &MqttConnection::onConnect);
    mosquitto_disconnect_callback_set(client_, &MqttConnection::onDisconnect);
    mosquitto_message_callback_set(client_, &MqttConnection::onMessage);
    // The library's own reconnect uses the same 1 s start and 30 s cap as attemptFailed, with
    // exponential growth.
    mosquitto_reconnect_delay_set(client_, kFirstRetrySeconds, kLongestRetrySeconds, true);
}

// Order matters here: stop the timer so no attempt starts, wait for a running worker so it no
// longer touches the client or started_, disconnect and join the network thread, and only then
// destroy the client.
MqttConnection::~MqttConnection()
{
    if (!client_)
        return;
    retryTimer_.stop();
    starting_.waitForFinished();
    if (started_) {
        mosquitto_disconnect(client_);
        // Joins the network thread: no callback runs after this.
        mosquitto_loop_stop(client_, true);
    }
    mosquitto_destroy(client_);
    // The password lived in our copy only; do not leave it in freed memory.
    std::fill(endpoint_.password.begin(), endpoint_.password.end(), '\0');
}

void MqttConnection::open()
{
    QString failure;
    if (!client_)
        failure = QStringLiteral("Не удалось создать клиент MQTT");
    else if (!endpoint_.caFile.empty() &&
             mosquitto_tls_set(client_, endpoint_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS)
        failure = QStringLiteral("Файл сертификата УЦ не подходит для TLS");
    else if (!endpoint_.username.empty() &&
             mosquitto_username_pw_set(client_, endpoint_.username.c_str(),
                                       endpoint_.password.empty() ? nullptr : endpoint_.password.c_str()) !=
                 MOSQ_ERR_SUCCESS)
        failure = QStringLiteral("Имя пользователя MQTT не подходит");
    // A configuration failure is reported on a later event-loop turn so the caller's slots are
    // connected by then. attempt() is never reached in this case, so no retry is scheduled.
    if (!failure.isEmpty()) {
        QMetaObject::invokeMethod(this, [this, failure] { emit disconnected(failure); }, Qt::QueuedConnection);
        return;
    }
    attempt();
}

void MqttConnection::attempt()
{
    // The library resolves the host name while it connects, which may take
    // long: a worker does it. Until one attempt has reached the broker the
    // network thread is not running, so nothing else touches the client.
    starting_ = QtConcurrent::run([this] {
        const int result = mosquitto_connect_async(client_, endpoint_.host.c_str(), endpoint_.port, kKeepAliveSeconds);
        if (result != MOSQ_ERR_SUCCESS) {
            const QString reason = result == MOSQ_ERR_EAI ? QStringLiteral("Адрес брокера не найден")
                                                          : QStringLiteral("Нет связи с брокером");
            // attemptFailed uses the timer and connected_, which belong to this object's thread,
            // so it is queued there instead of being called from the worker.
            QMetaObject::invokeMethod(this, [this, reason] { attemptFailed(reason); }, Qt::QueuedConnection);
            return;
        }
        // From here on the library reconnects by itself. If the loop cannot start, the report goes
        // out without a retry.
        started_ = mosquitto_loop_start(client_) == MOSQ_ERR_SUCCESS;
        if (!started_)
            report(false, QStringLiteral("Не удалось запустить клиент MQTT"));
    });
}

void MqttConnection::attemptFailed(const QString& reason)
{
    connected_ = false;
    emit disconnected(reason);
    // The pause is used first and then doubled for the next failure, giving 1, 2, 4, 8, 16, 30, 30
    // seconds.
    retryTimer_.start(retrySeconds_ * 1000);
    retrySeconds_ = std::min(retrySeconds_ * 2, kLongestRetrySeconds);
}

// The result only says whether the library accepted the message into its queue. It is false when
// no client exists.
bool MqttConnection::publish(const std::string& topic, const std::string& payload, bool retain)
{
    return client_ && mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                        payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
}

void MqttConnection::subscribe(const std::vector<std::string>& topics)
{
    for (const std::string& topic : topics)
        mosquitto_subscribe(client_, nullptr, topic.c_str(), 1);
}

std::vector<MqttMessage> MqttConnection::takeMessages()
{
    std::lock_guard lock(inboxLock_);
    return inbox_.take();
}

uint64_t MqttConnection::droppedMessages() const
{
    std::lock_guard lock(inboxLock_);
    return inbox_.dropped();
}

void MqttConnection::report(bool isConnected, QString reason)
{
    QMetaObject::invokeMethod(
        this,
        [this, isConnected, reason] {
            connected_ = isConnected;
            if (isConnected)
                emit connected();
            else
                emit disconnected(reason);
        },
        Qt::QueuedConnection);
}

// Runs on the network thread. Any nonzero code is a refusal, and it is remembered in refused_ so
// the disconnect that follows does not replace its reason.
void MqttConnection::onConnect(struct mosquitto*, void* self, int code)
{
    auto* connection = static_cast<MqttConnection*>(self);
    connection->refused_ = code != 0;
    connection->report(code == 0, code == 0 ? QString() : refusalText(code));
}

void MqttConnection::onDisconnect(struct mosquitto*, void* self, int code)
{
    // Code 0 is our own disconnect on the way out; after a refusal the
    // broker's reason stands.
    auto* connection = static_cast<MqttConnection*>(self);
    if (code != 0 && !connection->refused_)
        connection->report(false, QStringLiteral("Нет связи с брокером"));
}

void MqttConnection::onMessage(struct mosquitto*, void* self, const struct mosquitto_message* message)
{
    auto* connection = static_cast<MqttConnection*>(self);
    // Copied here, on the network thread, and only when within the limit.
    const size_t length = static_cast<size_t>(std::max(message->payloadlen, 0));
    // A negative length counts as 0. With the 65536-byte limit, a 70000-byte payload is stored as
    // its topic, an empty payload and oversized true.
    MqttMessage received{message->topic, {}, length > kPayloadLimit};
    if (!received.oversized)
        received.payload.assign(static_cast<const char*>(message->payload), length);
    bool first = false;
    {
        std::lock_guard lock(connection->inboxLock_);
        first = connection->inbox_.push(std::move(received));
    }
    // Only a push into an empty inbox wakes the reader. Later messages join the batch that the
    // already queued messagesArrived will take.
    if (first)
        QMetaObject::invokeMethod(connection, [connection] { emit connection->messagesArrived(); },
                                  Qt::QueuedConnection);
}

} // namespace korvela
