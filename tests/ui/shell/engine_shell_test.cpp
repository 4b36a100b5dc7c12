/*
 * Drives the shell of a main window through whole operator flows: ShellTest opens an engine over
 * in-memory preferences and a manual clock, binds a device access service stored in a temporary
 * directory, and shows the shell, with ScriptedPicker answering every file request. Tests then log
 * in or out, click navigation buttons, run import and settings flows as coroutines, and answer the
 * dialogs the shell raises by their button text. ShellWithRealDialogsTest gives the shell no
 * picker, so its tests find the file dialog, enter a path and press its buttons. Each test builds
 * the window through open, or through openEngine and showShell when it binds no access service.
 */
#include "ui/shell/engine_shell.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "platform/file_picker.h"
#include "runtime/access/access_store.h"
#include "runtime/access/device_access.h"
#include "runtime/engine/engine.h"
#include "scenario/package.h"
#include "scenario/publishing.h"
#include "support/test_support.h"
#include "ui/dialogs/access_dialog.h"
#include "ui/dialogs/administration_dialog.h"
#include "ui/shell/auto_hide_navigation.h"
#include "ui/base/message_dialog.h"
#include "ui/page/scenario_page.h"
#include "ui/dialogs/settings_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace korvela;

namespace {

// The manual clock starts here in milliseconds; the certificate below is given a time one hour
// past it, in seconds.
constexpr int64_t kNowMs = 1'700'000'000'000;
// kFirst is the password login uses; kSecond only takes part in the first setup.
const std::string kFirst = "first-password-1";
const std::string kSecond = "second-password-2";
// The exact refusal text for an oversized file, used to tell a size refusal apart from any other
// failure.
const QString kTooLarge = QStringLiteral("Файл сценария превышает 24 МБ");

// Passwords are not what these tests check: a cheap derivation keeps them fast.
std::string cheapDerivation(std::string_view password, std::string_view salt)
{
    return sha256(std::string(password) + std::string(salt));
}

json::object page(const std::string& id, std::optional<std::string> title)
{
    // Each page's root is a label whose text is the page id.
    json::object entry{{"root", json::object{{"id", id + "-root"}, {"type", "label"}, {"props", json::object{{"text", id}}}}}};
    // The title key is written only when a title is given, so an absent title leaves it out of the
    // page.
    if (title)
        entry["title"] = *title;
    return entry;
}

// "pumps" has no title; the server role lists the spare page only when asked.
json::object scenario(const std::string& version = "1.2.0", json::array serverPages = {})
{
    // The client role lists overview then pumps, which is the order its destinations take after
    // login.
    json::array clientPages{"overview", "pumps"};
    return json::object{
        {"schemaVersion", "1.0"},
        {"manifest", json::object{{"companyId", "acme"}, {"scenarioId", "boiler-room"}, {"name", "Котельная"},
                                  {"version", version},
                                  {"engine", json::object{{"min", "2.0"}, {"maxExclusive", "3.0"}}}}},
        {"pages", json::object{{"overview", page("overview", "Обзор")}, {"pumps", page("pumps", std::nullopt)},
                               {"spare", page("spare", "Резерв")}}},
        {"windows", json::object{}},
        {"tags", json::object{}},
        {"roles", json::object{{"client", json::object{{"pageIds", clientPages}, {"drivers", json::object{}}}},
                               {"server", json::object{{"pageIds", serverPages}, {"drivers", json::object{}}}}}},
        {"assets", json::object{}},
    };
}

std::string packageFile(const json::object& document)
{
    // The company seed comes from a fixed text, so every package here uses the same company key;
    // the certificate holds its public key and is made with the development root seed.
    const std::string companySeed = sha256("acme company key");
    const json::object certificate = companyCertificate(
        {"acme", ed25519FromSeed(companySeed).publicKey, kNowMs / 1000 + 3600, std::nullopt}, developmentRootSeed());
    // The scenario is JSON-encoded and packed with the certificate and the company seed into the
    // file's bytes.
    return packageBytes(certificate, encodeJson(document), companySeed);
}

// Gives the shell whatever file the test puts in front of it.
class ScriptedPicker final : public FilePicker {
public:
    QCoro::Task<std::optional<PickedFile>> pickFile(QWidget*, const std::string&) override
    {
        // Each request is counted, and whatever offer last set is returned; next is never cleared,
        // so later requests get the same file, and before any offer the result is empty, which the
        // shell takes as nothing chosen.
        ++asked;
        co_return next;
    }

