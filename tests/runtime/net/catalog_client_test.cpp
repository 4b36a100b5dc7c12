/*
 * Tests the catalogue client against a loopback HTTPS server that answers for the real catalogue
 * host. Each test sets what the server answers at the catalogue or package path, then runs `load`
 * or `download` through `outcomeOf`, which turns the result into "ok", "timeout" or the error's
 * message. The server's request log shows which requests were sent, including that none was sent.
 * The fixture shares one preferences store and one manual clock with the client, so the newest
 * accepted catalogue time persists between loads and across clients.
 */
#include "runtime/net/catalog_client.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "runtime/net/https_client.h"
#include "scenario/catalog_publishing.h"
#include "scenario/publishing.h"
#include "support/https_test_server.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace korvela;
using namespace std::chrono_literals;
using test::HttpsAnswer;

namespace {

using Lines = QStringList;

// Fixed time of the manual clock; every catalogue's generatedAtMs is set relative to it, so tests
// can place a catalogue just before, at or after "now".
constexpr int64_t kNowMs = 1'700'000'000'000;
const QByteArray kCatalogPath = "/apps/scada/catalog-v1.json";
const QByteArray kPackagePath = "/downloads/scada/scenarios/boiler.korvela";
// The package content from which the version entry is built, so a download passes only when its
// bytes equal this string exactly.
const std::string kPackage = "package bytes of boiler 1.0.0";

QByteArray bytesOf(const std::string& text)
{
    return QByteArray::fromStdString(text);
}

// Builds an unsigned catalogue body with one company, one scenario and one version; tests that
// need a broken catalogue edit this body and then sign it.
json::object catalogBodyAt(int64_t generatedAtMs)
{
    const json::object version = catalogVersionEntry("1.0.0", kPackage, "boiler.korvela");
    return {
        {"format", "korvela-scenario-catalog/v1"},
        {"generatedAtMs", generatedAtMs},
        {"companies",
         json::array{json::object{
             {"id", "acme"},
             {"name", "ООО Акме"},
             {"scenarios", json::array{json::object{{"id", "boiler-room"}, {"name", "Котельная"},
                                                    {"status", "published"}, {"versions", json::array{version}}}}}}}},
    };
}

// Signs with the development root seed, so the client accepts the signature unless the body itself
// is at fault.
std::string catalogAt(int64_t generatedAtMs)
{
    return encodeJson(signedCatalog(catalogBodyAt(generatedAtMs), developmentRootSeed()));
}

// The catalogue host served by a loopback server with a CA made for the run;
// the client under test uses the system's roots and the real host name.
class CatalogClientTest : public ::testing::Test {
protected:
    // Routes the catalogue host to the loopback server before any test body runs, so the client's
    // requests never leave the machine.
    CatalogClientTest() { server.serveHost(QString::fromStdString(catalogHost())); }

    std::string loadOutcome()
    {
        return outcomeOf([&] { catalog = test::await(client.load()); });
    }

    std::string downloadOutcome(const json::object& version)
    {
        return outcomeOf([&] { downloaded = test::await(client.download(version)); });
    }

    // TimeoutError is caught first, so a timeout reads as "timeout" and not as its message; any
    // other Error gives its message, which the tests compare word for word.
    static std::string outcomeOf(const std::function<void()>& run)
    {
        try {
            run();
            return "ok";
        } catch (const TimeoutError&) {
            return "timeout";
        } catch (const Error& error) {
            return error.what();
        }
    }

    // Rebuilt from the same inputs as the served catalogue, so it is the entry the client would
    // find there.
    static json::object versionEntry() { return catalogBodyAt(kNowMs).at("companies").at(0).at("scenarios").at(0).at("versions").at(0).as_object(); }

