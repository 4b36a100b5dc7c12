/*
 * Tests ActionButton from the static texts of its result dialog to its full press cycle against a
 * FakeDataSource. A press marks the button busy and disabled with a waiting label. It may first
 * ask for a second password in a CommandConfirmationDialog. It then runs the action and shows a
 * result dialog, or a page notice on failure. Busy state ends, and settled fires, only when that
 * dialog or the confirmation closes. Label changes made meanwhile wait until idle. A last test
 * checks that the same button, and its busy state, survive a page re-render.
 */
#include "ui/page_harness.h"

#include "ui/page/action_button.h"
#include "ui/dialogs/command_confirmation_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace korvela {
namespace {

using test::FakeDataSource;
using test::parse;

TEST(ActionButtonTest, ResultDialogTexts)
{
    struct Case {
        const char* name;
        const char* outcome;
        const char* title;
        const char* body;
    };
    // The body has three lines: acknowledgement, request id, then the value or the reason. Success
    // needs a status of exactly "ok". Acknowledgement counts only as an object. A numeric id
    // prints as a number, a non-object result leaves the id empty, and a missing reason gets a
    // default text. Structured values print as compact JSON.
    const Case cases[] = {
        {"success with a value", R"({"result":{"status":"ok","id":"r-1","value":5}})", "Команда выполнена",
         "Подтверждение приёма: не получено\nЗапрос: r-1\n5"},
        {"success with a structured value, acknowledged",
         R"({"result":{"status":"ok","id":"r-2","value":{"a":[1.0,"x"]}},"acknowledgement":{"at":1}})",
         "Команда выполнена", "Подтверждение приёма: получено\nЗапрос: r-2\n{\"a\":[1.0,\"x\"]}"},
        {"refusal with a reason", R"({"result":{"status":"denied","id":"r-3","reason":"Блокировка"}})",
         "Команда отклонена", "Подтверждение приёма: не получено\nЗапрос: r-3\nБлокировка"},
        {"refusal without a reason; acknowledgement that is no map",
         R"({"result":{"status":"denied","id":"r-4"},"acknowledgement":true})", "Команда отклонена",
         "Подтверждение приёма: не получено\nЗапрос: r-4\nПричина не указана"},
        {"status in another case is no success", R"({"result":{"status":"OK","id":7}})", "Команда отклонена",
         "Подтверждение приёма: не получено\nЗапрос: 7\nПричина не указана"},
        {"result that is no map", R"({"result":"ok"})", "Команда отклонена",
         "Подтверждение приёма: не получено\nЗапрос: \nПричина не указана"},
    };
    for (const Case& c : cases) {
        // Names the failing case in the gtest output, since every case runs in one loop.
        SCOPED_TRACE(c.name);
        const json::object outcome = parse(c.outcome).as_object();
        EXPECT_EQ(ActionButton::resultTitle(outcome), QString::fromUtf8(c.title));
        EXPECT_EQ(ActionButton::resultBody(outcome), QString::fromUtf8(c.body));
    }
}

TEST(ActionButtonTest, EnabledOnlyWhenIdleAllowedAndRunnable)
{
    FakeDataSource source;
    source.runnable = {"go"};
    struct Case {
        const char* name;
        ScenarioDataSource* source;
        const char* action;
        bool enabled;
        bool expected;
    };
    // Enabled only when all three hold: the element's flag is true, a source exists, and the
    // source lists the action as runnable.
    const Case cases[] = {
        {"runnable", &source, "go", true, true},
        {"element says no", &source, "go", false, false},
        {"source says no", &source, "other", true, false},
        {"no source", nullptr, "go", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActionButton button(c.source, c.action, "Пуск", c.enabled);
        EXPECT_EQ(button.isEnabled(), c.expected);
    }
}

// Finds the result dialog among top-level widgets by its object name; returns null when none is
// open.
QDialog* resultDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->objectName() == "actionResultDialog")
            return dialog;
    return nullptr;
}

// The button is parented to the window, which owns it and is shown so that dialogs and page
// notices can appear.
struct ButtonFixture : ::testing::Test {
    FakeDataSource source;
    QWidget window;
    ActionButton* button = nullptr;

