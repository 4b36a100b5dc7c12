/*
 * Tests verification of a signed scenario catalogue, the check on its download URLs, and the
 * building of a catalogue body from packages. A typical test builds a valid body, edits it and
 * signs it with the development root seed. It then verifies the result against that seed's public
 * key at a fixed now of kNowMs and compares the outcome text: "ok", or the first rule that refused
 * it. The rules cover the outer envelope of body and signature, a byte limit checked before
 * decoding, and the signature over a canonical encoding. After those come format and generation
 * time, then companies, scenarios and versions in that order, with totals counted over the whole
 * catalogue.
 */
#include "scenario/catalog.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "scenario/catalog_publishing.h"
#include "scenario/publishing.h"
#include "support/catalog_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace korvela {
namespace {

// A fixed now passed to verifyNow, so the generation-time checks do not depend on the clock.
constexpr int64_t kNowMs = 1'700'000'000'000;
// 64 lowercase hex digits, the form a version's sha256 must take.
const std::string kHashOfA(64, 'a');

std::string rootKey()
{
    // The public half of the development root key pair; verifyOutcome checks every signature
    // against it.
    return ed25519FromSeed(developmentRootSeed()).publicKey;
}

std::string download(const std::string& path)
{
    // The URL's host is catalogHost(), the only host a download URL may name.
    return "https://" + catalogHost() + path;
}

json::object versionEntry(const std::string& version = "1.0.0")
{
    // Each version's URL lies under the scenarios download folder, the only folder
    // catalogDownloadUrl accepts.
    return {{"version", version},
            {"sha256", kHashOfA},
            {"bytes", 1000},
            {"url", download("/downloads/scada/scenarios/boiler-" + version + ".korvela")}};
}

json::object scenarioEntry(const std::string& id, json::array versions)
{
    return {{"id", id}, {"name", "Котельная"}, {"status", "published"}, {"versions", std::move(versions)}};
}

json::object companyEntry(const std::string& id, json::array scenarios)
{
    return {{"id", id}, {"name", "ООО Акме"}, {"scenarios", std::move(scenarios)}};
}

json::object validBody()
{
    // Generated one minute before kNowMs. The first company has one scenario with two versions and
    // the second has none, so firstCompany, firstScenario and firstVersion always find an entry to
    // edit.
    return {
        {"format", "korvela-scenario-catalog/v1"},
        {"generatedAtMs", kNowMs - 60'000},
        {"companies", json::array{companyEntry("acme", {scenarioEntry("boiler-room", {versionEntry("1.0.0"),
                                                                                      versionEntry("1.1.0")})}),
                                  companyEntry("globex", {})}},
    };
}

std::string signedText(const json::object& body, const std::string& seed = developmentRootSeed())
{
    // signedCatalog pairs the body with its signature, and encodeJson turns that object into the
    // bytes verification reads.
    return encodeJson(signedCatalog(body, seed));
}

std::string verifyOutcome(const std::string& bytes, std::optional<int64_t> notBeforeMs = std::nullopt)
{
    // notBeforeMs, when given, is the newest generation time already accepted.
    return test::outcome([&] { ScenarioCatalog::verifyNow(bytes, kNowMs, rootKey(), notBeforeMs); });
}

// The body with one edit, signed properly: only the edited rule can refuse it.
std::string bodyOutcome(const std::function<void(json::object&)>& edit)
{
    json::object body = validBody();
    edit(body);
    return verifyOutcome(signedText(body));
}

json::object& firstCompany(json::object& body)
{
    // Needs at least one company in the body; the scenario and version helpers below likewise need
    // their first entry to exist.
    return body["companies"].as_array()[0].as_object();
}

json::object& firstScenario(json::object& body)
{
    return firstCompany(body)["scenarios"].as_array()[0].as_object();
}

json::object& firstVersion(json::object& body)
{
    return firstScenario(body)["versions"].as_array()[0].as_object();
}

TEST(ScenarioCatalogTest, AcceptsASignedCatalogueAndKeepsItsOrder)
{
    // verify is awaited here, unlike verifyNow elsewhere. The companies come back in body order
    // and the body unchanged.
    const ScenarioCatalog catalog = test::await(ScenarioCatalog::verify(signedText(validBody())));
    ASSERT_EQ(catalog.companies().size(), 2u);
    EXPECT_EQ(catalog.companies()[0].at("id"), "acme");
    EXPECT_EQ(catalog.companies()[1].at("id"), "globex");
    EXPECT_EQ(catalog.generatedAtMs(), kNowMs - 60'000);
    EXPECT_EQ(catalog.body(), validBody());
}

TEST(ScenarioCatalogTest, TheSignatureCoversTheBodyNotItsSpelling)
{
    const json::object body = validBody();
    // The signature text is taken once and reused below with other bodies and encodings.
    const std::string signature = signedCatalog(body, developmentRootSeed()).at("signature").as_string().c_str();

    // Keys in another order and white space: the canonical bytes are the same.
    json::object reordered;
    reordered["companies"] = body.at("companies");
    reordered["generatedAtMs"] = body.at("generatedAtMs");
    reordered["format"] = body.at("format");
    // Hand-written JSON with extra spaces, the signature first and the body's keys reordered still
    // verifies. The signature therefore covers the body's content, not its bytes as sent.
    const std::string spaced = "{ \"signature\" : \"" + signature + "\",\n  \"body\" : " + encodeJson(reordered) + " }";
    EXPECT_EQ(verifyOutcome(spaced), "ok");

    json::object changed = body;
    // Moving generatedAtMs by a single millisecond breaks the signature.
    changed["generatedAtMs"] = kNowMs - 59'999;
    EXPECT_EQ(verifyOutcome(encodeJson(json::object{{"body", changed}, {"signature", signature}})),
              "Подпись каталога не подтверждена");
    // A body signed with a different seed is refused the same way.
    EXPECT_EQ(verifyOutcome(signedText(body, sha256("someone else's root"))), "Подпись каталога не подтверждена");
    // A shortened, lengthened or garbage signature gets the same refusal as a wrong one, not a
    // decoding error of its own.
    for (const std::string& broken : {signature.substr(4), signature + "AAAA", std::string(88, '*')})
        EXPECT_EQ(verifyOutcome(encodeJson(json::object{{"body", body}, {"signature", broken}})),
                  "Подпись каталога не подтверждена");
    // A root key with its first character cut off also ends in the signature refusal.
    EXPECT_EQ(test::outcome([&] { ScenarioCatalog::verifyNow(spaced, kNowMs, rootKey().substr(1)); }),
              "Подпись каталога не подтверждена");
}

TEST(ScenarioCatalogTest, RefusesAnythingButABodyAndASignature)
{
    const json::object good = signedCatalog(validBody(), developmentRootSeed());
    json::object third = good;
    third["note"] = "valid signature, third entry";
    json::object textBody = good;
    textBody["body"] = encodeJson(validBody());
    json::object numericSignature = good;
    numericSignature["signature"] = 1;
    // Anything but an object holding exactly a body object and a signature text is "Invalid signed
    // catalog". Only bytes that are not JSON at all give "Invalid JSON".
    const std::pair<std::string, std::string> cases[] = {
        {encodeJson(third), "Invalid signed catalog"},
        {encodeJson(textBody), "Invalid signed catalog"},
        {encodeJson(numericSignature), "Invalid signed catalog"},
        {encodeJson(json::object{{"body", validBody()}}), "Invalid signed catalog"},
        {encodeJson(json::array{good}), "Invalid signed catalog"},
        {"{\"body\": {", "Invalid JSON"},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(verifyOutcome(bytes), expected) << bytes.substr(0, 80);
}

TEST(ScenarioCatalogTest, RefusesMoreThanHalfAMegabyteBeforeDecoding)
{
    std::string exact = signedText(validBody());
    // Trailing spaces pad the signed text to exactly kMaxBytes, which still parses and verifies.
    exact.resize(ScenarioCatalog::kMaxBytes, ' ');
    EXPECT_EQ(verifyOutcome(exact), "ok");
    EXPECT_EQ(verifyOutcome(exact + " "), "Catalog size limit");
    // kMaxBytes + 1 bytes of '[' would also be invalid JSON, yet the refusal is the size one, so
    // the length is checked before decoding.
    EXPECT_EQ(verifyOutcome(std::string(ScenarioCatalog::kMaxBytes + 1, '[')), "Catalog size limit");
}

TEST(ScenarioCatalogTest, ChecksFormatCompaniesAndGenerationTime)
{
    const auto at = [](json::value generated) {
        return [generated](json::object& body) { body["generatedAtMs"] = generated; };
    };
    // 65 companies are refused; enough keeps the first 64 and passes.
    json::array tooMany;
    for (int i = 0; i < 65; ++i)
        tooMany.push_back(companyEntry("c" + std::to_string(i), {}));
    json::array enough(tooMany.begin(), tooMany.end() - 1);
    // The generation time may be ahead of kNowMs by up to 300,000 ms and no more, and 0 passes. A
    // double is refused even when it equals kNowMs, and so are a text, UINT64_MAX and a missing
    // key.
    const std::pair<std::function<void(json::object&)>, std::string> cases[] = {
        {[](json::object& body) { body["format"] = "korvela-scenario-catalog/v2"; }, "Неверный формат каталога"},
        {[](json::object& body) { body.erase("format"); }, "Неверный формат каталога"},
        {[](json::object& body) { body["companies"] = json::object{}; }, "Неверный формат каталога"},
        {[&](json::object& body) { body["companies"] = tooMany; }, "Неверный формат каталога"},
        {[&](json::object& body) { body["companies"] = enough; }, "ok"},
        {at(kNowMs + 240'000), "ok"},
        {at(kNowMs + 300'000), "ok"},
        {at(kNowMs + 300'001), "Неверный формат каталога"},
        {at(kNowMs + 360'000), "Неверный формат каталога"},
        {at(0), "ok"},
        {at(static_cast<double>(kNowMs)), "Неверный формат каталога"},
        {at("1700000000000"), "Неверный формат каталога"},
        {at(json::value(UINT64_MAX)), "Неверный формат каталога"},
        {[](json::object& body) { body.erase("generatedAtMs"); }, "Неверный формат каталога"},
    };
    int row = 0;
    for (const auto& [edit, expected] : cases)
        EXPECT_EQ(bodyOutcome(edit), expected) << "row " << row++;
}

TEST(ScenarioCatalogTest, RefusesACatalogueOlderThanTheNewestAccepted)
{
    const std::string bytes = signedText(validBody());
    const int64_t generated = kNowMs - 60'000;
    // A catalogue exactly as new as the newest one accepted passes; only an older one is refused.
    EXPECT_EQ(verifyOutcome(bytes, generated - 1), "ok");
    EXPECT_EQ(verifyOutcome(bytes, generated), "ok");
    EXPECT_EQ(verifyOutcome(bytes, generated + 1), "Неверный формат каталога");
}

TEST(ScenarioCatalogTest, ChecksCompaniesScenariosAndVersionsInOrder)
{
    using Edit = std::function<void(json::object&)>;
    // company, scenario and version aim an entry edit at the first company, scenario or version of
    // the body.
    const auto company = [](Edit edit) { return [edit](json::object& body) { edit(firstCompany(body)); }; };
    const auto scenario = [](Edit edit) { return [edit](json::object& body) { edit(firstScenario(body)); }; };
    const auto version = [](Edit edit) { return [edit](json::object& body) { edit(firstVersion(body)); }; };
    // set turns the given value into json first, so C++ strings and numbers become the matching
    // JSON types.
    const auto set = [](const char* key, const auto& given) {
        return [key, value = json::value(given)](json::object& entry) { entry[key] = value; };
    };
    const auto drop = [](const char* key) { return [key](json::object& entry) { entry.erase(key); }; };
    const std::string longest(120, 'x');
    // 120 Cyrillic letters take 240 bytes in UTF-8 and still pass, so name length is counted in
    // characters.
    const std::u16string cyrillic(120, u'ж');

    // An identifier that starts with a digit, has 97 characters or is a number is refused, and
    // names take 1 to 120 characters. A second company reusing the first's id fails as a company,
    // while a company given as bare text fails on its identifier first.
    const std::pair<Edit, std::string> cases[] = {
        // Companies: identifier, then name, then uniqueness and the list.
        {company(set("id", "1acme")), "Invalid catalog identifier"},
        {company(set("id", std::string(97, 'a'))), "Invalid catalog identifier"},
        {company(set("id", 7)), "Invalid catalog identifier"},
        {company(set("name", "")), "Invalid catalog name"},
        {company(set("name", longest + "x")), "Invalid catalog name"},
        {company(set("name", longest)), "ok"},
        {company(set("name", QString::fromStdU16String(cyrillic).toStdString())), "ok"},
        {company(drop("scenarios")), "Invalid catalog company"},
        {[](json::object& body) { body["companies"].as_array()[1].as_object()["id"] = "acme"; },
         "Invalid catalog company"},
        {[](json::object& body) { body["companies"].as_array()[0] = "acme"; }, "Invalid catalog identifier"},
        // The first failing check wins: a bad name before a bad list.
        {company([](json::object& entry) {
             entry["name"] = "";
             entry.erase("scenarios");
         }),
         "Invalid catalog name"},
        // Scenarios.
        {scenario(set("id", "boiler room")), "Invalid catalog identifier"},
        {scenario(set("name", longest + "x")), "Invalid catalog name"},
        {scenario(set("status", "draft")), "Invalid catalog scenario"},
        {scenario(set("status", "review")), "ok"},
        {scenario(drop("versions")), "Invalid catalog scenario"},
        {[](json::object& body) {
             // Appending a copy of the first scenario repeats its id within the same company.
             json::array& scenarios = firstCompany(body)["scenarios"].as_array();
             scenarios.push_back(scenarios[0]);
         },
         "Invalid catalog scenario"},
        // Versions.
        {version(set("version", "1")), "Invalid catalog version"},
        {version(set("version", "1.2.3.4")), "Invalid catalog version"},
        {version(set("version", "123456.1")), "Invalid catalog version"},
        {version(set("version", "1.2.")), "Invalid catalog version"},
        {version(set("version", "12345.12345.12345")), "ok"},
        {version(set("version", "1.1.0")), "Invalid catalog version"},
        {version(set("sha256", std::string(64, 'A'))), "Invalid catalog version"},
        {version(set("sha256", std::string(63, 'a'))), "Invalid catalog version"},
        {version(set("bytes", 0)), "Invalid catalog version"},
        {version(set("bytes", 25'165'825)), "Invalid catalog version"},
        {version(set("bytes", 25'165'824)), "ok"},
        {version(set("bytes", 1.0e3)), "Invalid catalog version"},
        {version(set("bytes", "1000")), "Invalid catalog version"},
        {version(set("url", "http://" + catalogHost() + "/downloads/scada/scenarios/a.korvela")),
         "Invalid scenario download URL"},
        {version(drop("url")), "Invalid scenario download URL"},
        {version([](json::object& entry) {
             // A bad byte count together with a bad URL reports the version error, so bytes is
             // checked before url.
             entry["bytes"] = 0;
             entry["url"] = "ftp://elsewhere";
         }),
         "Invalid catalog version"},
    };
    int row = 0;
    for (const auto& [edit, expected] : cases)
        EXPECT_EQ(bodyOutcome(edit), expected) << "row " << row++;
}

TEST(ScenarioCatalogTest, CountsScenariosAndVersionsOverTheWholeCatalogue)
{
    // 256 scenarios over several companies pass, one more fails.
    const auto withScenarios = [](int total) {
        json::object body = validBody();
        json::array companies;
        // Each company holds at most 60 scenarios, so 256 spread over five companies (4 × 60 +
        // 16), and the refusal at 257 counts the whole catalogue. Scenario ids restart in each
        // company, so the same id may appear in different companies.
        for (int c = 0; total > 0; ++c) {
            json::array scenarios;
            for (int s = 0; s < 60 && total > 0; ++s, --total)
                scenarios.push_back(scenarioEntry("s" + std::to_string(s), {}));
            companies.push_back(companyEntry("c" + std::to_string(c), std::move(scenarios)));
        }
        body["companies"] = std::move(companies);
        return signedText(body);
    };
    EXPECT_EQ(verifyOutcome(withScenarios(256)), "ok");
    EXPECT_EQ(verifyOutcome(withScenarios(257)), "Catalog scenario limit");

    const auto withVersions = [](int total) {
        json::object body = validBody();
        json::array scenarios;
        for (int s = 0; total > 0; ++s) {
            json::array versions;
            // At most 1000 versions per scenario, named "1.0" to "1.999" so they are unique within
            // it. 2048 gives 1000 + 1000 + 48 over three scenarios.
            for (int v = 0; v < 1000 && total > 0; ++v, --total)
                versions.push_back(versionEntry("1." + std::to_string(v)));
            scenarios.push_back(scenarioEntry("s" + std::to_string(s), std::move(versions)));
        }
        firstCompany(body)["scenarios"] = std::move(scenarios);
        return signedText(body);
    };
    EXPECT_EQ(verifyOutcome(withVersions(2048)), "ok");
    // One version past 2048 over the whole catalogue is refused with the ordinary version message.
    EXPECT_EQ(verifyOutcome(withVersions(2049)), "Invalid catalog version");
}

TEST(CatalogDownloadUrlTest, AllowsOnlyPlainPathsUnderTheDownloadFolderOfTheCatalogueHost)
{
    const std::string host = catalogHost();
    const std::string folder = "/downloads/scada/scenarios/";
    QString upperHost = QString::fromStdString(host).toUpper();
    // Accepted URLs come back normalised: scheme and host in lower case, dot segments resolved
    // inside the folder, and escapes such as %20 kept. A port (even 443, or an empty one), a query
    // (even an empty one), a fragment, user info, another scheme or host, or a path outside the
    // folder each cause a refusal. So do encoded dots or separators, a bad escape, a raw space,
    // brackets or non-ASCII text, and a missing scheme.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://" + host + folder + "a.korvela", "https://" + host + folder + "a.korvela"},
        {"HTTPS://" + upperHost.toStdString() + folder + "a.korvela", "https://" + host + folder + "a.korvela"},
        {"https://" + host + folder + "x/../a.korvela", "https://" + host + folder + "a.korvela"},
        {"https://" + host + folder + "./b%20c.korvela", "https://" + host + folder + "b%20c.korvela"},
        {"https://" + host + ":443" + folder + "a.korvela", std::nullopt},
        {"https://" + host + ":" + folder + "a.korvela", std::nullopt},
        {"https://" + host + folder + "a.korvela?v=1", std::nullopt},
        {"https://" + host + folder + "a.korvela?", std::nullopt},
        {"https://" + host + folder + "a.korvela#top", std::nullopt},
        {"https://user@" + host + folder + "a.korvela", std::nullopt},
        {"http://" + host + folder + "a.korvela", std::nullopt},
        {"https://elsewhere.invalid" + folder + "a.korvela", std::nullopt},
        {"https://" + host + ".evil.invalid" + folder + "a.korvela", std::nullopt},
        {"https://" + host + "/downloads/scada/other/a.korvela", std::nullopt},
        {"https://" + host + folder + "../secret", std::nullopt},
        {"https://" + host + folder + "%2e%2E/secret", std::nullopt},
        // A server that decodes separators first would leave the folder.
        {"https://" + host + folder + "%2e%2e%2f%2e%2e%2fapps/scada/catalog-v1.json", std::nullopt},
        {"https://" + host + folder + "..%5C..%5Csecret", std::nullopt},
        {"https://" + host + folder + "a%2Fb.korvela", std::nullopt},
        {"https://" + host + "/downloads/scada/scenarios", std::nullopt},
        {"https://" + host, std::nullopt},
        {"https://" + host + folder + "a%zz", std::nullopt},
        {"https://" + host + folder + "a b", std::nullopt},
        {"https://" + host + folder + "a[1].korvela", std::nullopt},
        {"https://[::1]" + folder + "a.korvela", std::nullopt},
        {"https://" + host + folder + "файл", std::nullopt},
        {"//" + host + folder + "a.korvela", std::nullopt},
        {host + folder + "a.korvela", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(catalogDownloadUrl(text), expected) << text;
}

TEST(CatalogPublishingTest, GroupsPackagesByCompanyAndScenarioAndRefusesARepeatedVersion)
{
    const auto package = [](const std::string& scenarioId, const std::string& version) {
        // Each package is opened with a ManualClock at kNowMs, the time the package is made for.
        const ManualClock clock(kNowMs);
        return ScenarioPackage::openNow(test::catalogPackage("acme", scenarioId, version, kNowMs), clock);
    };
    std::vector<PublishedPackage> packages{
        {"boiler 1.korvela", package("boiler", "1.0.0")},
        {"pumps.korvela", package("pumps", "2.0.0")},
        {"boiler-2.korvela", package("boiler", "1.1.0")},
    };
    // The last argument maps a company id to the display name written into the body.
    const json::object body = catalogBody(packages, kNowMs, {{"acme", "ООО Акме"}});
    const ScenarioCatalog catalog = ScenarioCatalog::verifyNow(signedText(body), kNowMs, rootKey());
    ASSERT_EQ(catalog.companies().size(), 1u);
    const json::object& acme = catalog.companies()[0].as_object();
    EXPECT_EQ(acme.at("name"), "ООО Акме");
    const json::array& scenarios = acme.at("scenarios").as_array();
    ASSERT_EQ(scenarios.size(), 2u);
    const json::array& boiler = scenarios[0].at("versions").as_array();
    ASSERT_EQ(boiler.size(), 2u);
    // The space in the file name is percent-encoded in the URL as %20.
    EXPECT_EQ(boiler[0].at("url"), json::value(download("/downloads/scada/scenarios/boiler%201.korvela")));
    // bytes and sha256 are computed from the package's own bytes, with the digest written as hex.
    EXPECT_EQ(boiler[0].at("bytes"), static_cast<int64_t>(packages[0].package.bytes().size()));
    EXPECT_EQ(boiler[0].at("sha256"), json::value(hex(sha256(packages[0].package.bytes()))));
    // Both boiler packages land under one scenario even though a pumps package sits between them.
    EXPECT_EQ(boiler[1].at("version"), "1.1.0");

    packages.push_back({"again.korvela", package("pumps", "2.0.0")});
    // A second package for a scenario version already present makes catalogBody throw
    // ArgumentError.
    EXPECT_THROW(catalogBody(packages, kNowMs), ArgumentError);
}

} // namespace
} // namespace korvela
