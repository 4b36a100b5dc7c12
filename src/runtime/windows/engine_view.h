#pragma once

#include "core/export.h"
#include "core/json.h"
#include "runtime/alarms/alarm_projection.h"
#include "runtime/engine/data_source.h"
#include "runtime/tags/tag_store.h"
#include "runtime/tags/timeline.h"
#include "scenario/node_role.h"

#include <QCoroTask>
#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace korvela {

class WindowHub;

// A scenario-view window's stand-in for the engine: it mirrors the owner's
// engine from the projections the owner sends and forwards actions, archive
// queries and focus requests to the owner. changed() fires on every accepted
// projection.
class KORVELA_EXPORT EngineView : public QObject, public ScenarioDataSource {
    Q_OBJECT

public:
    using Executor = std::function<QCoro::Task<json::object>(std::string actionId, std::shared_ptr<ActionIntent> intent)>;
    using Querier = std::function<QCoro::Task<json::object>(json::object request)>;
    using FocusOwner = std::function<QCoro::Task<void>()>;
    // Asks the owner one of its command methods ("previewCommand",
    // "confirmCommand") with the view's bound request.
    using CommandCaller = std::function<QCoro::Task<json::value>(std::string method, json::object fields)>;

    explicit EngineView(const Clock& clock = SystemClock::instance());

    const std::string& viewId() const { return viewId_; }
    bool authenticated() const { return authenticated_; }
    int64_t dataRevision() const { return dataRevision_; }
    const std::set<std::string>& availableActions() const { return availableActions_; }
    const std::string& localNodeId() const { return localNodeId_; }
    NodeRole role() const { return role_; }
    bool running() const { return running_; }
    const json::object* scenario() const { return scenario_ ? &*scenario_ : nullptr; }
    TagStore& tags() { return tags_; }
    const std::map<std::string, TimelineState>& timelines() const { return timelines_; }
    int64_t projectionSerial() const { return projectionSerial_; }
    int64_t appliedRevision() const { return appliedRevision_; }
    const Clock& clock() const { return tags_.clock(); }
    // The owner's alarms as its last projection gave them.
    const MirroredAlarms& alarms() const { return alarms_; }

    void bind(std::string viewId, Executor executor, Querier querier, FocusOwner focusOwner,
              CommandCaller commands = {});

    // Applies a projection; a stale one only delivers the scenario object of
    // the announced revision. A malformed projection fails part-way.
    void receive(const json::object& projection);
    // "viewId", "scenarioRevision" (applied), "accessRevision", then `fields`.
    json::object boundRequest(const json::object& fields) const;

    bool canExecute(const std::string& actionId) const override;
    const json::object* actionDeclaration(const std::string& actionId) const override;
    // Sends the intent's confirmation along; the owner decides whether it holds.
    QCoro::Task<json::object> execute(std::string actionId, std::shared_ptr<ActionIntent> intent = {}) override;
    QCoro::Task<CommandPreview> previewCommand(std::string actionId) override;
    QCoro::Task<std::string> confirmCommand(std::string actionId, std::string password) override;
    QCoro::Task<json::object> executeConfirmed(std::string actionId, std::string confirmation,
                                               json::value chosen = nullptr) override;
    QCoro::Task<json::object> query(json::object request) override;
    QCoro::Task<void> focusOwner();

    json::object animationValues(int64_t nowMs) const;
    json::object variableValues(int64_t nowMs);

signals:
    void changed();

private:
    void takeScenario(const json::value& scenario, int64_t revision);

    std::string viewId_;
    bool authenticated_ = false;
    int64_t dataRevision_ = 0;
    std::set<std::string> availableActions_;
    std::string localNodeId_;
    NodeRole role_ = NodeRole::client;
    bool running_ = false;
    std::optional<json::object> scenario_;
    TagStore tags_;
    std::map<std::string, TimelineState> timelines_;
    MirroredAlarms alarms_;
    int64_t projectionSerial_ = -1;
    int64_t announcedRevision_ = -1;
    int64_t appliedRevision_ = -1;
    Executor executor_;
    Querier querier_;
    FocusOwner focusOwner_;
    CommandCaller commands_;
};

// Limits of a view's calls to its owner; tests shorten them.
struct ViewLimits {
    std::chrono::milliseconds action{125'000};
};

// Connects this scenario-view window to its owner: installs the window-control
// handler, binds the owner's requests and applies the reply to "ready".
// `arguments` is the launch argument ("windowId", "owner" required texts).
KORVELA_EXPORT QCoro::Task<std::unique_ptr<EngineView>> connectView(WindowHub& hub, std::string windowId, json::object arguments,
                                                     ViewLimits limits = {});

} // namespace korvela
