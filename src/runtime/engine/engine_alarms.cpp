// The engine's side of the alarms: what it evaluates for its role, and the
// operator's requests, each behind the login like every command. A client's
// requests on the server's alarms go to the server.
#include "runtime/engine/engine.h"

#include "core/errors.h"
#include "runtime/alarms/alarm_set.h"
#include "runtime/sources/driver_config.h"
#include "runtime/sources/live_alarm_link.h"
#include "runtime/sources/station_connections.h"
#include "scenario/package.h"

#include <QPointer>
#include <QtGlobal>

namespace korvela {
namespace {

// One JSON document {"scenario": key, "shelves": …}: only the shelves of the last key written are
// kept.
constexpr const char* kShelvesPreference = "alarms.shelves";

constexpr const char* kNoServerLink =
    "Нет связи с сервером тревог: настройте публикацию для других станций (Администрирование → Подключения)";

// several is set only by the bulk acknowledgement; single-alarm requests leave it false.
AlarmRequest requestFor(AlarmRequestKind kind, std::vector<std::string> alarms, bool several = false)
{
    AlarmRequest request;
    request.kind = kind;
    request.alarms = std::move(alarms);
    request.several = several;
    return request;
}

} // namespace

void Engine::configureAlarms()
{
    AlarmScope scope;
    // Without a package the scope stays default-constructed: no scenario and no driver ids.
    if (package_) {
        scope.scenario = &package_->scenario();
        // The station that runs the plant's data sources is the authority;
        // a client mirrors it.
        scope.evaluateDefinitions = role_ == NodeRole::server;
        scope.mirrorDefinitions = role_ == NodeRole::client;
        // One id per driver of this role, for the alarms that follow each data source.
        for (const DriverConfig& driver : readDrivers(package_->scenario(), nodeRoleName(role_)))
            scope.driverIds.push_back(driver.id);
    }
    // Not kept while the set starts afresh, so the shelves kept before are
    // there to restore.
    alarms_->notifier().removeListener({this});
    alarms_->configure(scope);
    restoreShelves();
    // Listening starts only after the restore; restoreShelves writes the result itself.
    alarms_->notifier().addListener({this}, [this] { keepShelves(); });
}

std::string Engine::shelvesKey() const
{
    // A companyId of "c1" and a scenario id of "s1" give "c1/s1/" followed by the role's name.
    // Kept shelves under any other key are not restored.
    return package_->companyId() + "/" + scenarioIdOf(*package_) + "/" + nodeRoleName(role_);
}

void Engine::restoreShelves()
{
    // Emptying the cache makes the keepShelves call at the end write the current shelves. That
    // write replaces a document of another scenario or role, or one that would not parse.
    keptShelves_.clear();
    // Without a package there is no key to match, so nothing is restored and keepShelves returns
    // early.
    const std::optional<std::string> kept = package_ ? preferences().get(kShelvesPreference) : std::nullopt;
    if (!kept)
        return;
    try {
        const json::value saved = decodeJson(*kept);
        const json::value* scenario = findKey(saved, "scenario");
        const json::value* shelves = findKey(saved, "shelves");
        // Restored only when the key matches and "shelves" is an object; otherwise the set keeps
        // no shelves and the write below replaces what was kept.
        if (scenario && *scenario == json::value(shelvesKey()) && shelves && shelves->is_object())
            alarms_->restoreShelves(shelves->get_object(), localNodeId_);
    } catch (const std::exception& error) {
        qWarning("Kept alarm shelves unreadable: %s", error.what());
    }
    keepShelves();
}

void Engine::keepShelves()
{
    if (!package_)
        return;
    std::string kept = encodeJson(json::object{{"scenario", shelvesKey()}, {"shelves", alarms_->shelves()}});
    // Unchanged shelves are not written again, so alarm notifications that leave shelves alone
    // cost only the encoding.
    if (kept == keptShelves_)
        return;
    try {
        preferences().set(kShelvesPreference, kept);
        // The cache advances only after a successful write, so a failed write is tried again on
        // the next change.
        keptShelves_ = std::move(kept);
    } catch (const std::exception& error) {
        // The shelves hold in memory; only a restart would lose them.
        qWarning("Alarm shelves not kept: %s", error.what());
    }
}

QCoro::Task<void> Engine::requireAlarmOperator()
{
    // Captured before waiting for the login, so a scenario or role switch during the wait is
    // noticed afterwards.
    const int64_t scenarioRevision = scenarioRevision_;
    const NodeRole role = role_;
    QPointer<Engine> self(this);
    co_await requireFirst();
    // self is null when the engine was destroyed during the wait; it is checked first so no member
    // of a destroyed engine is read.
    if (!self || scenarioRevision_ != scenarioRevision || role_ != role)
        throw StateError("Сценарий или роль станции изменились. Повторите действие.");
}

LiveAlarmLink* Engine::serverOf(const std::string& alarmId) const
{
    // An unknown id or this station's own alarm gives null and is handled locally. A mirrored
    // alarm with no link throws rather than falling back to the local set.
    const std::optional<size_t> alarm = alarms_->alarms().find(alarmId);
    if (!alarm || !alarms_->isMirrored(*alarm))
        return nullptr;
    if (!alarmLink_)
        throw StateError(kNoServerLink);
    return alarmLink_.get();
}

QCoro::Task<void> Engine::acknowledgeAlarm(std::string alarmId)
{
    co_await requireAlarmOperator();
    if (LiveAlarmLink* server = serverOf(alarmId)) {
        QCoro::Task<size_t> sending = server->send(requestFor(AlarmRequestKind::acknowledge, {alarmId}));
        co_await std::move(sending);
        co_return;
    }
    alarms_->acknowledge(alarmId, localNodeId_);
}

QCoro::Task<size_t> Engine::acknowledgeAllAlarms()
{
    co_await requireAlarmOperator();
    // Local alarms are acknowledged first; if the server request then throws, they stay
    // acknowledged but the caller gets no count.
    size_t count = alarms_->acknowledgeAll(localNodeId_);
    std::vector<std::string> mirrored = alarms_->mirroredWaiting();
    // With no mirrored alarm waiting, no link is needed and nothing is sent.
    if (mirrored.empty())
        co_return count;
    if (!alarmLink_)
        throw StateError(kNoServerLink);
    QCoro::Task<size_t> sending =
        alarmLink_->send(requestFor(AlarmRequestKind::acknowledge, std::move(mirrored), true));
    // The total adds the count the server sends back, e.g. 2 local and 3 remote give 5.
    const size_t remote = co_await std::move(sending);
    co_return count + remote;
}

QCoro::Task<void> Engine::shelveAlarm(std::string alarmId, int64_t durationMs, std::string reason)
{
    co_await requireAlarmOperator();
    if (LiveAlarmLink* server = serverOf(alarmId)) {
        AlarmRequest request = requestFor(AlarmRequestKind::shelve, {alarmId});
        request.durationMs = durationMs;
        request.reason = std::move(reason);
        QCoro::Task<size_t> sending = server->send(std::move(request));
        co_await std::move(sending);
        co_return;
    }
    alarms_->shelve(alarmId, durationMs, reason, localNodeId_);
}

QCoro::Task<void> Engine::unshelveAlarm(std::string alarmId)
{
    co_await requireAlarmOperator();
    if (LiveAlarmLink* server = serverOf(alarmId)) {
        QCoro::Task<size_t> sending = server->send(requestFor(AlarmRequestKind::unshelve, {alarmId}));
        co_await std::move(sending);
        co_return;
    }
    alarms_->unshelve(alarmId, localNodeId_);
}

QCoro::Task<void> Engine::setAlarmOutOfService(std::string alarmId, bool outOfService, std::string reason)
{
    co_await requireAlarmOperator();
    // No serverOf here: the change goes to the local set for any alarm id and nothing is sent to
    // the server.
    alarms_->setOutOfService(alarmId, outOfService, reason, localNodeId_);
}

QCoro::Task<void> Engine::resetAlarm(std::string alarmId)
{
    co_await requireAlarmOperator();
    alarms_->reset(alarmId, localNodeId_);
}

} // namespace korvela
