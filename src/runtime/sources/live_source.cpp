/*
 * The shared base of running drivers. It keeps state and error in one place, mirrors them to the
 * sink as the driver's facts on every update, and refuses commands by default. Subclasses call
 * setState on connection changes and reportProblem or readSucceeded after reads.
 */
#include "runtime/sources/live_source.h"

#include <algorithm>

namespace korvela {

std::string_view sourceStateName(SourceState state)
{
    switch (state) {
    case SourceState::connecting:
        return "connecting";
    case SourceState::connected:
        return "connected";
    case SourceState::offline:
        return "offline";
    case SourceState::unconfigured:
        return "unconfigured";
    }
    // Reached only for a value outside the enumeration.
    return "unconfigured";
}

LiveSource::LiveSource(DriverConfig config, SourceSink& sink) : config_(std::move(config)), sink_(sink)
{
}

bool LiveSource::carries(const std::string& actionId) const
{
    return std::find(config_.actions.begin(), config_.actions.end(), actionId) != config_.actions.end();
}

QCoro::Task<json::object> LiveSource::execute(ActionCommand command)
{
    co_return refusedCommand(command.requestId, "rejected", "Источник не выполняет команды");
}

void LiveSource::setState(SourceState state, std::string error)
{
    // The facts are written on every call, but stateChanged is emitted only when the state or the
    // error actually differs.
    const bool changed = state != state_ || error != error_;
    state_ = state;
    error_ = std::move(error);
    sink_.setFacts(config_.id, sourceStateName(state_), error_);
    if (changed)
        emit stateChanged();
}

void LiveSource::reportProblem(std::string problem)
{
    // The state is kept; recording the time restarts the hold before the problem can clear.
    lastProblemAtMs_ = clock().nowMs();
    setState(state_, std::move(problem));
}

void LiveSource::readSucceeded()
{
    // A problem reported at 3000 ms clears on the first successful read at or after 13000 ms, and
    // only while connected.
    if (state_ == SourceState::connected && !error_.empty() && clock().nowMs() - lastProblemAtMs_ >= kProblemHoldMs)
        setState(state_);
}

UnconfiguredSource::UnconfiguredSource(DriverConfig config, SourceSink& sink, std::string reason)
    : LiveSource(std::move(config), sink), reason_(std::move(reason))
{
}

void UnconfiguredSource::start()
{
    setState(SourceState::unconfigured, reason_);
}

} // namespace korvela
