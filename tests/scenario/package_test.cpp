/*
 * Builds signed scenario packages with the publishing helpers and opens them with ScenarioPackage
 * against the development root key at a fixed manual time. Recipe holds every part of a package
 * and can change each one before or after signing. build signs the certificate, an optional
 * publication receipt and the payload, then applies the container and byte edits. The refusals
 * table lists one case per check and expects the message of the first check that fails. Further
 * tests cover type errors, sizes exactly at each limit, certificate validity with and without a
 * receipt, the accessors of an opened package, and the coroutine open.
 */
#include "scenario/package.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "scenario/publishing.h"
#include "scenario/trust_root.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace korvela {
namespace {

// The fixed "now" in seconds. openAt turns it into milliseconds for the clock, and the default
// certificate expires 3,600 seconds after it.
constexpr int64_t kNowSeconds = 1'700'000'000;
// The eight-byte PNG signature. Asset content starts with it so that the PNG check accepts the
// logo, and the size cases count it: 8 + (kMaxAssetBytes - 8) is exactly the limit.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// Most tests pass this key explicitly as the trust root, so they do not depend on the root
// compiled into the build.
std::string rootKey()
{
    return ed25519FromSeed(developmentRootSeed()).publicKey;
}

json::object fixtureScenario()
{
    // Gets a reference so that both assets are added in place to the decoded fixture. Cases later
    // edit the "data" and "sha256" fields of these entries.
    json::object scenario = decodeJson(test::readFixture("package/scenario.json")).as_object();
    json::object& assets = scenario["assets"].as_object();
    assets["dial"] = assetEntry(kSceneMime, test::readFixture("package/dial-scene.json"));
    assets["logo"] = assetEntry("image/png", std::string(kPngSignature) + "pixels");
    return scenario;
}

// Everything a package is made of, each part editable before it is signed, so
// that every case differs from a valid package in exactly one respect. All
// signing goes through the publishing helpers.
struct Recipe {
    json::object scenario = fixtureScenario();
    std::optional<std::string> payloadText; // replaces the encoded scenario
    // The company signing seed is the SHA-256 of a phrase. packageContainer signs the payload with
    // it.
    std::string companySeed = sha256("acme company key");
    // While equal to companySeed, the payload keeps the signature packageContainer made. When set
    // to anything else, build replaces that signature.
    std::string payloadSigner = companySeed;

    // The certified key comes from the same phrase as companySeed, so the default payload
    // signature verifies. The certificate expires one hour after now.
    json::object certificate = certificateDocument(
        {"acme", ed25519FromSeed(sha256("acme company key")).publicKey, kNowSeconds + 3600, std::nullopt});
    std::optional<std::string> certificateText; // replaces the encoded certificate
    // Signed by the development root, which rootKey trusts.
    std::string certificateSigner = developmentRootSeed();

    std::optional<int64_t> publishedAt; // with a receipt when set
    // Edits the unsigned receipt document before the root signs it. An edited receipt is therefore
    // still correctly signed, and only its content differs.
    std::function<void(json::object&)> editReceipt = [](json::object&) {};
    // Replaces the encoded receipt document and bypasses editReceipt.
    std::optional<std::string> receiptText;
    std::string receiptSigner = developmentRootSeed();

    // Runs after all signing. Container edits can therefore break structure or signatures without
    // anything being re-signed.
    std::function<void(json::object&)> editContainer = [](json::object&) {};
    std::function<void(std::string&)> editBytes = [](std::string&) {};

