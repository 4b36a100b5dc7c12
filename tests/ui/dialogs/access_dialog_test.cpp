/*
 * Tests AccessDialog and the ensureFirstAccess gates. They run on a DeviceAccess backed by a file
 * store in a temporary directory and a controllable password derivation. The fixture shows a
 * parent window and builds DeviceAccess objects that share one ManualClock and one TestDerivation.
 * It types into fields found by object name, one key event per character. TestDerivation counts
 * derivations and can hold them at a gate. This lets tests look at the dialog while it is busy and
 * prove a refusal came before any hashing. Tests that hold the gate must open it again before
 * waiting for the access object to finish.
 */
#include "ui/dialogs/access_dialog.h"

#include "core/crypto.h"
#include "core/errors.h"
#include "runtime/access/access_store.h"
#include "runtime/engine/engine.h"
#include "platform/preferences.h"
#include "support/test_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

namespace korvela {
namespace {

using test::await;

// Two distinct passwords used as the station's first and second password wherever a valid setup or
// login is needed.
const QString kFirst = QStringLiteral("первый-пароль");
const QString kSecond = QStringLiteral("второй-пароль");

// Counts derivations and can hold them until the test lets them go.
class TestDerivation {
public:
    // Every DeviceAccess made by the fixture gets this function. The function captures this, so
    // the TestDerivation must outlive any derivation still running.
    PasswordDerivation derivation()
    {
        return [this](std::string_view password, std::string_view salt) {
            std::unique_lock lock(mutex_);
            // The count rises before the wait, so a test can see that a derivation has begun even
            // while hold() keeps it from finishing.
            ++started_;
            // Blocks the deriving thread until open() is called; with the gate open, the wait
            // returns at once.
            opened_.wait(lock, [this] { return open_; });
            // A single PBKDF2 iteration keeps each real derivation cheap while still producing a
            // hash of the expected length.
            return pbkdf2Sha256(password, salt, 1, kPasswordHashBytes);
        };
    }
    int started()
    {
        // Derivations can run off the test thread and block on opened_, so every access to the
        // counter and the gate flag goes through mutex_.
        std::lock_guard lock(mutex_);
        return started_;
    }
    void hold()
    {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        // notify_all wakes every held derivation, not just one, since several may be waiting.
        opened_.notify_all();
    }
    // Opening the gate on destruction releases any derivation still held, so a thread is not left
    // blocked on a condition variable that is about to be destroyed.
    ~TestDerivation() { open(); }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    int started_ = 0;
    bool open_ = true;
};

// A store whose reads fail the way a broken disk would.
class BrokenStore final : public AccessStore {
public:
    // The co_return makes each method a coroutine, so the exception is raised inside the returned
    // task when it runs rather than at the call.
    QCoro::Task<std::optional<std::string>> read() override
    {
        throw std::runtime_error("disk gone");
        co_return std::nullopt;
    }
    QCoro::Task<bool> compareAndPut(std::optional<std::string>, std::string) override
    {
        throw std::runtime_error("disk gone");
        co_return false;
    }
};

class AccessDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dialogs are parented to this window. Showing it and waiting for exposure first gives
        // them a real, visible parent for focus and modality.
        window_.resize(800, 600);
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    }

    std::shared_ptr<DeviceAccess> makeAccess(std::shared_ptr<AccessStore> store = nullptr)
    {
        // Without an explicit store, the access document goes to access/access.json under the
        // temporary root, the path documentExists() checks.
        if (!store)
            store = std::make_shared<FileAccessStore>(root_.path().toStdString() + "/access", "access");
        // Every object made here shares clock_ and derivation_, so advancing the clock or holding
        // the gate affects all of them.
        return std::make_shared<DeviceAccess>([] { return std::string("client"); }, "node-a", std::nullopt,
                                              [] { return nullptr; }, std::move(store),
                                              DeviceAccessOptions{&clock_, derivation_.derivation()});
    }

    std::shared_ptr<DeviceAccess> setUpDevice()
    {
        auto access = makeAccess();
        // Runs setup to completion so the station has both passwords. Login-mode tests start from
        // this state.
        await(access->setup(kFirst.toStdString(), kSecond.toStdString()));
        return access;
    }

    bool documentExists() const { return std::filesystem::exists(root_.path().toStdString() + "/access/access.json"); }

    static QLineEdit* field(QDialog* dialog, const char* name) { return dialog->findChild<QLineEdit*>(name); }
    static QPushButton* button(QDialog* dialog, const char* name) { return dialog->findChild<QPushButton*>(name); }

