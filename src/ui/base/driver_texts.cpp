/*
 * Turns the identifiers that drivers and sources report into Russian text for the operator. Known
 * kinds and states map to fixed phrases, unknown kinds pass through as written, and titles and
 * state lines combine these pieces.
 */
#include "ui/base/driver_texts.h"

namespace korvela {
namespace {

QString fromView(std::string_view text)
{
    // Decodes the view as UTF-8 using its explicit length, so the text needs no terminating null.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString stateName(std::string_view state)
{
    if (state == "connected")
        return QStringLiteral("подключён");
    if (state == "connecting")
        return QStringLiteral("подключение…");
    if (state == "offline")
        return QStringLiteral("нет связи");
    // Any state not listed above, "unconfigured" included, reads as not configured.
    return QStringLiteral("не настроен");
}

} // namespace

QString driverKindText(std::string_view kind)
{
    if (kind == "simulator")
        return QStringLiteral("Встроенный имитатор");
    if (kind == "modbus-tcp")
        return QStringLiteral("Modbus TCP");
    if (kind == "mqtt")
        return QStringLiteral("MQTT");
    return fromView(kind);
}

QString driverTitle(std::string_view driverId, std::string_view kind)
{
    const QString kindText = driverKindText(kind);
    // An empty identifier, or one equal to the kind, adds nothing: ("mqtt", "mqtt") gives "MQTT",
    // while ("plc", "modbus-tcp") gives "plc — Modbus TCP".
    if (driverId.empty() || driverId == kind)
        return kindText;
    return fromView(driverId) + QStringLiteral(" — ") + kindText;
}

QString sourceStateText(std::string_view state, const QString& error)
{
    // A source left without its connection says what to do about it.
    if (error == QStringLiteral("Подключение не настроено"))
        return QStringLiteral("Подключение не настроено: укажите адрес и нажмите «Сохранить».");
    if (error.isEmpty())
        return stateName(state);
    return stateName(state) + QStringLiteral(": ") + error;
}

} // namespace korvela