    std::string build() const
    {
        // Both the receipt and the container are made from these exact bytes, so a payloadText
        // override is what gets hashed and signed.
        const std::string scenarioBytes = payloadText.value_or(encodeJson(scenario));
        const json::object signedCertificate
            = signedDocument(certificateText.value_or(encodeJson(certificate)), certificateSigner);
        std::optional<json::object> receipt;
        if (publishedAt) {
            // The receipt binds the signed certificate, the payload bytes and the publication
            // time.
            json::object document = receiptDocument(signedCertificate, scenarioBytes, *publishedAt);
            editReceipt(document);
            receipt = signedDocument(receiptText.value_or(encodeJson(document)), receiptSigner);
        }
        json::object container = packageContainer(signedCertificate, scenarioBytes, companySeed,
                                                  receipt ? &*receipt : nullptr);
        // Signs the same payload bytes with another seed and swaps in only that signature. The
        // certificate still names the company key.
        if (payloadSigner != companySeed)
            container["signature"] = signedDocument(scenarioBytes, payloadSigner)["signature"];
        editContainer(container);
        std::string bytes = encodeJson(container);
        // Byte edits act on the final text, after encoding, so they can produce input that is not
        // valid JSON or not an object.
        editBytes(bytes);
        return bytes;
    }
};

ScenarioPackage openAt(const std::string& bytes, int64_t nowMs = kNowSeconds * 1000)
{
    // The clock is fixed at nowMs. The default is kNowSeconds in milliseconds.
    const ManualClock clock(nowMs);
    return ScenarioPackage::openWithTrustRoot(bytes, rootKey(), clock);
}

std::string failureOf(const Recipe& recipe, int64_t nowMs = kNowSeconds * 1000)
{
    const std::string bytes = recipe.build();
    // test::failureOf yields "ok" when opening succeeds, and otherwise the error message.
    return test::failureOf([&] { openAt(bytes, nowMs); });
}

// A JSON text of exactly `size` bytes: the object with a padding entry.
std::string paddedTo(json::object document, size_t size)
{
    // The empty padding entry is measured first, so base already counts the key, its quotes and
    // its separator. Only the x characters remain to add: for a base of 300 bytes and a size of
    // 8,193, it adds 7,893. size must not be below base.
    document["padding"] = "";
    const size_t base = encodeJson(document).size();
    document["padding"] = std::string(size - base, 'x');
    return encodeJson(document);
}

// One refusal. change is applied to a fresh default Recipe, and message is the expected error
// text.
struct Case {
    const char* name;
    std::function<void(Recipe&)> change;
    std::string message;
};

// One case per check, in the order the checks run; the first failing one names the package's fault.
const std::vector<Case>& refusals()
{
    // Built once. The lambdas capture nothing, so the table can be shared by every run.
    static const std::vector<Case> cases = {
        {"file one byte over 24 MiB",
         [](Recipe& r) { r.editBytes = [](std::string& b) { b.append(ScenarioPackage::kMaxFileBytes + 1 - b.size(), ' '); }; },
         "Scenario exceeds 24 MB"},
        {"file nested too deep", [](Recipe& r) { r.editBytes = [](std::string& b) { b = std::string(65, '[') + std::string(65, ']'); }; },
         "JSON nesting limit"},
        {"other container format", [](Recipe& r) { r.editContainer = [](json::object& c) { c["format"] = "korvela-scenario/v2"; }; },
         "Unsupported scenario container"},
        {"container version 2", [](Recipe& r) { r.editContainer = [](json::object& c) { c["version"] = 2; }; },
         "Unsupported scenario container"},
        {"container version as text", [](Recipe& r) { r.editContainer = [](json::object& c) { c["version"] = "1"; }; },
         "Unsupported scenario container"},
        {"certificate of 8193 bytes",
         [](Recipe& r) {
             // Still a valid certificate padded to kMaxCertificateBytes + 1, so only its size is
             // wrong.
             r.certificateText = paddedTo(r.certificate, ScenarioPackage::kMaxCertificateBytes + 1);
             r.certificateSigner = sha256("stranger"); // the size is checked before the signature
         },
         "Company certificate size limit"},
        {"certificate signed by another key",
         [](Recipe& r) {
             // The wrong root signature alone is enough to fail here.
             r.certificateSigner = sha256("stranger");
             r.payloadSigner = sha256("stranger"); // the certificate is checked first
         },
         "Untrusted company certificate"},
        {"certificate signature not Base64",
         [](Recipe& r) { r.editContainer = [](json::object& c) { c["certificate"].as_object()["signature"] = "!!"; }; },
         "Untrusted company certificate"},
        {"certificate without public key", [](Recipe& r) { r.certificate.erase("publicKey"); },
         "Invalid company publishing certificate"},
        {"certificate company as number", [](Recipe& r) { r.certificate["companyId"] = 7; },
         "Invalid company publishing certificate"},
        {"certificate of another format", [](Recipe& r) { r.certificate["format"] = "korvela-company-certificate/v2"; },
         "Company publishing authority expired"},
        {"certificate that may not publish", [](Recipe& r) { r.certificate["canPublish"] = false; },
         "Company publishing authority expired"},
        {"canPublish as text", [](Recipe& r) { r.certificate["canPublish"] = "true"; },
         "Company publishing authority expired"},
        {"certificate without expiry", [](Recipe& r) { r.certificate.erase("expires"); },
         "Company publishing authority expired"},
        {"infinite expiry",
         [](Recipe& r) {
             // A value beyond double range is spliced into the encoded text. This needs the
             // compact form "expires":1700003600 to appear in the text exactly as built.
             std::string text = encodeJson(r.certificate);
             const std::string expires = "\"expires\":" + std::to_string(kNowSeconds + 3600);
             text.replace(text.find(expires), expires.size(), "\"expires\":1e400");
             r.certificateText = text;
         },
         "Company publishing authority expired"},
        {"payload over 16 MiB",
         [](Recipe& r) {
             // Spaces, one byte more than kMaxPayloadBytes.
             r.payloadText = std::string(ScenarioPackage::kMaxPayloadBytes + 1, ' ');
             r.payloadSigner = sha256("stranger"); // the size is checked before the signature
         },
         "Scenario payload exceeds 16 MB"},
        {"payload signed by another company",
         [](Recipe& r) {
             // The certificate still names the original company key, so the payload signature
             // cannot verify.
             r.payloadSigner = sha256("other company");
             r.certificate["notBefore"] = "yesterday"; // not read before the validity in time
         },
         "Scenario signature mismatch"},
        {"company key not Base64", [](Recipe& r) { r.certificate["publicKey"] = "not a key"; },
         "Scenario signature mismatch"},
        {"scenario refused by the validator", [](Recipe& r) { r.scenario["schemaVersion"] = "2.0"; },
         "Unsupported scenario schema"},
        {"scenario of another company",
         [](Recipe& r) { r.scenario["manifest"].as_object()["companyId"] = "globex"; },
         "Publisher cannot publish for another company"},
        {"certificate expiring now", [](Recipe& r) { r.certificate["expires"] = kNowSeconds; },
         "Company publishing authority expired"},
        {"certificate not yet valid", [](Recipe& r) { r.certificate["notBefore"] = kNowSeconds + 1; },
         "Company publishing authority expired"},
        {"receipt that is a text",
         [](Recipe& r) { r.editContainer = [](json::object& c) { c["publication"] = "receipt"; }; },
         "Invalid publication receipt"},
        {"receipt without signature",
         [](Recipe& r) {
             // A publication time one minute before now makes build include a receipt, whose
             // signature the container edit then removes.
             r.publishedAt = kNowSeconds - 60;
             r.editContainer = [](json::object& c) { c["publication"].as_object().erase("signature"); };
         },
         "Invalid publication receipt"},
        {"receipt of 8193 bytes",
         [](Recipe& r) {
             r.publishedAt = kNowSeconds - 60;
             // Rebuilds the same receipt document that build would make, padded to
             // kMaxReceiptBytes + 1 and still root-signed. The oversized receipt is reported as
             // untrusted, not with a size message.
             r.receiptText = paddedTo(receiptDocument(signedDocument(encodeJson(r.certificate), r.certificateSigner),
                                                      encodeJson(r.scenario), kNowSeconds - 60),
                                      ScenarioPackage::kMaxReceiptBytes + 1);
         },
         "Untrusted publication receipt"},
        {"receipt signed by the company",
         [](Recipe& r) {
             r.publishedAt = kNowSeconds - 60;
             // A receipt is trusted only with the root signature, not with the company's.
             r.receiptSigner = r.companySeed;
         },
         "Untrusted publication receipt"},
        {"receipt that is a list",
         [](Recipe& r) {
             r.publishedAt = kNowSeconds - 60;
             // Correctly signed, valid JSON that is not an object. It is reported as a mismatch,
             // not as a type error.
             r.receiptText = "[]";
         },
         "Publication receipt does not match scenario"},
        {"receipt of another format",
         [](Recipe& r) {
             r.publishedAt = kNowSeconds - 60;
             r.editReceipt = [](json::object& d) { d["format"] = "korvela-scenario-publication/v2"; };
         },
         "Publication receipt does not match scenario"},
        {"publication time 1.5",
         [](Recipe& r) {
             r.publishedAt = kNowSeconds - 60;
             // A publication time that is not a whole number is refused.
             r.editReceipt = [](json::object& d) { d["publishedAt"] = 1.5; };
         },
         "Publication receipt does not match scenario"},
        {"published before the certificate was valid",
         [](Recipe& r) {
             r.certificate["notBefore"] = kNowSeconds - 100;
             // Published one second before notBefore, so the receipt is refused.
             r.publishedAt = kNowSeconds - 101;
         },
         "Publication receipt does not match scenario"},
        {"published when the certificate expired",
         [](Recipe& r) {
             r.certificate["expires"] = kNowSeconds - 100;
             // Published exactly at expiry is refused, so expiry is exclusive. The certificate has
             // also expired by now, so a receipt is the only way to open the package.
             r.publishedAt = kNowSeconds - 100;
         },
         "Publication receipt does not match scenario"},
        {"published in the future", [](Recipe& r) { r.publishedAt = kNowSeconds + 1; },
         "Publication receipt does not match scenario"},
        {"receipt for another certificate",
         [](Recipe& r) {
             r.publishedAt = kNowSeconds - 60;
             // The receipt must carry the hash of the certificate actually in the package.
             r.editReceipt = [](json::object& d) { d["certificateSha256"] = hex(sha256("other")); };
         },
         "Publication receipt does not match scenario"},
        {"receipt hash in uppercase",
         [](Recipe& r) {
             r.publishedAt = kNowSeconds - 60;
             // The same hash in uppercase is refused, so the payload hash must match exactly, in
             // the lowercase hex that hex produces.
             r.editReceipt = [](json::object& d) {
                 std::string text(d["payloadSha256"].as_string());
                 // Casting to unsigned char before toupper keeps bytes with the high bit set
                 // within the range toupper accepts.
                 for (char& c : text)
                     c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                 d["payloadSha256"] = text;
             };
         },
         "Publication receipt does not match scenario"},
        {"receipt for another scenario",
         [](Recipe& r) {
             r.publishedAt = kNowSeconds - 60;
             // Changes only the receipt's scenarioId, which must match the scenario's own.
             r.editReceipt = [](json::object& d) { d["scenarioId"] = "boilers"; };
         },
         "Publication receipt does not match scenario"},
        {"receipt for another version",
         [](Recipe& r) {
             r.publishedAt = kNowSeconds - 60;
             // The fixture version is 1.2.0, as the accessor test shows, so 1.2.1 does not match.
             r.editReceipt = [](json::object& d) { d["version"] = "1.2.1"; };
         },
         "Publication receipt does not match scenario"},
        {"asset hash in uppercase",
         [](Recipe& r) {
             json::object& logo = r.scenario["assets"].as_object()["logo"].as_object();
             // An uppercase asset hash fails the integrity check, just as the receipt hash does.
             std::string text(logo["sha256"].as_string());
             for (char& c : text)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             logo["sha256"] = text;
         },
         "Asset integrity mismatch: logo"},
        {"asset bytes changed",
         [](Recipe& r) {
             // Only the data changes, while the stored sha256 still belongs to the old bytes
             // "pixels".
             r.scenario["assets"].as_object()["logo"].as_object()["data"] = base64Encode(std::string(kPngSignature) + "pixelz");
         },
         "Asset integrity mismatch: logo"},
        {"asset data not Base64",
         [](Recipe& r) { r.scenario["assets"].as_object()["logo"].as_object()["data"] = "@@@@"; },
         "Asset integrity mismatch: logo"},
        {"asset one byte over 8 MiB",
         [](Recipe& r) {
             // 8 + (kMaxAssetBytes - 7) makes one byte over the limit. The size fault is reported
             // as an integrity mismatch.
             r.scenario["assets"].as_object()["logo"]
                 = assetEntry("image/png", std::string(kPngSignature) + std::string(ScenarioPackage::kMaxAssetBytes - 7, 'p'));
         },
         "Asset integrity mismatch: logo"},
        {"asset content refused by the validator",
         [](Recipe& r) { r.scenario["assets"].as_object()["logo"] = assetEntry("image/png", "GIF89a"); },
         "Invalid PNG asset"},
        {"scene naming no asset",
         [](Recipe& r) { r.scenario["assets"].as_object().erase("dial"); },
         "Scene asset unavailable"},
        {"scene naming an image",
         [](Recipe& r) {
             auto& page = r.scenario["pages"].as_object()["spare"].as_object();
             // The spare page becomes a scene that points at the logo, which is an image and not a
             // scene asset.
             page["root"] = json::object{{"id", "spare"}, {"type", "scene"}, {"props", {{"asset", "logo"}}}};
         },
         "Scene asset unavailable"},
        {"scene without props",
         [](Recipe& r) {
             // A scene with no props names no asset at all.
             r.scenario["pages"].as_object()["spare"].as_object()["root"] = json::object{{"id", "spare"}, {"type", "scene"}};
         },
         "Scene asset unavailable"},
        {"scene invocation refused by the drawing validator",
         [](Recipe& r) {
             auto& root = r.scenario["pages"].as_object()["main"].as_object()["root"].as_object();
             // Reaches the scene in the main page's tree, at the first child of the root's second
             // child. Its asset is valid, so only the drawing validator refuses the entry point.
             auto& scene = root["children"].as_array()[1].as_object()["children"].as_array()[0].as_object();
             scene["props"].as_object()["entryPoint"] = "gauge";
         },
         "Unknown scene entry point"},
    };
    return cases;
}

TEST(ScenarioPackageTest, RefusesEachFaultWithTheMessageOfItsCheck)
{
    for (const Case& c : refusals()) {
        Recipe recipe;
        c.change(recipe);
        // Streaming the name labels each failing expectation, because the loop shares one
        // assertion.
        EXPECT_EQ(failureOf(recipe), c.message) << c.name;
    }
}

TEST(ScenarioPackageTest, WrongJsonTypesAreTypeErrors)
{
    // Each case breaks the expected JSON type of one part. Setting notBefore to text fails on its
    // own here, while in the refusals it came after a signature failure and was never read.
    const std::vector<std::pair<const char*, std::function<void(Recipe&)>>> cases = {
        {"container is a list", [](Recipe& r) { r.editBytes = [](std::string& b) { b = "[]"; }; }},
        {"certificate is a text", [](Recipe& r) { r.editContainer = [](json::object& c) { c["certificate"] = "cert"; }; }},
        {"certificate payload is a number",
         [](Recipe& r) { r.editContainer = [](json::object& c) { c["certificate"].as_object()["payload"] = 1; }; }},
        {"certificate document is a list", [](Recipe& r) { r.certificateText = "[]"; }},
        {"payload is missing", [](Recipe& r) { r.editContainer = [](json::object& c) { c.erase("payload"); }; }},
        {"scenario is a list", [](Recipe& r) { r.payloadText = "[1]"; }},
        {"notBefore is a text", [](Recipe& r) { r.certificate["notBefore"] = "yesterday"; }},
    };
    for (const auto& [name, change] : cases) {
        Recipe recipe;
        change(recipe);
        const std::string bytes = recipe.build();
        // Opening must throw an Error of kind Type. Any other exception type escapes and fails the
        // test.
        try {
            openAt(bytes);
            ADD_FAILURE() << name << ": opened";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), ErrorKind::Type) << name << ": " << error.message();
        }
    }
}