    static void type(QDialog* dialog, const char* name, const QString& text)
    {
        typeInto(field(dialog, name), text);
    }

    // Key by key, Cyrillic included (QTest::keyClicks knows only ASCII).
    static void typeInto(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        for (const QChar character : text) {
            QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, QString(character), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, QString(character), Qt::NoModifier);
        }
    }

    static bool waitUntilIdle(AccessDialog* dialog)
    {
        // qWaitFor keeps the event loop running and gives up after its default 5 s. The result is
        // false if the dialog is still busy then.
        return QTest::qWaitFor([&] { return !dialog->busy(); });
    }

    static AccessDialog* shownDialog()
    {
        AccessDialog* dialog = nullptr;
        // On a time-out the dialog found last (or none) is returned for the callers to check.
        (void)QTest::qWaitFor([&] {
            // The gate opens its dialog as the active modal widget, so polling activeModalWidget
            // finds it without holding a pointer.
            dialog = qobject_cast<AccessDialog*>(QApplication::activeModalWidget());
            return dialog && dialog->isVisible();
        });
        return dialog;
    }

    // Members are destroyed in reverse order: window_ and any child dialogs go first, then
    // derivation_ releases held derivations, and root_ removes the directory last.
    QTemporaryDir root_;
    ManualClock clock_;
    TestDerivation derivation_;
    QWidget window_;
};

TEST_F(AccessDialogTest, ShowsTheSetupFormOnANewStationAndTheLoginFormOtherwise)
{
    struct Expected {
        bool setup;
        QString title;
        QString confirm;
        std::vector<const char*> fields;
    };
    // One pass per form: setup shows four password fields and an intro; login shows one field and
    // the "forgot" button.
    for (const Expected& expected :
         {Expected{true, "Настройка доступа", "Сохранить пароли",
                   {"firstPassword", "firstPasswordRepeat", "secondPassword", "secondPasswordRepeat"}},
          Expected{false, "Вход на устройстве", "Войти", {"firstPassword"}}}) {
        SCOPED_TRACE(expected.title.toStdString());
        AccessDialog dialog(makeAccess(), expected.setup, {}, &window_);
        dialog.show();
        EXPECT_EQ(dialog.findChild<QLabel*>("dialogHeading")->text(), expected.title);
        EXPECT_EQ(dialog.findChild<QLabel*>("accessIntro") != nullptr, expected.setup);
        EXPECT_EQ(button(&dialog, "forgotFirst") != nullptr, !expected.setup);
        EXPECT_EQ(button(&dialog, "confirm")->text(), expected.confirm);
        EXPECT_EQ(button(&dialog, "cancel")->text(), "Отмена");
        // Comparing the count of all QLineEdits rules out extra fields beyond the named ones.
        EXPECT_EQ(static_cast<size_t>(dialog.findChildren<QLineEdit*>().size()), expected.fields.size());
        for (const char* name : expected.fields) {
            QLineEdit* edit = field(&dialog, name);
            ASSERT_NE(edit, nullptr) << name;
            EXPECT_EQ(edit->maxLength(), 1024);
            typeInto(edit, "abc");
            // Typing "abc" must display three U+2022 bullets and never the letters.
            EXPECT_EQ(edit->displayText(), QString(3, QChar(0x2022))) << "input hidden behind bullets";
        }
        EXPECT_FALSE(dialog.findChild<QProgressBar*>("accessProgress")->isVisible());
    }
}

