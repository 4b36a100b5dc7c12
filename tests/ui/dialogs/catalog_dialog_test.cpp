/*
 * Exercises CatalogDialog and the shell's catalogue flow against a loopback HTTPS server that
 * answers for the catalogue host. Each CatalogTest serves a signed catalogue offering boiler-room
 * 1.1.0, together with that package's bytes. Tests then either browse a standalone dialog on a
 * CatalogClient, or open a station whose engine already holds boiler-room 1.0.0 and drive
 * shell->loadCatalog(). Dialogs are found by object name among top-level widgets and their
 * children, and entries by accessible name. settle() waits until a dialog is no longer busy. The
 * server's request log shows how far each flow got.
 */
#include "ui/dialogs/catalog_dialog.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "runtime/net/catalog_client.h"
#include "runtime/access/device_access.h"
#include "runtime/engine/engine.h"
#include "runtime/net/https_client.h"
#include "scenario/catalog_publishing.h"
#include "scenario/package.h"
#include "scenario/publishing.h"
#include "support/catalog_fixture.h"
#include "support/https_test_server.h"
#include "support/test_support.h"
#include "ui/shell/engine_shell.h"
#include "ui/base/message_dialog.h"
#include "ui/dialogs/settings_dialog.h"

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace korvela;
using namespace std::chrono_literals;
using test::HttpsAnswer;

namespace {

using Lines = QStringList;

// The station clock's fixed "now". Catalogue timestamps in the tests are set relative to it.
constexpr int64_t kNowMs = 1'700'000'000'000;
const QByteArray kCatalogPath = "/apps/scada/catalog-v1.json";
const QByteArray kPackagePath = "/downloads/scada/scenarios/boiler-1.1.0.korvela";
const QString kCatalogGet = QStringLiteral("GET /apps/scada/catalog-v1.json");
const QString kPackageGet = QStringLiteral("GET /downloads/scada/scenarios/boiler-1.1.0.korvela");
// The notice the shell shows when it refuses a downloaded package. Only the package rows of the
// failure table expect it.
const QString kNotApplied = QStringLiteral("Версия каталога не применена. Сценарий и доступ не изменены.");

QByteArray bytesOf(const std::string& text)
{
    return QByteArray::fromStdString(text);
}

// Builds an absolute URL on the catalogue host. The failure table uses it to offer download
// addresses that the catalogue check must refuse.
std::string downloadUrl(const std::string& pathAndMore)
{
    return "https://" + catalogHost() + pathAndMore;
}

// The catalogue the tests browse: "ООО Акме" with the boiler room (version
// 1.1.0 of `packageFile`), a scenario under review without versions, and a
// second company without scenarios.
json::object catalogBody(const std::string& packageFile, int64_t generatedAtMs = kNowMs - 60'000)
{
    // The one version entry points at `packageFile` under the name boiler-1.1.0.korvela, which
    // matches kPackagePath.
    json::object version = catalogVersionEntry("1.1.0", packageFile, "boiler-1.1.0.korvela");
    return {
        {"format", "korvela-scenario-catalog/v1"},
        {"generatedAtMs", generatedAtMs},
        {"companies",
         json::array{
             json::object{{"id", "acme"},
                          {"name", "ООО Акме"},
                          {"scenarios",
                           json::array{json::object{{"id", "boiler-room"}, {"name", "Котельная"},
                                                    {"status", "published"}, {"versions", json::array{version}}},
                                       json::object{{"id", "pumps"}, {"name", "Насосная"}, {"status", "review"},
                                                    {"versions", json::array{}}}}}},
             json::object{{"id", "globex"}, {"name", "Глобекс & Ко"}, {"scenarios", json::array{}}}}},
    };
}

json::object& boilerVersion(json::object& body)
{
    // Reaches the first version of the first scenario of the first company: the boiler room's
    // 1.1.0 entry in catalogBody's layout.
    return body["companies"].as_array()[0].as_object()["scenarios"].as_array()[0].as_object()["versions"]
        .as_array()[0]
        .as_object();
}

std::string signedText(const json::object& body, const std::string& seed = developmentRootSeed())
{
    // Signs with the development root seed unless another seed is given. The "bad signature" row
    // passes a different one.
    return encodeJson(signedCatalog(body, seed));
}

// The catalogue host on a loopback server, a station engine with a saved
// scenario (acme / boiler-room 1.0.0) and an operator logged in.
class CatalogTest : public ::testing::Test {
public:
    CatalogTest()
    {
        // The server answers for the catalogue host name, so the client's requests to that host
        // reach it instead of the network.
        server.serveHost(QString::fromStdString(catalogHost()));
        serveCatalog(catalogBody(offered));
        server.answer(kPackagePath, HttpsAnswer::ok(bytesOf(offered)));
    }

    // The catalogue's exchanges may take 30 s; a stalled server is given up on
    // sooner. Only exchanges meant to stall run with the short limit, so a
    // busy machine slows the others without failing them.
    static void shortenTimeLimit() { HttpsLoopbackSeam::capTimeLimit(1000ms); }
    static void restoreTimeLimit() { HttpsLoopbackSeam::capTimeLimit(CatalogClient::kTimeLimit); }

    void serveCatalog(const json::object& body) { server.answer(kCatalogPath, HttpsAnswer::ok(bytesOf(signedText(body)))); }

    void openStation()
    {
        // The installed package is stored before Engine::open, so the engine starts with
        // boiler-room 1.0.0 in force.
        preferences->set("engine.scenario", base64Encode(installed));
        EngineEnvironment environment{preferences, &clock, directory.path().toStdString()};
        // Passwords are not what these tests check: a cheap derivation keeps them fast.
        environment.passwordDerivation = [](std::string_view password, std::string_view salt) {
            return sha256(std::string(password) + std::string(salt));
        };
        engine = test::await(Engine::open(environment));
        const std::shared_ptr<DeviceAccess> access = test::await(engine->access());
        // The catalogue flow needs a logged-in operator, so access is set up and the first
        // password entered before the shell opens.
        test::await(access->setup("first-password-1", "second-password-2"));
        test::await(access->login("first-password-1"));
        shell = std::make_unique<EngineShell>(engine.get(), nullptr, nullptr, std::nullopt);
        shell->resize(1000, 700);
        shell->show();
    }

    template <typename Dialog>
    Dialog* waitForDialog(const QString& name) const
    {
        Dialog* found = nullptr;
        // On a time-out `found` stays null, which the callers check.
        (void)QTest::qWaitFor(
            [&] {
                // The search is repeated on each poll because the dialog is created
                // asynchronously. The last visible match is kept.
                for (Dialog* dialog : findAll<Dialog>())
                    if (dialog->isVisible() && dialog->objectName() == name)
                        found = dialog;
                return found != nullptr;
            },
            5000);
        return found;
    }

    template <typename Dialog>
    static QList<Dialog*> findAll()
    {
        QList<Dialog*> all;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<Dialog*>(top))
                all << dialog;
            // Covers both kinds of dialog: parentless ones that are top-level themselves, and ones
            // parented to a window.
            all << top->findChildren<Dialog*>();
        }
        return all;
    }

