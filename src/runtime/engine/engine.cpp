/*
 * Runs the station engine. It owns the tag store, timelines and alarm set, keeps the applied
 * scenario package in preferences, and feeds an optional historian with configuration, tag
 * observations and journal events. open() works in a fixed order: node id, historian identity,
 * role, saved scenario, tag-store listeners, alarms, connections, then sources. apply() and
 * chooseRole() wait on requireFirst(), change the package or role, reconfigure, journal the change
 * and notify listeners once. Commands go through execute(), which journals each outcome around
 * executeChecked(). projection() builds the snapshot that views read, and viewRequest() refuses
 * requests that carry stale revisions.
 */
#include "runtime/engine/engine.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "core/crypto.h"
#include "runtime/commands/action_intent.h"
#include "runtime/alarms/alarm_projection.h"
#include "runtime/alarms/alarm_set.h"
#include "runtime/async/background_work.h"
#include "runtime/history/historian.h"
#include "runtime/sources/live_alarm_link.h"
#include "runtime/sources/live_publisher.h"
#include "runtime/sources/live_sources.h"
#include "runtime/engine/station_checks.h"
#include "runtime/tags/tag_store.h"
#include "runtime/tags/timeline.h"
#include "scenario/expression.h"
#include "scenario/package.h"

#include <QPointer>
#include <mutex>

