#pragma once

#include "core/export.h"
#include "ui/alarms/alarm_feed.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace korvela {

// The samples an audio device takes.
struct ToneFormat {
    enum class Sample { uint8, int16, int32, float32 };
    int sampleRate = 22'050;
    int channels = 1;
    Sample sample = Sample::int16;
};

// A priority's tone as the program makes it, one pass of its pattern with
// the pause after it: 1 three quick high beeps, 2 two beeps, 3 one beep,
// 4 one short low beep.
KORVELA_EXPORT QByteArray alarmTone(int priority, const ToneFormat& format);

// Plays tones on a thread of its own, so that a station without an audio
// device, or whose audio blocks, never holds up the window: play() only
// posts, and while one tone waits to start the next is dropped.
class KORVELA_EXPORT ToneOutput : public QObject {
    Q_OBJECT

public:
    enum class Device { unknown, present, missing };
    // The system's default output, or none at all (a station without sound).
    enum class Choice { systemDefault, none };

    explicit ToneOutput(Choice choice = Choice::systemDefault, QObject* parent = nullptr);
    ~ToneOutput() override;

    void play(int priority);
    // Stops what sounds now.
    void stop();
    Device device() const { return device_.load(); }
    // Tones handed to the device so far.
    int started() const { return started_.load(); }

private:
    class Worker;

    QThread* thread_;
    Worker* worker_;
    std::atomic<bool> waiting_{false};
    std::atomic<Device> device_{Device::unknown};
    std::atomic<int> started_{0};
};

// Calls attention to new alarms: the tone of the most urgent unacknowledged
// alarm, repeated until the operator silences it ("Заглушить") or nothing
// waits for acknowledgement. Silencing is not acknowledging; a new alarm
// sounds again. However many alarms arrive at once, one tone sounds, and
// the announcement sums them up ("… и ещё N тревог").
class KORVELA_EXPORT Annunciator : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kRepeat{4000};

    Annunciator(AlarmFeed& feed, ToneOutput* output, QObject* parent = nullptr);

    void setRepeatInterval(std::chrono::milliseconds interval) { repeat_.setInterval(interval); }
    void silence();
    bool sounding() const { return repeat_.isActive(); }
    // Tones asked for so far (whether or not a device played them).
    int tones() const { return tones_; }
    int lastPriority() const { return lastPriority_; }
    // What the last tone was about: "Новая тревога: …", "… и ещё N тревог".
    QString announcement() const { return announcement_; }

signals:
    void soundingChanged(bool sounding);
    void announced(const QString& text);

private:
    void follow();
    void sound();
    std::optional<int> mostUrgentUnacknowledged() const;

    AlarmFeed& feed_;
    ToneOutput* output_;
    QTimer repeat_;
    // The raising time last heard of each alarm, by its place in the feed.
    std::vector<int64_t> heard_;
    int tones_ = 0;
    int lastPriority_ = 0;
    int unheard_ = 0;
    QString newestMessage_;
    QString announcement_;
};

} // namespace korvela