    void offer(std::string bytes, std::optional<int64_t> size = std::nullopt)
    {
        // size lets a test report a length other than the real byte count, or -1 for unknown; the
        // bytes are moved into the reader, which returns them on each call.
        const int64_t length = size.value_or(static_cast<int64_t>(bytes.size()));
        next = PickedFile{"scenario.korvela", length, [bytes = std::move(bytes)] { return bytes; }};
    }

    std::optional<PickedFile> next;
    int asked = 0;
};

// A main window: an engine over memory preferences with an access service
// bound to it, and the shell on top.
class ShellTest : public ::testing::Test {
protected:
    void open(std::optional<std::string> savedPackage = std::nullopt)
    {
        // A saved package is stored base64-encoded under engine.scenario before the engine opens,
        // so the engine starts with that scenario.
        if (savedPackage)
            preferences->set("engine.scenario", base64Encode(*savedPackage));
        openEngine(directory.path().toStdString());
        bindAccess();
        showShell();
    }

    void openEngine(const std::string& supportDirectory)
    {
        engine = test::await(Engine::open({preferences, &clock, supportDirectory}));
    }

    void bindAccess()
    {
        // The role lambda keeps a raw engine pointer, so the access service reads the engine's
        // current role each time; the engine must outlive it.
        Engine* raw = engine.get();
        access = std::make_shared<DeviceAccess>([raw] { return std::string(nodeRoleName(raw->role())); },
                                                engine->localNodeId(), std::nullopt,
                                                [] { return nullptr; }, std::make_shared<FileAccessStore>(directory.path().toStdString() + "/access", "access"),
                                                DeviceAccess::Options{&clock, cheapDerivation});
        // The store is loaded before the engine is bound to the service.
        test::await(access->load());
        engine->bindAccess(access);
    }

    void showShell()
    {
        // With realDialogs the picker argument is null, so the shell opens its own file dialog;
        // otherwise every pick goes to picker.
        shell = std::make_unique<EngineShell>(engine.get(), nullptr, nullptr, std::nullopt, nullptr,
                                              realDialogs ? nullptr : &picker);
        shell->resize(1000, 700);
        shell->show();
        shell->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    }

    void login()
    {
        // On a fresh store the first call sets both passwords; later calls only log in with
        // kFirst.
        if (!access->ready())
            test::await(access->setup(kFirst, kSecond));
        test::await(access->login(kFirst));
    }

    std::vector<QString> destinations() const
    {
        std::vector<QString> labels;
        // Gives no labels while the shell has no navigation.
        if (shell->navigation())
            for (QAbstractButton* button : shell->navigation()->destinationButtons())
                labels.push_back(button->text());
        return labels;
    }

    template <typename Dialog = QDialog>
    Dialog* openDialog(const QString& name = {}) const
    {
        return test::shownDialog<Dialog>(shell.get(), name);
    }

    template <typename Dialog = QDialog>
    Dialog* waitForDialog(const QString& name = {}) const
    {
        return test::waitForDialog<Dialog>(shell.get(), name);
    }

    static QAbstractButton* button(QWidget* dialog, const QString& text) { return test::shownButton(dialog, text); }

    // Runs an import and answers its confirmation with the given button.
    void importAnswering(const QString& answer)
    {
        // The flow is started but awaited only after the confirmation is answered, since it waits
        // on that dialog.
        auto flow = shell->importScenario();
        auto* confirmation = waitForDialog<MessageDialog>(QStringLiteral("scenarioConfirmation"));
        ASSERT_NE(confirmation, nullptr);
        button(confirmation, answer)->click();
        test::await(std::move(flow));
    }

    QString failureText()
    {
        // Gives an empty string when no failure dialog appears, and accepts the dialog so the next
        // import starts with none open.
        auto* failure = waitForDialog<MessageDialog>(QStringLiteral("importFailure"));
        if (!failure)
            return {};
        EXPECT_EQ(failure->windowTitle(), QStringLiteral("Сценарий не применён"));
        EXPECT_NE(button(failure, QStringLiteral("Закрыть")), nullptr);
        const QString text = failure->text();
        failure->accept();
        return text;
    }