TEST(ScenarioPackageTest, AcceptsSizesUpToEachLimit)
{
    Recipe file;
    // Trailing spaces bring the file to exactly kMaxFileBytes, and the JSON parser accepts them.
    file.editBytes = [](std::string& b) { b.append(ScenarioPackage::kMaxFileBytes - b.size(), ' '); };
    EXPECT_EQ(file.build().size(), ScenarioPackage::kMaxFileBytes);
    EXPECT_EQ(failureOf(file), "ok");

    Recipe certificate;
    // A certificate of exactly kMaxCertificateBytes opens, while one byte more is refused in the
    // refusals.
    certificate.certificateText = paddedTo(certificate.certificate, ScenarioPackage::kMaxCertificateBytes);
    EXPECT_EQ(failureOf(certificate), "ok");

    Recipe asset;
    asset.scenario["assets"].as_object()["logo"]
        = assetEntry("image/png", std::string(kPngSignature) + std::string(ScenarioPackage::kMaxAssetBytes - 8, 'p'));
    EXPECT_EQ(failureOf(asset), "ok");
}

// With notBefore at now and expires one second later, the window is [now*1000, now*1000 + 1000) in
// milliseconds. Both ends are tried, along with one millisecond outside each.
TEST(ScenarioPackageTest, ValidityWithoutReceiptIsJudgedNowToTheMillisecond)
{
    Recipe recipe;
    recipe.certificate["notBefore"] = kNowSeconds;
    recipe.certificate["expires"] = kNowSeconds + 1;
    EXPECT_EQ(failureOf(recipe, kNowSeconds * 1000), "ok");
    EXPECT_EQ(failureOf(recipe, kNowSeconds * 1000 + 999), "ok");
    EXPECT_EQ(failureOf(recipe, kNowSeconds * 1000 + 1000), "Company publishing authority expired");
    EXPECT_EQ(failureOf(recipe, kNowSeconds * 1000 - 1), "Company publishing authority expired");
}

