#pragma once

#include "core/export.h"
#include "runtime/commands/action_source.h"
#include "runtime/sources/driver_config.h"
#include "runtime/sources/source_sink.h"

#include <QObject>
#include <string>
#include <string_view>

namespace korvela {

enum class SourceState { connecting, connected, offline, unconfigured };

// "connecting", "connected", "offline", "unconfigured": the text expressions
// read as "source.<driverId>.state".
std::string_view sourceStateName(SourceState state);

// One running driver of the station's role. It lives on the window's thread
// and only ever waits on timers, sockets or a library thread that posts back,
// so it never holds up the screen. Destroying it stops it.
class KORVELA_EXPORT LiveSource : public QObject {
    Q_OBJECT

public:
    LiveSource(DriverConfig config, SourceSink& sink);

    const DriverConfig& config() const { return config_; }
    const std::string& driverId() const { return config_.id; }
    SourceState state() const { return state_; }
    const std::string& error() const { return error_; }
    bool carries(const std::string& actionId) const;

    virtual void start() = 0;
    // Runs a command this driver carries; only asked while connected.
    virtual QCoro::Task<json::object> execute(ActionCommand command);

signals:
    void stateChanged();

protected:
    // How long a reported problem stays in the error after the last time it
    // happened, so that a problem that comes and goes does not flicker.
    static constexpr int64_t kProblemHoldMs = 10'000;

    void setState(SourceState state, std::string error = {});
    // A read problem while the connection stands (a refused request, an
    // unreadable message): it becomes the error, the state stays.
    void reportProblem(std::string problem);
    // A read went well: a reported problem clears once it has not happened
    // for kProblemHoldMs.
    void readSucceeded();
    SourceSink& sink() { return sink_; }
    const Clock& clock() const { return sink_.clock(); }

private:
    DriverConfig config_;
    SourceSink& sink_;
    SourceState state_ = SourceState::connecting;
    std::string error_;
    int64_t lastProblemAtMs_ = 0;
};

// A driver the station cannot run (an unknown kind, or a connection that is
// not set up): it stays "unconfigured" with its reason.
class UnconfiguredSource final : public LiveSource {
    Q_OBJECT

public:
    UnconfiguredSource(DriverConfig config, SourceSink& sink, std::string reason);
    void start() override;

private:
    std::string reason_;
};

} // namespace korvela