namespace korvela {
namespace {

// The node id key comes from kNodeIdPreference. The others name the role, the applied package as
// Base64, and the package that was current before the last apply.
constexpr const char* kNodeIdKey = kNodeIdPreference;
constexpr const char* kRoleKey = "engine.role";
constexpr const char* kScenarioKey = "engine.scenario";
constexpr const char* kPreviousScenarioKey = "engine.scenario.previous";

// Set as scenarioError_ when the saved record is unusable or its package fails to open.
constexpr const char* kRestoreFailed = "Сохранённый сценарий не прошёл проверку. Выберите подтверждённую версию.";
// Refusal from apply() when the package's section for the current role holds a non-empty storage
// object.
constexpr const char* kStorageNotAvailable = "Применение схемы архива ещё недоступно в этой проверочной сборке";

std::string readOrCreateNodeId(Preferences& preferences)
{
    if (auto stored = preferences.get(kNodeIdKey))
        return *stored;
    // Only on first run: 16 random bytes as hex make a 32-character id, which later runs read
    // back.
    const std::string nodeId = hex(secureRandomBytes(16));
    preferences.set(kNodeIdKey, nodeId);
    return nodeId;
}

// The current package becomes the previous one. Saves of two applies never
// interleave, so "previous" is always what was current just before.
void keepScenario(Preferences& preferences, const ScenarioPackage& package)
{
    // A function-local static, so one mutex serves the whole process and no two saves interleave
    // their read of the current key with the two writes.
    static std::mutex saving;
    const std::lock_guard lock(saving);
    if (auto current = preferences.get(kScenarioKey))
        preferences.set(kPreviousScenarioKey, *current);
    preferences.set(kScenarioKey, base64Encode(package.bytes()));
}

// What the station saved of its scenario: nothing, or the package's bytes,
// or a record that cannot hold a package.
struct SavedScenario {
    // True whenever a record exists under the scenario key, even if it cannot be used.
    bool present = false;
    // True only when packageBytes holds the decoded record.
    bool usable = false;
    std::string packageBytes;
};

// Reading up to 32 MiB of Base64 and decoding it takes longer than a frame,
// so it runs on a worker. A store that cannot be read fails as it did on
// the window's thread; a record too large or not Base64 is only unusable.
SavedScenario readSavedScenario(const Preferences& preferences)
{
    // With no record, present stays false, so the restore leaves the engine without a scenario and
    // without an error.
    const std::optional<std::string> saved = preferences.get(kScenarioKey);
    if (!saved)
        return {};
    // An oversized record is reported as present but unusable, before any decoding.
    if (saved->size() > Engine::kSavedScenarioLimit)
        return {true, false, {}};
    try {
        return {true, true, base64Decode(*saved)};
    } catch (const std::exception&) {
        return {true, false, {}};
    }
}

const json::object* objectAt(const json::object& object, std::string_view key)
{
    // Null when the key is absent or its value is not an object.
    const json::value* value = object.if_contains(key);
    return value ? value->if_object() : nullptr;
}

// What the historian keys rows by: the company and the manifest's scenario,
// so new versions of one scenario continue its series.
std::string archiveScenario(const ScenarioPackage* package)
{
    // No package gives an empty key.
    if (!package)
        return {};
    const json::value* id = package->manifest().if_contains("scenarioId");
    // The company id, a slash, then the manifest's scenarioId if it is a string. Company "c7" with
    // id "boiler" gives "c7/boiler"; without an id it gives "c7/".
    return package->companyId() + "/" + (id && id->is_string() ? std::string(id->get_string()) : std::string());
}

} // namespace

Engine::Engine(EngineEnvironment environment)
    : environment_(std::move(environment)),
      tags_(std::make_shared<TagStore>(*environment_.clock)),
      timelines_(std::make_shared<TimelineSet>(*tags_)),
      alarms_(std::make_unique<AlarmSet>(*tags_, *environment_.clock))
{
    // Alarm journal events are dropped when the environment has no historian.
    alarms_->setJournal([this](JournalEvent event) {
        if (environment_.historian)
            environment_.historian->journal(std::move(event));
    });
    // Pages and scenes re-read their values when the store notifies, and
    // alarm states are among those values.
    alarms_->setChangedOutsideTags([this] { tags_->notifyListeners(); });
}

// Listener operations of the engine on its tag store.
constexpr int kTimelinesListener = 0;
// Distinct operation ids let the engine hold three separate registrations on the same notifier and
// remove each one in the destructor.
constexpr int kHistorianListener = 1;
constexpr int kAlarmsListener = 2;

Engine::~Engine()
{
    alarmLink_.reset();
    publisher_.reset();
    sources_.reset();
    tags_->notifier().removeListener({this, kTimelinesListener});
    tags_->notifier().removeListener({this, kHistorianListener});
    tags_->notifier().removeListener({this, kAlarmsListener});
    alarms_->notifier().removeListener({this});
    if (access_) {
        access_->notifier().removeListener({this});
        access_->dispose();
    }
    if (control_)
        control_->dispose();
}

QCoro::Task<std::unique_ptr<Engine>> Engine::open(EngineEnvironment environment)
{
    std::unique_ptr<Engine> engine(new Engine(std::move(environment)));
    Preferences& preferences = *engine->environment_.preferences;
    engine->localNodeId_ = readOrCreateNodeId(preferences);
    // When a historian is present, it is told the node id before any scenario configuration
    // reaches it.
    if (Historian* historian = engine->historian())
        historian->identify(engine->localNodeId_);
    engine->role_ = nodeRoleFromStored(preferences.get(kRoleKey));
    // Restoring also configures tags and the historian, so the listeners below start with that
    // configuration in place.
    co_await engine->restoreSavedScenario();
    Engine* raw = engine.get();
    engine->tags_->notifier().addListener({raw, kTimelinesListener}, [raw] { raw->timelines_->accept(); });
    if (Historian* historian = engine->historian())
        engine->tags_->notifier().addListener({raw, kHistorianListener},
                                              [raw, historian] { historian->observe(*raw->tags_); });
    // Alarms are configured after the scenario is restored and before the listener that advances
    // them on every tag change is added.
    engine->configureAlarms();
    engine->tags_->notifier().addListener({raw, kAlarmsListener}, [raw] { raw->alarms_->advance(); });
    co_await engine->loadConnections();
    engine->startSources();
    co_return engine;
}

QCoro::Task<void> Engine::restoreSavedScenario()
{
    // The worker reads through a captured copy of the preferences handle, not through this.
    auto read = [preferences = environment_.preferences] { return readSavedScenario(*preferences); };
    QCoro::Task<SavedScenario> reading = runInBackground(std::move(read));
    SavedScenario saved = co_await std::move(reading);
    // With no saved record, the engine starts without a scenario and without an error.
    if (!saved.present)
        co_return;
    try {
        // Only a usable record is opened. An unusable record falls through to the error below, as
        // does a package that fails to open.
        if (saved.usable) {
            QCoro::Task<ScenarioPackage> opening = ScenarioPackage::open(std::move(saved.packageBytes),
                                                                         *environment_.clock);
            ScenarioPackage package = co_await std::move(opening);
            package_ = std::make_shared<const ScenarioPackage>(std::move(package));
            configureTags();
            // Success returns here, skipping the reset and the error.
            co_return;
        }
    } catch (const std::exception&) {
    }
    package_.reset();
    scenarioError_ = kRestoreFailed;
}

void Engine::configureTags()
{
    static const json::object kNone;
    const json::object* scenario = package_ ? &package_->scenario() : nullptr;
    const json::object* animations = scenario ? objectAt(*scenario, "animations") : nullptr;
    timelines_->configure(animations ? *animations : kNone);
    tags_->clearConfiguration();
    const json::object* tags = scenario ? objectAt(*scenario, "tags") : nullptr;
    // The historian is reconfigured even without tags, with an empty declaration set and the
    // archive key of the current package (empty when there is none).
    if (environment_.historian)
        environment_.historian->configure(tags ? *tags : kNone, archiveScenario(package_.get()));
    if (!tags)
        return;
    for (const auto& [name, entry] : *tags) {
        const json::object* declaration = entry.if_object();
        if (!declaration)
            continue;
        if (const json::value* type = declaration->if_contains("type"); type && type->is_string())
            tags_->setTagType(name, type->get_string());
        // Freshness defaults to 5000 ms. Non-integer numbers are truncated, so 2500.9 becomes
        // 2500.
        int64_t freshness = 5000;
        if (const json::value* limit = declaration->if_contains("freshnessMs"); limit && limit->is_number())
            freshness = limit->is_int64() ? limit->get_int64() : static_cast<int64_t>(limit->to_number<double>());
        tags_->setFreshness(name, freshness);
    }
}

json::object Engine::variableValues(int64_t nowMs)
{
    // Timeline values come first, and each alarm variable is added to the same map before
    // scenarioVariables combines them with the tags.
    json::object values = timelines_->values(nowMs);
    for (const auto& state : alarms_->variables())
        values.emplace(state.key(), state.value());
    return scenarioVariables(package_ ? &package_->scenario() : nullptr, *tags_, values, nowMs);
}

QCoro::Task<void> Engine::apply(std::shared_ptr<const ScenarioPackage> package, ScenarioOrigin origin)
{
    co_await requireFirst();
    // Refused before anything is stored or changed.
    const json::object* section = objectAt(package->role(role_) , "storage");
    if (section && !section->empty())
        throw StateError(kStorageNotAvailable);
    // Drivers and archive rules are checked before anything is stored.
    checkScenarioForStation(package->scenario());
    // Encoding and storing a package of many megabytes twice takes far longer
    // than a frame, so it runs on a worker while the window goes on.
    auto keep = [preferences = environment_.preferences, package] { keepScenario(*preferences, *package); };
    // Under the shared mutex, the current package moves to the previous key and the new one
    // becomes current.
    QCoro::Task<void> saving = runInBackground(std::move(keep));
    // Tracks the engine across the worker's await. If the engine was destroyed meanwhile, apply
    // ends after saving without touching any member.
    QPointer<Engine> self(this);
    co_await std::move(saving);
    if (!self)
        co_return;
    // One notification for the whole change: a listener woken in between would
    // see the new data revision with the old scenario and build its page twice.
    dropActionSource();
    scenarioError_.reset();
    package_ = std::move(package);
    ++scenarioRevision_;
    configureTags();
    configureAlarms();
    tags_->clear();
    // A manifest without scenarioId is journalled as null.
    const json::value* scenarioId = package_->manifest().if_contains("scenarioId");
    journal("scenario.applied", "engine", "info", "",
            {{"company", package_->companyId()},
             {"scenario", scenarioId ? *scenarioId : json::value()},
             {"version", package_->version()},
             {"role", nodeRoleName(role_)},
             {"source", origin == ScenarioOrigin::catalogue ? "catalogue" : "file"}});
    startSources();
    notifyListeners();
}

QCoro::Task<void> Engine::chooseRole(NodeRole role)
{
    co_await requireFirst();
    // Persisted first, so the role is saved before it takes effect in memory.
    environment_.preferences->set(kRoleKey, nodeRoleName(role));
    // As in apply: listeners hear of the new revision and the new role at once.
    dropActionSource();
    // Kept only for the journal entry's "from" field.
    const NodeRole previous = role_;
    role_ = role;
    journal("role.changed", "engine", "info", "", {{"from", nodeRoleName(previous)}, {"to", nodeRoleName(role)}});
    // Alarms are reconfigured before sources restart and listeners are told.
    configureAlarms();
    startSources();
    notifyListeners();
}

QCoro::Task<json::object> Engine::execute(std::string actionId, std::shared_ptr<ActionIntent> intent)
{
    // Every command is journalled with its outcome, refusals included.
    QPointer<Engine> self(this);
    // Built before the command runs, so a refusal entry also names the action.
    json::object detail{{"action", actionId}};
    std::optional<json::object> outcome;
    try {
        QCoro::Task<json::object> running = executeChecked(actionId, std::move(intent));
        json::object result = co_await std::move(running);
        outcome = std::move(result);
    } catch (const std::exception& error) {
        // The engine may have been destroyed while the command ran. In that case nothing is
        // journalled, but the error is still rethrown.
        if (self) {
            detail["failure"] = error.what();
            journal("command", "engine", "warning", "out", std::move(detail));
        }
        throw;
    }
    if (self) {
        const json::value* result = outcome->if_contains("result");
        detail["result"] = result ? *result : json::value();
        // True only when the result holds an acknowledgement object. A result of {"result": 1}
        // journals result 1 and acknowledged false.
        detail["acknowledged"] = outcome->contains("acknowledgement") && outcome->at("acknowledgement").is_object();
        journal("command", "engine", "info", "out", std::move(detail));
    }
    // outcome is always set here, because every failure has left through the rethrow.
    co_return std::move(*outcome);
}

QCoro::Task<json::object> Engine::executeChecked(std::string actionId, std::shared_ptr<ActionIntent> intent)
{
    // Captured before any await, so a data revision change during requireFirst() makes the intent
    // inactive.
    const int64_t revision = dataRevision_;
    if (!intent)
        intent = std::make_shared<ActionIntent>(*environment_.clock);
    const LiveSources* notedSource = sources_.get();
    QPointer<Engine> self(this);
    // The intent stays active only while the engine exists, the operator is authenticated, and
    // neither the data revision nor the sources object has changed.
    intent->addGuard([self, revision, notedSource] {
        return self && self->authenticated() && self->dataRevision_ == revision && self->sources_.get() == notedSource;
    });
    co_await requireFirst();
    // Checked after requireFirst(), so a change during that wait is already seen through the
    // guard.
    if (!intent->active())
        throw StateError("Действие отменено или срок подтверждения истёк");
    if (!canExecute(actionId))
        throw StateError("Доступ к команде не подтверждён");
    // Runs after canExecute(), so only permitted actions reach the confirmation check.
    requireConfirmation(actionId, *intent);
    ActionCommand command = commandFor(actionId, *intent);
    // A local copy keeps these sources alive through the awaited command even if sources_ is
    // replaced.
    const std::shared_ptr<LiveSources> source = sources_;
    QCoro::Task<json::object> running = source->execute(std::move(command));
    json::object result = co_await std::move(running);
    co_return result;
}

QCoro::Task<json::object> Engine::query(json::object request)
{
    // Captured before requireFirst(), so a revision change during that wait refuses the query.
    const int64_t revision = dataRevision_;
    QPointer<Engine> self(this);
    co_await requireFirst();
    if (dataRevision_ != revision)
        throw StateError("Источник архива изменился");
    // A local copy keeps the historian alive while its answer is awaited.
    std::shared_ptr<Historian> historian = environment_.historian;
    if (!historian)
        throw StateError("Чтение архива не подключено");
    QCoro::Task<json::object> asking = historian->query(std::move(request));
    json::object answer = co_await std::move(asking);
    // A logout or a new scenario while the answer was read voids it.
    if (!self || dataRevision_ != revision)
        throw StateError("Источник архива изменился");
    co_return answer;
}

void Engine::journal(std::string kind, std::string topic, std::string severity, std::string direction,
                     json::object detail)
{
    // Without a historian, events are dropped. Each event is stamped with the clock's current
    // time.
    if (environment_.historian)
        environment_.historian->journal(JournalEvent{environment_.clock->nowMs(), std::move(kind), std::move(topic),
                                                     std::move(severity), std::move(direction), std::move(detail)});
}

json::object Engine::projectionHead()
{
    const json::object* scenario = package_ ? &package_->scenario() : nullptr;
    json::array available;
    // Lists the scenario's actions that canExecute() allows right now. The list is empty when
    // there is no scenario.
    if (const json::object* actions = scenario ? objectAt(*scenario, "actions") : nullptr)
        for (const auto& entry : *actions)
            if (canExecute(entry.key()))
                available.emplace_back(entry.key());
    json::object head;
    head.reserve(14);
    // Incremented on every call, so each projection carries a new serial.
    head["projectionSerial"] = ++projectionSerial_;
    head["dataRevision"] = dataRevision_;
    head["authenticated"] = authenticated();
    head["availableActions"] = std::move(available);
    head["scenarioRevision"] = scenarioRevision_;
    head["localNodeId"] = localNodeId_;
    head["role"] = nodeRoleName(role_);
    head["running"] = running();
    return head;
}

json::object Engine::projection(bool includeScenario)
{
    const bool signedIn = authenticated();
    json::object projection = projectionHead();
    // Null when no scenario is applied. The scenario is included only when the caller asks for it.
    if (includeScenario)
        projection["scenario"] = package_ ? json::value(package_->scenario()) : json::value(nullptr);
    // Live data is sent empty to a signed-out operator. Freshness limits and tag types come from
    // the configuration and are always sent.
    projection["timelines"] = signedIn ? timelines_->snapshot() : json::object();
    projection["tags"] = signedIn ? tags_->snapshot() : json::object();
    projection["freshnessMs"] = tags_->freshnessMs();
    projection["tagTypes"] = tags_->tagTypes();
    projection["sourceFacts"] = signedIn ? tags_->sourceFacts() : json::object();
    projection["alarms"] = alarmProjectionFor(signedIn);
    return projection;
}

json::object Engine::alarmProjectionFor(bool signedIn) const
{
    // A view shows alarms only to a logged-in operator, like the values.
    if (!signedIn)
        return {{"defined", 0}, {"raised", json::array()}};
    return alarmProjection(alarms_->alarms());
}

json::object Engine::viewRequest(const json::value& arguments) const
{
    const json::object* request = arguments.if_object();
    // A revision is read only if it is an int64. A missing field, a non-integer, or a request that
    // is not an object yields nullopt, which never equals the engine's revision.
    const auto revision = [&](std::string_view key) {
        const json::value* value = request ? request->if_contains(key) : nullptr;
        return value && value->is_int64() ? std::optional<int64_t>(value->get_int64()) : std::nullopt;
    };
    // Both revisions must match. scenarioRevision 4 while the engine holds 5 throws, as does any
    // request lacking either field, so the dereference below only ever meets an object.
    if (revision("scenarioRevision") != scenarioRevision_ || revision("accessRevision") != dataRevision_)
        throw StateError("Сценарий или доступ изменился. Обновите окно.");
    return *request;
}

} // namespace korvela