    static bool settle(CatalogDialog* dialog)
    {
        // A logout can delete the dialog while the test waits. The QPointer turns that into a null
        // pointer, which counts as settled.
        QPointer<CatalogDialog> guard(dialog);
        return QTest::qWaitFor([&] { return !guard || !guard->busy(); }, 5000);
    }

    // The entry whose title is `title`, or null.
    static QPushButton* entry(QDialog* dialog, const QString& title)
    {
        // Matches by accessible name because the visible text can be elided, has "&" doubled, and
        // carries a second line.
        for (auto* candidate : dialog->findChildren<QPushButton*>(QStringLiteral("catalogEntry")))
            if (candidate->accessibleName() == title)
                return candidate;
        return nullptr;
    }

    static QStringList entryTexts(QDialog* dialog)
    {
        QStringList texts;
        for (auto* candidate : dialog->findChildren<QPushButton*>(QStringLiteral("catalogEntry")))
            texts << candidate->text();
        return texts;
    }

    static QStringList notes(QDialog* dialog)
    {
        QStringList texts;
        for (auto* label : dialog->findChildren<QLabel*>(QStringLiteral("catalogNote")))
            texts << label->text();
        return texts;
    }

    static QPushButton* control(QDialog* dialog, const char* name)
    {
        return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    static QString errorLine(QDialog* dialog)
    {
        auto* line = dialog->findChild<QLabel*>(QStringLiteral("catalogError"));
        // A hidden error line counts as no error, even if it still holds old text.
        return line->isVisible() ? line->text() : QString();
    }

    // Walks the dialog to the boiler room's version and taps it.
    static void tapVersion(CatalogDialog* dialog)
    {
        ASSERT_TRUE(settle(dialog));
        // The error line is printed on failure, so a catalogue that failed to load explains the
        // missing entry.
        ASSERT_NE(entry(dialog, QStringLiteral("ООО Акме")), nullptr) << errorLine(dialog).toStdString();
        entry(dialog, QStringLiteral("ООО Акме"))->click();
        entry(dialog, QStringLiteral("Котельная"))->click();
        entry(dialog, QStringLiteral("Версия 1.1.0"))->click();
    }

    test::HttpsTestServer server;
    QTemporaryDir directory;
    ManualClock clock{kNowMs};
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    // Both packages are built for acme / boiler-room and differ only in version, 1.0.0 installed
    // and 1.1.0 offered.
    const std::string installed = test::catalogPackage("acme", "boiler-room", "1.0.0", kNowMs);
    const std::string offered = test::catalogPackage("acme", "boiler-room", "1.1.0", kNowMs);
    std::unique_ptr<Engine> engine;
    std::unique_ptr<EngineShell> shell;
};

TEST(CatalogSizeLabelTest, ShowsMegabytesWithOneDecimalRoundedHalfUp)
{
    // The value is bytes divided by 1'048'576, rounded half up to one decimal. 262'144 is exactly
    // 0.25, giving 0.3. 52'428 is just under 0.05, giving 0.0, while 52'429 is just over, giving
    // 0.1. 1'101'005 is just over 1.05, giving 1.1.
    const std::pair<int64_t, const char*> cases[] = {
        {1'572'864, "1.5 МБ"}, {100, "0.0 МБ"},    {262'144, "0.3 МБ"},     {52'428, "0.0 МБ"},
        {52'429, "0.1 МБ"},    {1'048'576, "1.0 МБ"}, {25'165'824, "24.0 МБ"}, {1'101'005, "1.1 МБ"},
    };
    for (const auto& [bytes, label] : cases)
        EXPECT_EQ(megabytesLabel(bytes), QString::fromUtf8(label)) << bytes;
}

TEST_F(CatalogTest, BrowsesCompanyScenarioAndVersionAndGoesBack)
{
    CatalogClient client(std::make_unique<HttpsClient>(), *preferences, clock);
    CatalogDialog dialog(client);
    dialog.show();
    // Loading starts when the dialog is shown: it is busy at once, with the progress bar visible
    // and Close disabled until the catalogue arrives.
    EXPECT_TRUE(dialog.busy());
    EXPECT_TRUE(dialog.findChild<QProgressBar*>()->isVisible());
    EXPECT_FALSE(control(&dialog, "catalogClose")->isEnabled());
    ASSERT_TRUE(settle(&dialog));
    EXPECT_EQ(errorLine(&dialog), QString());
    EXPECT_FALSE(dialog.findChild<QProgressBar*>()->isVisible());

    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Публикации сценариев"));
    // A "&" in a name is shown as itself.
    EXPECT_EQ(entryTexts(&dialog), QStringList({QStringLiteral("ООО Акме"), QStringLiteral("Глобекс && Ко")}));
    EXPECT_FALSE(control(&dialog, "catalogBack")->isVisible());
    EXPECT_FALSE(control(&dialog, "catalogRetry")->isVisible());

    entry(&dialog, QStringLiteral("Глобекс & Ко"))->click();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Глобекс & Ко"));
    EXPECT_TRUE(entryTexts(&dialog).isEmpty());
    EXPECT_TRUE(notes(&dialog).contains(QStringLiteral("Опубликованных сценариев пока нет.")));
    control(&dialog, "catalogBack")->click();

    entry(&dialog, QStringLiteral("ООО Акме"))->click();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ООО Акме"));
    EXPECT_EQ(entryTexts(&dialog), QStringList({QStringLiteral("Котельная\nВсе опубликованные версии"),
                                                QStringLiteral("Насосная\nПеренос проходит проверку")}));
    entry(&dialog, QStringLiteral("Насосная"))->click();
    EXPECT_TRUE(notes(&dialog).contains(
        QStringLiteral("Версии ещё не опубликованы. Совместная проверка переноса не завершена.")));
    control(&dialog, "catalogBack")->click();

    entry(&dialog, QStringLiteral("Котельная"))->click();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Котельная"));
    EXPECT_TRUE(notes(&dialog).contains(QStringLiteral(
        "Выберите версию. Загрузка и применение подтверждаются отдельно. Доступ к станции выдаёт мастер.")));
    // The version entry's second line is the package size through megabytesLabel.
    EXPECT_EQ(entryTexts(&dialog), QStringList({QStringLiteral("Версия 1.1.0\n") + megabytesLabel(offered.size())}));

    control(&dialog, "catalogBack")->click();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ООО Акме"));
    control(&dialog, "catalogBack")->click();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Публикации сценариев"));

    control(&dialog, "catalogClose")->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.selection());
    // Browsing and closing fetched only the catalogue; no package was requested.
    EXPECT_EQ(server.requestLines(), Lines({kCatalogGet}));
}

// A name wider than the dialog ends in "…" instead of being cut; the
// whole name is the tooltip, the spoken name and the next step's heading.
TEST_F(CatalogTest, ALongNameIsShortenedVisiblyAndShownWholeOnTheNextStep)
{
    json::object body = catalogBody(offered);
    const QString longName = QStringLiteral("Муниципальное унитарное предприятие «Тепловые сети и котельные "
                                            "северного района города»");
    body["companies"].as_array()[0].as_object()["name"] = longName.toStdString();
    serveCatalog(body);
    CatalogClient client(std::make_unique<HttpsClient>(), *preferences, clock);
    CatalogDialog dialog(client);
    dialog.show();
    ASSERT_TRUE(settle(&dialog));
    QPushButton* company = entry(&dialog, longName);
    ASSERT_NE(company, nullptr);
    // The entry's preferred width stays within kContentWidth, so the name is elided to a trailing
    // "…" (U+2026).
    EXPECT_LE(company->sizeHint().width(), CatalogDialog::kContentWidth);
    EXPECT_TRUE(company->text().endsWith(QChar(0x2026))) << company->text().toStdString();
    EXPECT_EQ(company->toolTip(), longName);
    company->click();
    // The next step's heading wraps, so the whole name is shown there.
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("dialogHeading"))->text(), longName);
    EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("dialogHeading"))->wordWrap());
}

