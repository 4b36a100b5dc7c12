// A drawing document as a scene loads it: the program is built, then its
// first entry point is rendered twice (the second render runs with the
// caches and set-up templates of the first).
#include "fuzz_support.h"
#include "drawing/caches.h"
#include "drawing/program.h"

#include <QImage>
#include <QPainter>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace korvela;
    fuzz::ensureApplication();
    try {
        const json::value document = decodeScenarioJson(fuzz::bytesOf(data, size));
        DrawingProgram program(document, {makeDrawingCaches});
        const json::object& entryPoints = document.as_object().at("entryPoints").as_object();
        const std::string entry(entryPoints.begin()->key());
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        for (int render = 0; render < 2; ++render) {
            try {
                program.render(painter, QSizeF(64, 64), entry, {});
            } catch (const Error&) {
            }
        }
        program.dispose();
    } catch (const Error&) {
    }
    return 0;
}