TEST_F(AccessDialogTest, MismatchedRepetitionsAreRefusedBeforeAnyHashing)
{
    auto access = makeAccess();
    AccessDialog dialog(access, true, {}, &window_);
    dialog.show();
    type(&dialog, "firstPassword", kFirst);
    type(&dialog, "firstPasswordRepeat", kFirst);
    type(&dialog, "secondPassword", kSecond);
    type(&dialog, "secondPasswordRepeat", kSecond + "x");
    // Enter does nothing in the setup form.
    QTest::keyClick(field(&dialog, "secondPasswordRepeat"), Qt::Key_Return);
    EXPECT_FALSE(dialog.busy());
    EXPECT_TRUE(dialog.errorText().isEmpty());

    QTest::mouseClick(button(&dialog, "confirm"), Qt::LeftButton);
    ASSERT_TRUE(waitUntilIdle(&dialog));
    EXPECT_EQ(dialog.errorText(), "Повторные значения паролей не совпадают");
    QLabel* error = dialog.findChild<QLabel*>("accessError");
    error->ensurePolished();
    EXPECT_EQ(error->palette().color(error->foregroundRole()), QColor("#ffb4ab"));
    // No derivation ran, so the mismatch was refused before any password was hashed, and no access
    // document was written.
    EXPECT_EQ(derivation_.started(), 0);
    EXPECT_FALSE(documentExists());
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(AccessDialogTest, ASuccessfulSetupEndsLoggedIn)
{
    auto access = makeAccess();
    AccessDialog dialog(access, true, {}, &window_);
    dialog.show();
    for (const auto& [name, text] : {std::pair{"firstPassword", kFirst}, {"firstPasswordRepeat", kFirst},
                                     {"secondPassword", kSecond}, {"secondPasswordRepeat", kSecond}})
        type(&dialog, name, text);
    QTest::mouseClick(button(&dialog, "confirm"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(access->authenticated());
    // The password field is emptied once setup succeeds, so the text does not stay in the closed
    // dialog.
    EXPECT_TRUE(field(&dialog, "firstPassword")->text().isEmpty());
}

TEST_F(AccessDialogTest, AWrongPasswordEnteredWithEnterShowsTheRefusal)
{
    auto access = setUpDevice();
    AccessDialog dialog(access, false, {}, &window_);
    dialog.show();
    type(&dialog, "firstPassword", "неверный-пароль");
    QTest::keyClick(field(&dialog, "firstPassword"), Qt::Key_Return);
    // In the login form Return submits at once; the check is still running when keyClick returns.
    EXPECT_TRUE(dialog.busy());
    ASSERT_TRUE(waitUntilIdle(&dialog));
    EXPECT_EQ(dialog.errorText(), "Неверный первый пароль");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(access->authenticated());
}

// The operator corrects a mistyped password without reaching for the mouse,
// and every Enter is one check, no more.
TEST_F(AccessDialogTest, AfterAFailedLoginThePasswordIsSelectedAndEnterTriesAgain)
{
    auto access = setUpDevice();
    AccessDialog dialog(access, false, {}, &window_);
    dialog.show();
    ASSERT_TRUE(test::activate(&dialog));
    QLineEdit* password = field(&dialog, "firstPassword");
    type(&dialog, "firstPassword", "неверный-пароль");
    // Each press of Return must give exactly one refusal, with focus kept on the field and its
    // whole text selected, for kAttemptLimit presses.
    for (int attempt = 1; attempt <= DeviceAccess::kAttemptLimit; ++attempt) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_TRUE(waitUntilIdle(&dialog));
        EXPECT_EQ(dialog.errorText(), "Неверный первый пароль") << "attempt " << attempt;
        EXPECT_EQ(QApplication::focusWidget(), password) << "attempt " << attempt;
        EXPECT_EQ(password->selectedText(), password->text()) << "attempt " << attempt;
    }
    // The limit is reached after exactly that many presses.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntilIdle(&dialog));
    // The press after the last allowed attempt is refused by the attempt limit rather than
    // checked.
    EXPECT_EQ(dialog.errorText(), "Слишком много попыток. Повторите через минуту.");

    // Typing replaces the selected attempt.
    clock_.advance(DeviceAccess::kAttemptWindowMs + 1);
    // The field's text is still fully selected, so typing replaces the wrong password instead of
    // appending to it.
    typeInto(password, kFirst);
    EXPECT_EQ(password->text(), kFirst);
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }));
    EXPECT_TRUE(access->authenticated());
}

