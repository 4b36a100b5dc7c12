#include "drawing/validator.h"

#include "core/errors.h"
#include "core/json.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace korvela {
namespace {

json::value fixture(const std::string& name)
{
    return decodeJson(test::readFixture("drawing/" + name));
}

json::value parse(const std::string& text)
{
    return decodeJson(text);
}

// The message of the format error a run ends with; empty when it passes.
std::string formatFailure(const std::function<void()>& run)
{
    try {
        run();
    } catch (const FormatError& error) {
        return error.what();
    }
    return {};
}

std::string validateFailure(const json::value& document)
{
    return formatFailure([&] { DrawingValidator().validate(document); });
}

std::string invocationFailure(const json::value& document, const json::value& props)
{
    return formatFailure([&] { DrawingValidator().invocation(document, props); });
}

json::object& sceneTemplate(json::value& document)
{
    return document.at("objects").at("Scene").as_object();
}

json::object& paintFunction(json::value& document)
{
    return sceneTemplate(document).at("functions").at("paint").as_object();
}

json::value withPaintBody(const json::value& body)
{
    json::value document = fixture("minimal.json");
    paintFunction(document)["body"] = body;
    return document;
}

json::value nestedArrays(int levels, json::value leaf)
{
    for (int i = 0; i < levels; ++i)
        leaf = json::array{std::move(leaf)};
    return leaf;
}

json::array repeated(size_t count, const json::value& item)
{
    return json::array(count, item);
}

json::array symbolList(size_t count)
{
    json::array names;
    for (size_t i = 0; i < count; ++i)
        names.emplace_back("n" + std::to_string(i));
    return names;
}

json::object entries(size_t count, const json::value& value)
{
    json::object object;
    for (size_t i = 0; i < count; ++i)
        object["k" + std::to_string(i)] = value;
    return object;
}

json::array parameterList(size_t count)
{
    json::array params;
    for (size_t i = 0; i < count; ++i)
        params.push_back(json::object{{"id", "p" + std::to_string(i)}});
    return params;
}

std::string repeatText(size_t count, std::string_view unit)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += unit;
    return text;
}

size_t nodeCount(const json::value& node)
{
    size_t count = 1;
    if (const json::object* object = node.if_object())
        for (const auto& entry : *object)
            count += nodeCount(entry.value());
    if (const json::array* array = node.if_array())
        for (const json::value& item : *array)
            count += nodeCount(item);
    return count;
}

// An array that is exactly `nodes` nodes, itself included.
json::value paddingOfNodes(size_t nodes)
{
    json::array outer;
    size_t remaining = nodes - 1;
    while (remaining > 0) {
        const size_t leaves = std::min<size_t>(remaining - 1, 10000);
        outer.push_back(repeated(leaves, nullptr));
        remaining -= leaves + 1;
    }
    return outer;
}

