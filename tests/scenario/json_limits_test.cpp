#include "scenario/json_limits.h"
#include "support/test_support.h"

#include "core/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvela {
namespace {

using test::outcome;


std::string secretsOutcome(const json::value& value, std::string_view path = "", int64_t budget = kPrivateScanBudget)
{
    return outcome([&] { noSecrets(value, path, budget); });
}

std::string repeated(std::string_view unit, size_t times)
{
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += unit;
    return text;
}

TEST(JsonLimitsTest, EveryForbiddenKeyIsRefusedAnywhere)
{
    for (const char* key : {"password", "mqttPassword", "adminPassword", "secondPassword", "privateKey", "private_key",
                            "enrollmentToken", "enrollmentCapability", "sourceServerId", "physicalDisplayId",
                            "machineId", "liveEndpoint", "brokerHost", "serverUrl"}) {
        SCOPED_TRACE(key);
        const std::string expected = std::string("Public scenario contains forbidden private field: ") + key;
        EXPECT_EQ(secretsOutcome(json::value{{key, nullptr}}), expected);
        EXPECT_EQ(secretsOutcome(json::value{{"a", json::array{1, json::object{{"b", json::object{{key, 1}}}}}}}),
                  expected);
    }
    // Near misses and values that only look like the keys pass.
    EXPECT_EQ(secretsOutcome(json::value{{"Password", 1}, {"passwords", 2}, {"label", "password"}}), "ok");
}

TEST(JsonLimitsTest, PrivateKeyMarkerInStrings)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"-----BEGIN PRIVATE KEY-----", "Private key in public scenario"},
        {"-----END EC PRIVATE KEY-----", "Private key in public scenario"},
        {"xPRIVATE KEY-----x", "Private key in public scenario"},
        {"PRIVATE KEY----", "ok"},
        {"private key-----", "ok"},
        {"-----BEGIN PUBLIC KEY-----", "ok"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(secretsOutcome(json::value{{"list", json::array{text}}}), expected);
    }
    // Keys are names, not values: the marker in a key is not a stored key.
    EXPECT_EQ(secretsOutcome(json::value{{"PRIVATE KEY-----", 1}}), "ok");
}

TEST(JsonLimitsTest, BudgetCountsEveryNode)
{
    // The object, its list and three items: five nodes; keys are not nodes.
    const json::value value{{"list", json::array{1, "two", nullptr}}};
    EXPECT_EQ(secretsOutcome(value, "", 5), "ok");
    EXPECT_EQ(secretsOutcome(value, "", 4), "Scenario structure limit");
    EXPECT_EQ(secretsOutcome(json::value(1), "", 0), "Scenario structure limit");
}

TEST(JsonLimitsTest, PathLengthInUtf16CodeUnits)
{
    // A top-level key is the whole path; a nested one adds "." and a list item "[]".
    const std::vector<std::tuple<std::string, json::value, std::string>> cases{
        {"key of 8,191", json::value{{std::string(8191, 'k'), 1}}, "ok"},
        {"key of 8,192", json::value{{std::string(8192, 'k'), 1}}, "Scenario structure limit"},
        {"8,191 Cyrillic letters in 16,382 bytes", json::value{{repeated("ж", 8191), 1}}, "ok"},
        {"4,096 emoji in 8,192 code units", json::value{{repeated("\xF0\x9F\x94\xA5", 4096), 1}},
         "Scenario structure limit"},
        {"nested key reaching 8,192", json::value{{"a", json::object{{std::string(8190, 'k'), 1}}}},
         "Scenario structure limit"},
        {"list item at 8,191", json::value{{std::string(8189, 'k'), json::array{1}}}, "ok"},
        {"list item at 8,192", json::value{{std::string(8190, 'k'), json::array{1}}}, "Scenario structure limit"},
    };
    for (const auto& [name, value, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(secretsOutcome(value), expected);
    }
    // An asset's scan starts at "asset", so its keys begin at "asset.".
    EXPECT_EQ(secretsOutcome(json::value{{std::string(8185, 'k'), 1}}, "asset"), "ok");
    EXPECT_EQ(secretsOutcome(json::value{{std::string(8186, 'k'), 1}}, "asset"), "Scenario structure limit");
}

TEST(JsonLimitsTest, ScenarioAssetDeclarationsAreCheckedByNameOnly)
{
    const json::value scenario{{"assets", json::object{{"logo", json::object{{"password", "x"}}}}}};
    EXPECT_EQ(secretsOutcome(scenario), "ok");
    // Only at the top of a whole scenario, not below an asset's own "assets".
    EXPECT_EQ(secretsOutcome(scenario, "asset"), "Public scenario contains forbidden private field: password");
    EXPECT_EQ(secretsOutcome(json::value{{"pages", scenario}}),
              "Public scenario contains forbidden private field: password");
    EXPECT_EQ(secretsOutcome(json::value{{"assets", json::object{{"password", json::object{}}}}}),
              "Public scenario contains forbidden private field: password");
}

TEST(JsonLimitsTest, DeepNestingNeedsNoDeepRecursion)
{
    // Keys "" keep the path empty, so only the budget bounds this depth.
    json::value value = 1;
    for (int i = 0; i < 200'000; ++i) {
        json::object wrapper;
        wrapper.emplace("", std::move(value));
        value = std::move(wrapper);
    }
    EXPECT_EQ(secretsOutcome(value), "ok");
    EXPECT_EQ(secretsOutcome(value, "", 200'000), "Scenario structure limit");
    // Tear the chain down iteratively: the recursive destructor would not survive it.
    while (value.is_object()) {
        json::value inner = std::move(value.as_object().begin()->value());
        value = std::move(inner);
    }
}

TEST(JsonLimitsTest, ExternalResources)
{
    const std::vector<std::pair<json::value, std::string>> cases{
        {json::value{{"uri", "Images/a.png"}}, "ok"},
        {json::value{{"href", "./mesh.bin"}}, "ok"},
        {json::value{{"url", "data.bin#frag"}}, "ok"},
        {json::value{{"href", "a/b:c"}}, "ok"},
        {json::value{{"link", "https://example.com"}}, "ok"},
        {json::value{{"uri", "https://example.com/a.bin"}}, "External asset resource forbidden"},
        {json::value{{"href", "HTTPS:x"}}, "External asset resource forbidden"},
        {json::value{{"url", "data:application/octet-stream;base64,AA=="}}, "External asset resource forbidden"},
        {json::value{{"uri", "C:mesh.bin"}}, "External asset resource forbidden"},
        {json::value{{"uri", "../a.bin"}}, "External asset resource forbidden"},
        {json::value{{"uri", "/etc/passwd"}}, "External asset resource forbidden"},
        {json::value{{"uri", nullptr}}, "External asset resource forbidden"},
        {json::value{{"buffers", json::array{json::object{{"meta", json::object{{"url", "//cdn/x"}}}}}}},
         "External asset resource forbidden"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(encodeJson(value));
        EXPECT_EQ(outcome([&] { noExternalResources(value); }), expected);
    }
}

} // namespace
} // namespace korvela
