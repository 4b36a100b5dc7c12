/*
 * Reads the real wall-clock time from Qt, and hands out one shared SystemClock built on first use.
 */
#include "platform/clock.h"

#include <QDateTime>

namespace korvela {

int64_t SystemClock::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

const Clock& SystemClock::instance()
{
    static const SystemClock clock;
    return clock;
}

} // namespace korvela
