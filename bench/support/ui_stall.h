#pragma once

// How long a benchmarked operation keeps the window's thread from its event
// loop: a 1 ms timer on that thread ticks while the work runs.
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace korvela::bench {

// The longest gap between two ticks of a 1 ms timer on this thread while
// `work` runs to completion in its event loop.
template <typename Work>
double longestStallMs(Work work)
{
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    ticker.start(1);
    work();
    ticker.stop();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    return static_cast<double>(longest) / 1e6;
}

} // namespace korvela::bench
