// Every drawing document the tests, the fixtures, the example scenario and
// the fuzz corpus hold, rendered render by render in the prepared form and
// in the plain interpreter's: the two must draw the same picture, fail the
// same way and spend the same budget.
#include "core/errors.h"
#include "core/json.h"
#include "drawing/caches.h"
#include "drawing/program.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace korvela {
namespace {

namespace fs = std::filesystem;

// One render of a document: an entry point and its arguments (JSON text).
struct RenderCase {
    std::string entryPoint;
    std::string arguments;
};

// The renders the tests give the fixtures, in order on one program (so memo
// tables, picture caches and persistent maps carry over as on the station).
const std::map<std::string, std::vector<RenderCase>>& fixtureRenders()
{
    static const std::map<std::string, std::vector<RenderCase>> renders{
        {"drawing/invocation.json",
         {{"gauge", "[0.5, 1]"}, {"gauge", "[0.25]"}, {"strict", "[]"}, {"plain", "[]"}}},
        {"drawing/gauge.json", {{"tank", "[0.7]"}, {"tank", "[0.2]"}, {"tank", "[1.5]"}}},
        {"drawing/caches/memo.json",
         {{"probe", "[[1, [2]], 1]"}, {"probe", "[[1, [2]], 1]"}, {"probe", "[\"tank\", 0]"}, {"probe", "[\"tank\", 1]"},
          {"probe", "[\"pump\", 1]"}, {"echo", "[0]"}, {"echo", "[4]"}, {"echo", "[10]"}, {"square", "[]"},
          {"square", "[]"}, {"polygons", "[0, [0, 1, 2, 3]]"}, {"polygons", "[3997, [0, 1]]"}}},
        {"drawing/caches/pictures.json",
         {{"swatches", "[[1], 4278190335]"}, {"swatches", "[[1], 4278190335]"}, {"swatches", "[[0, 1, 2], 4278255360]"},
          {"heavy", "[[0]]"}, {"heavy", "[[5]]"}, {"heavy", "[[0, 0]]"}, {"loose", "[1]"}, {"loose", "[[0, 0]]"},
          {"named", "[\"badge\", true]"}, {"named", "[\"badge\", false]"}, {"named", "[\"badge\", false]"},
          {"swatches", "[[\"explode\"], 4294901760]"}, {"swatches", "[[2, 3], 4294901760]"}}},
        {"drawing_programs/gauge.json", {{"gauge", "[0.5]"}, {"gauge", "[0.95]"}, {"gauge", "[]"}}},
        {"scenes/fill.json",
         {{"fill", "[4278190335]"}, {"fill", "[4294901760, 0.5]"}, {"circles", "[1]"}, {"circles", "[3]"}}},
        {"examples/plant-scene.json",
         {{"plant", "[0.62, true, 45, 12.5]"}, {"plant", "[0.1, false, 0, 0]"}, {"plant", "[null, null, null, null]"},
          {"plant", "[1.2, true, 390, 80]"}}},
    };
    return renders;
}

// Arguments for an entry point no test renders: one value of a different
// kind per positional constructor parameter.
std::string representativeArguments(const json::object& document, const json::string& templateName)
{
    static const char* const values[] = {"0.62", "true", "3", "\"tank\"", "[1, 2]", "12.5", "null"};
    const json::value* declaration = document.at("objects").as_object().if_contains(templateName);
    const json::value* constructor = declaration && declaration->is_object()
        ? declaration->as_object().if_contains("constructor")
        : nullptr;
    const json::value* params = constructor && constructor->is_object() ? constructor->as_object().if_contains("params")
                                                                         : nullptr;
    std::string arguments = "[";
    size_t count = 0;
    if (params && params->is_array())
        for (const json::value& param : params->as_array()) {
            const json::value* named = param.is_object() ? param.as_object().if_contains("named") : nullptr;
            if (named && named->is_bool() && named->get_bool())
                continue;
            arguments += (count ? ", " : "") + std::string(values[count % std::size(values)]);
            ++count;
        }
    return arguments + "]";
}

// Each entry point twice, the second time with whatever the first left in
// the caches.
std::vector<RenderCase> everyEntryPointTwice(const json::value& document)
{
    std::vector<RenderCase> renders;
    const json::value* entries = document.as_object().if_contains("entryPoints");
    if (!entries || !entries->is_object())
        return renders;
    for (const auto& entry : entries->as_object()) {
        if (!entry.value().is_string())
            continue;
        const std::string arguments = representativeArguments(document.as_object(), entry.value().get_string());
        renders.push_back({std::string(entry.key()), arguments});
        renders.push_back({std::string(entry.key()), arguments});
    }
    return renders;
}

// What one render left behind, everything that must not depend on the form.
struct Outcome {
    QImage image;
    std::string failure;
    int64_t steps = 0;
    int64_t renderCost = 0;
    int64_t collections = 0;
    size_t liveContainers = 0;
};

class FormRun {
public:
    FormRun(const json::value& document, DrawingForm form)
    {
        try {
            program_.emplace(document, DrawingProgramOptions{makeDrawingCaches, form});
        } catch (const Error& error) {
            constructionFailure_ = error.message();
        }
    }

    const std::string& constructionFailure() const { return constructionFailure_; }

