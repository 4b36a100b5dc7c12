#pragma once

#include "runtime/sources/live_source.h"

#include <functional>
#include <memory>

namespace korvela {

// What a driver is started with besides its description.
struct SourceEnvironment {
    const json::object* scenario = nullptr;
    // The station-local connection of a driver (host, port, credentials),
    // null while none is set up.
    std::function<const json::object*(const std::string& driverId)> connection;
    // Why a driver that needs a connection has none.
    std::string missingConnection = "Подключение не настроено";
    // How far ahead of the station's clock a driver's observation time may lie.
    int64_t futureSkewMs = SourceSink::kDefaultFutureSkewMs;
};

// Refuses a malformed driver object of a known kind, naming driver and key.
// Unknown kinds pass: they run as "unconfigured" without stopping the others.
void checkDriver(const DriverConfig& driver, const json::object& scenario);
// Every driver of both roles, so a later role change cannot meet a broken one.
void checkScenarioDrivers(const json::object& scenario);

// The running form of a driver (not yet started).
std::unique_ptr<LiveSource> makeLiveSource(const DriverConfig& driver, SourceSink& sink,
                                           const SourceEnvironment& environment);

} // namespace korvela
