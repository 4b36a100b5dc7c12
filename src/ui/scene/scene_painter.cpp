/*
 * Paints one picture of a scene from a ScenePainter and decides whether a new painter would draw
 * differently. paint renders the entry point through the drawing program unless resolving the
 * arguments already failed. Either kind of failure is drawn as prefixed text and returned.
 */
#include "ui/scene/scene_painter.h"

#include "drawing/program.h"
#include "ui/scene/scene_arguments.h"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <exception>

namespace korvela {

std::optional<QString> ScenePainter::paint(QPainter& painter, QSizeF size) const
{
    QString failure;
    // A failure to resolve the arguments takes precedence, and the program is not called.
    if (argumentFailure) {
        failure = *argumentFailure;
    } else {
        try {
            program->render(painter, size, entryPoint, arguments);
            return std::nullopt;
        } catch (const std::exception& error) {
            // Only std::exception failures are caught and shown.
            failure = QString::fromUtf8(error.what());
        }
    }
    // The render has restored the painter to the state it was handed in.
    const QString text = QString::fromUtf8(kSceneFailurePrefix) + failure;
    paintSceneFailure(painter, size, text, errorColour);
    return text;
}

bool ScenePainter::shouldRepaint(const ScenePainter& old) const
{
    // The program is compared by pointer, and the arguments deeply, so equal values rebuilt
    // between frames do not cause a repaint.
    return old.program != program || old.entryPoint != entryPoint || old.argumentFailure != argumentFailure ||
        !sameDrawingValue(old.arguments, arguments);
}

void paintSceneFailure(QPainter& painter, QSizeF size, const QString& text, const QColor& colour)
{
    QFont font = painter.font();
    font.setPixelSize(kSceneFailurePixelSize);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextLayout layout(text, font, painter.device());
    layout.setTextOption(option);
    // Lines are stacked downward from the top-left corner.
    const double width = std::clamp(size.width(), 1.0, kSceneFailureMaxWidth);
    double top = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, top));
        top += line.height();
    }
    layout.endLayout();
    // save and restore keep the pen change from reaching the caller's painter.
    painter.save();
    painter.setPen(colour);
    layout.draw(&painter, QPointF(0, 0));
    painter.restore();
}

} // namespace korvela