// However many versions there are, each entry is as tall as its two lines
// need, and the list scrolls to the last one.
TEST_F(CatalogTest, ALongVersionListScrollsWithEveryEntryAtItsFullHeight)
{
    // Two list lengths are used, so both a short and a long version list are checked.
    for (const int count : {7, 20}) {
        json::object body = catalogBody(offered);
        json::array& versions = body["companies"].as_array()[0].as_object()["scenarios"].as_array()[0].as_object()
                                    ["versions"].as_array();
        versions.clear();
        for (int i = 0; i < count; ++i)
            versions.push_back(catalogVersionEntry("1." + std::to_string(i), offered,
                                                   "boiler-1." + std::to_string(i) + ".korvela"));
        serveCatalog(body);
        CatalogClient client(std::make_unique<HttpsClient>(), *preferences, clock);
        CatalogDialog dialog(client);
        dialog.show();
        ASSERT_TRUE(settle(&dialog));
        entry(&dialog, QStringLiteral("ООО Акме"))->click();
        entry(&dialog, QStringLiteral("Котельная"))->click();

        const QList<QPushButton*> entries = dialog.findChildren<QPushButton*>(QStringLiteral("catalogEntry"));
        ASSERT_EQ(entries.size(), count);
        // New entries are shown, and the list laid out, once the event loop has run.
        const auto laidOut = [&] {
            return std::all_of(entries.begin(), entries.end(), [](QPushButton* version) {
                return version->isVisible() && version->height() >= version->sizeHint().height();
            });
        };
        EXPECT_TRUE(QTest::qWaitFor(laidOut, 2000)) << count;
        for (QPushButton* version : entries) {
            EXPECT_TRUE(version->isVisible());
            EXPECT_GE(version->height(), version->sizeHint().height()) << count << " " << version->text().toStdString();
        }
        auto* area = dialog.findChild<QScrollArea*>(QStringLiteral("catalogEntries"));
        ASSERT_NE(area, nullptr);
        QPushButton* last = entries.back();
        // After scrolling to the last entry, its whole rectangle must lie inside the viewport.
        area->ensureWidgetVisible(last);
        const QRect shown = QRect(last->mapTo(area->viewport(), QPoint()), last->size());
        EXPECT_TRUE(area->viewport()->rect().contains(shown)) << count;
        control(&dialog, "catalogClose")->click();
    }
}

