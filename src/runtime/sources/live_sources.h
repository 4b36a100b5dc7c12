#pragma once

// runtime/sources: the drivers that fill the tag store, station-local
// connections and station-to-station publishing (values, commands and
// alarms). Uses runtime/access, runtime/alarms, runtime/commands and
// runtime/tags.

#include "core/export.h"
#include "runtime/commands/action_source.h"
#include "runtime/sources/driver_kinds.h"
#include "runtime/sources/source_sink.h"

#include <QObject>
#include <memory>
#include <vector>

namespace korvela {

// The running drivers of the station's role: one source per declared driver,
// all writing into one tag store. It is also the engine's action source: a
// command goes to the first connected driver that carries it. Destroying the
// set stops every driver.
class KORVELA_EXPORT LiveSources final : public QObject, public ScenarioActionSource {
    Q_OBJECT

public:
    explicit LiveSources(TagStore& tags);
    ~LiveSources() override;

    // Makes and starts one source per driver.
    void start(const std::vector<DriverConfig>& drivers, const SourceEnvironment& environment);

    const std::vector<std::unique_ptr<LiveSource>>& sources() const { return sources_; }
    LiveSource* source(std::string_view driverId) const;

    bool canExecute(const std::string& actionId) const override;
    QCoro::Task<json::object> execute(ActionCommand command) override;

private:
    LiveSource* carrierOf(const std::string& actionId) const;

    SourceSink sink_;
    std::vector<std::unique_ptr<LiveSource>> sources_;
};

} // namespace korvela