// Lines that appear later (an error, the progress bar) make the dialog grow;
// they never squeeze the title, the intro or the captions above them.
TEST_F(AccessDialogTest, NoLineIsClippedInAnyState)
{
    const auto expectUnclipped = [](AccessDialog& dialog, const std::string& state) {
        // Processing events lets pending layout updates land before sizes are measured.
        QCoreApplication::processEvents();
        int labels = 0;
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (!label->isVisibleTo(&dialog) || label->text().isEmpty())
                continue;
            ++labels;
            // Word-wrapped labels need heightForWidth at their current width; other labels need
            // their size hint's height.
            const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
            EXPECT_GE(label->height(), needed) << state << ": \"" << label->text().toStdString() << "\"";
            if (!label->wordWrap())
                EXPECT_GE(label->width(), label->minimumSizeHint().width()) << state << ": " << label->text().toStdString();
            // The content scrolls up and down, never sideways: every line is as wide as it is shown.
            const QWidget* viewport = dialog.findChild<QScrollArea*>()->viewport();
            // The label's right edge, mapped into the scroll viewport, must not pass the
            // viewport's width.
            EXPECT_LE(label->mapTo(viewport, QPoint(label->width(), 0)).x(), viewport->width())
                << state << ": \"" << label->text().toStdString() << "\" runs past the dialog's edge";
        }
        auto* progress = dialog.findChild<QProgressBar*>("accessProgress");
        if (progress->isVisible())
            EXPECT_GE(progress->height(), progress->minimumSizeHint().height()) << state;
        // At least one label must have been checked, so the lambda cannot pass on an empty dialog.
        EXPECT_GT(labels, 0) << state;
    };
    for (const bool setupMode : {true, false}) {
        const std::string mode = setupMode ? "setup" : "login";
        auto access = setupMode ? makeAccess() : setUpDevice();
        AccessDialog dialog(access, setupMode, {}, &window_);
        dialog.show();
        expectUnclipped(dialog, mode + " at start");

        // An empty login, or repetitions that differ, are refused with a message.
        if (setupMode)
            type(&dialog, "firstPasswordRepeat", "x");
        QTest::mouseClick(button(&dialog, "confirm"), Qt::LeftButton);
        ASSERT_TRUE(waitUntilIdle(&dialog));
        ASSERT_FALSE(dialog.errorText().isEmpty());
        expectUnclipped(dialog, mode + " with an error");

        // Holding the gate keeps the next confirm busy long enough to measure the busy layout.
        derivation_.hold();
        for (const auto& [name, text] : {std::pair{"firstPassword", kFirst}, {"firstPasswordRepeat", kFirst},
                                         {"secondPassword", kSecond}, {"secondPasswordRepeat", kSecond}})
            if (QLineEdit* edit = field(&dialog, name)) {
                edit->clear();
                typeInto(edit, text);
            }
        const int before = derivation_.started();
        QTest::mouseClick(button(&dialog, "confirm"), Qt::LeftButton);
        // Waiting for the count to rise proves the dialog reached the derivation and is now in its
        // busy state.
        ASSERT_TRUE(QTest::qWaitFor([&] { return derivation_.started() > before; }));
        expectUnclipped(dialog, mode + " while busy");
        dialog.reject();
        // The gate is opened only after reject(), and the test waits for the access object to go
        // idle. Otherwise the held derivation would carry into the next pass or outlive it.
        derivation_.open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !access->busy(); }));
    }
}

TEST_F(AccessDialogTest, OtherFailuresShowAFixedSentence)
{
    // Store reads throw, so the login fails with an exception rather than a refusal. The dialog
    // shows its fixed sentence, not the exception's text.
    AccessDialog dialog(makeAccess(std::make_shared<BrokenStore>()), false, {}, &window_);
    dialog.show();
    type(&dialog, "firstPassword", kFirst);
    QTest::mouseClick(button(&dialog, "confirm"), Qt::LeftButton);
    ASSERT_TRUE(waitUntilIdle(&dialog));
    EXPECT_EQ(dialog.errorText(), "Не удалось проверить доступ. Повторите действие.");
}

TEST_F(AccessDialogTest, EverythingIsDisabledWhileBusyAndClosingCancelsTheLogin)
{
    auto access = setUpDevice();
    // Allocated on the heap so the test can delete the dialog while its login is held in the
    // derivation.
    auto* dialog = new AccessDialog(access, false, {}, &window_);
    dialog->show();
    type(dialog, "firstPassword", kFirst);
    derivation_.hold();
    const int before = derivation_.started();
    QTest::mouseClick(button(dialog, "confirm"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return derivation_.started() > before; }));

    // While busy, the password field, both buttons and the "forgot" link are disabled together.
    for (QWidget* widget : std::initializer_list<QWidget*>{field(dialog, "firstPassword"), button(dialog, "confirm"),
                                                           button(dialog, "cancel"), button(dialog, "forgotFirst")})
        EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
    EXPECT_TRUE(dialog->findChild<QProgressBar*>("accessProgress")->isVisible());
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible()) << "Escape is Отмена, which is disabled while busy";
    // A click outside the dialog leaves it open.
    QTest::mouseClick(&window_, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(dialog->isVisible());

    // The window takes the dialog away while the password is being verified.
    delete dialog;
    derivation_.open();
    // After the derivation finishes, the login started by the deleted dialog must not leave the
    // station authenticated.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !access->busy(); }));
    EXPECT_FALSE(access->authenticated());
}

