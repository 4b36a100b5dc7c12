#pragma once

// runtime/engine: the engine that holds a station together (scenario, access,
// sources, history, alarms, commands) and what a page reads of it. Uses every
// folder of runtime but windows.

#include "core/errors.h"
#include "core/export.h"
#include "core/json.h"
#include "platform/clock.h"
#include "runtime/commands/action_source.h"
#include "runtime/commands/command_confirmation.h"
#include "runtime/engine/data_source.h"
#include "runtime/access/device_access.h"
#include "runtime/control/device_control_session.h"
#include "platform/preferences.h"
#include "scenario/node_role.h"

#include <QCoroTask>
#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korvela {

class ScenarioPackage;
template <typename T>
class PendingCreation;
class Historian;
class TagStore;
class TimelineSet;
class ActionIntent;
class AlarmSet;
class LiveAlarmLink;
class LivePublisher;
class LiveSources;
class StationConnections;

// What the engine needs from its surroundings; tests give a memory store, a
// manual clock and a throwaway directory.
struct EngineEnvironment {
    std::shared_ptr<Preferences> preferences;
    const Clock* clock = &SystemClock::instance();
    // Root of the private stores ("/engine-next/..."); empty means the
    // platform's application-support directory.
    std::string supportDirectory;
    // Tests give a cheaper derivation where the iteration count is not what
    // they check; the access service reads the engine's clock.
    PasswordDerivation passwordDerivation = standardPasswordDerivation;
    // The registry's transport and the catalogue host of the device control
    // session; its clock is the engine's.
    DeviceControlSessionOptions control;
    // Records tag changes and the journal and answers archive queries; none
    // means archive queries are refused.
    std::shared_ptr<Historian> historian;
};

// The preference that keeps the station's node identifier; the private
// stores name the same identifier as their "deviceId".
inline constexpr const char* kNodeIdPreference = "engine.nodeId";

// The directory of one private store ("access", "device-identity", …) under
// the root of the private stores.
KORVELA_EXPORT std::string privateStoreDirectoryUnder(const std::string& supportDirectory, const std::string& name);

// Where an applied scenario came from, as the journal tells it.
enum class ScenarioOrigin { file, catalogue };

// The spine of the owner window: node identity, role, the current verified
// package, tags and timelines, the access binding and the revisions that let
// views and pending commands notice change. Listeners hear changed().
class KORVELA_EXPORT Engine : public QObject, public ScenarioDataSource {
    Q_OBJECT

public:
    static constexpr size_t kSavedScenarioLimit = 33'554'432;

    static QCoro::Task<std::unique_ptr<Engine>> open(EngineEnvironment environment);
    ~Engine() override;

    const std::string& localNodeId() const { return localNodeId_; }
    NodeRole role() const { return role_; }
    const ScenarioPackage* package() const { return package_.get(); }
    const std::optional<std::string>& scenarioError() const { return scenarioError_; }
    int64_t dataRevision() const { return dataRevision_; }
    int64_t scenarioRevision() const { return scenarioRevision_; }
    TagStore& tags() { return *tags_; }
    TimelineSet& timelines() { return *timelines_; }
    const Clock& clock() const { return *environment_.clock; }
    Preferences& preferences() { return *environment_.preferences; }

    // Device access (login gate).
    bool authenticated() const;
    DeviceAccess* boundAccess() const { return access_.get(); }
    // Creates, loads and binds the service on first use; concurrent callers
    // share one creation, and a failed one is started afresh next time.
    QCoro::Task<std::shared_ptr<DeviceAccess>> access();
    // Fails with "Foreign access service" for a service of another node.
    void bindAccess(std::shared_ptr<DeviceAccess> access);
    QCoro::Task<void> requireFirst();
    QCoro::Task<void> suspendForRecovery();

    // Device control (enrollment with a master, recovery): opens the device
    // identity and loads the session on first use; concurrent callers share
    // one creation. A failed load is started afresh next time; a failure to
    // open the identity stays until the program restarts.
    QCoro::Task<std::shared_ptr<DeviceControlSession>> control();
    DeviceControlSession* loadedControl() const { return control_.get(); }

    QCoro::Task<void> apply(std::shared_ptr<const ScenarioPackage> package,
                            ScenarioOrigin origin = ScenarioOrigin::file);
    QCoro::Task<void> chooseRole(NodeRole role);

    // The scenario variables at `nowMs`.
    json::object variableValues(int64_t nowMs);

    // The running drivers of the role, which are also the action source;
    // null while no scenario is current.
    LiveSources* liveSources() const { return sources_.get(); }
    // Stops the drivers and empties the action-source slot (a new data
    // revision, listeners notified).
    void clearActionSource();
    // Where the drivers connect: the station-local connections of the
    // current scenario; null when the private document cannot be read.
    StationConnections* connections() const { return connections_.get(); }
    // Why the connections document could not be read (Russian), or empty.
    const std::string& connectionsProblem() const { return connectionsProblem_; }
    // Whether the station shares its values through its live endpoint:
    // none while it does not, else whether the broker is connected.
    std::optional<bool> sharingConnected() const;
    // Saves one driver's connection (an empty driver id: the live endpoint)
    // for the current scenario and restarts the drivers; requires a login.
    QCoro::Task<void> saveConnection(std::string driverId, std::string kind, json::object fields);
    // Whether a driver of the role is connected: views enable their action
    // buttons only then.
    bool running() const;
    bool canExecute(const std::string& actionId) const override;
    const json::object* actionDeclaration(const std::string& actionId) const override;
    QCoro::Task<json::object> execute(std::string actionId, std::shared_ptr<ActionIntent> intent = {}) override;
    // What the action would send and through which driver, and whether the
    // second password must confirm it now.
    CommandPreview commandPreview(const std::string& actionId) const;
    QCoro::Task<CommandPreview> previewCommand(std::string actionId) override;
    // Checks the second password of the logged-in operator and issues a
    // single-use confirmation for the action. Every command that is not
    // exempt and not covered by the confirmation window must carry one.
    QCoro::Task<std::string> confirmCommand(std::string actionId, std::string password) override;
    QCoro::Task<json::object> executeConfirmed(std::string actionId, std::string confirmation,
                                               json::value chosen = nullptr) override;
    // Answered by the historian, for a logged-in operator; refused without one.
    QCoro::Task<json::object> query(json::object request) override;

