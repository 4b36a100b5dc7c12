/*
 * Paints a one-line alarm banner: four priority badges with counts of unacknowledged active
 * alarms, then the chosen alarm's message, age and value, and how many others there are.
 * AlarmSummary::of reduces the feed to those counts and one chosen row. The banner recomputes that
 * summary on each feed change, keeps it in summary_, and paints only from it. A timer flips
 * blinkOn_ so unacknowledged alarms alternate between filled and outline symbols, and the
 * accessible name is rebuilt as spoken text, with an alert event when the urgent count rises.
 */
#include "ui/alarms/alarm_banner.h"

#include "ui/alarms/alarm_look.h"
#include "ui/base/theme.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

namespace korvela {
namespace {

constexpr int kHeight = 40;
constexpr int kSymbol = 20;
constexpr int kBadgeWidth = 58;

// Newest first within a priority; the more urgent priority before.
bool before(const AlarmRow& a, const AlarmRow& b, const AlarmFeed& feed)
{
    const int pa = feed.definition(a.alarm).priority;
    const int pb = feed.definition(b.alarm).priority;
    return pa != pb ? pa < pb : a.raisedAtMs > b.raisedAtMs;
}

} // namespace

// The shown row is the most urgent and newest unacknowledged active row, or, when every active row
// is acknowledged, the most urgent and newest active one; with no active rows, newest stays empty
// and others stays 0. anyUnacknowledged also counts rows that are no longer active.
AlarmSummary AlarmSummary::of(const AlarmFeed& feed)
{
    AlarmSummary summary;
    const AlarmRow* newestUnacknowledged = nullptr;
    const AlarmRow* newestActive = nullptr;
    int unacknowledgedActive = 0;
    int active = 0;
    for (const AlarmRow& row : feed.rows()) {
        if (row.needsAcknowledgement())
            summary.anyUnacknowledged = true;
        if (!row.status.active)
            continue;
        ++active;
        if (!newestActive || before(row, *newestActive, feed))
            newestActive = &row;
        if (row.status.acknowledged)
            continue;
        ++unacknowledgedActive;
        // Priorities outside 1..4 are counted in the nearest bucket, so priority 7 lands in the
        // last one.
        const int priority = std::clamp(feed.definition(row.alarm).priority, 1, 4);
        ++summary.unacknowledged[static_cast<size_t>(priority - 1)];
        if (!newestUnacknowledged || before(row, *newestUnacknowledged, feed))
            newestUnacknowledged = &row;
    }
    if (newestUnacknowledged) {
        summary.newest = *newestUnacknowledged;
        // others counts the rest of the group the shown row came from: three unacknowledged active
        // rows give others = 2.
        summary.others = unacknowledgedActive - 1;
    } else if (newestActive) {
        summary.newest = *newestActive;
        summary.others = active - 1;
    }
    return summary;
}

AlarmBanner::AlarmBanner(AlarmFeed& feed, QWidget* parent) : QAbstractButton(parent), feed_(feed)
{
    setObjectName(QStringLiteral("alarmBanner"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(QStringLiteral("Открыть список тревог"));
    blink_.setInterval(alarm_look::kBlinkHalfPeriodMs);
    connect(&blink_, &QTimer::timeout, this, &AlarmBanner::tick);
    connect(&feed_, &AlarmFeed::changed, this, &AlarmBanner::follow);
    // Builds the first summary now, so the first paint already has counts.
    follow();
}

QSize AlarmBanner::sizeHint() const
{
    return {720, kHeight};
}

QSize AlarmBanner::minimumSizeHint() const
{
    // Room for the four badges plus 80 pixels: 4 × 58 + 80 = 312.
    return {4 * kBadgeWidth + 80, kHeight};
}

void AlarmBanner::follow()
{
    const AlarmSummary summary = AlarmSummary::of(feed_);
    // Only a rise in the priority-1 count counts as a new urgent alarm; acknowledging or clearing
    // one does not.
    const bool newUrgent = summary.unacknowledged[0] > summary_.unacknowledged[0];
    summary_ = summary;
    // The values shown move with the tags, so the banner repaints while any
    // alarm is active; the blink runs only while something is unacknowledged.
    if (!summary_.anyUnacknowledged)
        blinkOn_ = true;
    if (summary_.newest || summary_.anyUnacknowledged) {
        if (!blink_.isActive()) {
            blinkOn_ = true;
            blink_.start();
        }
    } else {
        // With no alarm left to show, the timer stops and the symbols stay filled.
        blink_.stop();
        blinkOn_ = true;
    }
    const QString name = accessibleText();
    // The name and the alert are sent only when the text changes, so repeated feed changes are not
    // announced again; a rise in the urgent count always changes the text, since that count is
    // part of it.
    if (name != accessibleName()) {
        setAccessibleName(name);
        if (newUrgent) {
            // Screen readers announce a new urgent alarm at once.
            QAccessibleEvent event(this, QAccessible::Alert);
            QAccessible::updateAccessibility(&event);
        }
    }
    update();
}

void AlarmBanner::tick()
{
    // The phase flips only while something awaits acknowledgement; otherwise each tick just
    // repaints with filled symbols, which keeps the shown age and value current.
    blinkOn_ = summary_.anyUnacknowledged ? !blinkOn_ : true;
    update();
}

QString AlarmBanner::newestText() const
{
    if (!summary_.newest)
        return {};
    const AlarmRow& row = *summary_.newest;
    // The message, its age measured against the feed's clock, and any value are joined with " · ".
    QString text = QString::fromStdString(feed_.definition(row.alarm).message) + QStringLiteral(" · ")
                   + alarm_look::timeText(row.raisedAtMs, feed_.nowMs());
    const QString value = feed_.valueText(row.alarm);
    if (!value.isEmpty())
        text += QStringLiteral(" · ") + value;
    return text;
}

QString AlarmBanner::accessibleText() const
{
    const auto& u = summary_.unacknowledged;
    if (!summary_.newest)
        return QStringLiteral("Тревоги: активных тревог нет");
    QString text = QStringLiteral("Тревоги: не квитировано — ")
                   + alarm_look::countWord(u[0], "срочная", "срочные", "срочных") + QStringLiteral(", ")
                   + alarm_look::countWord(u[1], "высокая", "высокие", "высоких") + QStringLiteral(", ")
                   + alarm_look::countWord(u[2], "низкая", "низкие", "низких") + QStringLiteral(", ")
                   + alarm_look::countWord(u[3], "диагностическая", "диагностические", "диагностических");
    const AlarmRow& row = *summary_.newest;
    text += QStringLiteral(". Последняя: приоритет ") + QString::number(feed_.definition(row.alarm).priority)
            + QStringLiteral(", ") + newestText() + QStringLiteral(", ")
            + alarm_look::stateText(row.status.state, row.status.acknowledged);
    if (summary_.others > 0)
        text += QStringLiteral("; ещё ") + alarm_look::countWord(summary_.others, "тревога", "тревоги", "тревог");
    return text;
}

void AlarmBanner::paintEvent(QPaintEvent*)
{
    ++paints_;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps a one-pixel frame on whole pixels inside the widget.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor frame = hasFocus() ? QColor(theme::kSeed) : QColor(theme::kBorder);
    painter.setPen(QPen(frame, hasFocus() ? 2 : 1));
    painter.setBrush(QColor(theme::kField));
    painter.drawRoundedRect(area, 8, 8);

    QFont font = painter.font();
    font.setPixelSize(15);
    painter.setFont(font);
    const int middle = height() / 2;
    int x = 10;
    for (int priority = 1; priority <= 4; ++priority) {
        const int count = summary_.unacknowledged[static_cast<size_t>(priority - 1)];
        const QRectF symbol(x, middle - kSymbol / 2.0, kSymbol, kSymbol);
        // Badges with unacknowledged alarms alternate between outline and filled with the blink;
        // empty badges are drawn at 35% opacity.
        if (count > 0 && !blinkOn_)
            alarm_look::paintPriorityOutline(painter, symbol, priority);
        else if (count > 0)
            alarm_look::paintPrioritySymbol(painter, symbol, priority);
        else {
            painter.setOpacity(0.35);
            alarm_look::paintPrioritySymbol(painter, symbol, priority);
            painter.setOpacity(1);
        }
        painter.setPen(count > 0 ? QColor(theme::kText) : QColor(theme::kMutedText));
        painter.drawText(QRectF(x + kSymbol + 6, 0, kBadgeWidth - kSymbol - 8, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         QString::number(count));
        // Each badge takes kBadgeWidth, so after four x = 10 + 4 × 58 = 242, the divider sits at
        // 238 and the message starts at 250.
        x += kBadgeWidth;
    }
    painter.setPen(QPen(QColor(theme::kBorder), 1));
    painter.drawLine(QPointF(x - 4, 8), QPointF(x - 4, height() - 8));
    x += 8;

    if (!summary_.newest) {
        painter.setPen(QColor(theme::kMutedText));
        painter.drawText(QRectF(x, 0, width() - x - 10, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         QStringLiteral("Активных тревог нет"));
        return;
    }
    const AlarmRow& row = *summary_.newest;
    const int priority = std::clamp(feed_.definition(row.alarm).priority, 1, 4);
    const QRectF symbol(x, middle - kSymbol / 2.0, kSymbol, kSymbol);
    // The shown row's symbol blinks only when that row needs acknowledgement.
    if (row.needsAcknowledgement() && !blinkOn_)
        alarm_look::paintPriorityOutline(painter, symbol, priority);
    else
        alarm_look::paintPrioritySymbol(painter, symbol, priority);
    x += kSymbol + 8;

    QString more;
    if (summary_.others > 0)
        more = QStringLiteral("ещё ") + alarm_look::countWord(summary_.others, "тревога", "тревоги", "тревог");
    const QFontMetrics metrics(painter.font());
    // The "more" tally is measured first and kept at the right edge with 16 pixels of padding, so
    // the message is elided into the rest rather than drawn over it.
    const int moreWidth = more.isEmpty() ? 0 : metrics.horizontalAdvance(more) + 16;
    painter.setPen(QColor(theme::kText));
    const QRectF textArea(x, 0, std::max(0, width() - x - 10 - moreWidth), height());
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(newestText(), Qt::ElideRight, static_cast<int>(textArea.width())));
    if (!more.isEmpty()) {
        painter.setPen(QColor(theme::kMutedText));
        painter.drawText(QRectF(width() - 10 - moreWidth, 0, moreWidth, height()), Qt::AlignVCenter | Qt::AlignRight,
                         more);
    }
}

void AlarmBanner::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter click the banner; every other key gets the button's default handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

} // namespace korvela
