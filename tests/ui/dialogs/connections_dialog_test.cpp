/*
 * These tests drive the connections dialog against real stations. Each station opens in a server
 * or client role, logs in and applies the scenario fixture, which gains a Modbus TCP driver named
 * plc. They check that each driver row shows its kind and state, that a save writes the row's
 * fields into the engine's connection store, that refused input stays with the error shown across
 * the row, and that a saved password is never shown back. They also check that sending a password
 * in clear to a broker on another machine needs an explicit yes. The save helpers call save() and
 * wait for the saved signal, whose first argument is the outcome text.
 */
#include "engine_station.h"
#include "runtime/sources/station_connections.h"
#include "ui/dialogs/connections_dialog.h"
#include "ui/base/message_dialog.h"
#include "ui/base/theme.h"

#include <QColor>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace korvela;
using korvela::test::await;

namespace {

// Adds a modbus-tcp driver "plc" with a single point "level" at address 0 under the server role.
// Server stations therefore have one driver whose connection is not yet configured.
json::object scenarioWithPlc()
{
    json::object scenario = decodeJson(test::readFixture("sources/scenario.json")).as_object();
    scenario["roles"].as_object()["server"].as_object()["drivers"].as_object()["plc"] =
        json::object{{"kind", "modbus-tcp"}, {"points", json::object{{"level", json::object{{"address", 0}}}}}};
    return scenario;
}

// The role picks the rows: server stations show sim, plc and -live, while client stations show
// link.
struct DialogStation : test::EngineStation {
    std::unique_ptr<Engine> engine;