TEST(DrawingValidatorTest, AcceptsWellFormedDocuments)
{
    for (const char* name : {"minimal.json", "gauge.json", "invocation.json"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(validateFailure(fixture(name)), "");
    }
}

struct StructureCase {
    const char* name;
    json::value padding; // stored under a key the format ignores
    const char* message; // empty: passes
};

TEST(DrawingValidatorTest, StructureLimits)
{
    const std::vector<StructureCase> cases = {
        {"value at depth 96", nestedArrays(95, 0), ""},
        {"value at depth 97", nestedArrays(96, 0), "Drawing structure budget exceeded"},
        {"objects count as depth", parse(R"({"a":)" + repeatText(94, R"({"a":)") + "0" + repeatText(95, "}")),
         ""},
        {"objects count as depth, one deeper",
         parse(R"({"a":)" + repeatText(95, R"({"a":)") + "0" + repeatText(96, "}")),
         "Drawing structure budget exceeded"},
        {"512 entries", entries(512, 0), ""},
        {"513 entries", entries(513, 0), "Drawing map limit"},
        {"16384 elements", repeated(16384, 0), ""},
        {"16385 elements", repeated(16385, 0), "Drawing list limit"},
        {"8192 ASCII characters", json::string(repeatText(8192, "a")), ""},
        {"8193 ASCII characters", json::string(repeatText(8193, "a")), "Drawing text limit"},
        {"8192 two-byte characters", json::string(repeatText(8192, "ж")), ""},
        {"8193 two-byte characters", json::string(repeatText(8193, "ж")), "Drawing text limit"},
        {"4096 surrogate pairs", json::string(repeatText(4096, "😀")), ""},
        {"4096 surrogate pairs and one more unit", json::string(repeatText(4096, "😀") + "a"),
         "Drawing text limit"},
        {"1e400", parse("[1e400]"), "Nonfinite drawing literal"},
        {"not a number", json::array{std::numeric_limits<double>::quiet_NaN()}, "Nonfinite drawing literal"},
        {"negative infinity", json::array{-std::numeric_limits<double>::infinity()}, "Nonfinite drawing literal"},
    };
    for (const StructureCase& c : cases) {
        SCOPED_TRACE(c.name);
        json::value document = fixture("minimal.json");
        document.as_object()["padding"] = c.padding;
        EXPECT_EQ(validateFailure(document), c.message);
    }
}

TEST(DrawingValidatorTest, StructureBudgetCountsValuesNotKeys)
{
    const json::value minimal = fixture("minimal.json");
    const size_t base = nodeCount(minimal);
    for (const auto& [total, message] :
         std::vector<std::pair<size_t, std::string>>{{150000, ""}, {150001, "Drawing structure budget exceeded"}}) {
        SCOPED_TRACE(total);
        json::value document = minimal;
        document.as_object()["padding"] = paddingOfNodes(total - base);
        ASSERT_EQ(nodeCount(document), total);
        EXPECT_EQ(validateFailure(document), message);
    }
}

TEST(DrawingValidatorTest, StructureIsCheckedBeforeTheFormat)
{
    json::value document = parse(R"({"format": "other", "note": 1e400})");
    EXPECT_EQ(validateFailure(document), "Nonfinite drawing literal");
    // A long key is not a node and is not a text limit.
    document = fixture("minimal.json");
    document.as_object()[repeatText(9000, "k")] = 1;
    EXPECT_EQ(validateFailure(document), "");
}

struct DocumentCase {
    const char* name;
    std::function<void(json::value&)> edit;
    const char* message; // empty: passes
};

void runDocumentCases(const std::vector<DocumentCase>& cases)
{
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.name);
        json::value document = fixture("minimal.json");
        c.edit(document);
        EXPECT_EQ(validateFailure(document), c.message);
    }
}

json::object& root(json::value& document)
{
    return document.as_object();
}

TEST(DrawingValidatorTest, DocumentSections)
{
    const json::value scene = fixture("minimal.json").at("objects").at("Scene");
    runDocumentCases({
        {"document is a list", [](json::value& d) { d = json::array{}; }, "Unsupported drawing format"},
        {"format missing", [](json::value& d) { root(d).erase("format"); }, "Unsupported drawing format"},
        {"format of another version", [](json::value& d) { root(d)["format"] = "korvela-drawing/v2"; },
         "Unsupported drawing format"},
        {"format with trailing space", [](json::value& d) { root(d)["format"] = "korvela-drawing/v1 "; },
         "Unsupported drawing format"},
        {"objects missing", [](json::value& d) { root(d).erase("objects"); }, "Invalid drawing templates"},
        {"objects empty", [](json::value& d) { root(d)["objects"] = json::object{}; }, "Invalid drawing templates"},
        {"objects a list", [](json::value& d) { root(d)["objects"] = json::array{}; }, "Invalid drawing templates"},
        {"64 templates", [&](json::value& d) {
             auto templates = entries(63, scene);
             templates["Scene"] = scene;
             root(d)["objects"] = templates;
         }, ""},
        {"65 templates", [&](json::value& d) {
             auto templates = entries(64, scene);
             templates["Scene"] = scene;
             root(d)["objects"] = templates;
         }, "Invalid drawing templates"},
        {"constants missing", [](json::value& d) { root(d).erase("constants"); }, "Invalid drawing constants"},
        {"constants null", [](json::value& d) { root(d)["constants"] = nullptr; }, "Invalid drawing constants"},
        {"256 constants", [](json::value& d) { root(d)["constants"] = entries(256, 1); }, ""},
        {"257 constants", [](json::value& d) { root(d)["constants"] = entries(257, 1); },
         "Invalid drawing constants"},
        {"constant name not a symbol", [](json::value& d) { root(d)["constants"] = json::object{{"max-level", 1}}; },
         "Invalid drawing symbol"},
        {"constant value a bad instruction",
         [](json::value& d) { root(d)["constants"] = json::object{{"k", json::array{"nope"}}}; },
         "Unsupported or malformed drawing opcode"},
        {"entry points missing", [](json::value& d) { root(d).erase("entryPoints"); },
         "Invalid drawing entry points"},
        {"entry points empty", [](json::value& d) { root(d)["entryPoints"] = json::object{}; },
         "Invalid drawing entry points"},
        {"64 entry points", [](json::value& d) { root(d)["entryPoints"] = entries(64, "Scene"); }, ""},
        {"65 entry points", [](json::value& d) { root(d)["entryPoints"] = entries(65, "Scene"); },
         "Invalid drawing entry points"},
        {"entry point name not a symbol", [](json::value& d) { root(d)["entryPoints"] = json::object{{"", "Scene"}}; },
         "Invalid drawing symbol"},
        {"entry point names no template", [](json::value& d) { root(d)["entryPoints"] = json::object{{"m", "Nope"}}; },
         "Entry point has no paint template"},
        {"entry point value not text", [](json::value& d) { root(d)["entryPoints"] = json::object{{"m", 1}}; },
         "Entry point has no paint template"},
        {"entry template without paint", [](json::value& d) {
             sceneTemplate(d)["functions"] = json::object{{"draw", paintFunction(d)}};
         }, "Entry point has no paint template"},
    });
}

