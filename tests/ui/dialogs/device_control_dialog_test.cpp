// The device-control and recovery dialogs driven as an operator would, with
// the station's engine and shell against the registry double over TLS.
#include "ui/dialogs/device_control_dialog.h"

#include "core/encoding.h"
#include "platform/file_picker.h"
#include "platform/preferences.h"
#include "runtime/control/device_control_session.h"
#include "runtime/engine/engine.h"
#include "runtime/access/private_file_store.h"
#include "runtime/control/device_identity.h"
#include "support/https_test_server.h"
#include "support/registry_double.h"
#include "support/test_support.h"
#include "ui/dialogs/access_dialog.h"
#include "ui/shell/engine_shell.h"
#include "ui/base/message_dialog.h"
#include "ui/dialogs/recovery_dialog.h"
#include "ui/dialogs/settings_dialog.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace korvela {
namespace {

// Drives the device-control and recovery dialogs through a real engine and shell, clicking them as
// an operator would, while a registry double on a local HTTPS test server answers for the master.
// The fixture opens an engine in a temporary directory with a manual clock and cheap key
// derivation, sets up both passwords, and shows the shell. Helpers open the settings flow, feed
// invitation bytes through the scripted picker, and find dialogs, buttons and labels by name or
// text. Any test that opens settings keeps the returned coroutine in settingsFlow_, then awaits it
// after closing the dialogs it opened.
constexpr int64_t kNowMs = 1'700'000'000'000;
const std::string kFirst = "first-password-1";
const std::string kSecond = "second-password-2";
const QString kNewFirst = QStringLiteral("new-first-password");

using test::cheapDerivation;

// Replaces the platform file dialog. pickFile shows nothing and returns whatever offer stored
// last, so a test chooses the invitation bytes before it clicks the button that asks for a file.
// next is copied out and stays set, so a second pick returns the same file.
class ScriptedPicker final : public FilePicker {
public:
    QCoro::Task<std::optional<PickedFile>> pickFile(QWidget*, const std::string&) override { co_return next; }
    // The reported size defaults to the byte count but can be given separately. For example, -1
    // models a file of unknown size even though its bytes are only "{}".
    void offer(std::string bytes, std::optional<int64_t> size = std::nullopt)
    {
        const int64_t length = size.value_or(static_cast<int64_t>(bytes.size()));
        // The bytes move into the reader lambda. The file name is fixed, and the dialog sees only
        // the length and the reader.
        next = PickedFile{"invitation.json", length, [bytes = std::move(bytes)] { return bytes; }};
    }
    std::optional<PickedFile> next;
};

class DeviceControlDialogTest : public ::testing::Test {
protected:
    // The registry double is attached to the server first, so every later request from the station
    // reaches it. Both passwords are set up before the shell exists, so login and recovery paths
    // have something to check.
    void SetUp() override
    {
        registry_.serveOn(server_);
        // cheapDerivation keeps password hashing fast. The engine's files live under the temporary
        // directory, which is removed together with the fixture.
        EngineEnvironment environment{preferences_, &clock_, directory_.path().toStdString(), cheapDerivation};
        engine_ = test::await(Engine::open(std::move(environment)));
        access_ = test::await(engine_->access());
        test::await(access_->setup(kFirst, kSecond));
        // The shell gets the scripted picker, so every invitation file opened from its dialogs is
        // whatever the test offered.
        shell_ = std::make_unique<EngineShell>(engine_.get(), nullptr, nullptr, std::nullopt, nullptr, &picker_);
        shell_->resize(1000, 700);
        shell_->show();
        // An assert in SetUp stops the test at once if the window never appears, instead of
        // letting every dialog wait time out.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell_.get()));
    }

    std::string invitationFile() const
    {
        // The invitation names this server's origin with a trailing slash and carries its CA
        // certificate as PEM, so the station can reach the double over TLS.
        return encodeJson(registry_.invitation(server_.origin().toStdString() + "/", server_.caPem().toStdString()));
    }

    // Waits for a dialog of the given type under the shell, optionally matched by object name.
    // Callers check the result with ASSERT_NE, because it can be null.
    template <typename Dialog = QDialog>
    Dialog* waitForDialog(const QString& name = {}) const
    {
        return test::waitForDialog<Dialog>(shell_.get(), name);
    }

    static QAbstractButton* button(QWidget* dialog, const QString& text) { return test::shownButton(dialog, text); }