TEST(ScenarioPackageTest, ReceiptKeepsAPackageOpenAfterItsCertificateExpired)
{
    Recipe recipe;
    recipe.certificate["notBefore"] = kNowSeconds - 2 * 86400;
    recipe.certificate["expires"] = kNowSeconds - 86400;
    EXPECT_EQ(failureOf(recipe), "Company publishing authority expired");

    // Published one second before an expiry that is now a day past, and this opens.
    recipe.publishedAt = kNowSeconds - 86400 - 1;
    EXPECT_EQ(failureOf(recipe), "ok");
    // Published exactly at notBefore opens, so notBefore is inclusive while expiry is exclusive.
    recipe.publishedAt = kNowSeconds - 2 * 86400;
    EXPECT_EQ(failureOf(recipe), "ok");
}

TEST(ScenarioPackageTest, NullPublicationMeansNoReceipt)
{
    Recipe recipe;
    // An explicit null publication behaves like an absent one: without a receipt, validity is
    // judged against now.
    recipe.editContainer = [](json::object& c) { c["publication"] = nullptr; };
    EXPECT_EQ(failureOf(recipe), "ok");
    recipe.certificate["expires"] = kNowSeconds;
    EXPECT_EQ(failureOf(recipe), "Company publishing authority expired");
}

