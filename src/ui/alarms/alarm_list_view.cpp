/*
 * Shows the list model's rows through a delegate that paints each fixed-height row directly, and
 * drives the blink of unacknowledged symbols. The view's timer flips blinkOn_ and repaints the
 * viewport, and the delegate reads blinkOn() back to choose an outline or a filled symbol.
 * followModel starts or stops the timer after every model rebuild. Enter on a current row becomes
 * acknowledgeRequested.
 */
#include "ui/alarms/alarm_list_view.h"

#include "ui/alarms/alarm_look.h"
#include "ui/base/theme.h"

#include <QKeyEvent>
#include <QPainter>
#include <algorithm>
#include <QStyledItemDelegate>

namespace korvela {
namespace {

// Paints a row from the model's alarm; nothing is laid out per row but the
// elided texts of the rows in view.
class AlarmRowDelegate final : public QStyledItemDelegate {
public:
    AlarmRowDelegate(AlarmListModel& model, const AlarmListView& view) : model_(model), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // A constant size, with setUniformItemSizes, spares measuring each of thousands of rows;
        // the width is nominal, since horizontal scrolling is off.
        return {600, AlarmListView::kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const AlarmRow& row = model_.rowAt(index.row());
        const AlarmDefinition& definition = model_.feed().definition(row.alarm);
        const QRect area = option.rect;
        painter->save();
        const bool selected = option.state & QStyle::State_Selected;
        painter->fillRect(area, selected ? QColor(0x23, 0x39, 0x4B) : QColor(theme::kField));
        if (selected) {
            painter->setPen(QPen(QColor(theme::kSeed), 2));
            painter->drawRect(QRectF(area).adjusted(1, 1, -1, -1));
        }
        painter->setPen(QColor(theme::kBorder));
        painter->drawLine(area.bottomLeft(), area.bottomRight());

        // Out-of-range priorities draw as the nearest of the four symbols.
        const int priority = std::clamp(definition.priority, 1, 4);
        const QRectF symbol(area.left() + 10, area.center().y() - 9, 18, 18);
        // During the off half of the blink, unacknowledged rows show the hollow outline; every
        // other row always shows the filled symbol.
        if (row.needsAcknowledgement() && !view_.blinkOn())
            alarm_look::paintPriorityOutline(*painter, symbol, priority);
        else
            alarm_look::paintPrioritySymbol(*painter, symbol, priority);

        const QFontMetrics metrics(option.font);
        painter->setFont(option.font);
        const int nowX = area.left() + 40;
        // The sample is the widest timeText form, the one with a date, and the longest state text
        // sizes the state column, so column widths never vary between rows.
        const int timeWidth = metrics.horizontalAdvance(QStringLiteral("00.00 00:00:00")) + 12;
        const int stateWidth = metrics.horizontalAdvance(QStringLiteral("удерживается, не квитирована")) + 12;
        const int valueWidth = 110;
        const int groupWidth = std::min(200, area.width() / 6);
        // The message column takes what is left, never less than 40 px. Example: a 900 px row has
        // a 150 px group column; with time 100 and state 200, the message gets 900 − 40 − 100 −
        // 200 − 110 − 150 − 10 = 290.
        const int messageWidth = std::max(40, area.width() - (nowX - area.left()) - timeWidth - stateWidth
                                                  - valueWidth - groupWidth - 10);
        int x = nowX;
        // Each column draws within its width minus 8 to leave a gap, elides overlong text on the
        // right, and advances x by the full width, so the calls must run in column order.
        const auto text = [&](int width, const QString& value, const QColor& colour, Qt::Alignment align) {
            painter->setPen(colour);
            painter->drawText(QRect(x, area.top(), width - 8, area.height()), Qt::AlignVCenter | align,
                              metrics.elidedText(value, Qt::ElideRight, width - 8));
            x += width;
        };
        const QColor plain(theme::kText);
        const QColor muted(theme::kMutedText);
        const bool unacknowledged = row.needsAcknowledgement();
        text(timeWidth, alarm_look::timeText(row.raisedAtMs, model_.feed().nowMs()), muted, Qt::AlignLeft);
        text(messageWidth, QString::fromStdString(definition.message), plain, Qt::AlignLeft);
        text(groupWidth, QString::fromStdString(definition.group), muted, Qt::AlignLeft);
        text(valueWidth, model_.feed().valueText(row.alarm), plain, Qt::AlignRight);
        text(stateWidth, alarm_look::stateText(row.status.state, row.status.acknowledged),
             unacknowledged ? QColor(theme::kWarning) : muted, Qt::AlignLeft);
        painter->restore();
    }

private:
    AlarmListModel& model_;
    const AlarmListView& view_;
};

} // namespace

AlarmListView::AlarmListView(AlarmListModel& model, QWidget* parent) : QListView(parent), model_(model)
{
    setObjectName(QStringLiteral("alarmList"));
    setAccessibleName(QStringLiteral("Список тревог"));
    setModel(&model_);
    setItemDelegate(new AlarmRowDelegate(model_, *this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QListView { background: #172634; border: 1px solid #35506A; border-radius: 8px; }"));
    // The timer fires every half period, so one full on-and-off cycle takes two intervals.
    blink_.setInterval(alarm_look::kBlinkHalfPeriodMs);
    connect(&blink_, &QTimer::timeout, this, [this] {
        blinkOn_ = !blinkOn_;
        viewport()->update();
    });
    connect(&model_, &AlarmListModel::rebuilt, this, &AlarmListView::followModel);
    followModel();
}

void AlarmListView::followModel()
{
    // Only unacknowledged alarms blink: the timer runs while the list holds one.
    if (model_.hasUnacknowledged()) {
        // A running timer is left alone so the blink keeps its phase across rebuilds.
        if (!blink_.isActive())
            blink_.start();
    } else {
        blink_.stop();
        // Reset to on so symbols show filled once nothing blinks.
        blinkOn_ = true;
    }
}

void AlarmListView::keyPressEvent(QKeyEvent* event)
{
    // Enter with a current row is taken here and not passed to QListView; every other key keeps
    // the default handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        emit acknowledgeRequested();
        return;
    }
    QListView::keyPressEvent(event);
}

} // namespace korvela
