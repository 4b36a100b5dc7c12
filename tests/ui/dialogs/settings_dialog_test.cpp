/*
 * Tests the station settings dialog on a real engine with in-memory preferences and a
 * password-protected device access. It covers what the dialog shows for role, scenario and build,
 * how keys and clicks change the role, and the static role and build lines. The fixture's open
 * puts an optional saved scenario into preferences before opening the engine, so the restore
 * result appears in the dialog. It then sets up the access, logs in and binds it to the engine
 * before building the dialog. Packages are a minimal manifest signed with a company key that the
 * development root certifies.
 */
#include "ui/dialogs/settings_dialog.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "engine_station.h"
#include "runtime/access/access_store.h"
#include "runtime/access/device_access.h"
#include "runtime/engine/engine.h"
#include "runtime/sources/station_connections.h"
#include "scenario/publishing.h"
#include "support/test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace korvela;

namespace {

constexpr int64_t kNowMs = 1'700'000'000'000;

std::string packageFile()
{
    const json::object document{
        {"schemaVersion", "1.0"},
        {"manifest", json::object{{"companyId", "acme"}, {"scenarioId", "boiler-room"}, {"name", "Котельная"},
                                  {"version", "1.2.0"},
                                  {"engine", json::object{{"min", "2.0"}, {"maxExclusive", "3.0"}}}}},
        {"pages", json::object{{"overview", json::object{{"root", json::object{{"id", "o"}, {"type", "divider"}}}}}}},
        {"windows", json::object{}},
        {"tags", json::object{}},
        {"roles", json::object{{"client", json::object{{"pageIds", json::array{"overview"}}, {"drivers", json::object{}}}},
                               {"server", json::object{{"pageIds", json::array{}}, {"drivers", json::object{}}}}}},
        {"assets", json::object{}},
    };
    // The company key comes from a fixed seed, so every call builds the same package.
    const std::string companySeed = sha256("acme company key");
    const json::object certificate = companyCertificate(
        {"acme", ed25519FromSeed(companySeed).publicKey, kNowMs / 1000 + 3600, std::nullopt}, developmentRootSeed());
    return packageBytes(certificate, encodeJson(document), companySeed);
}

class SettingsDialogTest : public ::testing::Test {
protected:
    void open(std::optional<std::string> saved)
    {
        if (saved)
            preferences->set("engine.scenario", *saved);
        engine = test::await(Engine::open({preferences, &clock, directory.path().toStdString()}));
        Engine* raw = engine.get();
        access = std::make_shared<DeviceAccess>(
            [raw] { return std::string(nodeRoleName(raw->role())); }, engine->localNodeId(), std::nullopt,
            [] { return nullptr; }, std::make_shared<FileAccessStore>(directory.path().toStdString() + "/access", "access"),
            DeviceAccess::Options{&clock, [](std::string_view password, std::string_view salt) {
                                      return sha256(std::string(password) + std::string(salt));
                                  }});
        test::await(access->load());
        test::await(access->setup("first-password-1", "second-password-2"));
        test::await(access->login("first-password-1"));
        engine->bindAccess(access);
        dialog = std::make_unique<SettingsDialog>(*engine);
        dialog->show();
    }

    QString line(const char* name) const
    {
        auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
        // A label that is missing or hidden in the dialog reads as empty.
        return label && label->isVisibleTo(dialog.get()) ? label->text() : QString();
    }

    QPushButton* control(const char* name) const { return dialog->findChild<QPushButton*>(QString::fromLatin1(name)); }

