// The engine's side of the alarms: what it evaluates for its role, and the
// operator's requests, each behind the login like every command.
#include "runtime/engine/engine.h"

#include "core/errors.h"
#include "runtime/alarms/alarm_set.h"
#include "runtime/sources/driver_config.h"
#include "scenario/package.h"

#include <QPointer>

namespace korvela {

void Engine::configureAlarms()
{
    AlarmScope scope;
    if (package_) {
        scope.scenario = &package_->scenario();
        // The station that runs the plant's data sources is the authority.
        scope.evaluateDefinitions = role_ == NodeRole::server;
        for (const DriverConfig& driver : readDrivers(package_->scenario(), nodeRoleName(role_)))
            scope.driverIds.push_back(driver.id);
    }
    alarms_->configure(scope);
}

QCoro::Task<void> Engine::requireAlarmOperator()
{
    const int64_t scenarioRevision = scenarioRevision_;
    const NodeRole role = role_;
    QPointer<Engine> self(this);
    co_await requireFirst();
    if (!self || scenarioRevision_ != scenarioRevision || role_ != role)
        throw StateError("Сценарий или роль станции изменились. Повторите действие.");
}

QCoro::Task<void> Engine::acknowledgeAlarm(std::string alarmId)
{
    co_await requireAlarmOperator();
    alarms_->acknowledge(alarmId, localNodeId_);
}

QCoro::Task<size_t> Engine::acknowledgeAllAlarms()
{
    co_await requireAlarmOperator();
    const size_t count = alarms_->acknowledgeAll(localNodeId_);
    co_return count;
}

QCoro::Task<void> Engine::shelveAlarm(std::string alarmId, int64_t durationMs, std::string reason)
{
    co_await requireAlarmOperator();
    alarms_->shelve(alarmId, durationMs, reason, localNodeId_);
}

QCoro::Task<void> Engine::unshelveAlarm(std::string alarmId)
{
    co_await requireAlarmOperator();
    alarms_->unshelve(alarmId, localNodeId_);
}

QCoro::Task<void> Engine::setAlarmOutOfService(std::string alarmId, bool outOfService, std::string reason)
{
    co_await requireAlarmOperator();
    alarms_->setOutOfService(alarmId, outOfService, reason, localNodeId_);
}

QCoro::Task<void> Engine::resetAlarm(std::string alarmId)
{
    co_await requireAlarmOperator();
    alarms_->reset(alarmId, localNodeId_);
}

} // namespace korvela