    test::HttpsTestServer server;
    ManualClock clock{kNowMs};
    MemoryPreferences preferences;
    // Built without a pinned CA, so the client trusts the system's roots.
    CatalogClient client{std::make_unique<HttpsClient>(), preferences, clock};
    std::optional<ScenarioCatalog> catalog;
    std::string downloaded;
};

TEST_F(CatalogClientTest, LoadsTheVerifiedCatalogueAndDownloadsAMatchingPackage)
{
    // Dated one second before the clock, so the catalogue is neither in the future nor older than
    // a remembered one.
    server.answer(kCatalogPath, HttpsAnswer::ok(bytesOf(catalogAt(kNowMs - 1000)), "application/json"));
    server.answer(kPackagePath, HttpsAnswer::ok(bytesOf(kPackage)));

    ASSERT_EQ(loadOutcome(), "ok");
    EXPECT_EQ(catalog->companies().at(0).at("id"), "acme");
    ASSERT_EQ(downloadOutcome(versionEntry()), "ok");
    EXPECT_EQ(downloaded, kPackage);
    EXPECT_EQ(server.requestLines(),
              Lines({"GET /apps/scada/catalog-v1.json", "GET /downloads/scada/scenarios/boiler.korvela"}));
}

TEST_F(CatalogClientTest, RefusesWhatTheCatalogueHostAnswersWrongly)
{
    // Padding with spaces keeps the JSON valid while bringing it to exactly kMaxBytes; the next
    // case adds one byte and must fail on size.
    std::string exact = catalogAt(kNowMs);
    exact.resize(ScenarioCatalog::kMaxBytes, ' ');
    const std::pair<HttpsAnswer, std::string> cases[] = {
        {HttpsAnswer::ok(bytesOf(exact)), "ok"},
        {HttpsAnswer::ok(bytesOf(exact + " ")), "Download size limit"},
        {HttpsAnswer::redirect("https://localhost/elsewhere"), "Каталог временно недоступен"},
        {HttpsAnswer::redirect(kCatalogPath, 301), "Каталог временно недоступен"},
        {HttpsAnswer::withStatus(500, bytesOf(catalogAt(kNowMs))), "Каталог временно недоступен"},
        {HttpsAnswer::withStatus(404), "Каталог временно недоступен"},
        {HttpsAnswer::ok(bytesOf(encodeJson(signedCatalog(catalogBodyAt(kNowMs), sha256("not the root"))))),
         "Подпись каталога не подтверждена"},
        {HttpsAnswer::ok(bytesOf(catalogAt(kNowMs + 300'001))), "Неверный формат каталога"},
    };
    for (const auto& [answer, expected] : cases) {
        server.clearLog();
        server.answer(kCatalogPath, answer);
        EXPECT_EQ(loadOutcome(), expected) << answer.status;
        // One request each: no redirect is followed.
        EXPECT_EQ(server.requestLines(), Lines({"GET /apps/scada/catalog-v1.json"}));
    }

    // The exchange's limit is 30 s; a stalled server need not be waited out.
    HttpsAnswer stalled = HttpsAnswer::ok(bytesOf(catalogAt(kNowMs)));
    // The answer stops after its first 100 bytes and never finishes, so only the exchange's time
    // limit can end it.
    stalled.stallAfter = 100;
    server.answer(kCatalogPath, stalled);
    // Shortens the time limit so the timeout comes after 500 ms.
    HttpsLoopbackSeam::capTimeLimit(500ms);
    EXPECT_EQ(loadOutcome(), "timeout");
}

TEST_F(CatalogClientTest, PassesEveryRefusalOfTheCatalogueOn)
{
    using Edit = std::function<void(json::object&)>;
    // Returns an edit that replaces one field of the first scenario of the first company.
    const auto scenarioField = [](const char* key, json::value value) -> Edit {
        return [key, value](json::object& body) {
            body["companies"].as_array()[0].as_object()["scenarios"].as_array()[0].as_object()[key] = value;
        };
    };
    json::array manyScenarios;
    // 257 scenarios in one company, each otherwise well formed, so only the count can trigger the
    // refusal.
    for (int i = 0; i < 257; ++i)
        manyScenarios.push_back(json::object{
            {"id", "s" + std::to_string(i)}, {"name", "S"}, {"status", "published"}, {"versions", json::array{}}});
    const std::pair<Edit, std::string> cases[] = {
        {[](json::object& body) { body["companies"].as_array()[0].as_object()["id"] = "-acme"; },
         "Invalid catalog identifier"},
        {[](json::object& body) { body["companies"].as_array()[0].as_object()["name"] = ""; }, "Invalid catalog name"},
        {[](json::object& body) { body["companies"].as_array().push_back(body["companies"].as_array()[0]); },
         "Invalid catalog company"},
        {[&](json::object& body) { body["companies"].as_array()[0].as_object()["scenarios"] = manyScenarios; },
         "Catalog scenario limit"},
        {scenarioField("status", "withdrawn"), "Invalid catalog scenario"},
        {scenarioField("versions", json::array{json::object{{"version", "1.0.0"}}}), "Invalid catalog version"},
    };
    for (const auto& [edit, expected] : cases) {
        // Each case starts from a fresh body, so exactly one field is wrong at a time; the body is
        // signed again after the edit, so the signature holds and the refusal must come from the
        // catalogue's own checks.
        json::object body = catalogBodyAt(kNowMs);
        edit(body);
        server.answer(kCatalogPath,
                      HttpsAnswer::ok(bytesOf(encodeJson(signedCatalog(body, developmentRootSeed())))));
        EXPECT_EQ(loadOutcome(), expected);
    }
    json::object extra = signedCatalog(catalogBodyAt(kNowMs), developmentRootSeed());
    // A key added beside the signed body and its signature is refused even though the signature
    // still matches the body.
    extra["note"] = "third entry";
    server.answer(kCatalogPath, HttpsAnswer::ok(bytesOf(encodeJson(extra))));
    EXPECT_EQ(loadOutcome(), "Invalid signed catalog");
    EXPECT_FALSE(preferences.get(CatalogClient::kNewestKey)) << "a refused catalogue is not remembered";
}

TEST_F(CatalogClientTest, RefusesACatalogueOlderThanTheNewestAccepted)
{
    // Serves a catalogue dated generatedAtMs and loads it through the fixture's client.
    const auto serve = [&](int64_t generatedAtMs) {
        server.answer(kCatalogPath, HttpsAnswer::ok(bytesOf(catalogAt(generatedAtMs))));
        return loadOutcome();
    };
    // The accepted time is stored in preferences as a decimal string.
    EXPECT_EQ(serve(kNowMs - 50'000), "ok");
    EXPECT_EQ(preferences.get(CatalogClient::kNewestKey), std::to_string(kNowMs - 50'000));
    // One millisecond older than the stored time is refused, while the same time (next line) is
    // accepted again, so the check allows equal times and refuses only older ones.
    EXPECT_EQ(serve(kNowMs - 50'001), "Неверный формат каталога");
    EXPECT_EQ(serve(kNowMs - 50'000), "ok");
    EXPECT_EQ(serve(kNowMs - 10'000), "ok");
    EXPECT_EQ(serve(kNowMs - 20'000), "Неверный формат каталога");
    EXPECT_EQ(preferences.get(CatalogClient::kNewestKey), std::to_string(kNowMs - 10'000));

    // Another client of the same station remembers it too; a damaged entry
    // does not lock the catalogue out.
    CatalogClient later(std::make_unique<HttpsClient>(), preferences, clock);
    server.answer(kCatalogPath, HttpsAnswer::ok(bytesOf(catalogAt(kNowMs - 20'000))));
    // A new client on the same preferences refuses the catalogue dated 20 s ago, because the
    // newest time stored is 10 s ago.
    EXPECT_EQ(outcomeOf([&] { test::await(later.load()); }), "Неверный формат каталога");
    // An entry that cannot be read as a time is ignored, so the same old catalogue then loads.
    preferences.set(CatalogClient::kNewestKey, "garbage");
    EXPECT_EQ(outcomeOf([&] { test::await(later.load()); }), "ok");
}

TEST_F(CatalogClientTest, ADownloadMustMatchItsEntryByteForByte)
{
    std::string otherContent = kPackage;
    // Same length as the package with its last byte changed, so the size check passes and only the
    // content comparison can refuse it.
    otherContent.back() = '!';
    HttpsAnswer redirected = HttpsAnswer::redirect("/downloads/scada/scenarios/other.korvela");
    const std::pair<std::string, std::string> bodies[] = {
        {kPackage.substr(0, kPackage.size() - 1), "Файл сценария отличается от подписанного каталога"},
        {kPackage + "!", "Download size limit"},
        {otherContent, "Файл сценария отличается от подписанного каталога"},
        {kPackage, "ok"},
    };
    for (const auto& [body, expected] : bodies) {
        server.answer(kPackagePath, HttpsAnswer::ok(bytesOf(body)));
        EXPECT_EQ(downloadOutcome(versionEntry()), expected) << body;
    }
    server.clearLog();
    server.answer(kPackagePath, redirected);
    server.answer("/downloads/scada/scenarios/other.korvela", HttpsAnswer::ok(bytesOf(kPackage)));
    // The redirect target would serve the right bytes, but only the first request is sent, as the
    // next line checks.
    EXPECT_EQ(downloadOutcome(versionEntry()), "Каталог временно недоступен");
    EXPECT_EQ(server.requestLines(), Lines({"GET /downloads/scada/scenarios/boiler.korvela"}));
}

TEST_F(CatalogClientTest, DownloadsTheNormalisedAddressAndRefusesABrokenEntry)
{
    server.answer(kPackagePath, HttpsAnswer::ok(bytesOf(kPackage)));
    json::object dotted = versionEntry();
    // "x/.." resolves to a path that stays inside the scenarios folder, so the request goes to the
    // normalised path.
    dotted["url"] = "https://" + catalogHost() + "/downloads/scada/scenarios/x/../boiler.korvela";
    EXPECT_EQ(downloadOutcome(dotted), "ok");
    EXPECT_EQ(server.requestLines(), Lines({"GET /downloads/scada/scenarios/boiler.korvela"}));

    json::object escaping = versionEntry();
    // Here ".." leaves the scenarios folder, so the entry is refused before any request; the log
    // still holds only the request from the dotted case.
    escaping["url"] = "https://" + catalogHost() + "/downloads/scada/scenarios/../boiler.korvela";
    EXPECT_EQ(downloadOutcome(escaping), "Invalid scenario download URL");
    EXPECT_EQ(server.requestLines().size(), 1);
}

TEST_F(CatalogClientTest, AClosedClientFetchesNothing)
{
    client.close();
    // Closing before load makes it fail without sending a request.
    EXPECT_EQ(loadOutcome(), "HTTPS client closed");
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
