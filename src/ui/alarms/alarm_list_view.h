#pragma once

#include "core/export.h"
#include "ui/alarms/alarm_list_model.h"

#include <QListView>
#include <QTimer>

namespace korvela {

// The list itself: painted rows (priority symbol, time, message, group,
// value, state), one fixed height, so that 10,000 alarms scroll as one.
// Unacknowledged rows' symbols blink at 1 Hz; Enter acknowledges the
// current row.
class KORVELA_EXPORT AlarmListView : public QListView {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 34;

    explicit AlarmListView(AlarmListModel& model, QWidget* parent = nullptr);
    bool blinkOn() const { return blinkOn_; }
    bool blinking() const { return blink_.isActive(); }

signals:
    void acknowledgeRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void followModel();

    AlarmListModel& model_;
    QTimer blink_;
    bool blinkOn_ = true;
};

} // namespace korvela