    QTemporaryDir directory;
    ManualClock clock{kNowMs};
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    std::unique_ptr<Engine> engine;
    std::shared_ptr<DeviceAccess> access;
    std::unique_ptr<SettingsDialog> dialog;
};

TEST_F(SettingsDialogTest, ShowsTheRoleTheScenarioAndTheDevice)
{
    // The saved scenario is base64-encoded package bytes.
    open(base64Encode(packageFile()));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Настройки"));
    EXPECT_TRUE(control("roleClient")->isChecked());
    EXPECT_FALSE(control("roleServer")->isChecked());
    EXPECT_EQ(line("roleLine"), QStringLiteral("Клиент: в сценарии нет источников данных для этой роли."));
    EXPECT_EQ(line("scenarioError"), QString());
    EXPECT_EQ(line("scenario"), QStringLiteral("Котельная • 1.2.0"));
    EXPECT_TRUE(control("catalog")->isEnabled());
    EXPECT_TRUE(control("deviceControl")->isEnabled());
    // This build trusts the development root and names no catalogue host.
    EXPECT_EQ(line("buildNotice"), SettingsDialog::buildNotice(false, true));
    EXPECT_EQ(line("deviceId"), QStringLiteral("ID устройства: ") + QString::fromStdString(engine->localNodeId()));
    EXPECT_EQ(control("importFile")->text(), QStringLiteral("Загрузить сценарий из файла"));
    EXPECT_EQ(control("catalog")->text(), QStringLiteral("Каталог сценариев"));
    EXPECT_EQ(control("deviceControl")->text(), QStringLiteral("Подтверждение устройства мастером"));
}

// buildNotice joins two independent sentences: the development-root one first, then the catalogue
// one. It returns an empty string when neither applies.
TEST(SettingsBuildNotice, SaysWhatTheBuildLacksAndNothingWhenItLacksNothing)
{
    struct Case {
        bool catalogConfigured;
        bool developmentRoot;
        const char* notice;
    };
    const Case cases[] = {
        {true, false, ""},
        {false, false, "Каталог сценариев в этой сборке не настроен; загружайте сценарии из файла."},
        {true, true, "Проверочная сборка: пакеты проверяются ключом разработки, а не ключом издателя."},
        {false, true,
         "Проверочная сборка: пакеты проверяются ключом разработки, а не ключом издателя. Каталог сценариев в этой "
         "сборке не настроен; загружайте сценарии из файла."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsDialog::buildNotice(c.catalogConfigured, c.developmentRoot), QString::fromUtf8(c.notice));
}

// Enter in a freshly opened dialog must not switch the station's role,
// whichever role it has; only Space or a click on the other segment does.
TEST_F(SettingsDialogTest, EnterNeverChangesTheRoleAndSpaceOnTheOtherSegmentDoes)
{
    // Both roles run on one fixture. The engine is opened once, and the dialog is rebuilt whenever
    // the role has to change first.
    for (const NodeRole role : {NodeRole::client, NodeRole::server}) {
        SCOPED_TRACE(nodeRoleName(role));
        if (!engine)
            open(std::nullopt);
        if (engine->role() != role) {
            test::await(engine->chooseRole(role));
            dialog = std::make_unique<SettingsDialog>(*engine);
            dialog->show();
        }
        QSignalSpy imports(dialog.get(), &SettingsDialog::importChosen);
        // Enter on a segment presses no other button either.
        QSignalSpy opened(control("deviceControl"), &QPushButton::clicked);
        // activate gives the dialog focus so key clicks reach it. The current role's segment must
        // then hold focus.
        ASSERT_TRUE(test::activate(dialog.get()));
        QPushButton* current = control(role == NodeRole::server ? "roleServer" : "roleClient");
        QPushButton* other = control(role == NodeRole::server ? "roleClient" : "roleServer");
        EXPECT_EQ(QApplication::focusWidget(), current);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Arrow keys move nowhere either: the segments are no radio group.
        for (const auto arrow : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down})
            QTest::keyClick(current, arrow);
        other->setFocus(Qt::TabFocusReason);
        // Enter on the other segment must also leave the role, the check, the dialog and the
        // import signal unchanged.
        QTest::keyClick(other, Qt::Key_Enter);
        EXPECT_EQ(engine->role(), role);
        EXPECT_TRUE(current->isChecked());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(imports.count(), 0);

        // Space presses the focused segment. The role change is asynchronous, so the wait also
        // needs the previous segment to be enabled again.
        QTest::keyClick(other, Qt::Key_Space);
        EXPECT_TRUE(QTest::qWaitFor([&] { return engine->role() != role && current->isEnabled(); }, 2000));
        EXPECT_TRUE(other->isChecked());
        // The focus stays on the role choice, and Enter there opens nothing.
        EXPECT_EQ(QApplication::focusWidget(), other);
        QTest::keyClick(other, Qt::Key_Return);
        EXPECT_EQ(opened.count(), 0);
        EXPECT_EQ(engine->role(), role == NodeRole::server ? NodeRole::client : NodeRole::server);
        // Puts the role back before the next pass.
        test::await(engine->chooseRole(role));
    }
}

TEST_F(SettingsDialogTest, AFailedRestoreIsShownInsteadOfTheScenario)
{
    // A saved value that is not a package fails the restore, so an error replaces the scenario
    // line.
    open(std::string("not a package"));
    EXPECT_EQ(line("scenarioError"),
              QStringLiteral("Сохранённый сценарий не прошёл проверку. Выберите подтверждённую версию."));
    EXPECT_EQ(line("scenario"), QString());
}

TEST_F(SettingsDialogTest, ChoosingARoleStoresItAndRefreshesTheDialog)
{
    open(std::nullopt);
    control("roleServer")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->role() == NodeRole::server; }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return control("roleServer")->isEnabled(); }, 2000));
    EXPECT_TRUE(control("roleServer")->isChecked());
    EXPECT_EQ(line("roleLine"), QStringLiteral("Сервер: сценарий не применён, источники данных не запущены."));
    EXPECT_EQ(preferences->get("engine.role"), "server");
}