    // Texts come in findChildren order and only from visible buttons. Tests compare whole lists,
    // so this order is part of what they check.
    static QStringList visibleButtons(QWidget* dialog)
    {
        QStringList texts;
        for (QAbstractButton* candidate : dialog->findChildren<QAbstractButton*>())
            if (candidate->isVisible())
                texts << candidate->text();
        return texts;
    }

    // A missing or hidden label reads as an empty string, so comparing with QString() checks that
    // a line is not shown.
    static QString label(QWidget* dialog, const char* name)
    {
        auto* found = dialog->findChild<QLabel*>(QString::fromLatin1(name));
        return found && found->isVisible() ? found->text() : QString();
    }

    static QString heading(QWidget* dialog) { return label(dialog, "dialogHeading"); }

    // Polls for up to five seconds, because labels change only after asynchronous engine and
    // network work.
    static bool waitForLabel(QWidget* dialog, const char* name, const QString& text)
    {
        return QTest::qWaitFor([&] { return label(dialog, name) == text; }, 5000);
    }

    // Settings → "Подтверждение устройства мастером", logged in.
    DeviceControlDialog* openDeviceControl()
    {
        // The device-control entry is reached from settings while logged in, so this logs in
        // first. It returns null if the settings dialog never appears. The caller must close the
        // dialogs, log out and await settingsFlow_.
        test::await(access_->login(kFirst));
        settingsFlow_.emplace(shell_->settings());
        auto* settings = waitForDialog<SettingsDialog>();
        if (!settings)
            return nullptr;
        button(settings, QStringLiteral("Подтверждение устройства мастером"))->click();
        return waitForDialog<DeviceControlDialog>();
    }

    void sendInvitation(DeviceControlDialog* dialog)
    {
        // Before anything is sent, this checks the confirmation dialog: its title, a heading equal
        // to the title, the company and master lines at the start of its text, and the send action
        // as the default.
        picker_.offer(invitationFile());
        button(dialog, QStringLiteral("Открыть приглашение"))->click();
        auto* confirmation = waitForDialog<MessageDialog>(QStringLiteral("enrollmentConfirmation"));
        ASSERT_NE(confirmation, nullptr);
        EXPECT_EQ(confirmation->windowTitle(), QStringLiteral("Запросить подтверждение устройства?"));
        EXPECT_EQ(heading(confirmation), confirmation->windowTitle());
        EXPECT_TRUE(confirmation->text().startsWith(QStringLiteral("Компания: acme.plant\nМастер: master-0001\n\n")));
        // Enter sends; Escape or "Отмена" leaves the station unenrolled.
        ASSERT_NE(confirmation->defaultAction(), nullptr);
        EXPECT_EQ(confirmation->defaultAction()->text(), QStringLiteral("Отправить запрос"));
        button(confirmation, QStringLiteral("Отправить запрос"))->click();
    }

    void enroll()
    {
        // Brings the station to a master-confirmed state. It sends the request, waits until the
        // registry holds it, approves it in the double, presses the check button and waits for the
        // confirmed status. It ends logged out, with the settings flow finished.
        DeviceControlDialog* dialog = openDeviceControl();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(heading(dialog), QStringLiteral("Подтверждение устройства"));
        sendInvitation(dialog);
        // Both conditions are needed. The registry can hold the request before the dialog has left
        // its busy phase.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->busy() && registry_.enrollmentState(); }, 5000));
        EXPECT_EQ(label(dialog, "enrollmentStatus"), QStringLiteral("Ожидается подтверждение мастера"));
        // The master's approval happens only in the double. The dialog learns of it when the check
        // button is pressed.
        ASSERT_TRUE(registry_.approveEnrollment());
        button(dialog, QStringLiteral("Проверить подтверждение"))->click();
        ASSERT_TRUE(waitForLabel(dialog, "enrollmentStatus", QStringLiteral("Устройство подтверждено мастером")));
        dialog->reject();
        access_->logout();
        test::await(std::move(*settingsFlow_));
        settingsFlow_.reset();
    }

    // Settings while logged out: the login dialog, then "Забыл первый пароль".
    AccessDialog* openLogin()
    {
        // Opening settings while logged out shows the login dialog first. Recovery is reached from
        // its forgotten-password button.
        settingsFlow_.emplace(shell_->settings());
        return waitForDialog<AccessDialog>();
    }