    QTemporaryDir directory;
    ManualClock clock{kNowMs};
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    std::unique_ptr<Engine> engine;
    std::shared_ptr<DeviceAccess> access;
    ScriptedPicker picker;
    // The station's own file dialog instead of the scripted picker.
    bool realDialogs = false;
    std::unique_ptr<EngineShell> shell;
};

// The operator's path through the dialogs the station really shows: no
// stand-in anywhere, keys and clicks only.
class ShellWithRealDialogsTest : public ShellTest {
protected:
    // Set before any test body calls open, so showShell passes no picker.
    void SetUp() override { realDialogs = true; }

    std::string writePackage(const std::string& version)
    {
        // The version is part of the file name, so packages of different versions do not overwrite
        // each other.
        const QString path = directory.filePath(QStringLiteral("scenario-%1.korvela").arg(QString::fromStdString(version)));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        const std::string bytes = packageFile(scenario(version));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path.toStdString();
    }

    QFileDialog* fileDialog() const
    {
        QFileDialog* found = nullptr;
        // On a time-out `found` stays null, which the callers check.
        (void)QTest::qWaitFor([&] { return (found = shell->findChild<QFileDialog*>()) && found->isVisible(); }, 5000);
        // Keys go to the name field only while the dialog is the active window.
        if (found)
            (void)test::activate(found);
        return found;
    }

    static void typeInto(QWidget* field, const QString& text)
    {
        field->setFocus();
        for (const QChar character : text) {
            // Each character is sent as a press and a release with Key_unknown and the character
            // as text, so the field receives it as typed text whatever the alphabet.
            QTest::sendKeyEvent(QTest::Press, field, Qt::Key_unknown, QString(character), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, field, Qt::Key_unknown, QString(character), Qt::NoModifier);
        }
    }

    bool focusInShell() const
    {
        // Waits up to 2 s for the focus to land on any widget inside the shell.
        return QTest::qWaitFor([&] { return shell->isAncestorOf(QApplication::focusWidget()); }, 2000);
    }
};

TEST_F(ShellTest, WithoutLoginOnlyAdministrationIsOfferedOverAnEmptyArea)
{
    // A package is loaded, yet without a login only the administration entry is offered, selected
    // at index 0, and no scenario page is shown.
    open(packageFile(scenario()));
    ASSERT_NE(engine->package(), nullptr);
    EXPECT_EQ(destinations(), std::vector<QString>{QStringLiteral("Администрирование")});
    EXPECT_EQ(shell->navigation()->selectedIndex(), 0);
    EXPECT_FALSE(shell->selectedPage());
    EXPECT_EQ(dynamic_cast<ScenarioPage*>(shell->pageWidget()), nullptr);
    auto* version = shell->findChild<QLabel*>(QStringLiteral("shellVersion"));
    ASSERT_NE(version, nullptr);
    // The version label is found by object name.
    EXPECT_EQ(version->text(), QStringLiteral("2.0.0"));
}

TEST_F(ShellTest, LoginShowsTheRolePagesAndLogoutHidesThemAndClosesDialogs)
{
    open(packageFile(scenario()));
    // After login the client pages come first, in role order, with administration last.
    login();
    // A page without a title is labelled with its identifier.
    EXPECT_EQ(destinations(), (std::vector<QString>{QStringLiteral("Обзор"), QStringLiteral("pumps"),
                                                    QStringLiteral("Администрирование")}));
    EXPECT_EQ(shell->selectedPage(), "overview");
    EXPECT_NE(dynamic_cast<ScenarioPage*>(shell->pageWidget()), nullptr);

    shell->navigation()->destinationButtons().back()->click();
    auto* administration = waitForDialog<AdministrationDialog>();
    ASSERT_NE(administration, nullptr);
    // The guard copes with the dialog being deleted, not only hidden, at logout.
    QPointer<QDialog> guard(administration);

    // Logging out removes the pages, clears the selection and page, and closes the open
    // administration dialog.
    access->logout();
    EXPECT_EQ(destinations(), std::vector<QString>{QStringLiteral("Администрирование")});
    EXPECT_FALSE(shell->selectedPage());
    EXPECT_EQ(dynamic_cast<ScenarioPage*>(shell->pageWidget()), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !guard || !guard->isVisible(); }, 2000));
}

