#pragma once

#include "core/export.h"
#include "core/json.h"

#include <QColor>
#include <QSizeF>
#include <QString>
#include <optional>
#include <string>

class QPainter;

namespace korvela {

class DrawingProgram;

// Shown in a scene's area instead of a picture that failed to draw.
inline constexpr const char* kSceneFailurePrefix = "Не удалось отрисовать сцену: ";
// The theme's error colour.
inline constexpr QRgb kSceneErrorColour = 0xFFFFB4AB;
inline constexpr int kSceneFailurePixelSize = 14;
inline constexpr double kSceneFailureMaxWidth = 10000;

// What one picture of a scene is painted from.
struct ScenePainter {
    DrawingProgram* program = nullptr;
    std::string entryPoint;
    json::array arguments;
    // Set when the arguments could not be resolved: shown instead of a render.
    std::optional<QString> argumentFailure;
    QColor errorColour = QColor::fromRgba(kSceneErrorColour);

    // Renders the entry point over the whole size; a render that fails (or
    // arguments that failed) leaves the failure's text instead, which is
    // also returned.
    std::optional<QString> paint(QPainter& painter, QSizeF size) const;
    // Whether this painter draws something other than `old` would.
    bool shouldRepaint(const ScenePainter& old) const;
};

// A text in the error colour at the top-left corner, wrapped within the
// area's width (1 to 10,000 pixels).
KORVELA_EXPORT void paintSceneFailure(QPainter& painter, QSizeF size, const QString& text, const QColor& colour);

} // namespace korvela
