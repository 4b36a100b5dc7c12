/*
 * Draws and names alarm priorities and states for every alarm screen. symbolPath gives each
 * priority its shape in a square centred in the box, and numberBox places the priority digit.
 * paintPrioritySymbol fills the shape with the priority colour and a dark digit;
 * paintPriorityOutline strokes it and draws the digit in the same colour, the two faces of the
 * blink. The text helpers give state wording, count words and a short time.
 */
#include "ui/alarms/alarm_look.h"

#include <QDateTime>
#include <QPainter>
#include <algorithm>
#include <QPainterPath>

namespace korvela::alarm_look {
namespace {

QPainterPath symbolPath(const QRectF& box, int priority)
{
    // The square uses the shorter side, so a wide box still gets an undistorted shape in its
    // middle.
    const QRectF square = [&] {
        const qreal side = std::min(box.width(), box.height());
        return QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    }();
    QPainterPath path;
    // 1 is an upward triangle, 2 a diamond, 3 a rounded square, and 4 or any other value a circle.
    switch (priority) {
    case 1:
        path.moveTo(square.center().x(), square.top());
        path.lineTo(square.right(), square.bottom());
        path.lineTo(square.left(), square.bottom());
        path.closeSubpath();
        break;
    case 2:
        path.moveTo(square.center().x(), square.top());
        path.lineTo(square.right(), square.center().y());
        path.lineTo(square.center().x(), square.bottom());
        path.lineTo(square.left(), square.center().y());
        path.closeSubpath();
        break;
    case 3:
        path.addRoundedRect(square.adjusted(1, 1, -1, -1), 2, 2);
        break;
    default:
        path.addEllipse(square.adjusted(0.5, 0.5, -0.5, -0.5));
        break;
    }
    return path;
}

// Only priority 1 moves the digit's area down, by a quarter of the height: 4.5 px in an 18 px box.
QRectF numberBox(const QRectF& box, int priority)
{
    // The triangle's number sits low, where the shape is wide enough.
    return priority == 1 ? box.adjusted(0, box.height() * 0.25, 0, 0) : box;
}

} // namespace

QColor priorityColour(int priority)
{
    switch (priority) {
    case 1:
        return QColor(0xFF, 0x5C, 0x5C);
    case 2:
        return QColor(0xFF, 0x9F, 0x1C);
    case 3:
        return QColor(0xF2, 0xDA, 0x4E);
    default:
        return QColor(0x7F, 0xC8, 0xF8);
    }
}

QString priorityName(int priority)
{
    switch (priority) {
    case 1:
        return QStringLiteral("Срочная");
    case 2:
        return QStringLiteral("Высокая");
    case 3:
        return QStringLiteral("Низкая");
    default:
        return QStringLiteral("Диагностическая");
    }
}

void paintPrioritySymbol(QPainter& painter, const QRectF& box, int priority)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(priorityColour(priority));
    painter.drawPath(symbolPath(box, priority));
    QFont font = painter.font();
    font.setBold(true);
    // The digit scales with the box but never goes below 8 px: an 18 px box gives 0.55 × 18 = 9.9,
    // truncated to 9.
    font.setPixelSize(std::max(8, static_cast<int>(box.height() * 0.55)));
    painter.setFont(font);
    painter.setPen(QColor(0x0B, 0x14, 0x1C));
    painter.drawText(numberBox(box, priority), Qt::AlignCenter, QString::number(priority));
    painter.restore();
}

void paintPriorityOutline(QPainter& painter, const QRectF& box, int priority)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(priorityColour(priority), 1.5));
    // The shape is inset by 1 px so the 1.5 px pen stays inside the box; the digit keeps the
    // priority-coloured pen set above.
    painter.drawPath(symbolPath(box.adjusted(1, 1, -1, -1), priority));
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(std::max(8, static_cast<int>(box.height() * 0.55)));
    painter.setFont(font);
    painter.drawText(numberBox(box, priority), Qt::AlignCenter, QString::number(priority));
    painter.restore();
}

QString stateText(AlarmState state, bool acknowledged)
{
    switch (state) {
    case AlarmState::normal:
        return QStringLiteral("в норме");
    case AlarmState::activeUnacknowledged:
        return QStringLiteral("не квитирована");
    case AlarmState::activeAcknowledged:
        return QStringLiteral("квитирована");
    case AlarmState::clearedUnacknowledged:
        return QStringLiteral("ушла, не квитирована");
    case AlarmState::latched:
        return acknowledged ? QStringLiteral("удерживается до сброса")
                            : QStringLiteral("удерживается, не квитирована");
    case AlarmState::shelved:
        return QStringLiteral("отложена");
    case AlarmState::suppressed:
        return QStringLiteral("подавлена");
    case AlarmState::outOfService:
        return QStringLiteral("выведена из работы");
    }
    // Reached only for a value outside the listed states.
    return {};
}

QString countWord(int count, const char* one, const char* few, const char* many)
{
    const int tens = count % 100;
    const int units = count % 10;
    // Chooses the Russian count form. Last two digits 11 to 14 take the many form; otherwise a
    // last digit of 1 takes one, 2 to 4 take few, and the rest take many. Example: 21 → one, 23 →
    // few, 112 → many, 25 → many.
    const char* word = tens >= 11 && tens <= 14 ? many : units == 1 ? one : units >= 2 && units <= 4 ? few : many;
    return QString::number(count) + QLatin1Char(' ') + QString::fromUtf8(word);
}

QString timeText(int64_t atMs, int64_t nowMs)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(atMs);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
    // Both instants are read in local time; an alarm from the same day as now shows only its time,
    // and an older one also shows day and month.
    return at.date() == now.date() ? at.toString(QStringLiteral("HH:mm:ss"))
                                   : at.toString(QStringLiteral("dd.MM HH:mm:ss"));
}

} // namespace korvela::alarm_look
