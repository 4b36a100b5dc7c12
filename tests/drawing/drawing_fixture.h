#pragma once

// Small drawing documents for the program and library tests.

#include "core/errors.h"
#include "core/json.h"
#include "drawing/caches.h"
#include "drawing/program.h"

#include <QImage>
#include <QPainter>
#include <memory>
#include <stdexcept>

namespace korvela::test {

// The form the drawing tests run their programs in. ctest runs every drawing
// test program twice: as scenes run on the station, and with
// KORVELA_DRAWING_FORM=reference through the plain interpreter throughout,
// so the prepared forms are held to the same expectations.
inline DrawingForm drawingFormUnderTest()
{
    const QByteArray form = qgetenv("KORVELA_DRAWING_FORM");
    if (form.isEmpty() || form == "prepared")
        return DrawingForm::Prepared;
    if (form == "reference")
        return DrawingForm::Reference;
    throw std::invalid_argument("KORVELA_DRAWING_FORM is neither prepared nor reference: " + form.toStdString());
}

// Options of every program a drawing test makes: its caches (none unless
// given) and the form under test.
inline DrawingProgramOptions drawingOptions(DrawingCacheFactory caches = nullptr)
{
    return {caches, drawingFormUnderTest()};
}

// A document with one entry template "Main" whose paint function has the
// given body (parameters "canvas" and "size"); more templates, constants
// and functions of Main can be added.
inline json::value drawingDocument(const json::value& paintBody, json::object constants = {},
                                   json::object moreTemplates = {}, json::object mainFunctions = {})
{
    json::object paint{{"params", json::array{json::object{{"id", "canvas"}}, json::object{{"id", "size"}}}},
                       {"body", paintBody}};
    mainFunctions["paint"] = paint;
    json::object main{{"fields", json::object{}}, {"statics", json::object{}}, {"functions", mainFunctions}};
    json::object objects = std::move(moreTemplates);
    objects["Main"] = main;
    return json::object{{"format", "korvela-drawing/v1"},
                        {"objects", objects},
                        {"constants", constants},
                        {"entryPoints", json::object{{"main", "Main"}}}};
}

// A program and a scope below its root, for evaluating single instructions.
struct DrawingSandbox {
    explicit DrawingSandbox(json::value doc = drawingDocument(json::array{"block", json::array{}}),
                            DrawingForm form = drawingFormUnderTest())
        : document(std::move(doc)),
          program(document, {makeDrawingCaches, form}),
          scope(program.newScope(program.root()))
    {
    }
    // For what only one form does (the prepared forms' folding, messages and
    // argument order).
    explicit DrawingSandbox(DrawingForm form)
        : DrawingSandbox(drawingDocument(json::array{"block", json::array{}}), form)
    {
    }
    // Evaluates an instruction (kept alive by the sandbox).
    DrawingValue eval(const char* text)
    {
        instructions.push_back(std::make_unique<json::value>(decodeJson(text)));
        return program.evaluate(*instructions.back(), scope.get());
    }
    // The failure message of evaluating an instruction ("" when it passes).
    std::string failure(const char* text)
    {
        try {
            eval(text);
        } catch (const Error& error) {
            return error.message();
        }
        return "";
    }
    // The same through the plain interpreter (no executor forms).
    std::string interpretFailure(const char* text)
    {
        instructions.push_back(std::make_unique<json::value>(decodeJson(text)));
        try {
            program.interpret(*instructions.back(), scope.get());
        } catch (const Error& error) {
            return error.message();
        }
        return "";
    }
    ErrorKind failureKind(const char* text)
    {
        try {
            eval(text);
        } catch (const Error& error) {
            return error.kind();
        }
        return ErrorKind::Timeout; // no failure
    }

    json::value document;
    DrawingProgram program;
    DrawingRef<DrawingScope> scope;
    std::vector<std::unique_ptr<json::value>> instructions;
};

// Renders "main" onto a transparent image; gives the failure message or "".
inline std::string renderInto(DrawingProgram& program, QImage& image, const json::array& arguments = {})
{
    QPainter painter(&image);
    try {
        program.render(painter, QSizeF(image.size()), "main", arguments);
    } catch (const Error& error) {
        return error.message();
    }
    return "";
}

inline QImage transparentImage(int width = 20, int height = 20)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace korvela::test
