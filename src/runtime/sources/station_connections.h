#pragma once

#include "core/export.h"
#include "core/json.h"
#include "runtime/access/private_file_store.h"

#include <QCoroTask>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvela {

class ScenarioPackage;

inline constexpr std::string_view kConnectionsFormat = "korvela-station-connections/v1";

// One field of a station-local connection, in the order the dialog shows it.
struct ConnectionField {
    enum class Type { host, port, text, file, secret };
    std::string_view key;
    std::string_view label;
    Type type;
};

// The fields of a driver kind's connection ("modbus-tcp", "mqtt") or of the
// station's live endpoint ("live-endpoint"); empty for kinds without one.
std::span<const ConnectionField> connectionFields(std::string_view kind);
inline constexpr std::string_view kLiveEndpointKind = "live-endpoint";

// The manifest's "scenarioId": with the company, what connections are kept by.
std::string scenarioIdOf(const ScenarioPackage& package);

// Checks one connection's fields against its kind; fails with an argument
// error that names the field (never its value).
KORVELA_EXPORT json::object checkedConnection(std::string_view kind, const json::object& fields);

// Where this station connects and with which credentials, per company,
// scenario and driver, so a new version of a scenario keeps them. Kept in a
// private document (owner-only, compare-and-put) and never written anywhere
// else: no projection, log line or error text carries any of it.
//
// Document: {"format": kConnectionsFormat, "companies": {companyId:
// {scenarioId: {"drivers": {driverId: fields}, "liveEndpoint": fields}}}}.
class KORVELA_EXPORT StationConnections {
public:
    explicit StationConnections(std::shared_ptr<PrivateFileStore> store);

    // Reads the document; a damaged one fails with a state error.
    QCoro::Task<void> load();

    const json::object* driver(std::string_view companyId, std::string_view scenarioId,
                               std::string_view driverId) const;
    const json::object* liveEndpoint(std::string_view companyId, std::string_view scenarioId) const;

    // Stores the fields of one driver's (or, with an empty driver id, the
    // live endpoint's) connection. A "password" that is absent or empty keeps
    // the saved one; null removes it.
    QCoro::Task<void> save(std::string companyId, std::string scenarioId, std::string driverId, std::string kind,
                           json::object fields);

    // Takes an installer's file in the document's format; its entries replace
    // the stored ones of the same driver. Fails naming the problem, never a
    // value.
    QCoro::Task<void> import(std::string text);

private:
    template <typename Change>
    QCoro::Task<void> change(Change change);
    const json::object* scenario(std::string_view companyId, std::string_view scenarioId) const;

    std::shared_ptr<PrivateFileStore> store_;
    json::object document_;
};

} // namespace korvela
