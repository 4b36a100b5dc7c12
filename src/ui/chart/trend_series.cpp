/*
 * Fills and reads TrendSeries. takeHistory parses the historian's answer into history points and
 * decimated columns, keeping only points before cutMs_. takeLive appends tag-store samples to the
 * live part and moves the cut on the first sample and when the live limit is passed. readingAt and
 * liveHoldUntil answer from both parts. The helpers turn JSON values into numbers, times and
 * points, throwing TypeError for anything malformed.
 */
#include "ui/chart/trend_series.h"

#include "core/errors.h"
#include "runtime/tags/tag_store.h"

#include <algorithm>

namespace korvela {

namespace {

double numberOr(const json::value& value)
{
    // A null value becomes a NaN gap, and any other non-number throws.
    if (value.is_null())
        return std::numeric_limits<double>::quiet_NaN();
    if (!value.is_number())
        throw TypeError("Trend value is not a number");
    return value.to_number<double>();
}

int64_t timeOf(const json::value& value)
{
    if (value.is_int64())
        return value.get_int64();
    // A double is accepted only within TagStore::kObservedAtLimitMs in magnitude and is truncated,
    // so 1.9 gives 1.
    if (value.is_double() && std::abs(value.get_double()) <= static_cast<double>(TagStore::kObservedAtLimitMs))
        return static_cast<int64_t>(value.get_double());
    throw TypeError("Trend time is not a number");
}

const json::array& arrayOf(const json::value& value, size_t size)
{
    // At least `size` elements are required; extra elements are accepted.
    if (!value.is_array() || value.get_array().size() < size)
        throw TypeError("Malformed trend answer");
    return value.get_array();
}

std::optional<TrendPoint> sampleOf(const json::value& value)
{
    // A null sample means there is no neighbour.
    if (value.is_null())
        return std::nullopt;
    const json::array& pair = arrayOf(value, 2);
    return TrendPoint{timeOf(pair[0]), numberOr(pair[1])};
}

std::optional<int64_t> optionalTime(const json::value& value)
{
    return value.is_null() ? std::nullopt : std::optional(timeOf(value));
}

} // namespace

double trendValue(const TagSample& sample)
{
    // Only good samples give a value; booleans read as 1 or 0, and non-finite numbers become NaN.
    if (sample.quality == "good") {
        if (sample.value.is_bool())
            return sample.value.get_bool() ? 1.0 : 0.0;
        if (sample.value.is_number()) {
            const double number = sample.value.to_number<double>();
            if (std::isfinite(number))
                return number;
        }
    }
    return std::numeric_limits<double>::quiet_NaN();
}

void TrendSeries::takeHistory(const json::object& answer)
{
    const json::value* mode = answer.if_contains("mode");
    const json::value* from = answer.if_contains("from");
    const json::value* to = answer.if_contains("to");
    if (!mode || !mode->is_string() || !from || !to)
        throw TypeError("Malformed trend answer");
    std::vector<TrendPoint> points;
    std::vector<Column> columns;
    const auto add = [&](TrendPoint point) {
        // Points at or after the cut and points older than the last one kept are dropped silently.
        if (point.ms < cutMs_ && (points.empty() || point.ms >= points.back().ms))
            points.push_back(point);
    };
    // The neighbour before the period goes first, so the line enters from the left edge.
    if (const json::value* before = answer.if_contains("before"))
        if (const std::optional<TrendPoint> point = sampleOf(*before))
            add(*point);
    const int64_t fromMs = timeOf(*from);
    const int64_t toMs = timeOf(*to);
    int64_t bucketMs = 0;
    if (mode->get_string() == "buckets") {
        bucketMs = timeOf(answer.at("bucketMs"));
        for (const json::value& entry : answer.at("buckets").as_array()) {
            // Fields as read here: index, low, high, first good, last good, first bad and last bad
            // time.
            const json::array& bucket = arrayOf(entry, 7);
            const std::optional<int64_t> firstGood = optionalTime(bucket[3]);
            const std::optional<int64_t> lastGood = optionalTime(bucket[4]);
            const std::optional<int64_t> firstBad = optionalTime(bucket[5]);
            const std::optional<int64_t> lastBad = optionalTime(bucket[6]);
            // A bad sample before the first good one opens the bucket with a gap.
            if (firstBad && (!firstGood || *firstBad < *firstGood))
                add(TrendPoint{*firstBad, std::numeric_limits<double>::quiet_NaN()});
            if (firstGood && lastGood) {
                const double low = numberOr(bucket[1]);
                const double high = numberOr(bucket[2]);
                // The extreme nearer the line so far comes first: the column
                // then draws as one stroke from where the line arrives.
                const double previous = points.empty() || points.back().gap() ? low : points.back().value;
                const bool lowFirst = std::abs(previous - low) <= std::abs(previous - high);
                add(TrendPoint{*firstGood, lowFirst ? low : high});
                // A second point is added only when the bucket spreads in time or value; max keeps
                // it from going earlier than the first.
                if (*lastGood > *firstGood || low != high)
                    add(TrendPoint{std::max(*lastGood, *firstGood), lowFirst ? high : low});
                // Buckets count from fromMs, and their ends are inclusive: from 1000, bucketMs 50
                // and index 2 span 1100 to 1149.
                const int64_t start = fromMs + timeOf(bucket[0]) * bucketMs;
                columns.push_back(Column{start, start + bucketMs - 1, low, high});
            }
            // A bad sample after the last good one closes the bucket with a gap.
            if (lastBad && lastGood && *lastBad > *lastGood)
                add(TrendPoint{*lastBad, std::numeric_limits<double>::quiet_NaN()});
        }
    } else {
        for (const json::value& entry : answer.at("samples").as_array())
            if (const std::optional<TrendPoint> point = sampleOf(entry))
                add(*point);
    }
    if (const json::value* after = answer.if_contains("after"))
        if (const std::optional<TrendPoint> point = sampleOf(*after))
            add(*point);
    // The answer replaces the previous history; a bucketMs of 0 marks a sample-by-sample answer.
    history_ = std::move(points);
    columns_ = std::move(columns);
    historyFromMs_ = fromMs;
    historyToMs_ = toMs;
    historyBucketMs_ = bucketMs;
}

bool TrendSeries::historyCovers(int64_t fromMs, int64_t toMs) const
{
    // After dropHistory, to is below from, so nothing is covered.
    return historyToMs_ >= historyFromMs_ && fromMs >= historyFromMs_ && toMs <= historyToMs_;
}

void TrendSeries::dropHistory()
{
    history_.clear();
    columns_.clear();
    historyToMs_ = historyFromMs_ - 1;
}

bool TrendSeries::takeLive(const TagSample& sample, int64_t freshnessMs)
{
    const double value = trendValue(sample);
    const bool good = !std::isnan(value);
    // Bad samples repeat on time and quality alone; good ones must also match the value.
    if (anyLive_ && sample.observedAt == lastObservedMs_ && good == lastGood_ && (!good || value == lastValue_))
        return false;
    if (live_.empty()) {
        // The first live sample (at the latest the store's own when the
        // chart opened) starts the live part; the archive keeps what is older.
        cutMs_ = sample.observedAt;
        std::erase_if(history_, [this](const TrendPoint& point) { return point.ms >= cutMs_; });
    } else if (sample.observedAt < live_.back().ms) {
        return false;
    } else if (lastGood_ && sample.observedAt - live_.back().ms > freshnessMs)
        live_.push_back(TrendPoint{live_.back().ms + freshnessMs, std::numeric_limits<double>::quiet_NaN()});
    live_.push_back(TrendPoint{sample.observedAt, value});
    anyLive_ = true;
    lastObservedMs_ = sample.observedAt;
    lastValue_ = value;
    lastGood_ = good;
    // Past kLiveLimit the older half goes, the cut moves to the first point left, and history is
    // dropped, so the archive must be asked again up to the new cut.
    if (live_.size() > kLiveLimit) {
        live_.erase(live_.begin(), live_.begin() + static_cast<std::ptrdiff_t>(live_.size() / 2));
        cutMs_ = live_.front().ms;
        dropHistory();
    }
    return true;
}

std::optional<int64_t> TrendSeries::liveHoldUntil(int64_t nowMs, int64_t freshnessMs) const
{
    if (live_.empty() || live_.back().gap())
        return std::nullopt;
    // The hold lasts until now but no longer than freshnessMs past the point: last at 1000 with
    // freshness 5000 gives 3000 when now is 3000 and 6000 when now is 9000.
    return std::max(live_.back().ms, std::min(nowMs, live_.back().ms + freshnessMs));
}

TrendSeries::Span TrendSeries::inRange(const std::vector<TrendPoint>& points, int64_t fromMs)
{
    auto it = std::upper_bound(points.begin(), points.end(), fromMs,
                               [](int64_t ms, const TrendPoint& point) { return ms < point.ms; });
    // upper_bound finds the first point after fromMs; stepping back one includes the point at or
    // before it.
    if (it != points.begin())
        --it;
    return Span{points.data() + (it - points.begin()), points.data() + points.size()};
}

std::optional<TrendReading> TrendSeries::readingAt(int64_t ms, int64_t holdUntilMs) const
{
    const auto column = std::find_if(columns_.begin(), columns_.end(),
                                     [ms](const Column& c) { return ms >= c.fromMs && ms <= c.toMs; });
    // A column gives a range reading only before the cut; after the cut, live points decide.
    if (column != columns_.end() && ms < cutMs_)
        return TrendReading{column->low, column->high};
    const TrendPoint* found = nullptr;
    // History is searched before live, and live times are at or after the cut, so the last point
    // at or before ms wins.
    for (const std::vector<TrendPoint>* points : {&history_, &live_}) {
        for (const TrendPoint& point : inRange(*points, ms))
            if (point.ms <= ms)
                found = &point;
            else
                break;
    }
    if (!found || found->gap())
        return std::nullopt;
    // Past the hold of the newest live point, nothing is read.
    if (!live_.empty() && found == &live_.back() && ms > holdUntilMs)
        return std::nullopt;
    return TrendReading{found->value, found->value};
}

} // namespace korvela
