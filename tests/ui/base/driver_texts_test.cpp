/*
 * Checks driverTitle and sourceStateText, which build the Russian texts shown for a driver's name
 * and its connection state.
 */
#include "ui/base/driver_texts.h"

#include <gtest/gtest.h>

namespace korvela {
namespace {

TEST(DriverTexts, ADriverIsNamedOnceByItsKindAndItsIdentifierWhereThatSaysMore)
{
    struct Case {
        const char* id;
        const char* kind;
        const char* title;
    };
    // The identifier is put before " — " only when it is non-empty and differs from the kind.
    // Known kinds get a display name, and the unknown kind "opc-ua" is shown as given.
    const Case cases[] = {
        {"simulator", "simulator", "Встроенный имитатор"},
        {"sim", "simulator", "sim — Встроенный имитатор"},
        {"plc", "modbus-tcp", "plc — Modbus TCP"},
        {"server", "mqtt", "server — MQTT"},
        {"future", "opc-ua", "future — opc-ua"},
        {"", "mqtt", "MQTT"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(driverTitle(c.id, c.kind), QString::fromUtf8(c.title)) << c.id;
}

TEST(DriverTexts, AStateIsSaidWithItsReasonAndAMissingConnectionSaysWhatToDo)
{
    struct Case {
        const char* state;
        const char* error;
        const char* text;
    };
    // A non-empty error follows the state after a colon. The one unconfigured error that says the
    // connection is not set up is shown with an instruction to enter an address and press Save,
    // instead of with the state label.
    const Case cases[] = {
        {"connected", "", "подключён"},
        {"connecting", "", "подключение…"},
        {"offline", "Connection refused", "нет связи: Connection refused"},
        {"unconfigured", "", "не настроен"},
        {"unconfigured", "Подключение не настроено", "Подключение не настроено: укажите адрес и нажмите «Сохранить»."},
        {"unconfigured", "Неизвестный тип источника: opc-ua", "не настроен: Неизвестный тип источника: opc-ua"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sourceStateText(c.state, QString::fromUtf8(c.error)), QString::fromUtf8(c.text)) << c.state;
}

} // namespace
} // namespace korvela
