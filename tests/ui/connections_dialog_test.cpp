/*
 * Drives ConnectionsDialog against a real engine station and checks what each driver row shows,
 * how a save reaches the engine's stored connections, and what a save refuses. Each test builds a
 * DialogStation in a role and opens the dialog on its engine. It fills QLineEdits found by driver
 * id and field name, then calls saveRow, which waits for the dialog's saved signal and returns its
 * message. Stored results are read back through connections()->driver under the acme / pumps ids.
 */
#include "engine_station.h"
#include "runtime/sources/station_connections.h"
#include "ui/connections_dialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace korvela;
using korvela::test::await;

namespace {

// Takes the fixture scenario and adds a Modbus TCP driver "plc" to the server role, with one
// point, "level", at address 0. A server station thus has a row whose connection is not yet set.
json::object scenarioWithPlc()
{
    json::object scenario = decodeJson(test::readFixture("sources/scenario.json")).as_object();
    scenario["roles"].as_object()["server"].as_object()["drivers"].as_object()["plc"] =
        json::object{{"kind", "modbus-tcp"}, {"points", json::object{{"level", json::object{{"address", 0}}}}}};
    return scenario;
}

struct DialogStation : test::EngineStation {
    std::unique_ptr<Engine> engine;

    explicit DialogStation(const char* role)
    {
        // The role is written before open() so the engine starts in it. The tests use "client" for
        // the "link" row and "server" for the "plc" and "-live" rows.
        preferences->set("engine.role", role);
        engine = open();
        logIn(*engine);
        // Awaiting apply() puts the scenario with "plc" in force before any dialog is built, so
        // the dialog lists its driver.
        await(engine->apply(test::openedPackage(scenarioWithPlc())));
    }
};

// Every text the dialog shows or holds in a field.
QStringList allTexts(const QDialog& dialog)
{
    QStringList texts;
    for (const auto* label : dialog.findChildren<QLabel*>())
        texts << label->text();
    // Placeholders count too, so a password echoed into a hint would still be caught.
    for (const auto* edit : dialog.findChildren<QLineEdit*>())
        texts << edit->text() << edit->placeholderText();
    return texts;
}

QString saveRow(ConnectionsDialog& dialog, const std::string& driverId)
{
    // The spy exists before save() is called, so a signal emitted synchronously inside save() is
    // recorded and no wait is needed.
    QSignalSpy saved(&dialog, &ConnectionsDialog::saved);
    dialog.save(driverId);
    if (saved.isEmpty())
        EXPECT_TRUE(saved.wait(5000));
    // Returns the first argument of the first emission, or an empty string if none came within the
    // 5 s wait.
    return saved.isEmpty() ? QString() : saved.first().first().toString();
}

} // namespace

TEST(ConnectionsDialog, ShowsEachDriversKindAndStateAndSavesItsConnection)
{
    DialogStation station("server");
    ConnectionsDialog dialog(*station.engine);
    EXPECT_EQ(dialog.stateText("sim"), QStringLiteral("подключён"));
    EXPECT_EQ(dialog.stateText("plc"), QStringLiteral("Подключение не настроено: укажите адрес и нажмите «Сохранить»."));
    // Each row says what the driver is without saying it twice.
    EXPECT_EQ(dialog.findChild<QGroupBox*>("row:sim")->title(), QStringLiteral("sim — Встроенный имитатор"));
    EXPECT_EQ(dialog.findChild<QGroupBox*>("row:plc")->title(), QStringLiteral("plc — Modbus TCP"));
    // Rows with nothing to configure have no fields, so field() returns null rather than an empty
    // edit.
    EXPECT_EQ(dialog.field("sim", "host"), nullptr) << "the simulator needs no connection";
    ASSERT_NE(dialog.field("-live", "host"), nullptr) << "a server can share its values";
    EXPECT_EQ(dialog.stateText("-live"), QStringLiteral("не настроен"));

    dialog.field("plc", "host")->setText("127.0.0.1");
    dialog.field("plc", "port")->setText("1");
    EXPECT_EQ(saveRow(dialog, "plc"), QStringLiteral("Сохранено"));
    const json::object* saved = station.engine->connections()->driver("acme", "pumps", "plc");
    ASSERT_NE(saved, nullptr);
    // The port typed as the text "1" is stored as the JSON number 1, and only the two filled
    // fields are saved.
    EXPECT_EQ(*saved, (json::object{{"host", "127.0.0.1"}, {"port", 1}}));
    // After a save the row's state line is rebuilt from the stored connection, so the "not
    // configured" prompt is gone.
    EXPECT_FALSE(dialog.stateText("plc").startsWith(QStringLiteral("Подключение не настроено")));
    EXPECT_EQ(dialog.field("plc", "host")->text(), QStringLiteral("127.0.0.1"));
}

TEST(ConnectionsDialog, RefusedInputStaysForCorrectingWithTheFieldNamed)
{
    DialogStation station("server");
    ConnectionsDialog dialog(*station.engine);
    dialog.field("plc", "host")->setText("plc host");
    // The message names the field by its caption, and the value is kept in the edit so the
    // operator can correct it.
    EXPECT_EQ(saveRow(dialog, "plc"), QStringLiteral("Поле «Адрес»: укажите имя или адрес без пробелов"));
    EXPECT_EQ(dialog.field("plc", "host")->text(), QStringLiteral("plc host"));
    // A refused save writes nothing to the engine's connections.
    EXPECT_EQ(station.engine->connections()->driver("acme", "pumps", "plc"), nullptr);
}

TEST(ConnectionsDialog, ASavedPasswordIsNeverShownAgain)
{
    DialogStation station("client");
    {
        ConnectionsDialog dialog(*station.engine);
        dialog.field("link", "host")->setText("broker.local");
        dialog.field("link", "username")->setText("station");
        dialog.field("link", "password")->setText("very-secret-word");
        EXPECT_EQ(saveRow(dialog, "link"), QStringLiteral("Сохранено"));
        // Right after saving, no label, field or placeholder holds the password, and its field has
        // been emptied.
        EXPECT_FALSE(allTexts(dialog).join('\n').contains("very-secret-word"));
        EXPECT_TRUE(dialog.field("link", "password")->text().isEmpty());
    }
    // A fresh dialog on the same engine rebuilds its fields from the stored connection. It shows
    // the username but only a placeholder where the password was.
    ConnectionsDialog reopened(*station.engine);
    EXPECT_FALSE(allTexts(reopened).join('\n').contains("very-secret-word"));
    EXPECT_EQ(reopened.field("link", "password")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(reopened.field("link", "password")->placeholderText(), QStringLiteral("сохранён; пустое поле оставляет его"));
    EXPECT_EQ(reopened.field("link", "username")->text(), QStringLiteral("station"));

    // Saving again with the field left empty keeps the password.
    reopened.field("link", "port")->setText("1884");
    // Only the port changes and the password field stays empty, so the save must carry over the
    // stored password rather than clear it.
    EXPECT_EQ(saveRow(reopened, "link"), QStringLiteral("Сохранено"));
    EXPECT_EQ(station.engine->connections()->driver("acme", "pumps", "link")->at("password"),
              json::value("very-secret-word"));
}
