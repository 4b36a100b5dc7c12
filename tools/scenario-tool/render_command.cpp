// scenario-tool render: builds a drawing program from a document (validating
// it as a scene component does) and renders one entry point onto an image.
#include "command.h"

#include "core/errors.h"
#include "core/json.h"
#include "drawing/caches.h"
#include "drawing/program.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <iostream>

namespace korvela::tool {

namespace {

// Usage text for the render command. It states that --repeat prints the median timing as the last
// line of output.
const char* const kUsage =
    "использование: scenario-tool render DOCUMENT.json --entry NAME [--arguments FILE] [--size WxH]\n"
    "                            [--out FILE.png] [--repeat N]\n"
    "\n"
    "Строит программу рисования из DOCUMENT.json (документ сначала проверяется)\n"
    "и отрисовывает точку входа на прозрачном изображении. Отказ документа или\n"
    "сбой рисования печатается последней строкой стандартного потока ошибок, код\n"
    "выхода 1.\n"
    "\n"
    "  --entry NAME      точка входа для отрисовки\n"
    "  --arguments FILE  массив JSON готовых значений аргументов (по умолчанию [])\n"
    "  --size WxH        размер изображения в пикселях (по умолчанию 800x600)\n"
    "  --out FILE.png    записать картинку в PNG\n"
    "  --repeat N        отрисовать N раз одной программой и напечатать\n"
    "                    median_us=<микросекунды> последней строкой\n";

// Caps --repeat, and with it the number of doubles reserved in the durations vector.
constexpr int kMaxRepeat = 100000;

// Rethrows a parse Error as UsageError prefixed with the source being read, for example
// "--arguments a.json: ...", so the message points at the file.
json::value decodeInput(std::string_view bytes, const std::string& what)
{
    try {
        return decodeScenarioJson(bytes);
    } catch (const Error& error) {
        throw UsageError(what + ": " + error.what());
    }
}

int run(const Arguments& arguments)
{
    arguments.allowOnly({"entry", "arguments", "size", "out", "repeat"});
    if (arguments.positional().size() != 1)
        throw UsageError("give exactly one DOCUMENT.json");
    const std::string documentPath = arguments.positional().front();
    const std::string entry = arguments.required("entry");
    const ImageSize dimensions = parseImageSize(arguments.option("size").value_or("800x600"), "800x600");
    const QSize size(dimensions.width, dimensions.height);
    // Without --repeat the entry is drawn once.
    const int repeat = arguments.option("repeat")
        ? static_cast<int>(parseWholeNumber(*arguments.option("repeat"), 1, kMaxRepeat, "--repeat"))
        : 1;
    json::array values;
    if (const auto file = arguments.option("arguments")) {
        json::value parsed = decodeInput(readFileBytes(*file), "--arguments " + *file);
        if (!parsed.is_array())
            throw UsageError("--arguments " + *file + ": expected a JSON array");
        // Without --arguments the entry receives an empty array.
        values = std::move(parsed.get_array());
    }
    const json::value document = decodeInput(readFileBytes(documentPath), documentPath);

    // The program is built once and reused for every pass, so the timings cover rendering only,
    // not parsing or validation.
    DrawingProgram program(document, {makeDrawingCaches});
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> durations;
    durations.reserve(size_t(repeat));
    for (int i = 0; i < repeat; ++i) {
        // Each pass clears the image to transparent before drawing. The previous pass's QPainter
        // has already been destroyed at the end of its iteration, so painting has ended before
        // this fill.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // Only the program.render call falls inside the timed span.
        const auto start = std::chrono::steady_clock::now();
        program.render(painter, QSizeF(size), entry, values);
        durations.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    program.dispose();

    if (const auto out = arguments.option("out")) {
        if (!image.save(QString::fromStdString(*out), "PNG"))
            throw UsageError("cannot write " + *out);
    }
    // The median is printed only when --repeat was given. nth_element places the middle element,
    // and for an even count this is the upper middle; with 4 samples, index 2 holds the third
    // smallest.
    if (arguments.option("repeat")) {
        std::nth_element(durations.begin(), durations.begin() + long(durations.size() / 2), durations.end());
        std::cout << "median_us=" << int64_t(durations[durations.size() / 2]) << "\n";
    }
    return kExitOk;
}

const CommandRegistration registration{Command{
    "render",
    "отрисовать точку входа документа рисования в PNG",
    kUsage,
    {},
    run,
}};

} // namespace

} // namespace korvela::tool
