// scenario-tool eval: evaluates one expression exactly as a page would, over a
// tag-store snapshot, freshness limits and variables read from files.
#include "command.h"

#include "core/errors.h"
#include "core/json.h"
#include "platform/clock.h"
#include "runtime/tags/tag_store.h"
#include "scenario/expression.h"

#include <charconv>
#include <iostream>

namespace korvela::tool {

namespace {

// Help text printed for eval --help; the options it lists are those runEval passes to allowOnly,
// plus the --validate switch.
const char* const kUsage =
    "использование: scenario-tool eval (EXPRESSION | --expression-file FILE) [--tags FILE] [--freshness FILE]\n"
    "                          [--variables FILE] [--now MS] [--validate]\n"
    "\n"
    "Вычисляет одно выражение одним вычислителем (бюджет 10 000 узлов) и печатает\n"
    "результат компактным JSON. Отказ выражения печатается последней строкой\n"
    "стандартного потока ошибок, код выхода 1.\n"
    "\n"
    "  EXPRESSION              выражение в виде текста JSON\n"
    "  --expression-file FILE  прочитать выражение из FILE\n"
    "  --tags FILE             значения тегов: {имя: {\"value\", \"observedAt\", \"quality\", \"origin\"}}\n"
    "  --freshness FILE        пределы свежести: {имя: миллисекунды}; 5000 для остальных тегов\n"
    "  --variables FILE        переменные: {имя: значение}\n"
    "  --now MS                время в миллисекундах от начала эпохи (по умолчанию сейчас)\n"
    "  --validate              сначала проверить форму выражения, как это делает проверка пакета\n";

// Any decode Error becomes a UsageError prefixed with where the text came from, so malformed input
// exits 2 rather than as a station refusal.
json::value decodeInput(std::string_view bytes, const std::string& what)
{
    try {
        return decodeScenarioJson(bytes);
    } catch (const Error& error) {
        throw UsageError(what + ": " + error.what());
    }
}

json::object readObjectFile(const std::string& path, const std::string& option)
{
    json::value value = decodeInput(readFileBytes(path), "--" + option + " " + path);
    if (!value.is_object())
        throw UsageError("--" + option + " " + path + ": expected a JSON object");
    return std::move(value.get_object());
}

json::value readExpression(const Arguments& arguments)
{
    const std::optional<std::string> file = arguments.option("expression-file");
    const auto& words = arguments.positional();
    // Exactly one source is required: a file together with a word gives true == true and throws,
    // neither gives false == false and throws, and two or more words throw too.
    if (file.has_value() == !words.empty() || words.size() > 1)
        throw UsageError("give exactly one expression, or --expression-file FILE");
    if (file)
        return decodeInput(readFileBytes(*file), "--expression-file " + *file);
    return decodeInput(words.front(), "expression");
}

int64_t readNow(const Arguments& arguments)
{
    const std::optional<std::string> text = arguments.option("now");
    if (!text)
        return SystemClock::instance().nowMs();
    int64_t now = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), now);
    // Any whole number fits, a negative one included; trailing characters, as in 12.5, are
    // refused.
    if (error != std::errc() || end != text->data() + text->size())
        throw UsageError("--now needs whole milliseconds since the epoch, not " + *text);
    return now;
}

void loadTags(TagStore& store, const Arguments& arguments)
{
    if (const auto path = arguments.option("freshness")) {
        for (const auto& entry : readObjectFile(*path, "freshness")) {
            // Only values held as signed 64-bit integers pass, so 5000.5 or "5000" is refused with
            // the tag's name.
            if (!entry.value().is_int64())
                throw UsageError("--freshness " + *path + ": \"" + std::string(entry.key()) +
                                 "\" needs whole milliseconds");
            store.setFreshness(entry.key(), entry.value().get_int64());
        }
    }
    if (const auto path = arguments.option("tags"))
        loadTagSnapshotFile(store, *path);
}

int runEval(const Arguments& arguments)
{
    // validate is not listed because allowOnly checks options only.
    arguments.allowOnly({"expression-file", "tags", "freshness", "variables", "now"});
    const json::value expression = readExpression(arguments);
    const int64_t now = readNow(arguments);
    TagStore store;
    loadTags(store, arguments);
    auto variables = std::make_shared<json::object>();
    if (const auto path = arguments.option("variables"))
        *variables = readObjectFile(*path, "variables");

    // Expression::validate runs before any evaluation, so a malformed shape fails before a single
    // tag is looked up.
    if (arguments.flag("validate"))
        Expression::validate(expression);
    // The lookup captures now by value, so every tag read in this evaluation judges freshness
    // against the same instant; the store is captured by reference and lives until runEval
    // returns.
    Expression evaluator(variables, [&store, now](std::string_view name) { return store.value(name, now); });
    // The result is one line of compact JSON; an exception from evaluate is not caught here and
    // reaches main.
    std::cout << encodeJson(evaluator.evaluate(expression)) << "\n";
    return kExitOk;
}

const CommandRegistration registration{Command{
    "eval",
    "вычислить выражение по значениям тегов и переменным",
    kUsage,
    {"validate"},
    runEval,
}};

} // namespace

} // namespace korvela::tool