    // Members are built in declaration order: directory, clock and preferences before the engine
    // that uses them, and the server before the registry. They are destroyed in reverse, so the
    // shell goes before the engine it was given.
    QTemporaryDir directory_;
    ManualClock clock_{kNowMs};
    std::shared_ptr<MemoryPreferences> preferences_ = std::make_shared<MemoryPreferences>();
    test::HttpsTestServer server_;
    test::RegistryDouble registry_{&clock_};
    ScriptedPicker picker_;
    std::unique_ptr<Engine> engine_;
    std::shared_ptr<DeviceAccess> access_;
    std::unique_ptr<EngineShell> shell_;
    // Holds the settings coroutine from openDeviceControl or openLogin until the test awaits it.
    std::optional<QCoro::Task<void>> settingsFlow_;
};

// Covers the whole first-password recovery: no master at first, enrollment, a reset request from
// the login dialog, approval, a mismatched repeat that is refused, then the new password used to
// log in.
TEST_F(DeviceControlDialogTest, ALockedOutOperatorRecoversTheFirstPasswordThroughTheMaster)
{
    DeviceControlDialog* control = openDeviceControl();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->windowTitle(), QStringLiteral("Подтверждение устройства"));
    EXPECT_EQ(label(control, "enrollmentStatus"), QStringLiteral("Мастер ещё не подключён"));
    // Before enrollment, only closing and opening an invitation are offered.
    EXPECT_EQ(visibleButtons(control), (QStringList{QStringLiteral("Закрыть"), QStringLiteral("Открыть приглашение")}));
    control->reject();
    access_->logout();
    test::await(std::move(*settingsFlow_));
    settingsFlow_.reset();
    enroll();
    // A completed enrollment leaves a binding in the engine's loaded control session.
    ASSERT_NE(engine_->loadedControl()->binding(), nullptr);

    AccessDialog* login = openLogin();
    ASSERT_NE(login, nullptr);
    button(login, QStringLiteral("Забыл первый пароль"))->click();
    auto* recovery = waitForDialog<RecoveryDialog>();
    ASSERT_NE(recovery, nullptr);
    EXPECT_EQ(recovery->windowTitle(), QStringLiteral("Восстановить первый пароль"));
    EXPECT_EQ(heading(recovery), recovery->windowTitle());
    EXPECT_EQ(recovery->statusText(), QStringLiteral("Запрос ещё не отправлен"));
    // The request goes out only on this click. The status then shows it waiting for the master,
    // and the check and cancel buttons appear once the dialog is idle.
    button(recovery, QStringLiteral("Отправить запрос"))->click();
    ASSERT_TRUE(waitForLabel(recovery, "recoveryStatus", QStringLiteral("Ожидается подтверждение мастера")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recovery->busy(); }, 5000));
    EXPECT_NE(button(recovery, QStringLiteral("Проверить решение")), nullptr);
    EXPECT_NE(button(recovery, QStringLiteral("Отменить запрос")), nullptr);

    // Approves the reset in the double. The dialog only sees it on the next check, which then
    // reveals the password fields.
    ASSERT_TRUE(registry_.approveReset());
    button(recovery, QStringLiteral("Проверить решение"))->click();
    ASSERT_TRUE(waitForLabel(recovery, "recoveryStatus", QStringLiteral("Мастер подтвердил. Задайте новый пароль.")));
    auto* newPassword = recovery->findChild<QLineEdit*>(QStringLiteral("newPassword"));
    auto* repeat = recovery->findChild<QLineEdit*>(QStringLiteral("repeatPassword"));
    ASSERT_TRUE(newPassword->isVisible());
    EXPECT_EQ(newPassword->echoMode(), QLineEdit::Password);

    // Different repetitions are refused before anything is sent.
    const size_t requestsBefore = server_.requests().size();
    newPassword->setText(kNewFirst);
    repeat->setText(kNewFirst + QStringLiteral("x"));
    button(recovery, QStringLiteral("Изменить пароль"))->click();
    ASSERT_TRUE(waitForLabel(recovery, "recoveryError", QStringLiteral("Пароли не совпадают")));
    EXPECT_EQ(server_.requests().size(), requestsBefore);

    // The dialog may be deleted when it closes, so the wait goes through a QPointer that turns
    // null instead of dangling.
    QPointer<RecoveryDialog> guard(recovery);
    repeat->setText(kNewFirst);
    button(recovery, QStringLiteral("Изменить пароль"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !guard || !guard->isVisible(); }, 5000));
    // A successful change raises the access generation from 0 to 1, and the registry marks the
    // reset as consumed.
    EXPECT_EQ(access_->generation(), 1);
    EXPECT_EQ(registry_.resetState(), "consumed");

    // Back in the login dialog, the new first password logs in.
    login->findChild<QLineEdit*>(QStringLiteral("firstPassword"))->setText(kNewFirst);
    button(login, QStringLiteral("Войти"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine_->authenticated(); }, 5000));
    auto* settings = waitForDialog<SettingsDialog>();
    ASSERT_NE(settings, nullptr);
    // The state records exactly one consumed grant, and the registry refused no proof during the
    // whole flow.
    const json::array& consumed = access_->state().at("consumed").as_array();
    ASSERT_EQ(consumed.size(), 1u);
    EXPECT_EQ(registry_.proofsRefused(), 0);
    settings->reject();
    test::await(std::move(*settingsFlow_));
}