TEST_F(AccessDialogTest, ForgottenPasswordGoesToTheRecoveryFlowAndKeepsTheDialogOpen)
{
    auto access = setUpDevice();
    std::vector<PasswordKind> asked;
    AccessDialog dialog(
        access, false,
        [&](PasswordKind kind) -> QCoro::Task<void> {
            asked.push_back(kind);
            co_return;
        },
        &window_);
    dialog.show();
    type(&dialog, "firstPassword", "что-то");
    QTest::mouseClick(button(&dialog, "forgotFirst"), Qt::LeftButton);
    // The recovery callback runs during the click, once, with the kind of password that was
    // forgotten.
    EXPECT_EQ(asked, std::vector<PasswordKind>{PasswordKind::first});
    // Whatever was typed is cleared when recovery starts, and the dialog stays open.
    EXPECT_TRUE(field(&dialog, "firstPassword")->text().isEmpty());
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(AccessDialogTest, TheGatePassesALoggedInOperatorWithoutADialog)
{
    auto access = setUpDevice();
    await(access->login(kFirst.toStdString()));
    // Already authenticated: the gate answers true without showing any dialog.
    EXPECT_TRUE(await(ensureFirstAccess(&window_, access, {})));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    access->logout();
    window_.hide();
    // Logged out with the parent window hidden: the gate answers false and shows no dialog.
    EXPECT_FALSE(await(ensureFirstAccess(&window_, access, {})));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(AccessDialogTest, TheGateAnswersWithTheDialog)
{
    auto access = setUpDevice();
    // The task is only held here. shownDialog() runs the event loop, which lets the gate open its
    // dialog before the test clicks.
    QCoro::Task<bool> cancelled = ensureFirstAccess(&window_, access, {});
    AccessDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->setupMode());
    QTest::mouseClick(button(dialog, "cancel"), Qt::LeftButton);
    EXPECT_FALSE(await(std::move(cancelled)));

    QCoro::Task<bool> loggedIn = ensureFirstAccess(&window_, access, {});
    dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    type(dialog, "firstPassword", kFirst);
    // Qt::Key_Enter, the keypad key, submits the login just as Return does.
    QTest::keyClick(field(dialog, "firstPassword"), Qt::Key_Enter);
    EXPECT_TRUE(await(std::move(loggedIn)));
    EXPECT_TRUE(access->authenticated());
}

TEST_F(AccessDialogTest, TheGateOffersSetupOnANewStation)
{
    auto access = makeAccess();
    // A store with no access document makes the gate open its dialog in setup mode.
    QCoro::Task<bool> answer = ensureFirstAccess(&window_, access, {});
    AccessDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->setupMode());
    dialog->reject();
    EXPECT_FALSE(await(std::move(answer)));
}

TEST_F(AccessDialogTest, TheEngineGateSetsUpTheStationAndHandsOnAForgottenPassword)
{
    // The engine gets the fixture's clock, derivation and temporary directory, so its access data
    // lands under root_.
    EngineEnvironment environment;
    environment.preferences = std::make_shared<MemoryPreferences>();
    environment.clock = &clock_;
    environment.supportDirectory = root_.path().toStdString();
    environment.passwordDerivation = derivation_.derivation();
    const std::unique_ptr<Engine> engine = await(Engine::open(environment));
    int forgotten = 0;

    QCoro::Task<bool> setUp = ensureFirstAccess(&window_, *engine, [&] { ++forgotten; });
    AccessDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->setupMode());
    for (const auto& [name, text] : {std::pair{"firstPassword", kFirst}, {"firstPasswordRepeat", kFirst},
                                     {"secondPassword", kSecond}, {"secondPasswordRepeat", kSecond}})
        type(dialog, name, text);
    QTest::mouseClick(button(dialog, "confirm"), Qt::LeftButton);
    EXPECT_TRUE(await(std::move(setUp)));
    EXPECT_TRUE(engine->authenticated());
    // The engine keeps its access document in engine-next/access under the support directory.
    EXPECT_TRUE(std::filesystem::exists(root_.path().toStdString() + "/engine-next/access/access.json"));

    // Logging out through the engine's bound access makes the next gate call show the login form.
    engine->boundAccess()->logout();
    QCoro::Task<bool> login = ensureFirstAccess(&window_, *engine, [&] { ++forgotten; });
    dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->setupMode());
    QTest::mouseClick(button(dialog, "forgotFirst"), Qt::LeftButton);
    // The engine gate hands a forgotten first password to the plain callback given here; the
    // counter rises once per click.
    EXPECT_EQ(forgotten, 1);
    QTest::mouseClick(button(dialog, "cancel"), Qt::LeftButton);
    EXPECT_FALSE(await(std::move(login)));
}

} // namespace
} // namespace korvela