TEST(DrawingValidatorTest, Templates)
{
    runDocumentCases({
        {"template name not a symbol", [](json::value& d) {
             root(d)["objects"].as_object()["9Lives"] = root(d)["objects"].at("Scene");
         }, "Invalid drawing symbol"},
        {"template not an object", [](json::value& d) { root(d)["objects"].as_object()["Other"] = json::array{}; },
         "Invalid drawing template"},
        {"fields missing", [](json::value& d) { sceneTemplate(d).erase("fields"); }, "Drawing fields required"},
        {"statics a list", [](json::value& d) { sceneTemplate(d)["statics"] = json::array{}; },
         "Drawing fields required"},
        {"field name not a symbol", [](json::value& d) { sceneTemplate(d)["fields"] = json::object{{"a b", 1}}; },
         "Invalid drawing symbol"},
        {"static value a bad instruction",
         [](json::value& d) { sceneTemplate(d)["statics"] = json::object{{"s", json::array{"ref"}}}; },
         "Unsupported or malformed drawing opcode"},
        {"fields are checked before statics", [](json::value& d) {
             sceneTemplate(d)["fields"] = json::object{{"-", 1}};
             sceneTemplate(d).erase("statics");
         }, "Invalid drawing symbol"},
        {"functions missing", [](json::value& d) { sceneTemplate(d).erase("functions"); }, "Drawing function limit"},
        {"257 functions", [](json::value& d) {
             auto functions = entries(256, paintFunction(d));
             functions["paint"] = paintFunction(d);
             sceneTemplate(d)["functions"] = functions;
         }, "Drawing function limit"},
        {"function name not a symbol",
         [](json::value& d) { sceneTemplate(d)["functions"].as_object()["on-click"] = paintFunction(d); },
         "Invalid drawing symbol"},
        {"constructor null", [](json::value& d) { sceneTemplate(d)["constructor"] = nullptr; }, ""},
    });
}

TEST(DrawingValidatorTest, FunctionDeclarations)
{
    auto memo = [](json::value dependencies) {
        return [=](json::value& d) { paintFunction(d)["memoDependencies"] = dependencies; };
    };
    auto params = [](json::value list) { return [=](json::value& d) { paintFunction(d)["params"] = list; }; };
    runDocumentCases({
        {"memo dependencies empty", memo(json::array{}), ""},
        {"memo dependencies null", memo(nullptr), ""},
        {"64 memo dependencies", memo(symbolList(64)), ""},
        {"65 memo dependencies", memo(symbolList(65)), "Drawing memo dependency limit"},
        {"memo dependencies an object", memo(json::object{}), "Drawing memo dependency limit"},
        {"memo dependency not a symbol", memo(json::array{"ok", 7}), "Invalid drawing symbol"},
        {"params missing", [](json::value& d) { paintFunction(d).erase("params"); }, "Drawing parameter limit"},
        {"params an object", params(json::object{}), "Drawing parameter limit"},
        {"64 params", params(parameterList(64)), ""},
        {"65 params", params(parameterList(65)), "Drawing parameter limit"},
        {"parameter not an object", params(json::array{"canvas"}), "Invalid drawing parameter"},
        {"parameter without id", params(parse(R"([{"named": true}])")), "Invalid drawing symbol"},
        {"parameter id not a symbol", params(parse(R"([{"id": "2d"}])")), "Invalid drawing symbol"},
        {"two parameters named x", params(parse(R"([{"id": "x"}, {"id": "y"}, {"id": "x", "named": true}])")),
         "Duplicate drawing parameter"},
        {"same parameter name in two functions", [](json::value& d) {
             paintFunction(d)["params"] = parse(R"([{"id": "x"}])");
             sceneTemplate(d)["functions"].as_object()["other"] = paintFunction(d);
         }, ""},
        {"parameter default a bad instruction", params(parse(R"([{"id": "x", "default": ["ref", "1"]}])")),
         "Invalid drawing symbol"},
        {"parameter flags are not checked", params(parse(R"([{"id": "x", "named": "yes", "required": 1}])")), ""},
        {"body missing", [](json::value& d) { paintFunction(d).erase("body"); }, ""},
        {"body a bad instruction", [](json::value& d) { paintFunction(d)["body"] = json::array{}; },
         "Unsupported or malformed drawing opcode"},
        {"picture cache is not looked into", [](json::value& d) { paintFunction(d)["pictureCache"] = 5; }, ""},
        {"memo dependencies are checked before params", [](json::value& d) {
             paintFunction(d)["memoDependencies"] = 1;
             paintFunction(d).erase("params");
         }, "Drawing memo dependency limit"},
        {"params are checked before the body", [](json::value& d) {
             paintFunction(d)["params"] = 1;
             paintFunction(d)["body"] = json::array{};
         }, "Drawing parameter limit"},
    });
}