TEST(ScenarioPackageTest, ExposesTheVerifiedScenario)
{
    Recipe recipe;
    const std::string bytes = recipe.build();
    const ScenarioPackage package = openAt(bytes);

    EXPECT_EQ(package.bytes(), bytes);
    // The exposed scenario is the decoded payload as signed.
    EXPECT_EQ(package.scenario(), decodeJson(recipe.payloadText.value_or(encodeJson(recipe.scenario))).as_object());
    EXPECT_EQ(package.companyId(), "acme");
    EXPECT_EQ(package.version(), "1.2.0");
    EXPECT_EQ(package.manifest().at("scenarioId"), "pumps");
    // The server role lists no pages in the fixture.
    EXPECT_EQ(package.role(NodeRole::server).at("pageIds").as_array().size(), 0u);

    // Role order; "pageId" leads each page and a page's own "pageId" replaces it in place.
    const json::array pages = package.pages(NodeRole::client);
    ASSERT_EQ(pages.size(), 2u);
    // The exact encoding shows the key order: pageId first, replaced in place, then title and
    // root.
    EXPECT_EQ(encodeJson(pages[0]), R"({"pageId":"renamed","title":"Spare","root":{"id":"spare","type":"label"}})");
    EXPECT_EQ(pages[1].at("pageId"), "main");
    EXPECT_EQ(pages[1].at("title"), "Main");
    EXPECT_TRUE(package.pages(NodeRole::server).empty());

    // Lowercase hex with two digits per byte, leading zeros kept. The explicit length keeps the
    // leading NUL in the string.
    EXPECT_EQ(ScenarioPackage::hex(std::string("\x00\x9f\xff", 3)), "009fff");
}

