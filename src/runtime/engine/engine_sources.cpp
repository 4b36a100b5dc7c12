// The engine's side of live data: the role's drivers, the station-local
// connections they use, and the commands they carry.
#include "runtime/engine/engine.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "platform/paths.h"
#include "runtime/commands/action_intent.h"
#include "runtime/sources/live_alarm_link.h"
#include "runtime/sources/live_publisher.h"
#include "runtime/sources/live_sources.h"
#include "runtime/sources/station_connections.h"
#include "scenario/action_kinds.h"
#include "scenario/package.h"

#include <QFile>
#include <QtGlobal>
#include <algorithm>

namespace korvela {
namespace {

// kConnectionsUnavailable is used when no connections store was loaded (connections_ is null).
// kConnectionMissing is used when the store exists but has no entry for a driver.
constexpr const char* kConnectionsUnavailable = "Подключения станции недоступны";
constexpr const char* kConnectionMissing = "Подключение не настроено";

// Gives null both for a missing key and for a value that is not an object.
const json::object* objectAt(const json::object& object, std::string_view key)
{
    const json::value* value = object.if_contains(key);
    return value ? value->if_object() : nullptr;
}

} // namespace

// Opens the private "connections" store and loads it. The import of an installer's file runs only
// after a successful load.
QCoro::Task<void> Engine::loadConnections()
{
    auto store = std::make_shared<PrivateFileStore>(privateStoreDirectory("connections"), "connections");
    const std::string path = store->documentPath();
    auto connections = std::make_shared<StationConnections>(std::move(store));
    try {
        co_await connections->load();
        // connections_ is set only after load() succeeds, so a failed load never exposes a
        // half-loaded object.
        connections_ = connections;
    } catch (const std::exception& error) {
        // The reason never shows the document's content. The file stays as it
        // is: the station writes no new one over connections it cannot read.
        qWarning("Station connections unavailable: %s", error.what());
        journal("connections.unreadable", "engine", "error", "", {{"file", path}, {"cause", error.what()}});
        // connectionsProblem_ keeps the file path and the error text, and the early return skips
        // the import.
        connectionsProblem_ = "Файл подключений " + path + " не читается (" + error.what()
                              + "). Драйверы не подключаются. Восстановите файл из резервной копии или "
                                "переместите его в сторону (не удаляя), перезапустите станцию и введите "
                                "подключения заново.";
        co_return;
    }
    co_await importInstalledConnections();
}

// Reads connections.json from the support root. A missing file does nothing. A file that cannot be
// opened or exceeds the store's document limit is left in place with a warning. The file is
// deleted only after import() accepts it, and a refused import also leaves it in place.
QCoro::Task<void> Engine::importInstalledConnections()
{
    // An installer may leave the connections in a file of the same format;
    // once taken into the private document the clear-text file goes.
    const std::string root =
        environment_.supportDirectory.empty() ? applicationSupportDirectory() : environment_.supportDirectory;
    const std::string path = root + "/connections.json";
    QFile file(QString::fromStdString(path));
    if (!file.exists())
        co_return;
    if (!file.open(QIODevice::ReadOnly) || file.size() > static_cast<qint64>(PrivateFileStore::kDocumentLimit)) {
        qWarning("Installed connections file cannot be read or is too large");
        co_return;
    }
    const std::string text = file.readAll().toStdString();
    file.close();
    try {
        // Reached only after a successful load, so connections_ is non-null here. The copy keeps
        // the object alive across the await.
        std::shared_ptr<StationConnections> connections = connections_;
        co_await connections->import(text);
        if (!QFile::remove(QString::fromStdString(path)))
            qWarning("Installed connections file was imported but could not be removed");
    } catch (const std::exception& error) {
        qWarning("Installed connections file refused: %s", error.what());
    }
}

// Builds LiveSources over the tag store and starts the drivers that readDrivers picks for this
// node's role, then starts the publisher and the alarm link. Without a package nothing starts.
void Engine::startSources()
{
    if (!package_)
        return;
    auto sources = std::make_shared<LiveSources>(*tags_);
    SourceEnvironment environment;
    environment.scenario = &package_->scenario();
    // The lambda captures the connections pointer and the ids as they are at start. A later change
    // reaches running drivers only through a restart, which is why saveConnection drops and
    // restarts the sources.
    environment.connection = [connections = connections_, companyId = package_->companyId(),
                              scenarioId = scenarioIdOf(*package_)](const std::string& driverId) {
        return connections ? connections->driver(companyId, scenarioId, driverId) : nullptr;
    };
    environment.missingConnection = connections_ ? kConnectionMissing : kConnectionsUnavailable;
    environment.futureSkewMs = SourceSink::futureSkewSetting(preferences());
    sources->start(readDrivers(package_->scenario(), nodeRoleName(role_)), environment);
    // sources_ must be assigned before startPublisher, which hands sources_ to the publisher.
    sources_ = std::move(sources);
    startPublisher();
    startAlarmLink();
}

// Publishes only on the server role, and only when the live endpoint has a "host". The scenario's
// actions are passed along, or an empty object when none are declared.
void Engine::startPublisher()
{
    const std::string scenarioId = scenarioIdOf(*package_);
    const json::object* endpoint =
        connections_ ? connections_->liveEndpoint(package_->companyId(), scenarioId) : nullptr;
    // Only the station that runs the plant's drivers shares them.
    if (role_ != NodeRole::server || !endpoint || !endpoint->contains("host"))
        return;
    const json::object* actions = objectAt(package_->scenario(), "actions");
    publisher_ = std::make_unique<LivePublisher>(*tags_, *alarms_, sources_, actions ? *actions : json::object(),
                                                 liveTopicPrefix(package_->companyId(), scenarioId),
                                                 mqttEndpoint(*endpoint));
    publisher_->start();
}

// Starts only when the alarm list mirrors the server and the live endpoint has a "host". It uses
// the same topic prefix as the publisher.
void Engine::startAlarmLink()
{
    // A client reaches the server's alarms through the same broker the
    // server publishes on; without one its own alarm says the list is not current.
    if (!alarms_->mirrorsServer())
        return;
    const std::string scenarioId = scenarioIdOf(*package_);
    const json::object* endpoint =
        connections_ ? connections_->liveEndpoint(package_->companyId(), scenarioId) : nullptr;
    if (!endpoint || !endpoint->contains("host"))
        return;
    alarmLink_ = std::make_unique<LiveAlarmLink>(*tags_, *alarms_, liveTopicPrefix(package_->companyId(), scenarioId),
                                                 mqttEndpoint(*endpoint), localNodeId_);
    alarmLink_->start();
}

// Gives nullopt when no publisher was started, for example on a client or without an endpoint.
// Otherwise it gives the publisher's connected state.
std::optional<bool> Engine::sharingConnected() const
{
    return publisher_ ? std::optional<bool>(publisher_->connected()) : std::nullopt;
}

// Resets the publisher and the alarm link before the sources they were given. The revision bump
// voids any confirmCommand still waiting and every token issued under the old revision.
void Engine::dropActionSource()
{
    alarmLink_.reset();
    publisher_.reset();
    sources_.reset();
    ++dataRevision_;
}

void Engine::clearActionSource()
{
    dropActionSource();
    notifyListeners();
}

// The package and store are snapshotted before the await. The sources restart only if the same
// package is still loaded afterwards, so a scenario applied meanwhile keeps its own sources.
QCoro::Task<void> Engine::saveConnection(std::string driverId, std::string kind, json::object fields)
{
    co_await requireFirst();
    if (!package_ || !connections_)
        throw StateError(kConnectionsUnavailable);
    const std::shared_ptr<const ScenarioPackage> package = package_;
    const std::shared_ptr<StationConnections> connections = connections_;
    std::string companyId = package->companyId();
    std::string scenarioId = scenarioIdOf(*package);
    co_await connections->save(std::move(companyId), std::move(scenarioId), std::move(driverId), std::move(kind),
                               std::move(fields));
    // The drivers take the new connection from a fresh start.
    if (package_ == package) {
        dropActionSource();
        startSources();
        notifyListeners();
    }
}

// True when at least one source is connected. It is false with no sources, or when none are
// connected.
bool Engine::running() const
{
    if (!sources_)
        return false;
    const auto& sources = sources_->sources();
    return std::any_of(sources.begin(), sources.end(),
                       [](const auto& source) { return source->state() == SourceState::connected; });
}

bool Engine::canExecute(const std::string& actionId) const
{
    return sources_ && sources_->canExecute(actionId);
}

// The request id is 8 random bytes as 16 hex characters. An unknown action yields a command with
// only the id, the action id and the intent's deadline.
ActionCommand Engine::commandFor(const std::string& actionId, const ActionIntent& intent) const
{
    ActionCommand command;
    command.requestId = hex(secureRandomBytes(8));
    command.actionId = actionId;
    command.deadlineMs = intent.deadlineMs();
    const json::object* actions = package_ ? objectAt(package_->scenario(), "actions") : nullptr;
    const json::object* declaration = actions ? objectAt(*actions, actionId) : nullptr;
    if (!declaration)
        return command;
    if (const json::value* action = declaration->if_contains("action"); action && action->is_string())
        command.action = std::string(action->get_string());
    command.declaration = *declaration;
    // A bounded value or a switch position is the operator's; the declared
    // bounds decide here, before anything leaves the station.
    if (const std::string problem = chosenValueProblem(*declaration, intent.chosenValue()); !problem.empty())
        throw StateError(problem);
    // An echo command always sends the declared value and ignores the operator's. Every other kind
    // sends the operator's chosen value.
    if (commandKind(*declaration) != CommandKind::echo)
        command.value = intent.chosenValue();
    else if (const json::value* value = declaration->if_contains("value"))
        command.value = *value;
    // ttlSeconds can only shorten the deadline. Example: with an intent deadline of now+30000, a
    // ttl of 10 gives now+10000, while a ttl of 60 keeps now+30000.
    if (const json::value* ttl = declaration->if_contains("ttlSeconds"); ttl && ttl->is_int64())
        command.deadlineMs = std::min(command.deadlineMs, environment_.clock->nowMs() + ttl->get_int64() * 1000);
    return command;
}

} // namespace korvela
