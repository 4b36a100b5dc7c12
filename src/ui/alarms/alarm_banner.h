#pragma once

#include "core/export.h"
#include "ui/alarms/alarm_feed.h"

#include <QAbstractButton>
#include <QTimer>
#include <array>
#include <optional>

namespace korvela {

// What the banner says: the active unacknowledged alarms per priority, and
// the newest of the highest priority (an unacknowledged one before any
// other), with how many more there are.
struct AlarmSummary {
    std::array<int, 4> unacknowledged{}; // by priority 1 to 4
    std::optional<AlarmRow> newest;
    int others = 0;
    bool anyUnacknowledged = false; // active or cleared, anything that blinks

    static AlarmSummary of(const AlarmFeed& feed);
};

// The alarm banner of a window's header, painted: four priority symbols
// with their counts, then the newest alarm (message, time, value) and how
// many more there are. Unacknowledged alarms blink at 1 Hz, and nothing else
// does. Activating it (click, Enter, Space) emits clicked(): the list opens.
class KORVELA_EXPORT AlarmBanner : public QAbstractButton {
    Q_OBJECT

public:
    explicit AlarmBanner(AlarmFeed& feed, QWidget* parent = nullptr);

    const AlarmSummary& summary() const { return summary_; }
    bool blinking() const { return blink_.isActive(); }
    // Whether the blinking symbols show filled (true) or hollow.
    bool blinkOn() const { return blinkOn_; }
    // Paints so far, for the benchmark that times a change to the screen.
    uint64_t paints() const { return paints_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void follow();
    void tick();
    QString accessibleText() const;
    QString newestText() const;

    AlarmFeed& feed_;
    AlarmSummary summary_;
    QTimer blink_;
    bool blinkOn_ = true;
    uint64_t paints_ = 0;
};

} // namespace korvela