TEST(DrawingValidatorTest, ConstructorDeclarations)
{
    auto constructor = [](const char* text) {
        const json::value declaration = parse(text);
        return [=](json::value& d) { sceneTemplate(d)["constructor"] = declaration; };
    };
    runDocumentCases({
        {"constructor with initializers",
         constructor(R"({"params": [{"id": "v", "field": true}], "initializers": [["field", "w", ["ref", "v"]]]})"),
         ""},
        {"params missing", constructor(R"({"initializers": []})"), "Drawing parameter limit"},
        {"duplicate params", constructor(R"({"params": [{"id": "v"}, {"id": "v"}], "initializers": []})"),
         "Duplicate drawing parameter"},
        {"body a bad instruction", constructor(R"({"params": [], "body": ["return"], "initializers": []})"),
         "Unsupported or malformed drawing opcode"},
        {"initializers missing", constructor(R"({"params": []})"), "Invalid template initialization"},
        {"initializers an object", constructor(R"({"params": [], "initializers": {}})"),
         "Invalid template initialization"},
        {"initializer too short", constructor(R"({"params": [], "initializers": [["field", "w"]]})"),
         "Invalid drawing initializer"},
        {"initializer without the field tag", constructor(R"({"params": [], "initializers": [["set", "w", 1]]})"),
         "Invalid drawing initializer"},
        {"initializer not a list", constructor(R"({"params": [], "initializers": ["field"]})"),
         "Invalid drawing initializer"},
        {"initializer field not a symbol", constructor(R"({"params": [], "initializers": [["field", 3, 1]]})"),
         "Invalid drawing symbol"},
        {"initializer value a bad instruction",
         constructor(R"({"params": [], "initializers": [["field", "w", ["nope"]]]})"),
         "Unsupported or malformed drawing opcode"},
        {"body is checked before initializers", constructor(R"({"params": [], "body": []})"),
         "Unsupported or malformed drawing opcode"},
    });
}

TEST(DrawingValidatorTest, DeclarationThatIsNotAnObjectIsATypeError)
{
    json::value function = fixture("minimal.json");
    sceneTemplate(function)["functions"].as_object()["helper"] = 5;
    EXPECT_THROW(DrawingValidator().validate(function), TypeError);

    json::value constructor = fixture("minimal.json");
    sceneTemplate(constructor)["constructor"] = json::array{};
    EXPECT_THROW(DrawingValidator().validate(constructor), TypeError);
}

TEST(DrawingValidatorTest, ChecksRunInDocumentOrder)
{
    runDocumentCases({
        {"format before templates", [](json::value& d) {
             root(d)["format"] = 1;
             root(d)["objects"] = json::object{};
         }, "Unsupported drawing format"},
        {"templates before constants", [](json::value& d) {
             root(d)["objects"] = json::object{};
             root(d).erase("constants");
         }, "Invalid drawing templates"},
        {"constants before template bodies", [](json::value& d) {
             root(d)["constants"] = json::object{{"k", json::array{}}};
             sceneTemplate(d).erase("fields");
         }, "Unsupported or malformed drawing opcode"},
        {"templates before entry points", [](json::value& d) {
             sceneTemplate(d).erase("functions");
             root(d).erase("entryPoints");
         }, "Drawing function limit"},
        {"functions before the constructor", [](json::value& d) {
             paintFunction(d)["body"] = json::array{"fail", 1};
             sceneTemplate(d)["constructor"] = json::object{};
         }, "Invalid drawing failure"},
    });
}