TEST_F(CatalogTest, AFailedLoadOffersARetry)
{
    HttpsAnswer cut = HttpsAnswer::ok("{");
    // The answer declares a length of 100 for a one-byte body and then closes, so the load fails
    // partway through.
    cut.declaredLength = 100;
    cut.closeAfterSending = true;
    server.answer(kCatalogPath, cut);
    CatalogClient client(std::make_unique<HttpsClient>(), *preferences, clock);
    CatalogDialog dialog(client);
    dialog.show();
    ASSERT_TRUE(settle(&dialog));
    EXPECT_EQ(errorLine(&dialog), CatalogDialog::kLoadFailed);
    EXPECT_TRUE(entryTexts(&dialog).isEmpty());
    ASSERT_TRUE(control(&dialog, "catalogRetry")->isVisible());

    // The correct catalogue is served before Retry is clicked, so the retried load succeeds.
    serveCatalog(catalogBody(offered));
    control(&dialog, "catalogRetry")->click();
    EXPECT_TRUE(dialog.busy());
    // Retry hides itself and clears the error at once, before the new load finishes.
    EXPECT_FALSE(control(&dialog, "catalogRetry")->isVisible());
    EXPECT_EQ(errorLine(&dialog), QString());
    ASSERT_TRUE(settle(&dialog));
    EXPECT_EQ(errorLine(&dialog), QString());
    EXPECT_FALSE(control(&dialog, "catalogRetry")->isVisible());
    EXPECT_EQ(entryTexts(&dialog).size(), 2);
}