// Without enrollment, the forgotten-password button shows only a notice with a single close button
// and never builds a recovery dialog.
TEST_F(DeviceControlDialogTest, WithoutAConfirmedMasterRecoveryOnlySaysSo)
{
    AccessDialog* login = openLogin();
    ASSERT_NE(login, nullptr);
    button(login, QStringLiteral("Забыл первый пароль"))->click();
    auto* notice = waitForDialog<MessageDialog>(QStringLiteral("recoveryUnavailable"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->windowTitle(), QStringLiteral("Восстановление пароля"));
    EXPECT_EQ(heading(notice), notice->windowTitle());
    EXPECT_EQ(notice->text(), QStringLiteral("Для этого устройства ещё нет подтверждённого мастера. Подключите "
                                             "подписанное приглашение в настройках устройства."));
    EXPECT_EQ(visibleButtons(notice), QStringList{QStringLiteral("Закрыть")});
    EXPECT_EQ(shell_->findChildren<RecoveryDialog*>().size(), 0);
    notice->reject();
    login->reject();
    test::await(std::move(*settingsFlow_));
}

TEST_F(DeviceControlDialogTest, InvitationFilesAreCheckedBeforeAnythingIsSent)
{
    // The same dialog is reused for every bad file below. Each one must be refused in the dialog
    // itself, so the server sees no request at all.
    DeviceControlDialog* dialog = openDeviceControl();
    ASSERT_NE(dialog, nullptr);
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<int64_t> size;
        QString expected;
    };
    // The cases go from the cheapest check to the deepest: 32769 spaces and an unknown size of -1
    // are refused as too large before the content is read, then come text that is not JSON, a JSON
    // array, a missing valid signature, and an invitation whose certificate field is not a
    // certificate.
    const std::vector<Case> cases = {
        {"32769 bytes", std::string(32'769, ' '), std::nullopt, QStringLiteral("Приглашение превышает допустимый размер")},
        {"size unknown", "{}", -1, QStringLiteral("Приглашение превышает допустимый размер")},
        {"not JSON", "invitation", std::nullopt, QStringLiteral("Неверный файл приглашения")},
        {"a list", "[]", std::nullopt, QStringLiteral("Неверный файл приглашения")},
        {"unsigned", R"({"body":{},"signature":"AAAA"})", std::nullopt,
         QStringLiteral("Подпись разрешения мастера не подтверждена")},
        {"authorities without a certificate",
         encodeJson(registry_.invitation(server_.origin().toStdString() + "/", std::string("no certificate"))),
         std::nullopt, QStringLiteral("Приглашение мастера недействительно")},
    };
    // Each pick waits for the expected error and for the dialog to become idle before the next
    // click.
    for (const Case& c : cases) {
        picker_.offer(c.bytes, c.size);
        button(dialog, QStringLiteral("Открыть приглашение"))->click();
        EXPECT_TRUE(waitForLabel(dialog, "controlError", c.expected)) << c.name;
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->busy(); }));
    }
    EXPECT_TRUE(server_.requests().empty());
    // Nothing of a refused invitation is shown as if it were kept.
    EXPECT_EQ(label(dialog, "enrollmentStatus"), QStringLiteral("Мастер ещё не подключён"));
    EXPECT_EQ(label(dialog, "masterLine"), QString());
    EXPECT_EQ(label(dialog, "companyLine"), QString());
    dialog->reject();
    access_->logout();
    test::await(std::move(*settingsFlow_));
}