TEST(DrawingValidatorTest, Symbols)
{
    const std::vector<std::pair<json::value, bool>> cases = {
        {json::string(repeatText(128, "a")), true},
        {json::string(repeatText(129, "a")), false},
        {"Gauge.withRange", true},
        {"$cascade", true},
        {"_", true},
        {"a9._$", true},
        {"Z", true},
        {"9lives", false},
        {"on-click", false},
        {"", false},
        {".a", false},
        {"a b", false},
        {"a\n", false},
        {"größe", false},
        {5, false},
        {nullptr, false},
    };
    for (const auto& [name, valid] : cases) {
        SCOPED_TRACE(encodeJson(name));
        EXPECT_EQ(validateFailure(withPaintBody(json::array{"ref", name})), valid ? "" : "Invalid drawing symbol");
    }
}

// A JSON text and the message it must end with (empty: passes).
struct TextCase {
    std::string text;
    std::string message;
};

// The JSON text of an operation: its opcode, then the given operand texts.
std::string operation(std::string_view opcode, std::string_view operands)
{
    return "[\"" + std::string(opcode) + "\", " + std::string(operands) + "]";
}

void runTextCases(const std::vector<TextCase>& cases)
{
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(validateFailure(withPaintBody(parse(c.text))), c.message);
    }
}

TEST(DrawingValidatorTest, OpcodesAndLengths)
{
    runTextCases({
        {"5", ""},
        {R"("text")", ""},
        {R"({"literal": ["nope"]})", ""},
        {"[]", "Unsupported or malformed drawing opcode"},
        {R"(["nope"])", "Unsupported or malformed drawing opcode"},
        {R"(["Ref", "x"])", "Unsupported or malformed drawing opcode"},
        {"[5]", "Unsupported or malformed drawing opcode"},
        {R"(["ref"])", "Unsupported or malformed drawing opcode"},
        {R"(["ref", "x", "y"])", "Unsupported or malformed drawing opcode"},
        {R"(["break"])", ""},
        {R"(["continue"])", ""},
        {R"(["break", 1])", "Unsupported or malformed drawing opcode"},
        {R"(["cachePaint", 1, 2, 3])", "Unsupported or malformed drawing opcode"},
        {R"(["choose", 1, 2])", "Unsupported or malformed drawing opcode"},
        {R"(["if", 1, 2, 3])", ""},
        {R"(["if", 1, 2])", "Unsupported or malformed drawing opcode"},
        // The station's own rewrite writes it; a document may not.
        {R"(["parameterSlot", 0])", "Unsupported or malformed drawing opcode"},
        {R"(["block", [["ref", "x"], ["list", [["break", 2]]]]])", "Unsupported or malformed drawing opcode"},
    });
}

TEST(DrawingValidatorTest, MemberAccessAndNames)
{
    runTextCases({
        {R"(["ref", "x"])", ""},
        {R"(["get", ["ref", "size"], "width"])", ""},
        {R"(["get", ["ref", "size"], "1st"])", "Invalid drawing symbol"},
        {R"(["get", "a", 5])", ""},
        {R"(["get", ["ref", "a"], 5])", "Invalid drawing symbol"},
        {R"(["get", ["nope"], "width"])", "Unsupported or malformed drawing opcode"},
        {R"(["named", "color", ["ref", "red"]])", ""},
        {R"(["named", "1", 0])", "Invalid drawing symbol"},
        {R"(["named", "label", "Level: high"])", ""},
        {R"(["named", "color", ["ref"]])", "Unsupported or malformed drawing opcode"},
        {R"(["define", "f", ["function", [], null]])", ""},
        {R"(["define", ["ref", "f"], 1])", "Invalid drawing symbol"},
        {R"(["construct", "Rect", null, [1, 2]])", ""},
        {R"(["construct", "Rect", "fromLTWH", []])", ""},
        {R"(["construct", "Rect", 0, []])", "Invalid drawing symbol"},
        {R"(["construct", ["ref", "Rect"], null, []])", "Invalid drawing symbol"},
        {R"(["construct", "Rect", null, {}])", "Drawing constructor arguments required"},
        {R"(["construct", "Rect", null, [["nope"]]])", "Unsupported or malformed drawing opcode"},
        {R"(["cachePaint", 1, ["ref", "f"], ["ref", "c"], "canvas"])", ""},
        {R"(["cachePaint", 1, ["ref", "f"], ["ref", "c"], ["ref", "canvas"]])", "Invalid drawing symbol"},
        {R"(["cachePaint", ["nope"], 1, 2, 3])", "Unsupported or malformed drawing opcode"},
    });
}