TEST_F(CatalogTest, ABuildWithoutItsCatalogueHostSaysSoAndOffersNoRetry)
{
    if (catalogHostConfigured())
        GTEST_SKIP() << "this build names a real catalogue host";
    // Nothing routes the placeholder host now, as on every station.
    HttpsLoopbackSeam::reset();
    CatalogClient client(std::make_unique<HttpsClient>(), *preferences, clock);
    CatalogDialog dialog(client);
    dialog.show();
    ASSERT_TRUE(settle(&dialog));
    EXPECT_EQ(errorLine(&dialog), CatalogDialog::kHostNotConfigured);
    EXPECT_FALSE(control(&dialog, "catalogRetry")->isVisible());
}

TEST_F(CatalogTest, ADownloadUnderWayCannotBeClosedAndAFailedOneCanBeRepeated)
{
    HttpsAnswer stalled = HttpsAnswer::ok(bytesOf(offered));
    // stallAfter is set to 10 on the package answer, so the download stalls. The shortened time
    // limit makes the client give up within a second.
    stalled.stallAfter = 10;
    server.answer(kPackagePath, stalled);
    CatalogClient client(std::make_unique<HttpsClient>(), *preferences, clock);
    CatalogDialog dialog(client);
    dialog.show();
    ASSERT_TRUE(settle(&dialog));
    shortenTimeLimit();
    tapVersion(&dialog);

    EXPECT_TRUE(dialog.busy());
    EXPECT_FALSE(control(&dialog, "catalogClose")->isEnabled());
    EXPECT_FALSE(control(&dialog, "catalogBack")->isEnabled());
    EXPECT_FALSE(entry(&dialog, QStringLiteral("Версия 1.1.0"))->isEnabled());
    // While the download runs, Escape does not close the dialog: Close, Back and the entry are all
    // disabled.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());

    ASSERT_TRUE(settle(&dialog));
    EXPECT_TRUE(dialog.isVisible());
    // After the failure the dialog is still on the boiler room's step, with its version entry
    // enabled for another try.
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Котельная"));
    EXPECT_EQ(errorLine(&dialog), CatalogDialog::kDownloadFailed);
    ASSERT_TRUE(entry(&dialog, QStringLiteral("Версия 1.1.0"))->isEnabled());

    server.answer(kPackagePath, HttpsAnswer::ok(bytesOf(offered)));
    // The full time limit is restored before the retry, so a slow machine does not fail the good
    // download.
    restoreTimeLimit();
    entry(&dialog, QStringLiteral("Версия 1.1.0"))->click();
    EXPECT_EQ(errorLine(&dialog), QString());
    ASSERT_TRUE(settle(&dialog));
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_TRUE(dialog.selection());
    EXPECT_EQ(dialog.selection()->bytes, offered);
    EXPECT_EQ(dialog.selection()->companyId, "acme");
    EXPECT_EQ(dialog.selection()->scenarioId, "boiler-room");
    EXPECT_EQ(dialog.selection()->version, "1.1.0");
    // The request log holds one catalogue request and two package requests: the stalled download
    // and the repeat.
    EXPECT_EQ(server.requestLines(), Lines({kCatalogGet, kPackageGet, kPackageGet}));
}

