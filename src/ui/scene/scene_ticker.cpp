/*
 * Delivers scene frames from a precise 16 ms timer, passing the microseconds since start; the
 * timer runs only once started and while active.
 */
#include "ui/scene/scene_ticker.h"

namespace korvela {

TimerSceneTicker::TimerSceneTicker()
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kFrameInterval);
    QObject::connect(&timer_, &QTimer::timeout, [this] { frame(); });
}

void TimerSceneTicker::start(Callback onFrame)
{
    onFrame_ = std::move(onFrame);
    elapsed_.start();
    if (active_)
        timer_.start();
}

void TimerSceneTicker::setActive(bool active)
{
    active_ = active;
    // Activating before start leaves the timer stopped until start launches it.
    if (active && elapsed_.isValid())
        timer_.start();
    else if (!active)
        timer_.stop();
}

void TimerSceneTicker::frame()
{
    // Nanoseconds are divided by 1000 to get whole microseconds.
    if (onFrame_)
        onFrame_(std::chrono::microseconds(elapsed_.nsecsElapsed() / 1000));
}

} // namespace korvela
