/*
 * Builds and drives the station engine. open() makes a node id on first run, reads the stored role
 * and restores the saved scenario package from preferences. Only then does it link the tag store
 * to the timelines, load connections and start sources. apply() and chooseRole() first wait on
 * requireFirst(), then persist their change, drop the action source, restart sources and notify
 * listeners once. execute() attaches a guard to the action intent and passes the command to the
 * current sources. query() always ends by throwing.
 */
#include "runtime/engine.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "core/crypto.h"
#include "runtime/action_intent.h"
#include "runtime/sources/live_publisher.h"
#include "runtime/sources/live_sources.h"
#include "runtime/tag_store.h"
#include "runtime/timeline.h"
#include "scenario/expression.h"
#include "scenario/package.h"

#include <QPointer>

namespace korvela {
namespace {

// Preference keys for the node id, the chosen role, the applied package as Base64, and the package
// that was current before the last apply.
constexpr const char* kNodeIdKey = "engine.nodeId";
constexpr const char* kRoleKey = "engine.role";
constexpr const char* kScenarioKey = "engine.scenario";
constexpr const char* kPreviousScenarioKey = "engine.scenario.previous";

// Set as scenarioError_ when the saved record is over the size limit, is not Base64 or its package
// fails to open.
constexpr const char* kRestoreFailed = "Сохранённый сценарий не прошёл проверку. Выберите подтверждённую версию.";
// Refusal raised by apply() when the package's section for this node's role holds a non-empty
// storage object.
constexpr const char* kStorageNotAvailable = "Применение схемы архива ещё недоступно в этой проверочной сборке";

std::string readOrCreateNodeId(Preferences& preferences)
{
    if (auto stored = preferences.get(kNodeIdKey))
        return *stored;
    // Only on first run: 16 random bytes as hex give a 32-character id, which is stored so later
    // runs read it back.
    const std::string nodeId = hex(secureRandomBytes(16));
    preferences.set(kNodeIdKey, nodeId);
    return nodeId;
}

// Null when the key is absent or its value is not an object, so callers treat a malformed section
// as missing.
const json::object* objectAt(const json::object& object, std::string_view key)
{
    const json::value* value = object.if_contains(key);
    return value ? value->if_object() : nullptr;
}

} // namespace

Engine::Engine(EngineEnvironment environment)
    : environment_(std::move(environment)),
      tags_(std::make_shared<TagStore>(*environment_.clock)),
      timelines_(std::make_shared<TimelineSet>(*tags_))
{
}

Engine::~Engine()
{
    publisher_.reset();
    sources_.reset();
    tags_->notifier().removeListener({this});
    if (access_) {
        access_->notifier().removeListener({this});
        access_->dispose();
    }
}

QCoro::Task<std::unique_ptr<Engine>> Engine::open(EngineEnvironment environment)
{
    std::unique_ptr<Engine> engine(new Engine(std::move(environment)));
    Preferences& preferences = *engine->environment_.preferences;
    engine->localNodeId_ = readOrCreateNodeId(preferences);
    engine->role_ = nodeRoleFromStored(preferences.get(kRoleKey));
    // The package is restored and tags configured before the listener is added and sources start,
    // so the first tag updates already meet the scenario's types and freshness limits.
    co_await engine->restoreSavedScenario();
    Engine* raw = engine.get();
    // Every tag-store notification advances the timelines. The raw pointer stays valid for this
    // listener because the destructor removes the registration.
    engine->tags_->notifier().addListener({raw}, [raw] { raw->timelines_->accept(); });
    co_await engine->loadConnections();
    engine->startSources();
    co_return engine;
}

QCoro::Task<void> Engine::restoreSavedScenario()
{
    const std::optional<std::string> saved = environment_.preferences->get(kScenarioKey);
    if (!saved)
        co_return;
    try {
        // Checked on the Base64 text, so an oversized record is never decoded.
        if (saved->size() > kSavedScenarioLimit)
            throw FormatError("Saved scenario size limit");
        ScenarioPackage package = co_await ScenarioPackage::open(base64Decode(*saved), *environment_.clock);
        package_ = std::make_shared<const ScenarioPackage>(std::move(package));
        configureTags();
    } catch (const std::exception&) {
        package_.reset();
        scenarioError_ = kRestoreFailed;
    }
}

void Engine::configureTags()
{
    static const json::object kNone;
    // With no package, every section counts as absent: timelines get an empty configuration and
    // tag settings stay cleared.
    const json::object* scenario = package_ ? &package_->scenario() : nullptr;
    const json::object* animations = scenario ? objectAt(*scenario, "animations") : nullptr;
    timelines_->configure(animations ? *animations : kNone);
    tags_->clearConfiguration();
    const json::object* tags = scenario ? objectAt(*scenario, "tags") : nullptr;
    if (!tags)
        return;
    for (const auto& [name, entry] : *tags) {
        const json::object* declaration = entry.if_object();
        if (!declaration)
            continue;
        if (const json::value* type = declaration->if_contains("type"); type && type->is_string())
            tags_->setTagType(name, type->get_string());
        // Freshness defaults to 5000 ms. An integer is taken as is and any other number is
        // truncated, so 2500.9 becomes 2500.
        int64_t freshness = 5000;
        if (const json::value* limit = declaration->if_contains("freshnessMs"); limit && limit->is_number())
            freshness = limit->is_int64() ? limit->get_int64() : static_cast<int64_t>(limit->to_number<double>());
        tags_->setFreshness(name, freshness);
    }
}

json::object Engine::variableValues(int64_t nowMs)
{
    return scenarioVariables(package_ ? &package_->scenario() : nullptr, *tags_, timelines_->values(nowMs), nowMs);
}

QCoro::Task<void> Engine::apply(std::shared_ptr<const ScenarioPackage> package)
{
    co_await requireFirst();
    // Refused before anything is stored or changed.
    const json::object* section = objectAt(package->role(role_) , "storage");
    if (section && !section->empty())
        throw StateError(kStorageNotAvailable);
    checkScenarioDrivers(package->scenario());
    Preferences& preferences = *environment_.preferences;
    // The old saved package becomes the previous one before the new bytes overwrite the current
    // key.
    if (auto current = preferences.get(kScenarioKey))
        preferences.set(kPreviousScenarioKey, *current);
    preferences.set(kScenarioKey, base64Encode(package->bytes()));
    // Package, revision and tag settings all change before sources restart, and listeners are
    // notified only at the end.
    clearActionSource();
    scenarioError_.reset();
    package_ = std::move(package);
    ++scenarioRevision_;
    configureTags();
    // Tag values from the previous scenario are dropped after the new configuration is set.
    tags_->clear();
    startSources();
    notifyListeners();
}

QCoro::Task<void> Engine::chooseRole(NodeRole role)
{
    co_await requireFirst();
    // The role is persisted before it takes effect in memory.
    environment_.preferences->set(kRoleKey, nodeRoleName(role));
    clearActionSource();
    role_ = role;
    startSources();
    notifyListeners();
}

QCoro::Task<json::object> Engine::execute(std::string actionId, std::shared_ptr<ActionIntent> intent)
{
    // Captured before the first await, so the guard compares against the revision at the moment of
    // the call.
    const int64_t revision = dataRevision_;
    if (!intent)
        intent = std::make_shared<ActionIntent>(*environment_.clock);
    const LiveSources* notedSource = sources_.get();
    QPointer<Engine> self(this);
    // The intent stays active only while the engine exists, the operator is authenticated, and
    // neither the data revision nor the live-sources object has changed since the call began.
    intent->addGuard([self, revision, notedSource] {
        return self && self->authenticated() && self->dataRevision_ == revision && self->sources_.get() == notedSource;
    });
    co_await requireFirst();
    if (!intent->active())
        throw StateError("Действие отменено или срок подтверждения истёк");
    if (!canExecute(actionId))
        throw StateError("Доступ к команде не подтверждён");
    ActionCommand command = commandFor(actionId, *intent);
    // A local shared_ptr keeps these sources alive through the awaited command even if sources_ is
    // replaced meanwhile.
    const std::shared_ptr<LiveSources> source = sources_;
    json::object result = co_await source->execute(std::move(command));
    co_return result;
}

QCoro::Task<json::object> Engine::query(json::object)
{
    const int64_t revision = dataRevision_;
    co_await requireFirst();
    // Always throws. The message says the archive is not connected, unless the data revision moved
    // during requireFirst(), in which case it says the source changed.
    throw StateError(dataRevision_ == revision ? "Чтение архива не подключено" : "Источник архива изменился");
}

} // namespace korvela
