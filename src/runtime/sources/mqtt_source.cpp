/*
 * Turns MQTT messages into tag samples and carries actions as command/response exchanges. The
 * constructor indexes points by topic, resolves tag ids once and wires the connection's signals.
 * Each drain takes the whole inbox and decodes each payload once for all points on its topic. It
 * then writes one batch, marks failing tags bad and reports at most one problem. Commands wait in
 * pending_ by request id until a result, a disconnect, the destructor or their deadline ends them.
 */
#include "runtime/sources/mqtt_source.h"

#include <charconv>
#include <utility>

namespace korvela {
namespace {

// Splits on dots, and empty input gives no steps. "a.0.b" gives a, 0, b. "a..b" gives a, an empty
// step, b. "a." gives only a, because the loop stops on the empty rest.
std::vector<std::string> splitPath(std::string_view path)
{
    std::vector<std::string> parts;
    while (!path.empty()) {
        const size_t dot = path.find('.');
        parts.emplace_back(path.substr(0, dot));
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    return parts;
}

// Objects are indexed by key and arrays by a decimal index that must fill the whole step and be in
// range. A scalar or any miss gives null. On {"items":[5,7]}, items.1 reaches 7, while items.2 and
// items.x give null.
const json::value* follow(const json::value& root, const std::vector<std::string>& path)
{
    const json::value* at = &root;
    for (const std::string& step : path) {
        if (const json::object* object = at->if_object()) {
            at = object->if_contains(step);
        } else if (const json::array* array = at->if_array()) {
            size_t index = 0;
            const auto [end, error] = std::from_chars(step.data(), step.data() + step.size(), index);
            at = error == std::errc() && end == step.data() + step.size() && index < array->size() ? &(*array)[index]
                                                                                                  : nullptr;
        } else {
            at = nullptr;
        }
        if (!at)
            return nullptr;
    }
    return at;
}

std::optional<json::value> decodePayload(std::string_view payload)
{
    try {
        return decodeScenarioJson(payload);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string quoted(std::string_view text)
{
    return "«" + std::string(text) + "»";
}

std::string joinedPath(const std::vector<std::string>& path)
{
    std::string joined;
    for (const std::string& step : path)
        joined += (joined.empty() ? "" : ".") + step;
    return joined;
}

void checkTopic(const DriverReader& reader, std::string_view key, const std::string& topic)
{
    if (!exactMqttTopic(topic))
        reader.refuse(key, "must be a topic without wildcards");
}

} // namespace

// Points are read first. Command and response topics must both be set or both be empty, and
// configured actions need them. A set commandTopic with an empty responseTopic refuses
// responseTopic.
MqttSettings readMqttSettings(const DriverConfig& driver, const json::object& scenario)
{
    const DriverReader reader(driver, driver.description);
    reader.allowOnly({"points", "commandTopic", "responseTopic"});
    MqttSettings settings;
    for (const auto& [tag, point] : reader.points(scenario)) {
        point.allowOnly({"topic", "path"});
        MqttPoint parsed{tag, point.requiredText("topic"), splitPath(point.text("path", ""))};
        checkTopic(point, "topic", parsed.topic);
        settings.points.push_back(std::move(parsed));
    }
    settings.commandTopic = reader.text("commandTopic", "");
    settings.responseTopic = reader.text("responseTopic", "");
    if (settings.commandTopic.empty() != settings.responseTopic.empty())
        reader.refuse(settings.commandTopic.empty() ? "commandTopic" : "responseTopic",
                      "is required together with its partner");
    if (!settings.commandTopic.empty()) {
        checkTopic(reader, "commandTopic", settings.commandTopic);
        checkTopic(reader, "responseTopic", settings.responseTopic);
    } else if (!driver.actions.empty()) {
        reader.refuse("commandTopic", "is required for \"actions\"");
    }
    return settings;
}

std::optional<TagSample> mqttSample(const MqttPoint& point, std::string_view payload, int64_t nowMs,
                                    const std::string& origin)
{
    const std::optional<json::value> decoded = decodePayload(payload);
    return decoded ? decodedMqttSample(point, *decoded, nowMs, origin) : std::nullopt;
}

// A found object with "value" is unwrapped: its value becomes the sample, and an integer
// observedAt or string quality replaces nowMs or "good". Any other found value is the sample as it
// stands. {"value":21.5,"quality":"uncertain"} gives 21.5 with quality uncertain.
std::optional<TagSample> decodedMqttSample(const MqttPoint& point, const json::value& payload, int64_t nowMs,
                                           const std::string& origin)
{
    const json::value* found = follow(payload, point.path);
    if (!found)
        return std::nullopt;
    TagSample sample{*found, nowMs, "good", origin};
    if (const json::object* object = found->if_object(); object && object->contains("value")) {
        sample.value = object->at("value");
        if (const json::value* observed = object->if_contains("observedAt"); observed && observed->is_int64())
            sample.observedAt = observed->get_int64();
        if (const json::value* quality = object->if_contains("quality"); quality && quality->is_string())
            sample.quality = std::string(quality->get_string());
    }
    return sample;
}

MqttSource::MqttSource(DriverConfig config, SourceSink& sink, MqttSettings settings, MqttEndpoint endpoint)
    : LiveSource(std::move(config), sink), settings_(std::move(settings)),
      connection_(std::make_unique<MqttConnection>(std::move(endpoint)))
{
    // The index is shared by pointsByTopic_ and tagIds_, so several tags can share a topic and
    // each index selects both the point and its tag id.
    for (size_t index = 0; index < settings_.points.size(); ++index) {
        pointsByTopic_[settings_.points[index].topic].push_back(index);
        tagIds_.push_back(sink.resolve(settings_.points[index].tag));
    }
    connect(connection_.get(), &MqttConnection::connected, this, &MqttSource::connected);
    connect(connection_.get(), &MqttConnection::disconnected, this, &MqttSource::disconnected);
    connect(connection_.get(), &MqttConnection::messagesArrived, this, &MqttSource::drain);
}

MqttSource::~MqttSource()
{
    failPending("Источник остановлен");
}

void MqttSource::start()
{
    setState(SourceState::connecting);
    connection_->open();
}

void MqttSource::connected()
{
    // Subscriptions are sent again on every connect: each distinct point topic once, plus the
    // response topic.
    std::vector<std::string> topics;
    for (const auto& entry : pointsByTopic_)
        topics.push_back(entry.first);
    if (!settings_.responseTopic.empty())
        topics.push_back(settings_.responseTopic);
    connection_->subscribe(topics);
    setState(SourceState::connected);
}

void MqttSource::disconnected(const QString& reason)
{
    // Every pending command fails and every tag is marked bad, because no value can be refreshed
    // while the link is down.
    setState(SourceState::offline, reason.toStdString());
    failPending("Связь с брокером потеряна: " + reason.toStdString());
    std::vector<std::string> tags;
    for (const MqttPoint& point : settings_.points)
        tags.push_back(point.tag);
    sink().markBad(tags);
}

// A message on the response topic is handled as a command answer and is also read as a sample if a
// point listens there. problem_ keeps the last problem of the round, and reportDrops adds the drop
// count only when nothing else is set.
void MqttSource::drain()
{
    const int64_t now = clock().nowMs();
    for (const MqttMessage& message : connection_->takeMessages()) {
        if (message.topic == settings_.responseTopic && !message.oversized)
            responseArrived(message.payload);
        const auto points = pointsByTopic_.find(message.topic);
        if (points != pointsByTopic_.end())
            read(message, points->second, now);
    }
    sink().write(batch_);
    if (!failed_.empty()) {
        sink().markBad(std::vector<std::string>(failed_.begin(), failed_.end()));
        failed_.clear();
    }
    reportDrops(now);
    if (!problem_.empty())
        reportProblem(std::exchange(problem_, {}));
    else
        readSucceeded();
}

// Oversized or non-JSON payloads fail every point on the topic. A later message in the batch can
// clear a tag from failed_ or add it back, so the set follows each tag's latest message.
void MqttSource::read(const MqttMessage& message, const std::vector<size_t>& points, int64_t nowMs)
{
    const std::optional<json::value> payload =
        message.oversized ? std::nullopt : decodePayload(message.payload);
    if (message.oversized)
        problem_ = "Сообщение на теме " + quoted(message.topic) + " больше " +
                   std::to_string(MqttConnection::kPayloadLimit / 1024) + " КиБ";
    else if (!payload)
        problem_ = "Сообщение на теме " + quoted(message.topic) + " не является JSON";
    for (size_t index : points) {
        const MqttPoint& point = settings_.points[index];
        std::optional<TagSample> sample =
            payload ? decodedMqttSample(point, *payload, nowMs, driverId()) : std::nullopt;
        if (!sample) {
            if (payload)
                problem_ =
                    "В сообщении на теме " + quoted(message.topic) + " нет пути " + quoted(joinedPath(point.path));
            failed_.insert(point.tag);
            continue;
        }
        // A good value after a bad one in the same batch stands.
        failed_.erase(point.tag);
        batch_.push_back({{}, std::move(*sample), tagIds_[index]});
    }
}

void MqttSource::reportDrops(int64_t nowMs)
{
    // Counted in the error at most once a second, so that a flood does not
    // add a notification of its own to every batch.
    const uint64_t dropped = connection_->droppedMessages();
    // For example, 5 drops at 10000 ms are reported, 8 at 10500 ms are held back, and at 11000 ms
    // or later 8 is reported. The first drops are never held back because reportedDrops_ starts at
    // 0.
    if (dropped == reportedDrops_ || (reportedDrops_ > 0 && nowMs - dropsReportedAtMs_ < 1000))
        return;
    reportedDrops_ = dropped;
    dropsReportedAtMs_ = nowMs;
    if (problem_.empty())
        problem_ = "Сообщения приходят быстрее, чем обрабатываются: пропущено " + std::to_string(dropped);
}

// Non-object answers, answers without a string id, and unknown or ended ids are ignored. An
// acknowledgement object only marks the command. A result object removes the command from pending_
// and ends it with the acknowledgement included.
void MqttSource::responseArrived(std::string_view payload)
{
    json::value decoded;
    try {
        decoded = decodeScenarioJson(payload);
    } catch (const std::exception&) {
        return;
    }
    const json::object* response = decoded.if_object();
    const json::value* id = response ? response->if_contains("id") : nullptr;
    if (!id || !id->is_string())
        return;
    const auto found = pending_.find(std::string(id->get_string()));
    if (found == pending_.end())
        return;
    // The copy keeps the command alive after its map entry is erased.
    const std::shared_ptr<PendingCommand> pending = found->second;
    if (const json::value* acknowledgement = response->if_contains("acknowledgement");
        acknowledgement && acknowledgement->is_object())
        pending->acknowledge();
    if (const json::value* result = response->if_contains("result"); result && result->is_object()) {
        pending_.erase(found);
        pending->complete(result->get_object());
    }
}

void MqttSource::failPending(const std::string& reason)
{
    // The map is moved out so the loop walks a map nothing else reaches. The queued ended handlers
    // later erase ids that are already gone.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& entry : pending)
        entry.second->fail("failed", reason);
}

QCoro::Task<json::object> MqttSource::execute(ActionCommand command)
{
    auto pending = std::make_shared<PendingCommand>(command.requestId, command.deadlineMs, clock());
    const json::object message{{"id", command.requestId},
                               {"action", command.actionId},
                               {"command", command.action},
                               {"value", command.value},
                               {"deadline", command.deadlineMs}};
    // The command is registered before publishing so an answer can find it. A failed publish ends
    // it at once, yet the result still arrives on a later turn through answer().
    pending_[command.requestId] = pending;
    connect(pending.get(), &PendingCommand::ended, this, [this, id = command.requestId] { pending_.erase(id); });
    if (!connection_->isConnected() || !connection_->publish(settings_.commandTopic, encodeJson(message), false))
        pending->fail("failed", "Не удалось отправить команду брокеру");
    // Only the pending command is touched after the wait: the source may be
    // gone by then.
    json::object answer = co_await pending->answer();
    co_return answer;
}

} // namespace korvela