TEST_F(ShellTest, PagesAreRebuiltOnlyWhenTheirKeyChanges)
{
    open(packageFile(scenario()));
    login();
    QPointer<QWidget> overview = shell->pageWidget();

    // A notification that changes nothing of the key keeps the page.
    emit engine->changed();
    EXPECT_EQ(shell->pageWidget(), overview.data());

    // Choosing pumps builds a new page widget, and the navigation selects index 1.
    shell->navigation()->destinationButtons()[1]->click();
    EXPECT_EQ(shell->selectedPage(), "pumps");
    EXPECT_EQ(shell->navigation()->selectedIndex(), 1);
    QPointer<QWidget> pumps = shell->pageWidget();
    EXPECT_NE(pumps.data(), overview.data());

    // A new data revision builds the page anew.
    engine->clearActionSource();
    EXPECT_NE(shell->pageWidget(), pumps.data());
    EXPECT_EQ(shell->selectedPage(), "pumps");
}

TEST_F(ShellTest, KeyboardSelectionKeepsTheFocusInTheNavigation)
{
    open(packageFile(scenario()));
    login();
    // The page area holds the focus from the start, so F6 reaches the navigation.
    ASSERT_TRUE(shell->navigation()->isAncestorOf(QApplication::focusWidget())
                || QApplication::focusWidget() == shell->navigation());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    const auto first = shell->navigation()->destinationButtons().front();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->hasFocus(); }, 2000));
    // Tab moves to the second button and Return selects pumps, while the focus stays on that
    // button in keyboard mode.
    QTest::keyClick(first, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(shell->selectedPage(), "pumps");
    EXPECT_TRUE(shell->navigation()->navigationHasFocus());
    EXPECT_TRUE(shell->navigation()->keyboardMode());
    EXPECT_EQ(QApplication::focusWidget(), shell->navigation()->destinationButtons()[1]);
}

TEST_F(ShellTest, RoleWithoutPagesFallsBackToAdministration)
{
    open(packageFile(scenario()));
    login();
    // The server role lists no pages in this scenario, so after the switch only administration
    // remains, and it is selected.
    test::await(engine->chooseRole(NodeRole::server));
    EXPECT_FALSE(shell->selectedPage());
    EXPECT_EQ(destinations(), std::vector<QString>{QStringLiteral("Администрирование")});
    EXPECT_EQ(shell->navigation()->selectedIndex(), 0);
}

TEST_F(ShellTest, ImportAppliesAConfirmedPackageAndSelectsItsFirstPage)
{
    open(packageFile(scenario("1.0.0")));
    login();
    // pumps is selected first, so the import can be seen to switch to the new package's first
    // page.
    shell->navigation()->destinationButtons()[1]->click();
    picker.offer(packageFile(scenario("1.3.0")));

    auto flow = shell->importScenario();
    auto* confirmation = waitForDialog<MessageDialog>(QStringLiteral("scenarioConfirmation"));
    ASSERT_NE(confirmation, nullptr);
    // The confirmation is titled with the scenario name and lists company, version, role and page
    // count, with the apply button as default.
    EXPECT_EQ(confirmation->windowTitle(), QStringLiteral("Котельная"));
    EXPECT_EQ(confirmation->text(),
              QStringLiteral("Компания: acme\nВерсия: 1.3.0\nРоль: Клиент\nСтраниц: 2\n\n"
                             "Подпись и целостность проверены. Загрузка сценария не предоставляет доступ к станции."));
    EXPECT_EQ(confirmation->defaultAction()->text(), QStringLiteral("Применить"));
    button(confirmation, QStringLiteral("Применить"))->click();
    test::await(std::move(flow));

    EXPECT_EQ(engine->package()->version(), "1.3.0");
    // Applying version 1.3.0 raises the scenario revision from 0 to 1.
    EXPECT_EQ(engine->scenarioRevision(), 1);
    EXPECT_EQ(shell->selectedPage(), "overview");
}