TEST_F(SettingsDialogTest, ARefusedRoleChangeLeavesTheShownChoice)
{
    open(std::nullopt);
    // After logout, the engine refuses the change. The dialog keeps the client segment checked and
    // shows the reason.
    access->logout();
    control("roleServer")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !line("roleError").isEmpty(); }, 2000));
    EXPECT_EQ(engine->role(), NodeRole::client);
    EXPECT_TRUE(control("roleClient")->isChecked());
    EXPECT_EQ(line("roleLine"), QStringLiteral("Клиент: сценарий не применён, источники данных не запущены."));
    EXPECT_EQ(line("roleError"), QStringLiteral("Требуется первый вход на этом устройстве"));
}

TEST_F(SettingsDialogTest, ImportClosesTheDialogBeforeAskingForAFile)
{
    open(std::nullopt);
    QSignalSpy chosen(dialog.get(), &SettingsDialog::importChosen);
    // importChosen fires once, and the dialog is already hidden when the click returns.
    control("importFile")->click();
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_FALSE(dialog->isVisible());
}

} // namespace

namespace {

// A logged-in station with the given role, running the sources fixture scenario.
struct SourcesStation : test::EngineStation {
    std::unique_ptr<Engine> engine;

    explicit SourcesStation(const char* role)
    {
        preferences->set("engine.role", role);
        engine = open();
        logIn(*engine);
        test::await(
            engine->apply(test::openedPackage(decodeJson(test::readFixture("sources/scenario.json")).as_object())));
    }
};

} // namespace

// The role line counts connected sources against configured ones, and for a server it adds the
// publishing state.
TEST(SettingsRoleLine, SaysWhatTheStationRunsInItsRole)
{
    SourcesStation server("server");
    EXPECT_EQ(SettingsDialog::roleStateLine(*server.engine),
              QStringLiteral("Сервер: источники данных работают, подключено 1 из 1. Публикация для других станций "
                             "не настроена."));
    // Sharing set up towards a broker that does not answer.
    test::await(server.engine->saveConnection("", std::string(kLiveEndpointKind),
                                              json::object{{"host", "127.0.0.1"}, {"port", 1}}));
    EXPECT_EQ(SettingsDialog::roleStateLine(*server.engine),
              QStringLiteral("Сервер: источники данных работают, подключено 1 из 1. Публикация для других станций: "
                             "нет связи с брокером."));

    SourcesStation client("client");
    // The client has started its sources, but here none is connected, so it reports 0 of 1 and
    // points to the connections page.
    EXPECT_EQ(SettingsDialog::roleStateLine(*client.engine),
              QStringLiteral("Клиент: источники данных запущены, подключено 0 из 1 (см. «Подключения»)."));
}