    Outcome render(const RenderCase& render)
    {
        Outcome outcome;
        outcome.image = QImage(48, 32, QImage::Format_ARGB32_Premultiplied);
        outcome.image.fill(Qt::transparent);
        {
            QPainter painter(&outcome.image);
            try {
                program_->render(painter, QSizeF(outcome.image.size()), render.entryPoint,
                                 decodeJson(render.arguments).as_array());
            } catch (const Error& error) {
                outcome.failure = error.message();
            }
        }
        const DrawingBudget& budget = program_->budget();
        outcome.steps = DrawingBudget::kSteps - budget.steps;
        outcome.renderCost = budget.renderCost;
        outcome.collections = budget.collections;
        outcome.liveContainers = program_->liveContainers();
        return outcome;
    }

private:
    std::optional<DrawingProgram> program_;
    std::string constructionFailure_;
};

// The prepared forms name two failures their own way.
std::string asTheInterpreterSaysIt(const std::string& failure)
{
    if (failure == "Invalid prepared drawing index")
        return "Invalid drawing index";
    if (failure == "Unsupported prepared drawing call")
        return "Unsupported drawing call";
    return failure;
}

// The differences between two outcomes of one render, "" when none. The
// steps need not be equal: folded and direct forms spare the steps of the
// lookups, member reads and calls they replace, so the prepared form may
// only spend fewer (its own counts are held to the record below).
std::string differences(const Outcome& prepared, const Outcome& reference)
{
    std::ostringstream out;
    const auto compare = [&out](const char* what, const auto& a, const auto& b) {
        if (a != b)
            out << "\n  " << what << ": prepared " << a << ", reference " << b;
    };
    if (prepared.image != reference.image)
        out << "\n  picture differs";
    compare("failure", '"' + asTheInterpreterSaysIt(prepared.failure) + '"', '"' + reference.failure + '"');
    if (prepared.steps > reference.steps)
        out << "\n  steps: prepared " << prepared.steps << ", more than the reference's " << reference.steps;
    compare("render cost", prepared.renderCost, reference.renderCost);
    compare("collections", prepared.collections, reference.collections);
    compare("live containers", prepared.liveContainers, reference.liveContainers);
    return out.str();
}

struct Document {
    std::string name;
    json::value document;
    std::vector<RenderCase> renders;
};

std::optional<json::value> decodedDocument(const fs::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    try {
        json::value document = decodeScenarioJson(std::string_view(bytes.constData(), size_t(bytes.size())));
        if (document.is_object())
            return document;
    } catch (const Error&) {
    }
    return std::nullopt;
}

// Every document of the fixtures, the example scenario's scene and the fuzz
// corpus that decodes; the fuzz inputs the validator refuses still compare
// their refusal.
std::vector<Document> documents()
{
    const fs::path fixtures = test::fixturePath("");
    const fs::path source = fixtures / "../..";
    std::vector<std::pair<std::string, fs::path>> files;
    for (const char* directory : {"drawing", "drawing_programs", "scenes"})
        for (const auto& entry : fs::recursive_directory_iterator(fixtures / directory))
            if (entry.is_regular_file())
                files.emplace_back(fs::relative(entry.path(), fixtures).generic_string(), entry.path());
    files.emplace_back("examples/plant-scene.json", source / "examples/demo/assets/plant-scene.json");
    for (const auto& entry : fs::directory_iterator(source / "fuzz/corpus/drawing_program"))
        files.emplace_back("fuzz/" + entry.path().filename().string(), entry.path());

    std::vector<Document> result;
    for (const auto& [name, path] : files) {
        std::optional<json::value> document = decodedDocument(path);
        if (!document)
            continue;
        const auto known = fixtureRenders().find(name);
        std::vector<RenderCase> renders =
            known != fixtureRenders().end() ? known->second : everyEntryPointTwice(*document);
        result.push_back({name, std::move(*document), std::move(renders)});
    }
    return result;
}

// The steps of each render of each document in the prepared form, taken
// when the executor was held against the interpreter render by render: any
// new way of preparing must count exactly these.
const json::object& recordedSteps()
{
    static const json::object steps = decodeJson(test::readFixture("drawing_prepared_steps.json")).as_object();
    return steps;
}

std::string stepsLine(const std::string& name, const std::vector<int64_t>& steps)
{
    json::array list;
    for (const int64_t count : steps)
        list.push_back(count);
    return "\"" + name + "\": " + encodeJson(list);
}

TEST(DrawingFormComparison, EveryKeptDocumentRendersAlikeInBothForms)
{
    const std::vector<Document> all = documents();
    size_t fixturesRendered = 0;
    std::string unrecorded;
    for (const Document& document : all) {
        FormRun prepared(document.document, DrawingForm::Prepared);
        FormRun reference(document.document, DrawingForm::Reference);
        EXPECT_EQ(prepared.constructionFailure(), reference.constructionFailure()) << document.name;
        if (!prepared.constructionFailure().empty() || !reference.constructionFailure().empty())
            continue;
        fixturesRendered += fixtureRenders().count(document.name);
        std::vector<int64_t> steps;
        for (size_t i = 0; i < document.renders.size(); ++i) {
            const RenderCase& render = document.renders[i];
            const Outcome outcome = prepared.render(render);
            EXPECT_EQ(differences(outcome, reference.render(render)), "")
                << document.name << ", render " << i << ": " << render.entryPoint << render.arguments;
            steps.push_back(outcome.steps);
        }
        if (const json::value* recorded = recordedSteps().if_contains(document.name))
            EXPECT_EQ(stepsLine(document.name, steps),
                      stepsLine(document.name, json::value_to<std::vector<int64_t>>(*recorded)));
        else
            unrecorded += "\n" + stepsLine(document.name, steps) + ",";
    }
    EXPECT_EQ(fixturesRendered, fixtureRenders().size());
    // A new fuzz input is compared all the same; its steps join the record
    // by hand.
    if (!unrecorded.empty())
        std::cout << "Steps not yet recorded in drawing_prepared_steps.json:" << unrecorded << "\n";
}

} // namespace
} // namespace korvela
