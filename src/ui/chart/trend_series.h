#pragma once

#include "core/export.h"
#include "core/json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace korvela {

struct TagSample;

// One point of a pen's line: the value holds from this time until the next
// point. A NaN value is a gap (a bad sample, a text, a value gone stale):
// nothing is drawn from it until the next good point.
struct TrendPoint {
    int64_t ms = 0;
    double value = std::numeric_limits<double>::quiet_NaN();

    bool gap() const { return std::isnan(value); }
};

// What a pen's line held at a moment: a value, or within a column the
// archive summed up, the lowest and highest value.
struct TrendReading {
    double low = 0;
    double high = 0;
};

// The line of one pen: the archive's past (as the historian answered it,
// decimated or sample by sample) joined to the samples the tag store
// delivered since the chart opened. The join is a time, the cut: the archive
// is asked for everything before it and the live part holds everything from
// it on, so nothing is drawn twice and nothing is missing between them.
class KORVELA_EXPORT TrendSeries {
public:
    // Live points kept at most; beyond them the oldest half goes and the cut
    // moves, so the archive takes over what was dropped.
    static constexpr size_t kLiveLimit = 400'000;

    explicit TrendSeries(int64_t openedMs) : cutMs_(openedMs) {}

    int64_t cutMs() const { return cutMs_; }

    // Takes the historian's "trend" answer for [from, to] (to < cut). Points
    // at or after the cut are live and stay out; so does the neighbour after
    // `to` when the period reaches the cut. TypeError for a malformed answer.
    void takeHistory(const json::object& answer);
    bool historyCovers(int64_t fromMs, int64_t toMs) const;
    int64_t historyBucketMs() const { return historyBucketMs_; }
    void dropHistory();

    // A sample the tag store delivered; false when it is the one taken last
    // (the store notifies for other tags too). A sample older than the cut
    // is the archive's to show. After a silence longer than `freshnessMs`
    // the line breaks where the last value went stale.
    bool takeLive(const TagSample& sample, int64_t freshnessMs);
    // The time until which the last live value holds: its freshness, or now.
    std::optional<int64_t> liveHoldUntil(int64_t nowMs, int64_t freshnessMs) const;

    // Every point that shapes the line within [fromMs, toMs]: the last one
    // at or before `fromMs`, those inside, and the first one after `toMs`,
    // in time order.
    template <typename Visit>
    void visit(int64_t fromMs, int64_t toMs, Visit visit) const
    {
        const TrendPoint* last = nullptr;
        bool done = false;
        auto step = [&](const TrendPoint& point) {
            if (done)
                return;
            if (point.ms <= fromMs) {
                last = &point;
                return;
            }
            if (last) {
                visit(*last);
                last = nullptr;
            }
            visit(point);
            done = point.ms > toMs;
        };
        for (const TrendPoint& point : inRange(history_, fromMs))
            step(point);
        for (const TrendPoint& point : inRange(live_, fromMs))
            step(point);
        if (last)
            visit(*last);
    }

    // What the line held at `ms`: none in a gap or before the first point.
    // A column of the archive's decimated answer reads as its range.
    std::optional<TrendReading> readingAt(int64_t ms, int64_t holdUntilMs) const;

    const std::vector<TrendPoint>& history() const { return history_; }
    const std::vector<TrendPoint>& live() const { return live_; }

private:
    struct Span {
        const TrendPoint* first;
        const TrendPoint* last;
        const TrendPoint* begin() const { return first; }
        const TrendPoint* end() const { return last; }
    };
    // From the last point at or before `fromMs` on.
    static Span inRange(const std::vector<TrendPoint>& points, int64_t fromMs);

    int64_t cutMs_;
    std::vector<TrendPoint> history_;
    int64_t historyFromMs_ = 0;
    int64_t historyToMs_ = -1;
    int64_t historyBucketMs_ = 0;
    // Points of decimated columns carry the column's range for readings.
    struct Column {
        int64_t fromMs;
        int64_t toMs;
        double low;
        double high;
    };
    std::vector<Column> columns_;
    std::vector<TrendPoint> live_;
    // The last sample taken, to tell a new one from a repeated notification.
    int64_t lastObservedMs_ = std::numeric_limits<int64_t>::min();
    double lastValue_ = 0;
    bool lastGood_ = false;
    bool anyLive_ = false;
};

// A sample's value on a line: a finite number, a boolean as 1 or 0; NaN for
// anything else and for a sample that is not good.
KORVELA_EXPORT double trendValue(const TagSample& sample);

} // namespace korvela