    explicit DialogStation(const char* role)
    {
        preferences->set("engine.role", role);
        engine = open();
        logIn(*engine);
        await(engine->apply(test::openedPackage(scenarioWithPlc())));
    }
};

// Every text the dialog shows or holds in a field.
QStringList allTexts(const QDialog& dialog)
{
    // Placeholders are collected too, because a stored password could leak through a placeholder
    // as easily as through a field's text.
    QStringList texts;
    for (const auto* label : dialog.findChildren<QLabel*>())
        texts << label->text();
    for (const auto* edit : dialog.findChildren<QLineEdit*>())
        texts << edit->text() << edit->placeholderText();
    return texts;
}

// warned records whether the clear-password warning appeared. outcome is the saved signal's text,
// or empty if no signal arrived within five seconds.
struct SaveOutcome {
    bool warned = false;
    QString outcome;
};

// Saves a row, answering the warning about a password in clear with the
// button named `answer` ("yes" or "no") when it comes.
SaveOutcome saveAnswering(ConnectionsDialog& dialog, const std::string& driverId, const char* answer)
{
    // The spy exists before save() so that a signal emitted during the call is caught, which is
    // why the wait below is skipped when the spy is already filled.
    QSignalSpy saved(&dialog, &ConnectionsDialog::saved);
    dialog.save(driverId);
    SaveOutcome result;
    MessageDialog* warning = nullptr;
    // If more than one visible warning is found, the last one in the list is answered.
    for (auto* shown : dialog.findChildren<MessageDialog*>(QStringLiteral("passwordInClear")))
        if (shown->isVisible())
            warning = shown;
    if (warning) {
        result.warned = true;
        EXPECT_EQ(warning->windowTitle(), QStringLiteral("Пароль уйдёт по сети открытым текстом"));
        EXPECT_EQ(warning->defaultAction()->objectName(), QStringLiteral("no")) << "Enter keeps the safe answer";
        warning->findChild<QPushButton*>(QString::fromLatin1(answer))->click();
    }
    if (saved.isEmpty())
        EXPECT_TRUE(saved.wait(5000));
    // An empty string stands for no saved signal, and the failed wait has already been reported.
    result.outcome = saved.isEmpty() ? QString() : saved.first().first().toString();
    return result;
}

// This helper is like saveAnswering but answers no warning, so it is only used for rows that
// cannot raise one.
QString saveRow(ConnectionsDialog& dialog, const std::string& driverId)
{
    QSignalSpy saved(&dialog, &ConnectionsDialog::saved);
    dialog.save(driverId);
    if (saved.isEmpty())
        EXPECT_TRUE(saved.wait(5000));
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
    // sim has no host field at all, while the server's -live row has one but starts unconfigured.
    EXPECT_EQ(dialog.field("sim", "host"), nullptr) << "the simulator needs no connection";
    ASSERT_NE(dialog.field("-live", "host"), nullptr) << "a server can share its values";
    EXPECT_EQ(dialog.stateText("-live"), QStringLiteral("не настроен"));

    dialog.field("plc", "host")->setText("127.0.0.1");
    dialog.field("plc", "port")->setText("1");
    EXPECT_EQ(saveRow(dialog, "plc"), QStringLiteral("Сохранено"));
    const json::object* saved = station.engine->connections()->driver("acme", "pumps", "plc");
    ASSERT_NE(saved, nullptr);
    // The port typed as text "1" is stored as the number 1, and only the fields that were filled
    // are kept.
    EXPECT_EQ(*saved, (json::object{{"host", "127.0.0.1"}, {"port", 1}}));
    EXPECT_FALSE(dialog.stateText("plc").startsWith(QStringLiteral("Подключение не настроено")));
    EXPECT_EQ(dialog.field("plc", "host")->text(), QStringLiteral("127.0.0.1"));
}

TEST(ConnectionsDialog, RefusedInputStaysForCorrectingWithTheFieldNamed)
{
    DialogStation station("server");
    ConnectionsDialog dialog(*station.engine);
    // The space in the host makes validation refuse the save. The test then checks that the text
    // stays for correcting and nothing is stored.
    dialog.field("plc", "host")->setText("plc host");
    EXPECT_EQ(saveRow(dialog, "plc"), QStringLiteral("Поле «Адрес»: укажите имя или адрес без пробелов"));
    EXPECT_EQ(dialog.field("plc", "host")->text(), QStringLiteral("plc host"));
    EXPECT_EQ(station.engine->connections()->driver("acme", "pumps", "plc"), nullptr);
}

TEST(ConnectionsDialog, ASavedPasswordIsNeverShownAgain)
{
    DialogStation station("client");
    {
        ConnectionsDialog dialog(*station.engine);
        dialog.field("link", "host")->setText("127.0.0.1");
        dialog.field("link", "username")->setText("station");
        dialog.field("link", "password")->setText("very-secret-word");
        EXPECT_EQ(saveRow(dialog, "link"), QStringLiteral("Сохранено"));
        EXPECT_FALSE(allTexts(dialog).join('\n').contains("very-secret-word"));
        // After a successful save the password field is emptied, so the secret exists only in the
        // store.
        EXPECT_TRUE(dialog.field("link", "password")->text().isEmpty());
    }
    ConnectionsDialog reopened(*station.engine);
    EXPECT_FALSE(allTexts(reopened).join('\n').contains("very-secret-word"));
    EXPECT_EQ(reopened.field("link", "password")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(reopened.field("link", "password")->placeholderText(), QStringLiteral("сохранён; пустое поле оставляет его"));
    EXPECT_EQ(reopened.field("link", "username")->text(), QStringLiteral("station"));

    // Saving again with the field left empty keeps the password.
    reopened.field("link", "port")->setText("1884");
    EXPECT_EQ(saveRow(reopened, "link"), QStringLiteral("Сохранено"));
    EXPECT_EQ(station.engine->connections()->driver("acme", "pumps", "link")->at("password"),
              json::value("very-secret-word"));
}

// A refused save says why across the whole row, in the dialogs' error tone,
// and the fields keep their width.
TEST(ConnectionsDialog, ASaveErrorSpansTheRowAndLeavesTheFieldsTheirWidth)
{
    DialogStation station("server");
    ConnectionsDialog dialog(*station.engine);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit* host = dialog.field("plc", "host");
    // The width is read after the window is exposed, so the layout has already sized the field.
    const int fieldWidth = host->width();
    host->setText("plc host");
    const QString error = QStringLiteral("Поле «Адрес»: укажите имя или адрес без пробелов");
    EXPECT_EQ(saveRow(dialog, "plc"), error);
    // Processing events lets the layout place the newly shown outcome label before its geometry is
    // checked.
    QCoreApplication::processEvents();

    auto* row = dialog.findChild<QGroupBox*>(QStringLiteral("row:plc"));
    ASSERT_NE(row, nullptr);
    auto* outcome = row->findChild<QLabel*>(QStringLiteral("outcome"));
    ASSERT_NE(outcome, nullptr);
    EXPECT_TRUE(outcome->isVisible());
    EXPECT_EQ(outcome->text(), error);
    // The error tone is detected through the theme's error colour in the label's style sheet.
    EXPECT_TRUE(outcome->styleSheet().contains(QColor::fromRgb(theme::kError).name())) << outcome->styleSheet().toStdString();
    EXPECT_EQ(host->width(), fieldWidth);
    // It starts where the field labels start and ends where the fields end.
    EXPECT_LE(outcome->x(), qobject_cast<QFormLayout*>(row->layout())->labelForField(host)->x());
    // One pixel of slack is allowed because QRect::right() is left plus width minus one.
    EXPECT_GE(outcome->geometry().right(), host->geometry().right() - 1);
}

// A password sent to a broker on another machine without TLS is saved only
// when the administrator confirms it; a loopback broker, a CA file or no
// password needs no confirmation.
TEST(ConnectionsDialog, APasswordInClearToAnotherMachineNeedsConfirmation)
{
    struct Case {
        const char* name;
        const char* host;
        const char* caFile;
        const char* password;
        bool warned;
    };
    // Two remote hosts, one by name and one by address, warn. A loopback name, a loopback IPv4
    // address other than the usual one, IPv6 loopback, a CA file or an empty password do not.
    const Case cases[] = {
        {"remote broker", "broker.example", "", "secret-word", true},
        {"remote address", "10.0.0.2", "", "secret-word", true},
        {"loopback name", "localhost", "", "secret-word", false},
        {"loopback address", "127.0.0.7", "", "secret-word", false},
        {"loopback IPv6", "::1", "", "secret-word", false},
        {"with a CA file", "broker.example", "/etc/korvela/ca.pem", "secret-word", false},
        {"without a password", "broker.example", "", "", false},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh station so that no password saved by an earlier case changes
        // whether the warning appears.
        DialogStation station("client");
        ConnectionsDialog dialog(*station.engine);
        dialog.field("link", "host")->setText(c.host);
        dialog.field("link", "caFile")->setText(c.caFile);
        dialog.field("link", "password")->setText(c.password);
        // The answer is yes, so cases that warn still save and the next case is not left with an
        // open warning.
        const SaveOutcome outcome = saveAnswering(dialog, "link", "yes");
        EXPECT_EQ(outcome.warned, c.warned) << c.name;
    }

    DialogStation station("client");
    ConnectionsDialog dialog(*station.engine);
    dialog.field("link", "host")->setText("broker.example");
    dialog.field("link", "password")->setText("secret-word");
    // Answering no stores nothing and keeps the typed password in its field, ready to save again.
    const SaveOutcome declined = saveAnswering(dialog, "link", "no");
    EXPECT_TRUE(declined.warned);
    EXPECT_EQ(declined.outcome, QStringLiteral("Не сохранено: укажите файл сертификата УЦ или брокер на этой машине."));
    EXPECT_EQ(station.engine->connections()->driver("acme", "pumps", "link"), nullptr);
    EXPECT_EQ(dialog.field("link", "password")->text(), QStringLiteral("secret-word")) << "kept for correcting";

    const SaveOutcome confirmed = saveAnswering(dialog, "link", "yes");
    EXPECT_EQ(confirmed.outcome, QStringLiteral("Сохранено"));
    ASSERT_NE(station.engine->connections()->driver("acme", "pumps", "link"), nullptr);

    // A saved password goes in clear too when only the host changes.
    dialog.field("link", "host")->setText("other-broker.example");
    // The password field was emptied by the confirmed save, yet the warning still comes, because
    // the stored password would go to the new host.
    EXPECT_TRUE(saveAnswering(dialog, "link", "no").warned);
}