TEST(ScenarioPackageTest, StoredBytesOpenAgainUnlessTheCertificateHasSinceExpired)
{
    Recipe recipe;
    const ScenarioPackage first = openAt(recipe.build());
    // The stored bytes of an opened package open again to the same scenario.
    EXPECT_EQ(openAt(first.bytes()).scenario(), first.scenario());
    // One hour after now is exactly the default expiry, which is already refused.
    EXPECT_EQ(failureOf(recipe, (kNowSeconds + 3600) * 1000), "Company publishing authority expired");

    recipe.publishedAt = kNowSeconds;
    const ScenarioPackage published = openAt(recipe.build());
    // A receipt published at now keeps the stored bytes opening a day later, well past the
    // certificate's expiry.
    EXPECT_EQ(openAt(published.bytes(), (kNowSeconds + 86400) * 1000).scenario(), published.scenario());
}

// The asynchronous form, with its failure caught inside the coroutine.
QCoro::Task<std::optional<ScenarioPackage>> openAsync(std::string bytes, const Clock& clock, std::string& failure)
{
    try {
        // Only FormatError is turned into a failure message. Any other exception propagates out of
        // the task.
        co_return co_await ScenarioPackage::open(std::move(bytes), clock);
    } catch (const FormatError& error) {
        failure = error.message();
    }
    co_return std::nullopt;
}