TEST_F(ShellTest, CancelledConfirmationChangesNothing)
{
    open(packageFile(scenario("1.0.0")));
    login();
    shell->navigation()->destinationButtons()[1]->click();
    QPointer<QWidget> shown = shell->pageWidget();
    const auto saved = preferences->get("engine.scenario");
    picker.offer(packageFile(scenario("1.3.0")));

    // Cancelling leaves the version, the revision, the saved preference, the selected page and
    // even the same page widget untouched.
    importAnswering(QStringLiteral("Отмена"));
    EXPECT_EQ(engine->package()->version(), "1.0.0");
    EXPECT_EQ(engine->scenarioRevision(), 0);
    EXPECT_EQ(preferences->get("engine.scenario"), saved);
    EXPECT_EQ(shell->selectedPage(), "pumps");
    EXPECT_EQ(shell->pageWidget(), shown.data());
}

TEST_F(ShellTest, ImportRefusesFilesByTheirSize)
{
    struct Case {
        const char* name;
        int64_t size;
        bool refusedForSize;
    };
    // At exactly kScenarioFileLimit the size check passes and the package check fails with another
    // text; one byte more, or an unknown size of -1, fails with kTooLarge.
    const Case cases[] = {
        {"exactly 24 MiB", EngineShell::kScenarioFileLimit, false},
        {"one byte more", EngineShell::kScenarioFileLimit + 1, true},
        {"size unknown", -1, true},
    };
    open();
    login();
    for (const Case& c : cases) {
        // The bytes are not a package: past the size check the package check refuses them.
        picker.offer(std::string(static_cast<size_t>(std::max<int64_t>(c.size, 16)), 'x'), c.size);
        test::await(shell->importScenario());
        const QString text = failureText();
        EXPECT_FALSE(text.isEmpty()) << c.name;
        EXPECT_EQ(text == kTooLarge, c.refusedForSize) << c.name << ": " << text.toStdString();
    }
    EXPECT_EQ(engine->package(), nullptr);
}

TEST_F(ShellTest, ImportFailuresAreShownAndNothingChosenIsSilent)
{
    open();
    // With nothing offered the picker is asked once and no dialog appears.
    test::await(shell->importScenario());
    EXPECT_EQ(picker.asked, 1);
    EXPECT_EQ(openDialog(), nullptr);

    // Without a login the confirmed package is refused by the engine.
    picker.offer(packageFile(scenario()));
    importAnswering(QStringLiteral("Применить"));
    EXPECT_EQ(failureText(), QStringLiteral("Требуется первый вход на этом устройстве"));
    EXPECT_EQ(engine->package(), nullptr);

    // A file that grows after its size was read is still held to the limit.
    picker.offer(std::string(static_cast<size_t>(EngineShell::kScenarioFileLimit) + 1, 'x'), 10);
    test::await(shell->importScenario());
    EXPECT_EQ(failureText(), kTooLarge);
}

TEST_F(ShellTest, AdministrationOffersLogoutOnlyToALoggedInOperator)
{
    open();
    // Opens the administration dialog and lists its buttons other than close, then rejects it; run
    // once before and once after login.
    const auto entries = [&] {
        shell->administration();
        auto* dialog = waitForDialog<AdministrationDialog>();
        std::vector<QString> texts;
        for (auto* entry : dialog->findChildren<QPushButton*>())
            if (entry->objectName() != QStringLiteral("close"))
                texts.push_back(entry->text());
        dialog->reject();
        return texts;
    };
    EXPECT_EQ(entries(), std::vector<QString>{QStringLiteral("Настройки")});
    login();
    // No window session in this window, so no windows-and-displays entry.
    EXPECT_EQ(entries(), (std::vector<QString>{QStringLiteral("Настройки"), QStringLiteral("Подключения"),
                                               QStringLiteral("Архив и журнал"), QStringLiteral("Выйти")}));
}

TEST_F(ShellTest, LogoutFromAdministrationClosesItAndEndsTheLogin)
{
    open(packageFile(scenario()));
    login();
    shell->administration();
    auto* dialog = waitForDialog<AdministrationDialog>();
    QPointer<QDialog> guard(dialog);
    // The logout entry closes the dialog, ends the login and leaves only the administration
    // destination.
    button(dialog, QStringLiteral("Выйти"))->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !guard || !guard->isVisible(); }, 2000));
    EXPECT_FALSE(engine->authenticated());
    EXPECT_EQ(destinations(), std::vector<QString>{QStringLiteral("Администрирование")});
}