// When the registry cannot be reached after confirmation, the request is kept. The dialog shows
// the pending status, the master line and the check button, and it grows around its centre.
TEST_F(DeviceControlDialogTest, AnUnreachableRegistryKeepsTheRequestPending)
{
    std::string unreachable;
    {
        // This server is destroyed at the end of the block, so the invitation stays well formed
        // but nothing answers at its origin.
        test::HttpsTestServer gone;
        unreachable = encodeJson(registry_.invitation(gone.origin().toStdString() + "/", gone.caPem().toStdString()));
    }
    DeviceControlDialog* dialog = openDeviceControl();
    ASSERT_NE(dialog, nullptr);
    const QRect before = dialog->geometry();
    picker_.offer(unreachable);
    button(dialog, QStringLiteral("Открыть приглашение"))->click();
    auto* confirmation = waitForDialog<MessageDialog>(QStringLiteral("enrollmentConfirmation"));
    ASSERT_NE(confirmation, nullptr);
    button(confirmation, QStringLiteral("Отправить запрос"))->click();
    EXPECT_TRUE(waitForLabel(dialog, "controlError",
                             QStringLiteral("Нет связи с реестром. Запрос сохранён; повторите проверку позже.")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->busy(); }, 5000));
    // The dialog grew with its new lines and button, about its centre.
    EXPECT_NE(dialog->size(), before.size());
    // Allows up to 2 pixels of Manhattan distance between centres for integer rounding when the
    // size changes.
    EXPECT_LE((dialog->geometry().center() - before.center()).manhattanLength(), 2);
    EXPECT_EQ(label(dialog, "enrollmentStatus"), QStringLiteral("Ожидается подтверждение мастера"));
    EXPECT_EQ(label(dialog, "masterLine"), QStringLiteral("Мастер: master-0001"));
    EXPECT_NE(button(dialog, QStringLiteral("Проверить подтверждение")), nullptr);
    dialog->reject();
    access_->logout();
    test::await(std::move(*settingsFlow_));
}

// A download that never reached anyone saved no request, and says so.
TEST_F(DeviceControlDialogTest, AFailedDownloadDoesNotClaimASavedRequest)
{
    test::HttpsTestServer catalogue;
    catalogue.serveHost(QStringLiteral("catalog.test"));
    // The answer declares 100 bytes but sends only "{" and then closes, so the download breaks
    // partway.
    test::HttpsAnswer cut = test::HttpsAnswer::ok("{");
    cut.declaredLength = 100;
    cut.closeAfterSending = true;
    catalogue.answer("/apps/scada/control/companies/acme.plant/invitation.json", cut);
    DeviceControlSessionOptions options;
    options.clock = &clock_;
    options.catalogHost = "catalog.test";
    // A separate session with its own catalogue host and control store, not the engine's, so the
    // dialog can be built directly with a company id.
    auto session = std::make_shared<DeviceControlSession>(
        [] { return std::string("client"); },
        test::await(DeviceIdentity::open(
            std::make_shared<PrivateFileStore>(directory_.path().toStdString() + "/engine-next/device-identity"),
            engine_->localNodeId(), &clock_)),
        std::make_shared<PrivateFileStore>(directory_.path().toStdString() + "/other-control"), std::move(options));
    test::await(session->load());
    DeviceControlDialog dialog(session, std::string("acme.plant"), &picker_, shell_.get());
    dialog.open();
    button(&dialog, QStringLiteral("Получить приглашение"))->click();
    EXPECT_TRUE(waitForLabel(&dialog, "controlError",
                             QStringLiteral("Нет связи с реестром. Запрос не отправлен; повторите попытку позже.")));
    // The station is still not connected to any master, so the error does not claim a saved
    // request.
    EXPECT_EQ(label(&dialog, "enrollmentStatus"), QStringLiteral("Мастер ещё не подключён"));
    dialog.reject();
}

