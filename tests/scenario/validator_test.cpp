#include "scenario/validator.h"

#include "core/errors.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvela {
namespace {

using test::outcome;


const json::value& fixtureScenario()
{
    static const json::value scenario = decodeJson(test::readFixture("validator/scenario.json"));
    return scenario;
}

// The node under a "/"-separated path; object entries are created on the way,
// list items are addressed by their index.
json::value& at(json::value& root, std::string_view path)
{
    json::value* node = &root;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (node->is_array())
            node = &node->as_array().at(std::stoul(std::string(segment)));
        else
            node = &node->as_object()[segment];
    }
    return *node;
}

void erase(json::value& root, std::string_view path)
{
    const size_t slash = path.rfind('/');
    json::value& parent = slash == std::string_view::npos ? root : at(root, path.substr(0, slash));
    parent.as_object().erase(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

using Mutation = std::function<void(json::value&)>;

Mutation set(std::string path, json::value value)
{
    return [path, value](json::value& scenario) { at(scenario, path) = value; };
}

Mutation remove(std::string path)
{
    return [path](json::value& scenario) { erase(scenario, path); };
}

Mutation both(Mutation first, Mutation second)
{
    return [first, second](json::value& scenario) {
        first(scenario);
        second(scenario);
    };
}

// n entries "<prefix>0".."<prefix>n-1", each a copy of value.
json::object numbered(const std::string& prefix, size_t n, const json::value& value)
{
    json::object entries;
    for (size_t i = 0; i < n; ++i)
        entries[prefix + std::to_string(i)] = value;
    return entries;
}

// A chain of panels, levels deep (the root at depth 0).
json::value panelChain(int levels, const std::string& prefix = "level")
{
    json::value node = json::object{{"id", prefix + std::to_string(levels - 1)}, {"type", "panel"}};
    for (int depth = levels - 2; depth >= 0; --depth) {
        node = json::object{
            {"id", prefix + std::to_string(depth)}, {"type", "panel"}, {"children", json::array{node}}};
    }
    return node;
}

json::array labels(size_t n)
{
    json::array children;
    for (size_t i = 0; i < n; ++i)
        children.push_back(json::object{{"id", "label" + std::to_string(i)}, {"type", "label"}});
    return children;
}

// A two-level page of 256 panels with 9 labels each: thousands of ids, the
// last of which is given.
json::value wideTree(const std::string& lastId)
{
    json::array panels;
    for (int p = 0; p < 256; ++p) {
        json::array leaves;
        for (int l = 0; l < 9; ++l)
            leaves.push_back(json::object{{"id", "leaf" + std::to_string(p) + "x" + std::to_string(l)}, {"type", "label"}});
        panels.push_back(json::object{{"id", "panel" + std::to_string(p)}, {"type", "panel"}, {"children", leaves}});
    }
    panels.back().as_object()["children"].as_array().back().as_object()["id"] = lastId;
    return json::object{{"id", "wide-root"}, {"type", "column"}, {"children", panels}};
}

json::value parsed(std::string_view text)
{
    return decodeJson(text);
}

struct Case {
    std::string name;
    Mutation mutate;
    std::string expected;
};

void expectOutcomes(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json::value scenario = fixtureScenario();
        c.mutate(scenario);
        EXPECT_EQ(outcome([&] { ScenarioValidator::validate(scenario); }), c.expected);
    }
}

const std::string kOk = "ok";
const std::string kTypeError = "type error";

TEST(ScenarioValidatorTest, FixtureScenarioIsValid)
{
    EXPECT_EQ(outcome([] { ScenarioValidator::validate(fixtureScenario()); }), kOk);
}

TEST(ScenarioValidatorTest, ManifestAndEngineRange)
{
    const std::string emoji = "\xF0\x9F\x94\xA5"; // one character, two UTF-16 code units
    std::string sixtyEmoji;
    for (int i = 0; i < 60; ++i)
        sixtyEmoji += emoji;
    std::string cyrillic120;
    for (int i = 0; i < 120; ++i)
        cyrillic120 += "ж";

    expectOutcomes({
        {"schema 1.1", set("schemaVersion", "1.1"), "Unsupported scenario schema"},
        {"schema as a number", set("schemaVersion", 1.0), "Unsupported scenario schema"},
        {"schema absent", remove("schemaVersion"), "Unsupported scenario schema"},
        {"company starts with a digit", set("manifest/companyId", "9acme"), "Invalid stable identifier"},
        {"company absent", remove("manifest/companyId"), "Invalid stable identifier"},
        {"scenario id with a trailing line break", set("manifest/scenarioId", "boiler\n"), "Invalid stable identifier"},
        {"scenario id of 97 characters", set("manifest/scenarioId", json::value("a" + std::string(96, 'b'))),
         "Invalid stable identifier"},
        {"scenario id of 96 characters", set("manifest/scenarioId", json::value("a" + std::string(95, 'b'))), kOk},
        {"empty name", set("manifest/name", ""), kOk},
        {"name of 120 Cyrillic characters", set("manifest/name", json::value(cyrillic120)), kOk},
        {"name of 121 characters", set("manifest/name", json::value(std::string(121, 'x'))), "Scenario name required"},
        {"name of 120 code units in 60 emoji", set("manifest/name", json::value(sixtyEmoji)), kOk},
        {"name of 122 code units in 61 emoji", set("manifest/name", json::value(sixtyEmoji + emoji)), "Scenario name required"},
        {"name absent", remove("manifest/name"), "Scenario name required"},
        {"name as a number", set("manifest/name", 5), "Scenario name required"},
        {"version of two parts", set("manifest/version", "10.20"), kOk},
        {"version of one part", set("manifest/version", "1"), "Invalid scenario version"},
        {"version of four parts", set("manifest/version", "1.2.3.4"), "Invalid scenario version"},
        {"version with a trailing line break", set("manifest/version", "1.2\n"), "Invalid scenario version"},
        {"version in Arabic-Indic digits", set("manifest/version", "\xD9\xA1.\xD9\xA2"), "Invalid scenario version"},
        {"version as a number", set("manifest/version", 1.2), "Invalid scenario version"},
        {"engine absent", remove("manifest/engine"), "Engine compatibility range required"},
        {"engine as text", set("manifest/engine", "2.0"), "Engine compatibility range required"},
        {"engine minimum absent", remove("manifest/engine/min"), "Explicit engine compatibility bounds required"},
        {"engine maximum as a number", set("manifest/engine/maxExclusive", 3),
         "Explicit engine compatibility bounds required"},
        {"engine bound of four parts", set("manifest/engine/min", "2.0.0.1"), "Invalid engine version"},
        {"engine part of five digits", set("manifest/engine/maxExclusive", "12345.0"), "Invalid engine version"},
        {"engine bound with a line break", set("manifest/engine/maxExclusive", "3.0\n"), "Invalid engine version"},
        {"range 2.0 to 2.0.1",
         both(set("manifest/engine/min", "2.0"), set("manifest/engine/maxExclusive", "2.0.1")), kOk},
        {"range 0.0 to 9999.9999.9999",
         both(set("manifest/engine/min", "0.0"), set("manifest/engine/maxExclusive", "9999.9999.9999")), kOk},
        {"range 2.0.1 to 3.0", set("manifest/engine/min", "2.0.1"), "Scenario requires a different engine version"},
        {"range ending at 2.0.0", both(set("manifest/engine/min", "1.0"), set("manifest/engine/maxExclusive", "2.0.0")),
         "Scenario requires a different engine version"},
        {"minimum just below 2.0", set("manifest/engine/min", "1.9999.9999"), kOk},
    });
}

TEST(ScenarioValidatorTest, PageWindowAndTagCounts)
{
    const json::value page = parsed(R"({"title": "P", "root": {"id": "x", "type": "spacer"}})");
    auto pagesWithUniqueRoots = [&](size_t n) {
        return [=](json::value& scenario) {
            json::object pages;
            for (size_t i = 0; i < n; ++i) {
                json::value copy = page;
                at(copy, "root/id") = "root" + std::to_string(i);
                pages["page" + std::to_string(i)] = copy;
            }
            at(scenario, "pages") = pages;
            at(scenario, "roles/client/pageIds") = json::array{};
            at(scenario, "windows/second/pageId") = "page0";
        };
    };
    auto windowOn = [](const char* page) { return json::value{{"pageId", page}, {"displayTarget", "primary"}}; };
    const json::value tag = parsed(R"({"type": "number"})");
    auto tagsKeepingFixture = [&](size_t n) {
        return [=](json::value& scenario) {
            json::object tags = numbered("t", n - 2, tag);
            tags["boiler.temp"] = tag;
            tags["boiler.on"] = tag;
            at(scenario, "tags") = tags;
        };
    };

    expectOutcomes({
        {"no pages", set("pages", json::object{}), "Page/window limit"},
        {"64 pages and 16 windows", both(pagesWithUniqueRoots(64), set("windows", numbered("w", 16, windowOn("page0")))), kOk},
        {"65 pages", pagesWithUniqueRoots(65), "Page/window limit"},
        {"17 windows", set("windows", numbered("w", 17, windowOn("main"))), "Page/window limit"},
        {"no windows", set("windows", json::object{}), kOk},
        {"16,384 tags", tagsKeepingFixture(16'384), kOk},
        {"16,385 tags", tagsKeepingFixture(16'385), "Tag limit"},
        {"tag name with a space", set("tags/bad name", tag), "Invalid stable identifier"},
    });
}

TEST(ScenarioValidatorTest, Animations)
{
    const json::value animation = parsed(R"({"freshnessTags": ["boiler.on"]})");
    json::array declaredTags128(128, json::value("boiler.temp"));
    json::array declaredTags129(129, json::value("boiler.temp"));

    expectOutcomes({
        {"no animations", remove("animations"), kOk},
        {"null animations", set("animations", nullptr), kOk},
        {"32 animations", set("animations", numbered("a", 32, animation)), kOk},
        {"33 animations", set("animations", numbered("a", 33, animation)), "Animation limit"},
        {"animation key with a space", set("animations/bad key", animation), "Invalid stable identifier"},
        {"animation as a list", set("animations/flame", json::array{}), "Invalid animation"},
        {"undeclared tag in an animation", set("animations/flame/rate/args/0/tag", "nope"), "Unknown tag reference"},
        {"malformed expression in an animation", set("animations/flame/rate/args", json::array{1}),
         "Unsupported expression or wrong arity"},
        {"period at its minimum", set("animations/flame/period", 0.000001), kOk},
        {"period at its maximum", set("animations/flame/period", 1'000'000), kOk},
        {"null period", set("animations/flame/period", nullptr), kOk},
        {"period of 0", set("animations/flame/period", 0), "Invalid animation bound"},
        {"period above its maximum", set("animations/flame/period", 1'000'000.5), "Invalid animation bound"},
        {"period as text", set("animations/flame/period", "2"), "Invalid animation bound"},
        {"infinite period", set("animations/flame/period", std::numeric_limits<double>::infinity()),
         "Invalid animation bound"},
        {"smoothing of 60 s", set("animations/flame/smoothingSeconds", 60), kOk},
        {"smoothing below 1 ms", set("animations/flame/smoothingSeconds", 0.0009), "Invalid animation bound"},
        {"correction of 0", set("animations/flame/maxCorrectionPerSecond", 0), kOk},
        {"negative correction", set("animations/flame/maxCorrectionPerSecond", -1), "Invalid animation bound"},
        {"freshness tags absent", remove("animations/flame/freshnessTags"), "Animation freshness references required"},
        {"no freshness tags", set("animations/flame/freshnessTags", json::array{}),
         "Animation freshness references required"},
        {"undeclared freshness tag", set("animations/flame/freshnessTags", json::array{"nope"}),
         "Animation freshness references required"},
        {"128 freshness tags", set("animations/flame/freshnessTags", declaredTags128), kOk},
        {"129 freshness tags", set("animations/flame/freshnessTags", declaredTags129),
         "Animation freshness references required"},
    });
}

TEST(ScenarioValidatorTest, ActionCommandPolicy)
{
    const json::value action = fixtureScenario().at_pointer("/actions/echo");
    const Mutation disableButton = set("pages/main/root/children/1/props/enabled", false);

    expectOutcomes({
        {"no actions and a disabled button", both(remove("actions"), disableButton), kOk},
        {"null actions and a disabled button", both(set("actions", nullptr), disableButton), kOk},
        {"actions as a list", set("actions", json::array{}), "Invalid action registry"},
        {"64 actions", both(set("actions", numbered("a", 64, action)), disableButton), kOk},
        {"65 actions", set("actions", numbered("a", 65, action)), "Invalid action registry"},
        {"action key starting with an underscore", set("actions/_x", action), "Invalid stable identifier"},
        {"action as text", set("actions/echo", "test.echo"), "Invalid action declaration"},
        {"time to live of 1 s", set("actions/echo/ttlSeconds", 1), kOk},
        {"no value", remove("actions/echo/value"), kOk},
        {"time to live of 31 s", set("actions/echo/ttlSeconds", 31), "Unsupported or unsafe command policy"},
        {"time to live of 0 s", set("actions/echo/ttlSeconds", 0), "Unsupported or unsafe command policy"},
        {"time to live of 1.5 s", set("actions/echo/ttlSeconds", 1.5), "Unsupported or unsafe command policy"},
        {"time to live written 30.0", set("actions/echo/ttlSeconds", 30.0), "Unsupported or unsafe command policy"},
        {"time to live as text", set("actions/echo/ttlSeconds", "30"), "Unsupported or unsafe command policy"},
        {"additional key", set("actions/echo/timeout", 5), "Unsupported or unsafe command policy"},
        {"other capability", set("actions/echo/capability", "script"), "Unsupported or unsafe command policy"},
        {"other action", set("actions/echo/action", "shell.exec"), "Unsupported or unsafe command policy"},
        {"other permission", set("actions/echo/permission", "admin"), "Unsupported or unsafe command policy"},
        {"retained", set("actions/echo/retained", true), "Unsupported or unsafe command policy"},
        {"no acknowledgement", set("actions/echo/ackRequired", false), "Unsupported or unsafe command policy"},
        {"result not required", remove("actions/echo/resultRequired"), "Unsupported or unsafe command policy"},
        {"a connection test without confirmation", set("actions/echo/requiresConfirmation", false), kOk},
        {"confirmation required explicitly", set("actions/echo/requiresConfirmation", true), kOk},
        {"confirmation as text", set("actions/echo/requiresConfirmation", "false"),
         "Unsupported or unsafe command policy"},
        {"confirmation as a number", set("actions/echo/requiresConfirmation", 0),
         "Unsupported or unsafe command policy"},
    });
}

TEST(ScenarioValidatorTest, OperatorValueCommands)
{
    const json::object setpoint{{"capability", "command"}, {"action", "value.write"}, {"ttlSeconds", 10},
                                {"permission", "operator"}, {"retained", false}, {"ackRequired", true},
                                {"resultRequired", true}, {"target", "boiler.temp"}, {"min", 20},
                                {"max", 90}, {"step", 0.5}, {"unit", "°C"}};
    json::object onOff = setpoint;
    onOff["action"] = "switch.set";
    onOff["target"] = "boiler.on";
    for (const char* key : {"min", "max", "step", "unit"})
        onOff.erase(key);
    const Mutation withSetpoint = set("actions/setpoint", setpoint);
    const Mutation withSwitch = set("actions/burner", onOff);

    expectOutcomes({
        {"a bounded setpoint", withSetpoint, kOk},
        {"without step or unit", both(withSetpoint, both(remove("actions/setpoint/step"), remove("actions/setpoint/unit"))),
         kOk},
        {"an on/off command", withSwitch, kOk},
        {"a setpoint carrying a payload of its own", both(withSetpoint, set("actions/setpoint/value", 50)),
         "Unsupported or unsafe command policy"},
        {"a setpoint sent without confirmation",
         both(withSetpoint, set("actions/setpoint/requiresConfirmation", false)), "Unsupported or unsafe command policy"},
        {"a switch with bounds", both(withSwitch, set("actions/burner/min", 0)), "Unsupported or unsafe command policy"},
        {"a retained setpoint", both(withSetpoint, set("actions/setpoint/retained", true)),
         "Unsupported or unsafe command policy"},
        {"a setpoint of an undeclared tag", both(withSetpoint, set("actions/setpoint/target", "boiler.pressure")),
         "Action target must name a declared tag"},
        {"a switch without target", both(withSwitch, remove("actions/burner/target")),
         "Action target must name a declared tag"},
        {"no minimum", both(withSetpoint, remove("actions/setpoint/min")), "Invalid action bounds"},
        {"minimum above maximum", both(withSetpoint, set("actions/setpoint/min", 95)), "Invalid action bounds"},
        {"minimum equal to maximum", both(withSetpoint, set("actions/setpoint/min", 90)), "Invalid action bounds"},
        {"bound as text", both(withSetpoint, set("actions/setpoint/max", "90")), "Invalid action bounds"},
        {"step of 0", both(withSetpoint, set("actions/setpoint/step", 0)), "Invalid action bounds"},
        {"negative step", both(withSetpoint, set("actions/setpoint/step", -1)), "Invalid action bounds"},
        {"step wider than the range", both(withSetpoint, set("actions/setpoint/step", 71)), "Invalid action bounds"},
        {"unit as a number", both(withSetpoint, set("actions/setpoint/unit", 5)), "Invalid action unit"},
        {"unit of 17 characters", both(withSetpoint, set("actions/setpoint/unit", "uuuuuuuuuuuuuuuuu")),
         "Invalid action unit"},
    });
}

TEST(ScenarioValidatorTest, WidgetTrees)
{
    const std::string button = "pages/main/root/children/1";
    const std::string responsive = "pages/main/root/children/2";
    const std::string tooltip = "pages/main/root/children/3";

    expectOutcomes({
        {"root absent", remove("pages/trends/root"), "Invalid/deep widget tree"},
        {"child as text", set("pages/main/root/children/0", "label"), "Invalid/deep widget tree"},
        {"41 levels", set("pages/trends/root", panelChain(41)), kOk},
        {"42 levels", set("pages/trends/root", panelChain(42)), "Invalid/deep widget tree"},
        {"256 children", set("pages/trends/root/children", labels(256)), kOk},
        {"257 children", set("pages/trends/root/children", labels(257)), "Widget child limit"},
        {"widget id repeated on another page", set("pages/trends/root/id", "temp"),
         "Widget IDs must be globally unique"},
        {"widget id repeated in a branch", set(responsive + "/children/1/id", "wide"),
         "Widget IDs must be globally unique"},
        {"thousands of unique ids", set("pages/trends/root", wideTree("last")), kOk},
        {"id of the first page repeated after thousands", set("pages/trends/root", wideTree("temp")),
         "Widget IDs must be globally unique"},
        {"widget id absent", remove("pages/trends/root/id"), "Invalid stable identifier"},
        {"empty widget id", set("pages/trends/root/id", ""), "Invalid stable identifier"},
        {"undeclared tag in props", set("pages/main/root/children/0/props/value/args/0/tag", "nope"),
         "Unknown tag reference"},
        {"tag name as a number", set("pages/trends/root/props", parsed(R"({"series": {"tag": 5}})")), "Unknown tag reference"},
        {"tag name as a number inside an operator", set("pages/main/root/children/0/props/value/args/0/tag", 5),
         "Unsupported expression or wrong arity"},
        {"undeclared tag deep in a props list", set("pages/trends/root/props", parsed(R"({"series": [[{"tag": "x"}]]})")),
         "Unknown tag reference"},
        {"unknown operator in props", set("pages/main/root/children/0/props/value/op", "eval"),
         "Unsupported expression or wrong arity"},
        {"type video", set("pages/trends/root/type", "video"), "Unsupported widget type"},
        {"type absent", remove("pages/trends/root/type"), "Unsupported widget type"},
        {"button naming a missing action", set(button + "/props/action", "missing"), "Button references missing action"},
        {"button without props", remove(button + "/props"), "Button references missing action"},
        {"enabled button without action", both(remove(button + "/props/action"), set(button + "/props/enabled", true)),
         "Button references missing action"},
        {"button disabled by text", both(remove(button + "/props/action"), set(button + "/props/enabled", "false")),
         "Button references missing action"},
        {"disabled button without action",
         both(remove(button + "/props/action"), set(button + "/props/enabled", false)), kOk},
        {"responsive with three branches", set(responsive + "/children", labels(3)),
         "Responsive widget requires wide and narrow branches"},
        {"responsive without children", remove(responsive + "/children"),
         "Responsive widget requires wide and narrow branches"},
        {"tooltip with two children", set(tooltip + "/children", labels(2)), "Wrapper widget requires one child"},
        {"scroll without children", set("pages/trends/root", parsed(R"({"id": "s", "type": "scroll"})")),
         "Wrapper widget requires one child"},
    });
}

TEST(ScenarioValidatorTest, Windows)
{
    expectOutcomes({
        {"window key with a backslash", set("windows/a\\b", fixtureScenario().at_pointer("/windows/second")),
         "Invalid stable identifier"},
        {"missing page", set("windows/second/pageId", "nope"), "Window references missing page"},
        {"page absent", remove("windows/second/pageId"), "Window references missing page"},
        {"physical target", set("windows/second/displayTarget", "HDMI-1"), "Logical display target required"},
        {"physical display identity", set("windows/second/physicalDisplayId", "DEL-1234"),
         "Physical display identity must stay local"},
        {"null machine identity", set("windows/second/machineId", nullptr), "Physical display identity must stay local"},
        {"size null", set("windows/second/size", nullptr), kOk},
        {"size absent", remove("windows/second/size"), kOk},
        {"size at both limits", set("windows/second/size", json::array{200, 16'384}), kOk},
        {"fractional size", set("windows/second/size", json::array{200.5, 300.25}), kOk},
        {"width of 199", set("windows/second/size", json::array{199, 600}), "Invalid window size"},
        {"height above 16,384", set("windows/second/size", json::array{800, 16'384.5}), "Invalid window size"},
        {"one side", set("windows/second/size", json::array{800}), "Invalid window size"},
        {"three sides", set("windows/second/size", json::array{800, 600, 1}), "Invalid window size"},
        {"side as text", set("windows/second/size", json::array{800, "600"}), "Invalid window size"},
        {"infinite side", set("windows/second/size", json::array{800, std::numeric_limits<double>::infinity()}),
         "Invalid window size"},
        {"size as text", set("windows/second/size", "800x600"), "Invalid window size"},
    });
}

TEST(ScenarioValidatorTest, RoleSections)
{
    const json::value driver = parsed(R"({"kind": "modbus-tcp"})");
    expectOutcomes({
        {"client absent", remove("roles/client"), "Both client and server sections are required"},
        {"server as a list", set("roles/server", json::array{}), "Both client and server sections are required"},
        {"page listed twice", set("roles/client/pageIds", json::array{"main", "main"}), "Invalid role pages"},
        {"missing page", set("roles/client/pageIds", json::array{"nope"}), "Invalid role pages"},
        {"page id as a number", set("roles/server/pageIds", json::array{1}), "Invalid role pages"},
        {"page ids absent", remove("roles/server/pageIds"), "Invalid role pages"},
        {"32 drivers", set("roles/server/drivers", numbered("d", 32, driver)), kOk},
        {"33 drivers", set("roles/server/drivers", numbered("d", 33, driver)), "Driver limit"},
        {"driver key with a space", set("roles/server/drivers/plc 2", driver), "Invalid stable identifier"},
        {"driver kind as a number", set("roles/server/drivers/plc1/kind", 1), "Invalid driver instance"},
        {"driver as text", set("roles/server/drivers/plc1", "modbus"), "Invalid driver instance"},
        {"non-empty storage", set("roles/server/storage", parsed(R"({"archive": "sqlite"})")), kOk},
    });
}

TEST(ScenarioValidatorTest, AssetDeclarations)
{
    const json::value asset = fixtureScenario().at_pointer("/assets/logo");
    expectOutcomes({
        {"512 assets", set("assets", numbered("a", 512, asset)), kOk},
        {"513 assets", set("assets", numbered("a", 513, asset)), "Asset limit"},
        {"asset key with a colon", set("assets/img:1", asset), "Invalid stable identifier"},
        {"HTML asset", set("assets/logo/mime", "text/html"), "Unsupported asset type"},
        {"media type absent", remove("assets/logo/mime"), "Unsupported asset type"},
        {"data absent", remove("assets/logo/data"), "Missing asset content/hash"},
        {"hash as a number", set("assets/logo/sha256", 0), "Missing asset content/hash"},
        {"every media type",
         [](json::value& scenario) {
             for (const char* mime : {"image/png", "image/jpeg", "image/svg+xml", "application/vnd.korvela.scene+json",
                                      "application/vnd.korvela.model+json", "model/gltf+json"}) {
                 json::value declaration = at(scenario, "assets/logo");
                 at(declaration, "mime") = mime;
                 at(scenario, std::string("assets/a") + std::to_string(at(scenario, "assets").as_object().size())) =
                     declaration;
             }
         },
         kOk},
    });
}

TEST(ScenarioValidatorTest, PrivateFieldsAndKeys)
{
    const std::string pem = "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----";
    expectOutcomes({
        {"password in widget props", set("pages/main/root/children/0/props/password", "secret"),
         "Public scenario contains forbidden private field: password"},
        {"private key at the top", set("privateKey", "x"), "Public scenario contains forbidden private field: privateKey"},
        {"server URL in a driver", set("roles/server/drivers/plc1/serverUrl", "tcp://10.0.0.1"),
         "Public scenario contains forbidden private field: serverUrl"},
        {"machine identity in props", set("pages/main/root/children/0/props/machineId", 7),
         "Public scenario contains forbidden private field: machineId"},
        {"asset named password", set("assets/password", fixtureScenario().at_pointer("/assets/logo")),
         "Public scenario contains forbidden private field: password"},
        {"fields inside an asset declaration", set("assets/logo/password", "not scanned here"), kOk},
        {"PEM key inside an asset declaration", set("assets/logo/note", json::value(pem)), kOk},
        {"PEM key in a variable", set("variables/key", json::value(pem)), "Private key in public scenario"},
        {"PEM key in a page title", set("pages/main/title", "x PRIVATE KEY----- y"), "Private key in public scenario"},
        {"public key", set("variables/key", "-----BEGIN PUBLIC KEY-----"), kOk},
        {"a million nodes", set("variables/big", json::array(1'000'000)), "Scenario structure limit"},
        {"path of 8,192 code units", set("variables/" + std::string(8182, 'v'), 1), "Scenario structure limit"},
        {"path of 8,191 code units", set("variables/" + std::string(8181, 'v'), 1), kOk},
    });
}

TEST(ScenarioValidatorTest, WrongJsonTypesAreTypeErrors)
{
    expectOutcomes({
        {"manifest as text", set("manifest", "acme"), kTypeError},
        {"pages as a list", set("pages", json::array{}), kTypeError},
        {"windows absent", remove("windows"), kTypeError},
        {"tags as a list", set("tags", json::array{}), kTypeError},
        {"animations as a list", set("animations", json::array{}), kTypeError},
        {"page as text", set("pages/trends", "chart"), kTypeError},
        {"children as an object", set("pages/trends/root/children", json::object{}), kTypeError},
        {"button props as a list", set("pages/main/root/children/1/props", json::array{}), kTypeError},
        {"window as a number", set("windows/second", 1), kTypeError},
        {"roles absent", remove("roles"), kTypeError},
        {"drivers absent", remove("roles/client/drivers"), kTypeError},
        {"assets as a list", set("assets", json::array{}), kTypeError},
        {"asset as text", set("assets/logo", "iVBORw0KGgo="), kTypeError},
    });
    EXPECT_EQ(outcome([] { ScenarioValidator::validate(json::array{}); }), kTypeError);
}

TEST(ScenarioValidatorTest, FirstFailingRuleWins)
{
    expectOutcomes({
        {"version before widgets", both(set("manifest/version", "x"), set("pages/trends/root/type", "video")),
         "Invalid scenario version"},
        {"window placement before the private-field scan", set("windows/second/physicalDisplayId", "DEL-1"),
         "Physical display identity must stay local"},
        {"id before type", both(set("pages/trends/root/id", "temp"), set("pages/trends/root/type", "video")),
         "Widget IDs must be globally unique"},
        {"props before type", both(set("pages/trends/root/props", parsed(R"({"tag": "x"})")),
                                   set("pages/trends/root/type", "video")),
         "Unknown tag reference"},
        {"pages before windows", both(set("pages/trends/root/type", "video"), set("windows/second/pageId", "x")),
         "Unsupported widget type"},
        {"declarations before the private-field scan", both(set("assets/logo/mime", "text/html"), set("password", 1)),
         "Unsupported asset type"},
        {"entries scanned in order",
         set("variables/list", parsed(R"({"a": ["x PRIVATE KEY-----"], "password": 1})")),
         "Private key in public scenario"},
    });
}

TEST(ScenarioValidatorTest, AssetContent)
{
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
    const std::string scene = R"({"format": "korvela-drawing/v1", "constants": {}, "entryPoints": {"main": "Gauge"},
        "objects": {"Gauge": {"fields": {}, "statics": {}, "functions": {"paint": {"params": [], "body": ["block", []]}}}}})";
    std::string sceneWithLink = scene;
    sceneWithLink.insert(1, R"("meta": {"href": "https://example.com/x"}, )");
    const std::string model = test::readFixture("validator/model.json");
    std::string modelWithDt = model;
    modelWithDt.replace(modelWithDt.find("\"level\": 0.5"), 12, "\"dt\": 0");
    const std::string deep = std::string(65, '[') + std::string(65, ']');

    struct AssetCase {
        std::string name;
        std::string mime;
        std::string bytes;
        std::string expected;
    };
    const std::vector<AssetCase> cases{
        {"PNG", "image/png", png, kOk},
        {"PNG signature only", "image/png", png.substr(0, 8), kOk},
        {"PNG of 7 bytes", "image/png", png.substr(0, 7), "Invalid PNG asset"},
        {"PNG with a JPEG signature", "image/png", "\xff\xd8\xff\xe0xxxxxx", "Invalid PNG asset"},
        {"JPEG", "image/jpeg", "\xff\xd8\xff", kOk},
        {"JPEG of 2 bytes", "image/jpeg", "\xff\xd8", "Invalid JPEG asset"},
        {"image bytes are not UTF-8 checked", "image/jpeg", "\xff\xd8\xff\xfe\xfe", kOk},
        {"plain SVG", "image/svg+xml", R"(<svg><a href="#g"/><image href='images/a.png'/><text>onion button="x"</text></svg>)", kOk},
        {"SVG script", "image/svg+xml", "<svg><script>x()</script></svg>", "Active/external SVG resources are forbidden"},
        {"SVG script in capitals after spaces", "image/svg+xml", "<svg>< \t SCRIPT>", "Active/external SVG resources are forbidden"},
        {"SVG script after a no-break space", "image/svg+xml", "<\xC2\xA0script>", "Active/external SVG resources are forbidden"},
        {"SVG foreign object", "image/svg+xml", "<foreignObject/>", "Active/external SVG resources are forbidden"},
        {"SVG event attribute", "image/svg+xml", "<svg onload=\"x()\">", "Active/external SVG resources are forbidden"},
        {"SVG event attribute in capitals", "image/svg+xml", "<rect ONCLICK \n= 'x'>", "Active/external SVG resources are forbidden"},
        {"SVG event attribute after a hyphen", "image/svg+xml", "<g data-onload=1>", "Active/external SVG resources are forbidden"},
        {"SVG bare on", "image/svg+xml", "<g on=1>", kOk},
        {"SVG web link", "image/svg+xml", R"(<image href="https://x/a.png"/>)", "Active/external SVG resources are forbidden"},
        {"SVG protocol-relative link", "image/svg+xml", "<use xlink:href = ' //cdn/x'/>", "Active/external SVG resources are forbidden"},
        {"SVG script link", "image/svg+xml", "<a href=\"JavaScript:x()\">", "Active/external SVG resources are forbidden"},
        {"SVG file source", "image/svg+xml", R"(<img src="file:///etc/passwd">)", "Active/external SVG resources are forbidden"},
        {"SVG link without quotes", "image/svg+xml", "<image href=https://x/a.png/>", kOk},
        {"SVG private key", "image/svg+xml", "<!-- -----END PRIVATE KEY----- -->", "Private key in public asset"},
        {"SVG overlong byte", "image/svg+xml", "<svg>\xC0\xAF</svg>", "Invalid UTF-8"},
        {"SVG encoded surrogate", "image/svg+xml", "<svg>\xED\xA0\x80</svg>", "Invalid UTF-8"},
        {"SVG cut sequence", "image/svg+xml", "<svg>\xE2\x82", "Invalid UTF-8"},
        {"SVG beyond U+10FFFF", "image/svg+xml", "\xF4\x90\x80\x80", "Invalid UTF-8"},
        {"glTF", "model/gltf+json", R"({"buffers": [{"uri": "data/mesh.bin"}], "images": [{"uri": "Images/a.png"}]})", kOk},
        {"glTF as a list", "model/gltf+json", "[1, 2]", kOk},
        {"glTF web buffer", "model/gltf+json", R"({"buffers": [{"uri": "https://x/mesh.bin"}]})", "External asset resource forbidden"},
        {"glTF scheme in capitals", "model/gltf+json", R"({"a": {"href": "HTTPS:x"}})", "External asset resource forbidden"},
        {"glTF parent folder", "model/gltf+json", R"({"url": "../secret.bin"})", "External asset resource forbidden"},
        {"glTF absolute path", "model/gltf+json", R"({"url": "/etc/passwd"})", "External asset resource forbidden"},
        {"glTF drive letter", "model/gltf+json", R"({"uri": "C:\\mesh.bin"})", "External asset resource forbidden"},
        {"glTF numeric uri", "model/gltf+json", R"({"uri": 5})", "External asset resource forbidden"},
        {"glTF current folder", "model/gltf+json", R"({"uri": "./mesh.bin"})", kOk},
        {"glTF password", "model/gltf+json", R"({"extras": {"password": "x"}})",
         "Public scenario contains forbidden private field: password"},
        {"glTF escaped private key", "model/gltf+json", R"({"note": "PRIVATE KEY\u002d----"})", "Private key in public scenario"},
        {"glTF nested 65 deep", "model/gltf+json", deep, "JSON nesting limit"},
        {"glTF broken", "model/gltf+json", "{\"a\": }", "Invalid JSON"},
        {"scene", "application/vnd.korvela.scene+json", scene, kOk},
        {"scene as a list", "application/vnd.korvela.scene+json", "[]", kTypeError},
        {"scene with a web link", "application/vnd.korvela.scene+json", sceneWithLink, "External asset resource forbidden"},
        {"model", "application/vnd.korvela.model+json", model, kOk},
        {"model with dt", "application/vnd.korvela.model+json", modelWithDt, "dt is a reserved model input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome([&] { ScenarioValidator::assetContent(c.mime, c.bytes); }), c.expected);
    }
    // Whatever the drawing validator objects to refuses the asset.
    EXPECT_THROW(ScenarioValidator::assetContent("application/vnd.korvela.scene+json", R"({"format": "x"})"),
                 FormatError);
}

TEST(ScenarioValidatorTest, IdentifierAndHexPrefix)
{
    const std::vector<std::pair<json::value, bool>> identifiers{
        {"a", true},
        {"Boiler_1.temp-x", true},
        {json::value("a" + std::string(95, '9')), true},
        {json::value("a" + std::string(96, '9')), false},
        {"", false},
        {"_a", false},
        {"1a", false},
        {"a b", false},
        {"a\n", false},
        {"ж", false},
        {5, false},
        {nullptr, false},
    };
    for (const auto& [value, valid] : identifiers) {
        SCOPED_TRACE(encodeJson(value));
        EXPECT_EQ(outcome([&] { ScenarioValidator::identifier(value); }), valid ? kOk : "Invalid stable identifier");
    }

    EXPECT_EQ(ScenarioValidator::hexPrefix("\x89PNG\r\n", 3), "89504e");
    EXPECT_EQ(ScenarioValidator::hexPrefix("\xff\xd8", 8), "ffd8");
    EXPECT_EQ(ScenarioValidator::hexPrefix("abc", 0), "");
    EXPECT_EQ(outcome([] { ScenarioValidator::check(false, std::string("Tag limit")); }), "Tag limit");
    EXPECT_EQ(outcome([] { ScenarioValidator::check(true, "Tag limit"); }), kOk);
}

} // namespace
} // namespace korvela
