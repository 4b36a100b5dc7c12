/*
 * Makes the alarm tones and decides when they sound. alarmTone synthesises one pass of a
 * priority's beep pattern as raw samples in the device's format. ToneOutput posts play and stop to
 * a Worker that lives on its own thread; the worker opens the default output on first use and
 * restarts a QBuffer-fed QAudioSink for each tone. Annunciator follows the feed's changed signal.
 * It notes each active unacknowledged alarm's raising time, counts the new ones, sounds the most
 * urgent unacknowledged priority and repeats it on a timer until nothing waits or silence is
 * called. waiting_, device_ and started_ are atomics shared by the GUI thread and the tone thread.
 */
#include "ui/alarms/annunciator.h"

#include "ui/alarms/alarm_look.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QThread>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace korvela {
namespace {

// A beep's frequency and its sounding and silent lengths in milliseconds.
struct Beep {
    double hertz;
    int onMs;
    int offMs;
};

// Any priority other than 1 to 3 takes the last pattern. Priority 1 lasts 120+60+120+60+120+600 =
// 1080 ms per pass.
std::vector<Beep> pattern(int priority)
{
    switch (priority) {
    case 1:
        return {{988, 120, 60}, {988, 120, 60}, {988, 120, 600}};
    case 2:
        return {{784, 180, 90}, {784, 180, 700}};
    case 3:
        return {{659, 260, 800}};
    default:
        return {{440, 150, 900}};
    }
}

// Writes the same sample to every channel, at least one, by copying the value's bytes. A sample in
// [-1, 1] scales to ±2e9 for int32, which stays below 2^31. It scales to 128 ± 120 for uint8 and
// ±30000 for int16.
void appendSample(QByteArray& out, const ToneFormat& format, double sample)
{
    for (int channel = 0; channel < std::max(1, format.channels); ++channel) {
        switch (format.sample) {
        case ToneFormat::Sample::float32: {
            const float value = static_cast<float>(sample);
            out.append(reinterpret_cast<const char*>(&value), sizeof value);
            break;
        }
        case ToneFormat::Sample::int32: {
            const int32_t value = static_cast<int32_t>(sample * 2'000'000'000.0);
            out.append(reinterpret_cast<const char*>(&value), sizeof value);
            break;
        }
        case ToneFormat::Sample::uint8:
            out.append(static_cast<char>(static_cast<uint8_t>(128 + sample * 120)));
            break;
        case ToneFormat::Sample::int16: {
            const int16_t value = static_cast<int16_t>(sample * 30'000.0);
            out.append(reinterpret_cast<const char*>(&value), sizeof value);
            break;
        }
        }
    }
}

// Any sample format other than UInt8, Int32 and Float is written as int16.
ToneFormat toneFormatOf(const QAudioFormat& format)
{
    ToneFormat tone;
    tone.sampleRate = format.sampleRate();
    tone.channels = format.channelCount();
    switch (format.sampleFormat()) {
    case QAudioFormat::UInt8:
        tone.sample = ToneFormat::Sample::uint8;
        break;
    case QAudioFormat::Int32:
        tone.sample = ToneFormat::Sample::int32;
        break;
    case QAudioFormat::Float:
        tone.sample = ToneFormat::Sample::float32;
        break;
    default:
        tone.sample = ToneFormat::Sample::int16;
        break;
    }
    return tone;
}

// Prefers 22050 Hz mono int16; otherwise it takes the device's preferred format, which the worker
// reads back through toneFormatOf so the samples match it.
QAudioFormat toneFormat(const QAudioDevice& device)
{
    QAudioFormat format;
    format.setSampleRate(22'050);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return device.isFormatSupported(format) ? format : device.preferredFormat();
}

} // namespace

// A rate of zero or below falls back to 22050 Hz. At that rate a 120 ms beep is 22050 × 120 / 1000
// = 2646 samples. The envelope rises over the first 110 samples, falls over the last 110 and stays
// at 1 in between.
QByteArray alarmTone(int priority, const ToneFormat& format)
{
    const int rate = format.sampleRate > 0 ? format.sampleRate : 22'050;
    QByteArray out;
    constexpr double kVolume = 0.5;
    for (const Beep& beep : pattern(priority)) {
        const int on = rate * beep.onMs / 1000;
        const int ramp = std::max(1, rate / 200); // 5 ms in and out, so the beep does not click
        for (int i = 0; i < on; ++i) {
            const double envelope = std::min({1.0, double(i) / ramp, double(on - i) / ramp});
            appendSample(out, format, kVolume * envelope * std::sin(2 * M_PI * beep.hertz * i / rate));
        }
        const int off = rate * beep.offMs / 1000;
        for (int i = 0; i < off; ++i)
            appendSample(out, format, 0);
    }
    return out;
}

// Lives on the tone thread: opens the device on first use and plays.
class ToneOutput::Worker : public QObject {
public:
    Worker(ToneOutput& owner, Choice choice) : owner_(owner), choice_(choice) {}

    // waiting_ is cleared first, so a later play() can post again even when no device opens.
    void play(int priority)
    {
        owner_.waiting_ = false;
        if (!open())
            return;
        // The sink reads from buffer_, so it is stopped and the buffer closed before the data is
        // replaced.
        sink_->stop();
        buffer_.close();
        buffer_.setData(alarmTone(priority, toneFormatOf(sink_->format())));
        buffer_.open(QIODevice::ReadOnly);
        sink_->start(&buffer_);
        ++owner_.started_;
    }

    void stop()
    {
        // Before the first successful open there is no sink, and stop does nothing.
        if (sink_)
            sink_->stop();
    }

private:
    // Opens once and caches the sink. Once the device is known missing it is not retried;
    // Choice::none gives a null device and so counts as missing.
    bool open()
    {
        if (sink_)
            return true;
        if (owner_.device_ == Device::missing)
            return false;
        const QAudioDevice device = choice_ == Choice::none ? QAudioDevice() : QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            owner_.device_ = Device::missing;
            qWarning("No audio output: alarm tones are not played");
            return false;
        }
        sink_ = std::make_unique<QAudioSink>(device, toneFormat(device));
        owner_.device_ = Device::present;
        return true;
    }

    ToneOutput& owner_;
    Choice choice_;
    std::unique_ptr<QAudioSink> sink_;
    QBuffer buffer_;
};

// The worker is created here and then moved to the thread, so its posted calls run there.
ToneOutput::ToneOutput(Choice choice, QObject* parent)
    : QObject(parent), thread_(new QThread), worker_(new Worker(*this, choice))
{
    thread_->setObjectName(QStringLiteral("alarm tones"));
    worker_->moveToThread(thread_);
    // The worker and its sink end on their own thread, as it finishes.
    connect(thread_, &QThread::finished, worker_, [worker = worker_] { delete worker; }, Qt::DirectConnection);
    thread_->start();
}

ToneOutput::~ToneOutput()
{
    thread_->quit();
    // A device that blocks for ever must not keep the station from ending.
    if (!thread_->wait(2000)) {
        qWarning("The alarm tone thread did not end; left behind");
        thread_->setParent(nullptr);
        return;
    }
    delete thread_;
}

// exchange returns the previous flag, and true means a tone is still queued. For example, three
// calls before the worker runs post one tone.
void ToneOutput::play(int priority)
{
    // One tone waiting is enough: the thread is busy or its device blocks.
    if (waiting_.exchange(true))
        return;
    QMetaObject::invokeMethod(worker_, [worker = worker_, priority] { worker->play(priority); }, Qt::QueuedConnection);
}

void ToneOutput::stop()
{
    // Not deduplicated, so it runs after any tone queued before it.
    QMetaObject::invokeMethod(worker_, [worker = worker_] { worker->stop(); }, Qt::QueuedConnection);
}

Annunciator::Annunciator(AlarmFeed& feed, ToneOutput* output, QObject* parent)
    : QObject(parent), feed_(feed), output_(output)
{
    repeat_.setInterval(kRepeat);
    connect(&repeat_, &QTimer::timeout, this, &Annunciator::sound);
    connect(&feed_, &AlarmFeed::changed, this, &Annunciator::follow);
    // What is active when the station starts is heard like anything new.
    follow();
}

// A lower number is more urgent, so priorities 3 and 1 give 1. Gives nothing when no active alarm
// is unacknowledged.
std::optional<int> Annunciator::mostUrgentUnacknowledged() const
{
    std::optional<int> most;
    for (const AlarmRow& row : feed_.rows())
        if (row.status.active && !row.status.acknowledged) {
            const int priority = feed_.definition(row.alarm).priority;
            if (!most || priority < *most)
                most = priority;
        }
    return most;
}

void Annunciator::follow()
{
    // A change in the feed's size discards what was heard, so the active unacknowledged alarms
    // count as fresh again.
    if (heard_.size() != feed_.size())
        heard_.assign(feed_.size(), 0);
    int fresh = 0;
    const AlarmRow* newest = nullptr;
    for (const AlarmRow& row : feed_.rows()) {
        // An alarm raised again carries a new raising time and counts as fresh once more.
        if (!row.status.active || row.status.acknowledged || heard_[row.alarm] == row.raisedAtMs)
            continue;
        heard_[row.alarm] = row.raisedAtMs;
        ++fresh;
        // Orders by priority first, then by the later raising time. So two priority-2 alarms
        // raised at 100 and 200 give the one at 200, and a priority-1 alarm raised at 50 beats
        // both.
        const auto more = [&](const AlarmRow& a, const AlarmRow& b) {
            const int pa = feed_.definition(a.alarm).priority;
            const int pb = feed_.definition(b.alarm).priority;
            return pa != pb ? pa < pb : a.raisedAtMs > b.raisedAtMs;
        };
        if (!newest || more(row, *newest))
            newest = &row;
    }
    if (fresh > 0) {
        unheard_ += fresh;
        newestMessage_ = QString::fromStdString(feed_.definition(newest->alarm).message);
        // A new alarm sounds even after silencing; while a tone already
        // repeats, the next repeat carries it, so a flood is one tone.
        if (!repeat_.isActive())
            sound();
        return;
    }
    // With nothing fresh, the repeat ends once no alarm waits for acknowledgement.
    if (repeat_.isActive() && !mostUrgentUnacknowledged()) {
        repeat_.stop();
        if (output_)
            output_->stop();
        emit soundingChanged(false);
    }
}

void Annunciator::sound()
{
    const std::optional<int> priority = mostUrgentUnacknowledged();
    if (!priority) {
        silence();
        return;
    }
    // unheard_ sums the new alarms since the last announcement. With 4, the text names the newest
    // message and adds "и ещё" with 3 counted by countWord.
    if (unheard_ > 0) {
        announcement_ = (unheard_ == 1 ? QStringLiteral("Новая тревога: ") : QStringLiteral("Новые тревоги: "))
                        + newestMessage_;
        if (unheard_ > 1)
            announcement_ += QStringLiteral(" и ещё ") + alarm_look::countWord(unheard_ - 1, "тревога", "тревоги", "тревог");
        unheard_ = 0;
        emit announced(announcement_);
    }
    ++tones_;
    lastPriority_ = *priority;
    if (output_)
        output_->play(*priority);
    if (!repeat_.isActive()) {
        repeat_.start();
        emit soundingChanged(true);
    }
}

// Leaves heard_ as it is, so silenced alarms sound again only when a fresh one arrives.
void Annunciator::silence()
{
    const bool was = repeat_.isActive();
    repeat_.stop();
    if (output_)
        output_->stop();
    if (was)
        emit soundingChanged(false);
}

} // namespace korvela
