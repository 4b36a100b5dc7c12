/*
 * Checks and builds the live sources of a scenario's drivers. checkScenarioDrivers reads the
 * client drivers, then the server drivers, and runs each known kind's settings reader only for the
 * errors it throws. makeLiveSource builds the source for a driver's kind, and falls back to an
 * UnconfiguredSource carrying a reason when the connection lacks a host, when reading the settings
 * throws, or when the kind is unknown.
 */
#include "runtime/sources/driver_kinds.h"

#include "runtime/sources/modbus_source.h"
#include "runtime/sources/model_source.h"
#include "runtime/sources/mqtt_source.h"
#include "runtime/sources/simulator_source.h"
#include "scenario/node_role.h"

namespace korvela {

void checkDriver(const DriverConfig& driver, const json::object& scenario)
{
    // The settings read are discarded; only a thrown refusal matters. An unknown or empty kind
    // passes unchecked here.
    if (driver.kind == "simulator")
        readSimulatorSettings(driver, scenario);
    else if (driver.kind == "modbus-tcp")
        readModbusSettings(driver, scenario);
    else if (driver.kind == "mqtt")
        readMqttSettings(driver, scenario);
    else if (driver.kind == "model")
        readModelSettings(driver, scenario);
}

void checkScenarioDrivers(const json::object& scenario)
{
    for (const NodeRole role : {NodeRole::client, NodeRole::server})
        for (const DriverConfig& driver : readDrivers(scenario, nodeRoleName(role)))
            checkDriver(driver, scenario);
}

std::unique_ptr<LiveSource> makeLiveSource(const DriverConfig& driver, SourceSink& sink,
                                           const SourceEnvironment& environment)
{
    try {
        // Simulator and model drivers need no connection, so they are built before any connection
        // is looked up.
        if (driver.kind == "simulator")
            return std::make_unique<SimulatorSource>(driver, sink, readSimulatorSettings(driver, *environment.scenario));
        if (driver.kind == "model")
            return std::make_unique<ModelSource>(driver, sink, readModelSettings(driver, *environment.scenario));
        // The connection lookup may be empty; a connection object without "host" counts as not
        // connectable.
        const json::object* connection = environment.connection ? environment.connection(driver.id) : nullptr;
        const bool connectable = connection && connection->contains("host");
        if ((driver.kind == "modbus-tcp" || driver.kind == "mqtt") && !connectable)
            return std::make_unique<UnconfiguredSource>(driver, sink, environment.missingConnection);
        if (driver.kind == "modbus-tcp")
            return std::make_unique<ModbusSource>(driver, sink, readModbusSettings(driver, *environment.scenario),
                                                  *connection);
        if (driver.kind == "mqtt")
            return std::make_unique<MqttSource>(driver, sink, readMqttSettings(driver, *environment.scenario),
                                                mqttEndpoint(*connection));
    } catch (const std::exception& error) {
        // A description that was refused at apply can only arrive from an
        // older saved scenario; it shows as unconfigured with the reason.
        return std::make_unique<UnconfiguredSource>(driver, sink, error.what());
    }
    // Reached for any kind not handled above, including the "" left when a driver has no text
    // kind.
    return std::make_unique<UnconfiguredSource>(driver, sink, "Неизвестный тип источника: " + driver.kind);
}

} // namespace korvela