TEST(DrawingValidatorTest, InstructionLists)
{
    std::vector<TextCase> cases;
    for (const char* opcode : {"text", "record", "list", "collection", "map", "block"}) {
        cases.push_back({operation(opcode, R"([1, ["ref", "x"]])"), ""});
        cases.push_back({operation(opcode, "{}"), "Drawing instruction list required"});
        cases.push_back({operation(opcode, R"([["ref"]])"), "Unsupported or malformed drawing opcode"});
    }
    runTextCases(cases);
    runTextCases({
        {R"(["list", [["ifElement", true, 1, null], ["forElement", ["each", "x", ["ref", "xs"]], ["ref", "x"]]]])",
         ""},
        {R"(["map", [["entry", "k", ["ref", "v"]]]])", ""},
        {R"(["map", [["entry", "k", ["ref"]]]])", "Unsupported or malformed drawing opcode"},
        {R"(["invoke", ["ref", "f"], [1, ["named", "x", 2]]])", ""},
        {R"(["invoke", ["ref", "f"], null])", "Drawing argument list required"},
        {R"(["invoke", ["nope"], null])", "Unsupported or malformed drawing opcode"},
        {R"(["cascade", ["ref", "p"], [["set", "=", ["get", ["ref", "$cascade"], "color"], 1]]])", ""},
        {R"(["cascade", ["ref", "p"], 1])", "Drawing argument list required"},
    });
}

TEST(DrawingValidatorTest, Operators)
{
    std::vector<TextCase> cases;
    for (const char* op : {"+", "-", "*", "/", "~/", "%", "<", "<=", ">", ">=", "==", "!=", "&&", "||", "??"})
        cases.push_back({operation("binary", "\"" + std::string(op) + "\", 1, 2"), ""});
    for (const char* op : {"!", "-", "+", "++", "--"})
        for (const char* opcode : {"prefix", "postfix"})
            cases.push_back({operation(opcode, "\"" + std::string(op) + "\", [\"ref\", \"x\"]"), ""});
    for (const char* op : {"=", "+=", "-=", "*=", "/=", "%="})
        cases.push_back({operation("set", "\"" + std::string(op) + "\", [\"ref\", \"x\"], 1"), ""});
    runTextCases(cases);
    runTextCases({
        {R"(["binary", "**", 1, 2])", "Unsupported drawing expression"},
        {R"(["binary", "=", 1, 2])", "Unsupported drawing expression"},
        {R"(["binary", null, 1, 2])", "Unsupported drawing expression"},
        {R"(["binary", "+", ["nope"], 2])", "Unsupported or malformed drawing opcode"},
        {R"(["binary", "+", 1, ["nope"]])", "Unsupported or malformed drawing opcode"},
        {R"(["prefix", "~", 1])", "Unsupported drawing unary expression"},
        {R"(["postfix", "!!", 1])", "Unsupported drawing unary expression"},
        {R"(["prefix", "-", ["ref", "1"]])", "Invalid drawing symbol"},
        {R"(["set", "??=", ["ref", "x"], 1])", "Unsupported drawing assignment"},
        {R"(["set", "+", ["ref", "x"], 1])", "Unsupported drawing assignment"},
        {R"(["set", "=", ["ref", "x"], ["nope"]])", "Unsupported or malformed drawing opcode"},
    });
}

