#pragma once

// Small drawing documents for the program and library tests.

#include "core/errors.h"
#include "core/json.h"
#include "scenario/drawing/caches.h"
#include "scenario/drawing/program.h"

#include <QImage>
#include <QPainter>
#include <memory>

namespace korvela::test {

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
    explicit DrawingSandbox(json::value doc = drawingDocument(json::array{"block", json::array{}}))
        : document(std::move(doc)), program(document, {makeDrawingCaches}), scope(program.newScope(program.root()))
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