    // What scenario-view windows mirror: revisions, login, role, and, for a
    // logged-in operator, the tags and timelines. Each call counts one
    // projection ("projectionSerial"); the scenario object is included on request.
    json::object projection(bool includeScenario = true);
    // The projection's keys up to "running", counted like a whole projection;
    // for encoders that build the rest themselves.
    json::object projectionHead();
    // The projection's "alarms": none while nobody is logged in.
    json::object alarmProjectionFor(bool signedIn) const;
    // A view's request carries the revisions it saw; a request made before
    // the latest scenario or access change is refused.
    json::object viewRequest(const json::value& arguments) const;
    Historian* historian() const { return environment_.historian.get(); }
    // Adds an entry to the journal, when there is a historian.
    void journal(std::string kind, std::string topic, std::string severity, std::string direction,
                 json::object detail);

    // The station's alarms: the scenario's definitions in the server role,
    // which runs the plant's data sources, and one per data source of the
    // role. Every request needs a logged-in operator and is journalled
    // with this station as the one that asked. In the client role the
    // scenario's alarms mirror the server's (through the live endpoint):
    // acknowledging, shelving and unshelving them is asked of the server,
    // and out of service and reset are the server's alone.
    AlarmSet& alarms() { return *alarms_; }
    QCoro::Task<void> acknowledgeAlarm(std::string alarmId);
    // Yields how many alarms were acknowledged.
    QCoro::Task<size_t> acknowledgeAllAlarms();
    QCoro::Task<void> shelveAlarm(std::string alarmId, int64_t durationMs, std::string reason);
    QCoro::Task<void> unshelveAlarm(std::string alarmId);
    QCoro::Task<void> setAlarmOutOfService(std::string alarmId, bool outOfService, std::string reason);
    QCoro::Task<void> resetAlarm(std::string alarmId);

signals:
    void changed();

private:
    explicit Engine(EngineEnvironment environment);
    QCoro::Task<void> restoreSavedScenario();
    void configureTags();
    QCoro::Task<void> loadConnections();
    QCoro::Task<void> importInstalledConnections();
    void startSources();
    void startPublisher();
    void startAlarmLink();
    // Shelves outlive a restart: kept in the preferences whenever they change.
    void restoreShelves();
    void keepShelves();
    std::string shelvesKey() const;
    // The link to the server for a mirrored alarm; nothing for this station's own.
    LiveAlarmLink* serverOf(const std::string& alarmId) const;
    void configureAlarms();
    // Awaits a login; fails when the scenario or the role changed meanwhile.
    QCoro::Task<void> requireAlarmOperator();
    ActionCommand commandFor(const std::string& actionId, const ActionIntent& intent) const;
    // Stops the drivers, drops the action source and advances the data
    // revision without telling anyone, for changes that notify once when
    // they are complete.
    void dropActionSource();
    void accessChanged();
    QCoro::Task<json::object> executeChecked(std::string actionId, std::shared_ptr<ActionIntent> intent);
    // True while the confirmation window of the station's setting still
    // covers the last second-password confirmation of this login.
    bool confirmationWindowOpen() const;
    // Fails unless the action is exempt, the intent carries a confirmation
    // issued for it, or the confirmation window is open.
    void requireConfirmation(const std::string& actionId, const ActionIntent& intent);
    QCoro::Task<void> createAccess(std::shared_ptr<PendingCreation<DeviceAccess>> pending);
    StateError unreadableAccess(const std::string& path, const std::exception& error);
    QCoro::Task<void> createControl(std::shared_ptr<PendingCreation<DeviceControlSession>> pending);
    std::string privateStoreDirectory(const std::string& name) const;
    void notifyListeners() { emit changed(); }

    EngineEnvironment environment_;
    std::string localNodeId_;
    NodeRole role_ = NodeRole::client;
    std::shared_ptr<const ScenarioPackage> package_;
    std::optional<std::string> scenarioError_;
    int64_t dataRevision_ = 0;
    int64_t scenarioRevision_ = 0;
    int64_t projectionSerial_ = 0;
    std::shared_ptr<TagStore> tags_;
    std::shared_ptr<TimelineSet> timelines_;
    // Shared with commands under way, which may outlive a replaced set.
    std::shared_ptr<LiveSources> sources_;
    std::shared_ptr<StationConnections> connections_;
    std::string connectionsProblem_;
    std::unique_ptr<LivePublisher> publisher_;
    std::unique_ptr<LiveAlarmLink> alarmLink_;
    std::string keptShelves_;
    std::unique_ptr<AlarmSet> alarms_;
    std::shared_ptr<DeviceAccess> access_;
    std::shared_ptr<PendingCreation<DeviceAccess>> accessPending_;
    std::shared_ptr<DeviceControlSession> control_;
    std::shared_ptr<PendingCreation<DeviceControlSession>> controlPending_;
    CommandConfirmations confirmations_;
    std::optional<bool> seenAuthenticated_;
    std::optional<int64_t> seenGeneration_;
};

} // namespace korvela