TEST(DrawingValidatorTest, DeclarationsAndBindings)
{
    const std::string sixteen = encodeJson(symbolList(16));
    const std::string seventeen = encodeJson(symbolList(17));
    const std::string unpack16 = operation("unpack", sixteen + R"(, ["ref", "t"])");
    const std::string unpack17 = operation("unpack", seventeen + R"(, ["ref", "t"])");
    runTextCases({
        {R"(["declare", [["x", 1], ["y", ["ref", "x"]]]])", ""},
        {R"(["declare", []])", ""},
        {R"(["declare", {"x": 1}])", "Drawing declaration list required"},
        {R"(["declare", [["x"]]])", "Invalid drawing variable"},
        {R"(["declare", [["x", 1, 2]]])", "Invalid drawing variable"},
        {R"(["declare", ["x"]])", "Invalid drawing variable"},
        {R"(["declare", [["1x", 1]]])", "Invalid drawing symbol"},
        {R"(["declare", [["x", ["nope"]]]])", "Unsupported or malformed drawing opcode"},
        {unpack16, ""},
        {unpack17, "Drawing tuple binding limit"},
        {R"(["unpack", "a", ["ref", "t"]])", "Drawing tuple binding limit"},
        {R"(["unpack", ["a", 2], ["ref", "t"]])", "Invalid drawing symbol"},
        {R"(["unpack", ["a"], ["nope"]])", "Unsupported or malformed drawing opcode"},
        {R"(["function", [{"id": "a"}, {"id": "b", "default": 1}], ["ref", "a"]])", ""},
        {R"(["function", {}, null])", "Drawing parameter limit"},
        {R"(["function", [{"id": "a"}, {"id": "a"}], null])", "Duplicate drawing parameter"},
        {R"(["function", [], ["nope"]])", "Unsupported or malformed drawing opcode"},
        {R"(["fail", "Level out of range"])", ""},
        {R"(["fail", 1])", "Invalid drawing failure"},
        {R"(["fail", ["text", ["a"]]])", "Invalid drawing failure"},
    });
}

TEST(DrawingValidatorTest, LoopHeaders)
{
    std::vector<TextCase> cases;
    const std::vector<TextCase> headers = {
        {R"(["each", "x", ["ref", "xs"]])", ""},
        {R"(["count", ["declare", [["i", 0]]], ["binary", "<", ["ref", "i"], 3], [["postfix", "++", ["ref", "i"]]]])",
         ""},
        {R"(["count", null, true, []])", ""},
        {"[]", "Invalid drawing repeat"},
        {"5", "Invalid drawing repeat"},
        {R"(["each", "x"])", "Invalid drawing repeat"},
        {R"(["each", "x", 1, 2])", "Invalid drawing repeat"},
        {R"(["count", 1, 2])", "Invalid drawing repeat"},
        {R"(["count", 1, 2, 3])", "Invalid drawing repeat"},
        {R"(["while", true, 1, []])", "Invalid drawing repeat"},
        {R"(["each", 1, []])", "Invalid drawing symbol"},
        {R"(["each", "x", ["nope"]])", "Unsupported or malformed drawing opcode"},
        {R"(["count", ["nope"], 1, []])", "Unsupported or malformed drawing opcode"},
        {R"(["count", 1, 2, [["nope"]]])", "Unsupported or malformed drawing opcode"},
    };
    for (const char* opcode : {"for", "forElement"})
        for (const TextCase& header : headers) {
            cases.push_back({operation(opcode, header.text + R"(, ["break"])"), header.message});
        }
    runTextCases(cases);
    runTextCases({
        {R"(["for", ["each", "x", []], ["nope"]])", "Unsupported or malformed drawing opcode"},
        {R"(["for", [], ["nope"]])", "Invalid drawing repeat"},
    });
}

TEST(DrawingValidatorTest, OperandsOfPlainOperations)
{
    runTextCases({
        {R"(["index", ["ref", "xs"], 0])", ""},
        {R"(["index", ["ref", "xs"], ["nope"]])", "Unsupported or malformed drawing opcode"},
        {R"(["entry", ["nope"], 1])", "Unsupported or malformed drawing opcode"},
        {R"(["choose", true, 1, ["nope"]])", "Unsupported or malformed drawing opcode"},
        {R"(["expression", ["nope"]])", "Unsupported or malformed drawing opcode"},
        {R"(["return", ["nope"]])", "Unsupported or malformed drawing opcode"},
        {R"(["if", true, ["break"], ["nope"]])", "Unsupported or malformed drawing opcode"},
        {R"(["ifElement", ["nope"], 1, 2])", "Unsupported or malformed drawing opcode"},
    });
}