TEST(ScenarioPackageTest, OpenRunsTheSameChecksOffTheCaller)
{
    // open uses the compiled-in root, so the signatures made here verify only when that root is
    // the development key.
    if (trustRootKey() != rootKey())
        GTEST_SKIP() << "built with another trust root";
    const ManualClock clock(kNowSeconds * 1000);
    Recipe recipe;
    std::string failure;
    // test::await runs the task to completion and returns its result.
    const auto package = test::await(openAsync(recipe.build(), clock, failure));
    ASSERT_TRUE(package) << failure;
    EXPECT_EQ(package->companyId(), "acme");

    // Same recipe, re-signed with another seed, so the failure is reported through the out
    // parameter.
    recipe.payloadSigner = sha256("other company");
    EXPECT_FALSE(test::await(openAsync(recipe.build(), clock, failure)));
    EXPECT_EQ(failure, "Scenario signature mismatch");
}

TEST(ScenarioPackageTest, CompiledInRootIsTheDevelopmentRootByDefault)
{
    // The development pair: the seed is SHA-256 of the phrase, the key is compiled in.
    EXPECT_EQ(hex(developmentRootSeed()), "388c0c372eaf07f8a1f47844904862664dc4f0a3e7141c9b6a30dcc98e9509a2");
    EXPECT_EQ(base64Encode(rootKey()), "dRbgswI1A92hql/8tPkKqKmNdJS6Gknads77KSmPxQY=");
    // Whatever root is compiled in, it has the length of an Ed25519 public key.
    EXPECT_EQ(trustRootKey().size(), kEd25519KeyBytes);
    if (trustRootKey() != rootKey())
        GTEST_SKIP() << "built with another trust root";
    // openNow takes the clock directly and checks against the compiled-in root.
    EXPECT_EQ(ScenarioPackage::openNow(Recipe().build(), ManualClock(kNowSeconds * 1000)).version(), "1.2.0");
}

} // namespace
} // namespace korvela