TEST_F(ShellTest, SettingsOpenForALoggedInOperatorAndCloseAtLogout)
{
    open(packageFile(scenario()));
    login();
    // The settings flow stays suspended while its dialog is open, and settingsBusy is true
    // meanwhile.
    auto flow = shell->settings();
    auto* settings = waitForDialog<SettingsDialog>();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(shell->settingsBusy());

    // A second request while the first runs is ignored.
    test::await(shell->settings());
    EXPECT_EQ(shell->findChildren<SettingsDialog*>().size(), 1);

    // Logging out closes the dialog, so the suspended flow can finish and settingsBusy turns
    // false.
    access->logout();
    test::await(std::move(flow));
    EXPECT_FALSE(shell->settingsBusy());
    EXPECT_EQ(openDialog<SettingsDialog>(), nullptr);
}

TEST_F(ShellTest, SettingsImportButtonClosesTheDialogAndStartsTheImport)
{
    open();
    login();
    auto flow = shell->settings();
    auto* settings = waitForDialog<SettingsDialog>();
    ASSERT_NE(settings, nullptr);
    // The import button ends the settings flow and asks the picker once; nothing was offered, so
    // the pick yields nothing.
    button(settings, QStringLiteral("Загрузить сценарий из файла"))->click();
    test::await(std::move(flow));
    EXPECT_EQ(picker.asked, 1);
    EXPECT_FALSE(shell->settingsBusy());
}

TEST_F(ShellTest, SettingsThatCannotOpenShowANotice)
{
    // The access service cannot be created where its directory cannot be.
    QFile blocker(directory.filePath(QStringLiteral("support")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The support directory path names a plain file and no access service is bound, so settings
    // show a notice instead of a dialog.
    openEngine(blocker.fileName().toStdString());
    showShell();

    test::await(shell->settings());
    EXPECT_EQ(shell->noticeText(), QStringLiteral("Не удалось открыть защищённые настройки"));
    EXPECT_FALSE(shell->settingsBusy());
}

} // namespace

namespace {

TEST_F(ShellWithRealDialogsTest, SetUpLoginAndLoadAScenarioThroughTheStationsDialogs)
{
    // Walks the first-use path with real widgets: administration, settings, password setup, the
    // settings dialog, the file dialog, the confirmation, then the applied package with its first
    // page shown and the focus back in the shell.
    open();
    const std::string path = writePackage("1.3.0");

    // Администрирование → Настройки, on a station without passwords yet.
    ASSERT_EQ(destinations(), std::vector<QString>{QStringLiteral("Администрирование")});
    QTest::mouseClick(shell->navigation()->destinationButtons().front(), Qt::LeftButton);
    auto* administration = waitForDialog<AdministrationDialog>();
    ASSERT_NE(administration, nullptr);
    QTest::mouseClick(button(administration, QStringLiteral("Настройки")), Qt::LeftButton);

    auto* setup = waitForDialog<AccessDialog>();
    ASSERT_NE(setup, nullptr);
    ASSERT_TRUE(setup->setupMode());
    // The names are the access dialog's object names; each password is typed twice.
    for (const auto& [name, text] : {std::pair{"firstPassword", kFirst}, {"firstPasswordRepeat", kFirst},
                                     {"secondPassword", kSecond}, {"secondPasswordRepeat", kSecond}})
        typeInto(setup->findChild<QLineEdit*>(name), QString::fromStdString(text));
    QTest::mouseClick(button(setup, QStringLiteral("Сохранить пароли")), Qt::LeftButton);

    auto* settings = waitForDialog<SettingsDialog>();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(engine->authenticated());
    QTest::mouseClick(button(settings, QStringLiteral("Загрузить сценарий из файла")), Qt::LeftButton);

    QFileDialog* files = fileDialog();
    ASSERT_NE(files, nullptr);
    // The full path goes into the dialog's own name field, and its Open button picks the file as
    // an operator would.
    files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(path));
    QTest::mouseClick(files->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open), Qt::LeftButton);

    auto* confirmation = waitForDialog<MessageDialog>(QStringLiteral("scenarioConfirmation"));
    ASSERT_NE(confirmation, nullptr);
    EXPECT_TRUE(confirmation->text().startsWith(QStringLiteral("Компания: acme\nВерсия: 1.3.0")));
    QTest::mouseClick(button(confirmation, QStringLiteral("Применить")), Qt::LeftButton);

    // The import goes on after the click, so the test waits up to 5 s for the engine to hold a
    // package.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->package() != nullptr; }, 5000));
    EXPECT_EQ(engine->package()->version(), "1.3.0");
    EXPECT_EQ(shell->selectedPage(), "overview");
    EXPECT_NE(dynamic_cast<ScenarioPage*>(shell->pageWidget()), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return openDialog() == nullptr; }, 2000));
    EXPECT_FALSE(shell->settingsBusy());
    EXPECT_TRUE(focusInShell());
}