    void SetUp() override
    {
        source.runnable = {"go"};
        window.resize(400, 300);
        button = new ActionButton(&source, "go", "Пуск", true, &window);
        window.show();
    }
};

TEST_F(ButtonFixture, StaysBusyUntilTheResultDialogIsClosed)
{
    // The outcome the fake source will hand back when the action runs.
    source.outcome = parse(R"({"result":{"status":"ok","id":"r-1","value":5}})").as_object();
    QSignalSpy settled(button, &ActionButton::settled);
    button->click();
    // Busy starts immediately on click, before any answer arrives.
    EXPECT_TRUE(button->busy());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), "Ожидание подтверждения…");

    ASSERT_TRUE(QTest::qWaitFor([] { return resultDialog() != nullptr; }, 2000));
    QDialog* dialog = resultDialog();
    EXPECT_EQ(dialog->findChild<QLabel*>("actionResultTitle")->text(), "Команда выполнена");
    EXPECT_EQ(dialog->findChild<QPlainTextEdit*>("actionResultBody")->toPlainText(),
              "Подтверждение приёма: не получено\nЗапрос: r-1\n5");
    // Still busy while the result dialog is open, not just until the answer arrives.
    EXPECT_TRUE(button->busy());

    // A second press while busy runs nothing.
    button->click();
    // executed counts runs at the source; it stays at 1 because a click while busy does nothing.
    EXPECT_EQ(source.executed, 1);

    QPushButton* close = nullptr;
    for (QPushButton* candidate : dialog->findChildren<QPushButton*>())
        if (candidate->text() == "Закрыть")
            close = candidate;
    ASSERT_NE(close, nullptr);
    close->click();
    // settled fires once, only after the dialog is closed, and the original label returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled.count() == 1; }, 2000));
    EXPECT_FALSE(button->busy());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), "Пуск");
}

TEST_F(ButtonFixture, FailureShowsANoticeAndEndsBusy)
{
    // A refusal from the source shows as the page notice on the window instead of a result dialog.
    source.refusal = "Требуется первый вход на этом устройстве";
    QSignalSpy settled(button, &ActionButton::settled);
    button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled.count() == 1; }, 2000));
    auto* notice = window.findChild<QLabel*>("pageNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), "Требуется первый вход на этом устройстве");
    EXPECT_EQ(resultDialog(), nullptr);
    EXPECT_FALSE(button->busy());
    EXPECT_EQ(button->text(), "Пуск");
}

TEST_F(ButtonFixture, ButtonGoneBeforeTheAnswerShowsNothing)
{
    source.outcome = parse(R"({"result":{"status":"ok","id":"r-1"}})").as_object();
    button->click();
    // Deleting the button while its request is pending must not leave a dialog or a notice once
    // the answer arrives during the 20 ms wait.
    delete button;
    QTest::qWait(20);
    EXPECT_EQ(resultDialog(), nullptr);
    EXPECT_EQ(window.findChild<QLabel*>("pageNotice"), nullptr);
}

// Returns the first visible confirmation dialog among top-level widgets, or null.
CommandConfirmationDialog* confirmationDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<CommandConfirmationDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Fills the second-password field and submits it with Return.
void typeSecondPassword(CommandConfirmationDialog* dialog, const QString& password)
{
    auto* field = dialog->findChild<QLineEdit*>("secondPassword");
    field->setText(password);
    QTest::keyClick(field, Qt::Key_Return);
}

