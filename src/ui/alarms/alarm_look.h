#pragma once

#include "core/export.h"
#include "runtime/alarms/alarm_machine.h"

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace korvela::alarm_look {

// Each priority has its own colour, shape and number, so that colour is
// never the only cue: 1 a triangle, 2 a diamond, 3 a square, 4 a circle.
KORVELA_EXPORT QColor priorityColour(int priority);
// "Срочная", "Высокая", "Низкая", "Диагностическая".
KORVELA_EXPORT QString priorityName(int priority);
// The symbol of a priority with its number inside, filling `box`.
void paintPrioritySymbol(QPainter& painter, const QRectF& box, int priority);
// A hollow outline of the symbol: the blinking phase of an unacknowledged alarm.
void paintPriorityOutline(QPainter& painter, const QRectF& box, int priority);

// What the operator reads of a state: "не квитирована", "квитирована", ...
KORVELA_EXPORT QString stateText(AlarmState state, bool acknowledged);
// "1 тревога", "3 тревоги", "5 тревог": a count with the Russian word its number takes.
KORVELA_EXPORT QString countWord(int count, const char* one, const char* few, const char* many);
// "14:05:31" today, "16.12 14:05:31" on another day.
QString timeText(int64_t atMs, int64_t nowMs);

// Unacknowledged alarms blink at 1 Hz: on for half a second, off for half.
inline constexpr int kBlinkHalfPeriodMs = 500;

} // namespace korvela::alarm_look