TEST_F(CatalogTest, TheOperatorAppliesAChosenVersionAsFromAFile)
{
    openStation();
    // The flow is only held here. waitForDialog runs the event loop, which lets the shell open the
    // catalogue dialog.
    auto flow = shell->loadCatalog();
    auto* dialog = waitForDialog<CatalogDialog>(QStringLiteral("catalogDialog"));
    ASSERT_NE(dialog, nullptr);
    tapVersion(dialog);
    auto* confirmation = waitForDialog<MessageDialog>(QStringLiteral("scenarioConfirmation"));
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->windowTitle(), QStringLiteral("Котельная"));
    EXPECT_EQ(confirmation->text(),
              QStringLiteral("Компания: acme\nВерсия: 1.1.0\nРоль: Клиент\nСтраниц: 2\n\n"
                             "Подпись и целостность проверены. Загрузка сценария не предоставляет доступ к станции."));
    // Clicking "Применить" accepts the confirmation; the awaited flow then applies the package.
    for (QPushButton* button : confirmation->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Применить"))
            button->click();
    test::await(std::move(flow));

    EXPECT_EQ(engine->package()->version(), "1.1.0");
    // Applying stores the new package in preferences, replacing the installed one.
    EXPECT_EQ(preferences->get("engine.scenario"), base64Encode(offered));
    EXPECT_EQ(shell->noticeText(), QString());
    EXPECT_EQ(server.requestLines(), Lines({kCatalogGet, kPackageGet}));
}

// How far a failing catalogue flow gets: the dialog refuses the catalogue,
// the dialog refuses the download, or the shell refuses the package.
enum class Refusal { catalogue, download, package };

// One way the catalogue flow can fail. serve sets up the server (and any preference) before the
// flow starts; refusal is the step expected to stop it; requests is the expected request log.
struct FailureRow {
    const char* name;
    std::function<void(CatalogTest&)> serve;
    Refusal refusal;
    Lines requests;
};