TEST_F(ButtonFixture, ACommandGoesOutOnlyAfterTheSecondPasswordConfirmedIt)
{
    // A second password set on the source makes every run wait for confirmation first.
    source.secondPassword = "второй-пароль";
    source.outcome = parse(R"({"result":{"status":"ok","id":"r-1","value":5}})").as_object();
    QSignalSpy settled(button, &ActionButton::settled);
    button->click();
    ASSERT_TRUE(QTest::qWaitFor([] { return confirmationDialog() != nullptr; }, 2000));
    CommandConfirmationDialog* dialog = confirmationDialog();
    // What goes where, before anything goes.
    const QString details = dialog->findChild<QLabel*>("commandDetails")->text();
    // The details list the action and its type, the value, the source and the destination, all
    // taken from the fake source's description, before anything is sent.
    EXPECT_EQ(details, QStringLiteral("Действие: go (test.echo)\nЗначение: {\"message\":\"ping\"}\n"
                                      "Источник: server — MQTT\nНазначение: korvela/acme/pumps/commands — 10.0.0.2:8883"));
    EXPECT_TRUE(button->busy());
    EXPECT_EQ(source.executed, 0);

    // A wrong password keeps the dialog for another try and sends nothing.
    typeSecondPassword(dialog, "неверный-пароль");
    // The wrong password is checked asynchronously, so wait for the error text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->errorText().isEmpty(); }, 2000));
    EXPECT_EQ(dialog->errorText(), QStringLiteral("Неверный второй пароль"));
    EXPECT_TRUE(dialog->isVisible());
    // The field is emptied for the next try.
    EXPECT_TRUE(dialog->findChild<QLineEdit*>("secondPassword")->text().isEmpty());
    EXPECT_EQ(source.executed, 0);

    typeSecondPassword(dialog, "второй-пароль");
    ASSERT_TRUE(QTest::qWaitFor([] { return resultDialog() != nullptr; }, 2000));
    EXPECT_EQ(source.executed, 1);
    // Exactly one confirmation is recorded for "go", and exactly one run follows it.
    EXPECT_EQ(source.confirmations, std::vector<std::string>{"confirmed-go"});
    resultDialog()->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled.count() == 1; }, 2000));
}

TEST_F(ButtonFixture, CancellingTheConfirmationSendsNothingAndSaysNothing)
{
    source.secondPassword = "второй-пароль";
    QSignalSpy settled(button, &ActionButton::settled);
    button->click();
    ASSERT_TRUE(QTest::qWaitFor([] { return confirmationDialog() != nullptr; }, 2000));
    // Escape cancels the confirmation: the button settles without running and without a notice.
    QTest::keyClick(confirmationDialog(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled.count() == 1; }, 2000));
    EXPECT_EQ(source.executed, 0);
    EXPECT_EQ(window.findChild<QLabel*>("pageNotice"), nullptr);
    EXPECT_FALSE(button->busy());
}

TEST_F(ButtonFixture, LabelChangesWaitUntilIdle)
{
    source.outcome = parse(R"({"result":{"status":"ok","id":"r-1"}})").as_object();
    button->click();
    // A label set while busy is held back; the waiting text stays until idle, and then the new
    // label shows.
    button->setLabel("Пуск 2");
    EXPECT_EQ(button->text(), "Ожидание подтверждения…");
    ASSERT_TRUE(QTest::qWaitFor([] { return resultDialog() != nullptr; }, 2000));
    resultDialog()->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !button->busy(); }, 2000));
    EXPECT_EQ(button->text(), "Пуск 2");
}

} // namespace
} // namespace korvela

namespace korvela {
namespace {

// The button's text is bound to tag "label". Re-rendering with a new tag value keeps the same
// button object and its busy state, and the new text appears only after the result dialog closes.
TEST(ActionButtonInPageTest, StaysBusyThroughRenderings)
{
    test::PageHarness harness;
    harness.source.runnable = {"go"};
    harness.source.outcome = parse(R"({"result":{"status":"ok","id":"r-1"}})").as_object();
    auto page = harness.page(parse(R"({"id":"b","type":"button","props":{"action":"go","text":{"tag":"label"}}})"));
    page->show();
    auto* button = page->findChild<ActionButton*>("b");
    button->click();
    harness.setTags({{"label", "Новый текст"}});
    EXPECT_EQ(page->findChild<ActionButton*>("b"), button);
    EXPECT_TRUE(button->busy());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), "Ожидание подтверждения…");

    ASSERT_TRUE(QTest::qWaitFor([] { return resultDialog() != nullptr; }, 2000));
    resultDialog()->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !button->busy(); }, 2000));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), "Новый текст");
}

} // namespace
} // namespace korvela