// A scene node's props against the entry points of a validated document.
TEST(DrawingValidatorTest, Invocation)
{
    const json::value document = fixture("invocation.json");
    const std::string args128 = encodeJson(repeated(128, 1));
    const std::string args129 = encodeJson(repeated(129, 1));
    const std::vector<TextCase> cases = {
        {R"({"entryPoint": "gauge", "arguments": [1]})", ""},
        {R"({"entryPoint": "gauge", "arguments": [1, 2]})", ""},
        {R"({"entryPoint": "gauge", "arguments": []})", "Scene constructor argument count mismatch"},
        {R"({"entryPoint": "gauge", "arguments": [1, 2, 3]})", "Scene constructor argument count mismatch"},
        {R"({"entryPoint": "plain", "arguments": []})", ""},
        {R"({"entryPoint": "plain", "arguments": [1]})", "Scene constructor argument count mismatch"},
        {R"({"entryPoint": "strict", "arguments": []})", "Scene entry requires unsupported named arguments"},
        {R"({"entryPoint": "Gauge", "arguments": [1]})", "Unknown scene entry point"},
        {R"({"entryPoint": "nope", "arguments": [1]})", "Unknown scene entry point"},
        {R"({"entryPoint": 1, "arguments": [1]})", "Unknown scene entry point"},
        {R"({"arguments": [1]})", "Unknown scene entry point"},
        {R"({"entryPoint": "gauge"})", "Invalid scene arguments"},
        {R"({"entryPoint": "gauge", "arguments": {"0": 1}})", "Invalid scene arguments"},
        {(R"({"entryPoint": "gauge", "arguments": )" + args128 + "}"),
         "Scene constructor argument count mismatch"},
        {(R"({"entryPoint": "gauge", "arguments": )" + args129 + "}"), "Invalid scene arguments"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(invocationFailure(document, parse(c.text)), c.message);
    }
}

TEST(DrawingValidatorTest, InvocationEntryTemplateMustBeAnObject)
{
    json::value document = fixture("invocation.json");
    document.at("entryPoints").as_object()["ghost"] = "Ghost";
    document.at("entryPoints").as_object()["broken"] = "Broken";
    document.at("objects").as_object()["Broken"] = json::array{};
    for (const char* entry : {"ghost", "broken"}) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(invocationFailure(document, json::object{{"entryPoint", entry}, {"arguments", json::array{}}}),
                  "Unknown scene entry point");
    }
}

TEST(DrawingValidatorTest, InvocationTemplateInputs)
{
    const json::value document = fixture("invocation.json");
    const std::vector<TextCase> cases = {
        {R"({"template": "Range", "fields": {"low": 1}})", ""},
        {R"({"template": "Range", "fields": {"low": 1, "high": 2}})", ""},
        {R"({"template": "Plain", "fields": {}})", ""},
        {R"({"template": "Range", "fields": {"high": 2}})", "Missing required scene template input"},
        {R"({"template": "Range", "fields": {"low": 1, "mid": 2}})", "Unknown scene template input field"},
        {R"({"template": "Plain", "fields": {"a": 1}})", "Unknown scene template input field"},
        {R"({"template": "Point", "fields": {}})", "Missing required scene template input"},
        {R"({"template": "Point", "fields": {"x": 1}})", "Unknown scene template input field"},
        {R"({"template": "Nope", "fields": {}})", "Unknown scene input template"},
        {R"({"template": 5, "fields": {}})", "Unknown scene input template"},
        {R"({"template": "Range"})", "Unknown scene input template"},
        {R"({"template": "Range", "fields": [1]})", "Unknown scene input template"},
        {R"({"label": {"template": "Nope", "fields": {}}})", "Unknown scene input template"},
        {R"([[{"template": "Range", "fields": {}}]])", "Missing required scene template input"},
        {R"({"template": "Range", "fields": {"low": {"template": "Point", "fields": {}}}})",
         "Missing required scene template input"},
        {R"({"kind": "Range", "fields": {"mid": 1}})", ""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        const json::value props = json::object{{"entryPoint", "gauge"}, {"arguments", json::array{parse(c.text)}}};
        EXPECT_EQ(invocationFailure(document, props), c.message);
    }
}

TEST(DrawingValidatorTest, InvocationInputDepth)
{
    const json::value document = fixture("invocation.json");
    auto nestedObjects = [](int levels) {
        json::value value = 1;
        for (int i = 0; i < levels; ++i)
            value = json::object{{"a", std::move(value)}};
        return value;
    };
    // The arguments list is depth 0, so its single item is depth 1.
    const std::vector<std::tuple<const char*, json::value, std::string>> cases = {
        {"arrays to depth 40", nestedArrays(40, 1), ""},
        {"arrays to depth 41", nestedArrays(41, 1), "Scene input depth limit"},
        {"objects to depth 40", json::array{nestedObjects(39)}, ""},
        {"objects to depth 41", json::array{nestedObjects(40)}, "Scene input depth limit"},
    };
    for (const auto& [name, arguments, message] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(invocationFailure(document, json::object{{"entryPoint", "gauge"}, {"arguments", arguments}}),
                  message);
    }
}

} // namespace
} // namespace korvela