TEST_F(ShellWithRealDialogsTest, LeavingTheFileDialogChangesNothing)
{
    open(packageFile(scenario("1.0.0")));
    login();
    shell->navigation()->destinationButtons()[1]->click();
    QPointer<QWidget> shown = shell->pageWidget();
    // The file dialog is left once by Escape and once by its Cancel button; Key_unknown only marks
    // the second pass.
    for (const auto key : {Qt::Key_Escape, Qt::Key_unknown}) {
        auto flow = shell->importScenario();
        QFileDialog* files = fileDialog();
        ASSERT_NE(files, nullptr);
        if (key == Qt::Key_Escape)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            QTest::mouseClick(files->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        test::await(std::move(flow));
        EXPECT_EQ(engine->package()->version(), "1.0.0");
        EXPECT_EQ(engine->scenarioRevision(), 0);
        EXPECT_EQ(shell->selectedPage(), "pumps");
        EXPECT_EQ(shell->pageWidget(), shown.data());
        EXPECT_EQ(openDialog(), nullptr);
        EXPECT_TRUE(focusInShell());
    }
}

TEST_F(ShellWithRealDialogsTest, AFileThatIsNoPackageEndsInTheFailureDialog)
{
    open(packageFile(scenario("1.0.0")));
    login();
    const QString path = directory.filePath(QStringLiteral("broken.korvela"));
    QFile broken(path);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The file holds valid JSON that is not a package.
    broken.write("{\"not\": \"a package\"}");
    broken.close();

    auto flow = shell->importScenario();
    QFileDialog* files = fileDialog();
    ASSERT_NE(files, nullptr);
    files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
    // Return in the name field opens the file; the flow then ends in the failure dialog, Return
    // closes it, and the old package stays.
    QTest::keyClick(files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
    test::await(std::move(flow));
    auto* failure = waitForDialog<MessageDialog>(QStringLiteral("importFailure"));
    ASSERT_NE(failure, nullptr);
    EXPECT_FALSE(failure->text().isEmpty());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return openDialog() == nullptr; }, 2000));
    EXPECT_EQ(engine->package()->version(), "1.0.0");
    EXPECT_TRUE(focusInShell());
}

// Keyboard work goes on where it stopped once a dialog is gone.
TEST_F(ShellTest, AfterADialogClosesTheFocusIsBackWhereItWas)
{
    open(packageFile(scenario()));
    login();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    QAbstractButton* administration = shell->navigation()->destinationButtons().back();
    // The focus is put on the administration button directly, then Return opens its dialog;
    // closing that with Escape must bring the focus back to this button.
    administration->setFocus(Qt::TabFocusReason);
    QTest::keyClick(administration, Qt::Key_Return);
    auto* dialog = waitForDialog<AdministrationDialog>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(test::activate(dialog));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == administration; }, 2000));

    // The settings open from the administration dialog, which is gone when
    // they close: the focus returns to the page area, where F6 still works.
    auto flow = shell->settings();
    auto* settings = waitForDialog<SettingsDialog>();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(test::activate(settings));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    test::await(std::move(flow));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell->isAncestorOf(QApplication::focusWidget()); }, 2000));
    // F6 from the page area must still move the focus into the navigation.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shell->navigation()->navigationHasFocus(); }, 2000));
}

} // namespace
