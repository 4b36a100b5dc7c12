// The station's own command path under the confirmation dialog: a button on
// the owner's engine, the real dialog, the second password checked and
// counted by the device access service.
#include "engine_station.h"
#include "ui/page/action_button.h"
#include "ui/dialogs/command_confirmation_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace korvela;
using korvela::test::await;

namespace {

// Builds a station in the server role, logs in and waits for the scenario fixture to be applied,
// so every test starts with the fixture's commands loaded before any widget is built.
struct ServerStation : test::EngineStation {
    std::unique_ptr<Engine> engine;

    ServerStation()
    {
        preferences->set("engine.role", "server");
        engine = open();
        logIn(*engine);
        await(engine->apply(test::openedPackage(decodeJson(test::readFixture("sources/scenario.json")).as_object())));
    }
};

// Returns the first visible top-level widget of type T with this object name, or nullptr. Hidden
// dialogs with the same name are skipped, and the null result is what the qWaitFor loops poll on.
template <typename T>
T* shownDialog(const char* name)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<T*>(widget); dialog && dialog->isVisible() && dialog->objectName() == name)
            return dialog;
    return nullptr;
}

// Types the password and presses Return to submit it. The ASSERT_NE only returns from this helper,
// so a missing field fails the test while the caller keeps running.
void enter(QDialog* dialog, const QString& password)
{
    auto* field = dialog->findChild<QLineEdit*>("secondPassword");
    ASSERT_NE(field, nullptr);
    field->setText(password);
    QTest::keyClick(field, Qt::Key_Return);
}

} // namespace

// The owner's button opens the real confirmation dialog. A wrong second password leaves the dialog
// open with an error and raises the access service's "second" attempt count to 1. The right
// password then closes it and shows the result dialog.
TEST(CommandConfirmation, TheOwnersButtonAsksForTheSecondPasswordCountsWrongOnesAndThenRuns)
{
    ServerStation station;
    QWidget window;
    window.resize(600, 400);
    // The window owns the button and deletes it when the test ends.
    auto* button = new ActionButton(station.engine.get(), "echo", "Проверка связи", true, &window);
    window.show();
    ASSERT_TRUE(button->isEnabled());

    button->click();
    // The wait matches any QDialog with this name, and only the next line requires the concrete
    // CommandConfirmationDialog type.
    ASSERT_TRUE(QTest::qWaitFor([] { return shownDialog<QDialog>("commandConfirmation") != nullptr; }, 2000));
    auto* dialog = shownDialog<CommandConfirmationDialog>("commandConfirmation");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("commandDetails")->text(),
              QStringLiteral("Действие: echo (test.echo)\nЗначение: {\"message\":\"ping\"}\n"
                             "Источник: sim — Встроенный имитатор\nНазначение: внутри этой станции"));

    enter(dialog, "first-password");
    // The check waits for busy() to drop because the password check runs in the background before
    // the error text is set.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->busy() && !dialog->errorText().isEmpty(); }, 5000));
    EXPECT_EQ(dialog->errorText(), QStringLiteral("Неверный второй пароль"));
    const json::object attempts = station.engine->boundAccess()->state().at("attempts").as_object();
    EXPECT_EQ(attempts.at("second").at("count"), 1);

    // The dialog keeps its state after the wrong try, so the same dialog takes the correct
    // password.
    enter(dialog, QString::fromUtf8(station.kSecondPassword));
    ASSERT_TRUE(QTest::qWaitFor([] { return shownDialog<QDialog>("actionResultDialog") != nullptr; }, 5000));
    QDialog* result = shownDialog<QDialog>("actionResultDialog");
    EXPECT_EQ(result->windowTitle(), QStringLiteral("Команда выполнена"));
    EXPECT_TRUE(result->findChild<QPlainTextEdit*>("actionResultBody")->toPlainText().endsWith("{\"message\":\"ping\"}"));
    // Accepting the result is what lets the button leave its busy state.
    result->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !button->busy(); }, 2000));
}

// After five wrong passwords, even the correct one is refused with the lockout message. The dialog
// stays open and yields no confirmation.
TEST(CommandConfirmation, FiveWrongPasswordsBlockTheDialogLikeTheLogin)
{
    ServerStation station;
    QWidget window;
    window.show();
    CommandConfirmationDialog dialog(*station.engine, station.engine->commandPreview("echo"), &window);
    dialog.show();
    for (int attempt = 0; attempt < 5; ++attempt) {
        enter(&dialog, "wrong-password");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.busy() && !dialog.errorText().isEmpty(); }, 5000));
        EXPECT_EQ(dialog.errorText(), QStringLiteral("Неверный второй пароль"));
    }
    enter(&dialog, QString::fromUtf8(station.kSecondPassword));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.busy() && dialog.errorText().startsWith("Слишком"); }, 5000));
    EXPECT_EQ(dialog.errorText(), QStringLiteral("Слишком много попыток. Повторите через минуту."));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.confirmation().empty());
}