TEST_F(CatalogTest, EveryFailureLeavesTheScenarioAsItWas)
{
    // Builds a serve step that edits the boiler room's version entry and serves the re-signed
    // catalogue, so only that field is wrong.
    const auto withVersion = [](std::function<void(json::object&)> edit) {
        return [edit](CatalogTest& test) {
            json::object body = catalogBody(test.offered);
            edit(boilerVersion(body));
            test.serveCatalog(body);
        };
    };
    const auto url = [&](const std::string& address) {
        return withVersion([address](json::object& version) { version["url"] = address; });
    };
    const auto catalogueAnswer = [](HttpsAnswer answer) {
        return [answer](CatalogTest& test) { test.server.answer(kCatalogPath, answer); };
    };
    const auto packageAnswer = [](HttpsAnswer answer) {
        return [answer](CatalogTest& test) { test.server.answer(kPackagePath, answer); };
    };
    // Wraps a serve step with the short time limit. The loop restores the full limit before the
    // next row.
    const auto stalling = [](std::function<void(CatalogTest&)> serve) {
        return [serve](CatalogTest& test) {
            serve(test);
            shortenTimeLimit();
        };
    };
    const auto offering = [](std::string packageFile) {
        return [packageFile](CatalogTest& test) {
            test.serveCatalog(catalogBody(packageFile));
            test.server.answer(kPackagePath, HttpsAnswer::ok(bytesOf(packageFile)));
        };
    };
    HttpsAnswer stalledCatalogue = HttpsAnswer::ok(bytesOf(signedText(catalogBody(offered))));
    stalledCatalogue.stallAfter = 10;
    HttpsAnswer stalledPackage = HttpsAnswer::ok(bytesOf(offered));
    stalledPackage.stallAfter = 10;
    std::string changedByte = offered;
    // Flipping the lowest bit of the middle byte keeps the length, so only the SHA-256 comparison
    // can catch this file.
    changedByte[changedByte.size() / 2] ^= 1;
    const Lines catalogueOnly{kCatalogGet};
    const Lines both{kCatalogGet, kPackageGet};

    const FailureRow rows[] = {
        {"bad signature",
         [](CatalogTest& test) {
             test.server.answer(kCatalogPath,
                                HttpsAnswer::ok(bytesOf(signedText(catalogBody(test.offered), sha256("other root")))));
         },
         Refusal::catalogue, catalogueOnly},
        {"wrong format",
         [](CatalogTest& test) {
             json::object body = catalogBody(test.offered);
             body["format"] = "korvela-scenario-catalog/v2";
             test.serveCatalog(body);
         },
         Refusal::catalogue, catalogueOnly},
        {"URL with a port", url(downloadUrl(":443/downloads/scada/scenarios/boiler-1.1.0.korvela")),
         Refusal::catalogue, catalogueOnly},
        {"URL with a query", url(downloadUrl("/downloads/scada/scenarios/boiler-1.1.0.korvela?v=2")),
         Refusal::catalogue, catalogueOnly},
        {"URL leaving the folder", url(downloadUrl("/downloads/scada/scenarios/../boiler-1.1.0.korvela")),
         Refusal::catalogue, catalogueOnly},
        {"URL in another path", url(downloadUrl("/downloads/other/boiler-1.1.0.korvela")), Refusal::catalogue,
         catalogueOnly},
        {"catalogue redirected", catalogueAnswer(HttpsAnswer::redirect("/apps/scada/other.json")), Refusal::catalogue,
         catalogueOnly},
        {"catalogue 500", catalogueAnswer(HttpsAnswer::withStatus(500)), Refusal::catalogue, catalogueOnly},
        {"catalogue stalled", stalling(catalogueAnswer(stalledCatalogue)), Refusal::catalogue, catalogueOnly},
        {"catalogue from the future",
         [](CatalogTest& test) { test.serveCatalog(catalogBody(test.offered, kNowMs + 300'001)); },
         Refusal::catalogue, catalogueOnly},
        {"catalogue older than one accepted",
         [](CatalogTest& test) {
             // The served catalogue is generated at kNowMs - 60'000, 1 ms older than this stored
             // newest accepted timestamp, so it counts as older.
             test.preferences->set(CatalogClient::kNewestKey, std::to_string(kNowMs - 59'999));
         },
         Refusal::catalogue, catalogueOnly},
        {"file one byte short", packageAnswer(HttpsAnswer::ok(bytesOf(offered.substr(1)))), Refusal::download, both},
        {"file one byte long", packageAnswer(HttpsAnswer::ok(bytesOf(offered + " "))), Refusal::download, both},
        {"file with another SHA-256", packageAnswer(HttpsAnswer::ok(bytesOf(changedByte))), Refusal::download, both},
        {"file redirected",
         packageAnswer(HttpsAnswer::redirect("https://" + QByteArray::fromStdString(catalogHost()) + "/x.korvela")),
         Refusal::download, both},
        {"file 500", packageAnswer(HttpsAnswer::withStatus(500)), Refusal::download, both},
        {"file stalled", stalling(packageAnswer(stalledPackage)), Refusal::download, both},
        {"package of another company", offering(test::catalogPackage("globex", "boiler-room", "1.1.0", kNowMs)),
         Refusal::package, both},
        {"package of another scenario", offering(test::catalogPackage("acme", "pumps", "1.1.0", kNowMs)),
         Refusal::package, both},
        {"package of another version", offering(test::catalogPackage("acme", "boiler-room", "1.2.0", kNowMs)),
         Refusal::package, both},
        {"file that is no package", offering("not a package"), Refusal::package, both},
    };

    openStation();
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the good answers, an empty request log, no stored newest timestamp
        // and the full time limit. A previous row's state therefore cannot decide this one.
        server.clearLog();
        serveCatalog(catalogBody(offered));
        server.answer(kPackagePath, HttpsAnswer::ok(bytesOf(offered)));
        preferences->remove(CatalogClient::kNewestKey);
        restoreTimeLimit();
        // A notice stays for seconds; each row must show its own.
        shell->findChild<QLabel*>(QStringLiteral("shellNotice"))->hide();
        // The row's own setup runs last, so it overrides the defaults just set.
        row.serve(*this);

        auto flow = shell->loadCatalog();
        auto* dialog = waitForDialog<CatalogDialog>(QStringLiteral("catalogDialog"));
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(settle(dialog));
        if (row.refusal == Refusal::catalogue) {
            // A refused catalogue shows the load error and no entries; closing the dialog ends the
            // flow.
            EXPECT_EQ(errorLine(dialog), CatalogDialog::kLoadFailed);
            EXPECT_TRUE(entryTexts(dialog).isEmpty());
            control(dialog, "catalogClose")->click();
        } else {
            // Otherwise the catalogue loads and the version is tapped. A download refusal keeps
            // the dialog open with its error; a package refusal lets it close.
            tapVersion(dialog);
            ASSERT_TRUE(settle(dialog));
            if (row.refusal == Refusal::download) {
                EXPECT_TRUE(dialog->isVisible());
                EXPECT_EQ(errorLine(dialog), CatalogDialog::kDownloadFailed);
                control(dialog, "catalogClose")->click();
            }
        }
        test::await(std::move(flow));
        // Only a refused package leaves the "not applied" notice; the dialog's own refusals leave
        // the shell notice empty.
        EXPECT_EQ(shell->noticeText(), row.refusal == Refusal::package ? kNotApplied : QString());
        EXPECT_EQ(findAll<MessageDialog>().size(), 0) << "no confirmation is offered";
        // Whatever failed, the engine still runs 1.0.0 and the stored package is unchanged.
        EXPECT_EQ(engine->package()->version(), "1.0.0");
        EXPECT_EQ(preferences->get("engine.scenario"), base64Encode(installed));
        EXPECT_EQ(server.requestLines(), row.requests);
    }
}

TEST_F(CatalogTest, LoggingOutClosesTheCatalogueEvenWhileItLoads)
{
    HttpsAnswer stalled = HttpsAnswer::ok(bytesOf(signedText(catalogBody(offered))));
    stalled.stallAfter = 10;
    server.answer(kCatalogPath, stalled);
    openStation();
    auto flow = shell->loadCatalog();
    QPointer<CatalogDialog> dialog = waitForDialog<CatalogDialog>(QStringLiteral("catalogDialog"));
    ASSERT_TRUE(dialog);
    // Waiting for the request to arrive means the logout happens while the catalogue is still
    // loading.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests().empty(); }, 5000));
    EXPECT_TRUE(dialog->busy());

    // Logging out ends the flow, and the dialog is deleted; the QPointer turns null once it is
    // gone.
    engine->boundAccess()->logout();
    test::await(std::move(flow));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog; }, 2000));
    EXPECT_EQ(shell->noticeText(), QString());
    EXPECT_EQ(engine->package()->version(), "1.0.0");
}

TEST_F(CatalogTest, TheSettingsButtonOpensTheCatalogue)
{
    openStation();
    auto settings = shell->settingsContent();
    auto* dialog = waitForDialog<SettingsDialog>(QStringLiteral("settings"));
    ASSERT_NE(dialog, nullptr);
    QPushButton* catalog = dialog->findChild<QPushButton*>(QStringLiteral("catalog"));
    ASSERT_TRUE(catalog->isEnabled());
    // Clicking the catalogue button ends the settings flow. The catalogue dialog then opens
    // separately and is found by name.
    catalog->click();
    test::await(std::move(settings));
    auto* catalogue = waitForDialog<CatalogDialog>(QStringLiteral("catalogDialog"));
    ASSERT_NE(catalogue, nullptr);
    ASSERT_TRUE(settle(catalogue));
    control(catalogue, "catalogClose")->click();
    // Closing the catalogue removes every CatalogDialog, and no notice is left behind.
    EXPECT_TRUE(QTest::qWaitFor([&] { return findAll<CatalogDialog>().isEmpty(); }, 2000));
    EXPECT_EQ(shell->noticeText(), QString());
}

} // namespace
