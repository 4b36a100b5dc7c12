#pragma once

#include "core/export.h"

#include <QString>
#include <string_view>

namespace korvela {

// How the operator reads a driver kind: "Встроенный имитатор", "Modbus TCP",
// "MQTT"; an unknown kind as written.
QString driverKindText(std::string_view kind);

// A driver as the operator reads it: its kind, and its identifier where
// that says more than the kind ("plc — Modbus TCP").
KORVELA_EXPORT QString driverTitle(std::string_view driverId, std::string_view kind);

// A source's state ("connected", "connecting", "offline", "unconfigured")
// with its error, without saying the same thing twice.
KORVELA_EXPORT QString sourceStateText(std::string_view state, const QString& error);

} // namespace korvela