TEST_F(DeviceControlDialogTest, TheScenariosCompanyInvitationCanBeFetchedFromTheCatalogue)
{
    test::HttpsTestServer catalogue;
    catalogue.serveHost(QStringLiteral("catalog.test"));
    // Serves a valid invitation at the catalogue path for company acme.plant.
    catalogue.answer("/apps/scada/control/companies/acme.plant/invitation.json",
                     test::HttpsAnswer::ok(QByteArray::fromStdString(invitationFile())));
    DeviceControlSessionOptions options;
    options.clock = &clock_;
    options.catalogHost = "catalog.test";
    auto session = std::make_shared<DeviceControlSession>(
        [] { return std::string("client"); },
        test::await(DeviceIdentity::open(
            std::make_shared<PrivateFileStore>(directory_.path().toStdString() + "/engine-next/device-identity"),
            engine_->localNodeId(), &clock_)),
        std::make_shared<PrivateFileStore>(directory_.path().toStdString() + "/other-control"), std::move(options));
    test::await(session->load());

    // Built on the heap with delete-on-close and watched through a QPointer, because closing it
    // deletes it.
    QPointer<DeviceControlDialog> dialog = new DeviceControlDialog(session, std::string("acme.plant"), &picker_,
                                                                   shell_.get());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    // With a company id, the dialog offers fetching the invitation from the catalogue alongside
    // opening a file.
    EXPECT_EQ(visibleButtons(dialog), (QStringList{QStringLiteral("Закрыть"), QStringLiteral("Получить приглашение"),
                                                   QStringLiteral("Открыть приглашение")}));
    button(dialog, QStringLiteral("Получить приглашение"))->click();
    auto* confirmation = waitForDialog<MessageDialog>(QStringLiteral("enrollmentConfirmation"));
    ASSERT_NE(confirmation, nullptr);
    button(confirmation, QStringLiteral("Отправить запрос"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->busy() && registry_.enrollmentState(); }, 5000));
    EXPECT_EQ(label(dialog, "enrollmentStatus"), QStringLiteral("Ожидается подтверждение мастера"));
    // After sending, the check button replaces the fetch button, while opening a file stays
    // available.
    EXPECT_EQ(visibleButtons(dialog), (QStringList{QStringLiteral("Закрыть"), QStringLiteral("Проверить подтверждение"),
                                                   QStringLiteral("Открыть приглашение")}));
    dialog->reject();
}

// Commands need the second password, so the settings lead to its recovery too.
TEST_F(DeviceControlDialogTest, TheSettingsOfferTheRecoveryOfTheSecondPassword)
{
    enroll();
    test::await(access_->login(kFirst));
    settingsFlow_.emplace(shell_->settings());
    auto* settings = waitForDialog<SettingsDialog>();
    ASSERT_NE(settings, nullptr);
    button(settings, QStringLiteral("Забыл второй пароль"))->click();
    auto* recovery = waitForDialog<RecoveryDialog>();
    ASSERT_NE(recovery, nullptr);
    EXPECT_EQ(recovery->windowTitle(), QStringLiteral("Восстановить второй пароль"));
    button(recovery, QStringLiteral("Отправить запрос"))->click();
    ASSERT_TRUE(waitForLabel(recovery, "recoveryStatus", QStringLiteral("Ожидается подтверждение мастера")));
    // The pending request is stored in the access state under its password kind.
    EXPECT_TRUE(access_->state().at("pending").as_object().contains("second"));
    recovery->reject();
}

// Closing the dialog while the station waits to write must stop the replacement without changing
// any password.
TEST_F(DeviceControlDialogTest, ClosingTheRecoveryDialogStopsARunningReplacement)
{
    enroll();
    std::shared_ptr<DeviceControlSession> session = test::await(engine_->control());
    // The reset is requested and approved before the dialog exists, so it opens ready to check the
    // decision.
    test::await(session->beginReset(access_, PasswordKind::first));
    ASSERT_TRUE(registry_.approveReset());

    QPointer<RecoveryDialog> dialog;
    // The operator closes the dialog while the station waits to write.
    DeviceAccess::SuspendCallback suspend = [&]() -> QCoro::Task<void> {
        dialog->reject();
        co_return;
    };
    dialog = new RecoveryDialog(access_, session, PasswordKind::first, suspend, shell_.get());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    EXPECT_NE(button(dialog, QStringLiteral("Проверить решение")), nullptr);
    button(dialog, QStringLiteral("Проверить решение"))->click();
    // holdsGrant becomes true once the approved decision has been fetched, which unlocks the
    // password fields.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->holdsGrant(); }, 5000));
    dialog->findChild<QLineEdit*>(QStringLiteral("newPassword"))->setText(kNewFirst);
    dialog->findChild<QLineEdit*>(QStringLiteral("repeatPassword"))->setText(kNewFirst);
    button(dialog, QStringLiteral("Изменить пароль"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !session->busy(); }, 5000));
    // The generation stays 0 and the old first password still matches, so nothing was written.
    EXPECT_EQ(access_->generation(), 0);
    EXPECT_EQ(test::await(access_->passwordMatches(kFirst, access_->state().at("first"))), true);
}

} // namespace
} // namespace korvela
