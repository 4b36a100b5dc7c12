/*
 * Turns tag observations into closed-form timelines. Each declared animation holds a TimelineState
 * with a phase, a rate and a smoothed correction, which can be sampled at any time with no further
 * input. configure sets the declarations and gives each one a Track at the same index. accept
 * reads the freshness tags at one moment and acts only when their observation changes: it
 * evaluates the declaration's phase, rate and enabled expressions and re-anchors the state, so the
 * timeline continues from where it stood while it eases toward the new target. Stale tags freeze a
 * state at the present, and values and snapshot read the states held.
 */
#include "runtime/tags/timeline.h"

#include "core/errors.h"
#include "runtime/tags/tag_store.h"
#include "scenario/expression.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace korvela {

namespace {

// The key order matches TimelineState's field order, on which toMap and fromMap's aggregate
// initialisation both rely.
constexpr std::array<const char*, 7> kStateKeys{"phase", "rate", "error", "anchor", "validUntil", "smoothing",
                                                "maxCorrection"};

double secondsOf(int64_t milliseconds) { return static_cast<double>(milliseconds) / 1000.0; }

// Booleans, strings, null and structured values give no number.
std::optional<double> numberOf(const json::value& value)
{
    switch (value.kind()) {
    case json::kind::int64: return static_cast<double>(value.get_int64());
    case json::kind::uint64: return static_cast<double>(value.get_uint64());
    case json::kind::double_: return value.get_double();
    default: return std::nullopt;
    }
}

[[noreturn]] void malformed(std::string_view id)
{
    throw TypeError("Invalid animation declaration \"" + std::string(id) + "\"");
}

// A numeric setting of a declaration, or its default when absent.
double setting(std::string_view id, const json::object& declaration, std::string_view key, double fallback)
{
    const json::value* value = declaration.if_contains(key);
    if (!value)
        return fallback;
    const std::optional<double> number = numberOf(*value);
    if (!number)
        malformed(id);
    return *number;
}

// Nearest integer, halves away from zero.
double nearestWholePeriods(double quotient) { return std::round(quotient); }

} // namespace

double TimelineState::sample(double t) const
{
    // x is the time since the anchor, stopped at validUntil and never negative. A state held past
    // its validity stands still, and one sampled before its anchor gives phase.
    const double x = std::max(std::min(t, validUntil) - anchor, 0.0);
    if (x == 0)
        return phase;
    const double limit = maxCorrection * x;
    // The error is eased in with time constant smoothing, and its size is capped at maxCorrection
    // per elapsed second. For example, phase 10, rate 2, error 0.5, smoothing 0.7 and cap 0.04 at
    // x = 1 give 0.5·(1−e^(−1/0.7)) ≈ 0.38, which is capped to 0.04, so the result is 12.04.
    const double correction = std::min(std::max(error * (1 - std::exp(-x / smoothing)), -limit), limit);
    return phase + rate * x + correction;
}

json::object TimelineState::toMap() const
{
    const std::array<double, 7> fields{phase, rate, error, anchor, validUntil, smoothing, maxCorrection};
    json::object map;
    map.reserve(kStateKeys.size());
    for (size_t k = 0; k < kStateKeys.size(); ++k)
        map[kStateKeys[k]] = fields[k];
    return map;
}

TimelineState TimelineState::fromMap(const json::object& map)
{
    std::array<double, 7> fields{};
    // All seven keys must be present and numeric; the first one that is not throws, naming the
    // key.
    for (size_t k = 0; k < kStateKeys.size(); ++k) {
        const json::value* value = map.if_contains(kStateKeys[k]);
        const std::optional<double> number = value ? numberOf(*value) : std::nullopt;
        if (!number)
            throw TypeError(std::string("Timeline state \"") + kStateKeys[k] + "\" must be a number");
        fields[k] = *number;
    }
    return {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]};
}

TimelineSet::TimelineSet(const TagStore& store) : store_(store) {}

void TimelineSet::configure(const json::object& animations)
{
    declarations_ = animations;
    // Reconfiguring drops every state held, even for ids that stay declared.
    tracks_.assign(declarations_.size(), Track{});
}

const TimelineState* TimelineSet::state(std::string_view id) const
{
    const auto found = declarations_.find(id);
    if (found == declarations_.end())
        return nullptr;
    // The index comes from iterator distance into declarations_, which matches the track order set
    // in configure.
    const Track& track = tracks_[static_cast<size_t>(found - declarations_.begin())];
    return track.state ? &*track.state : nullptr;
}

void TimelineSet::accept(std::optional<int64_t> nowMs)
{
    const int64_t now = nowMs ? *nowMs : store_.clock().nowMs();
    // A malformed declaration throws, and the declarations after it are not handled in this call.
    for (size_t k = 0; k < declarations_.size(); ++k) {
        const auto& entry = declarations_.begin()[k];
        handleDeclaration(entry.key(), entry.value(), tracks_[k], now);
    }
}

void TimelineSet::handleDeclaration(std::string_view id, const json::value& declarationValue, Track& track,
                                    int64_t nowMs)
{
    if (!declarationValue.is_object())
        malformed(id);
    const json::object& declaration = declarationValue.get_object();
    const json::value* tagList = declaration.if_contains("freshnessTags");
    if (!tagList || !tagList->is_array())
        malformed(id);
    const json::array& tags = tagList->get_array();
    for (const json::value& tag : tags)
        if (!tag.is_string())
            malformed(id);
    const double t = secondsOf(nowMs);

    // Liveness: every freshness tag must give a usable, non-null value now.
    const bool stale = tags.empty() || std::any_of(tags.begin(), tags.end(), [&](const json::value& tag) {
        const json::value* value = store_.usableValue(tag.get_string(), nowMs);
        return !value || value->is_null();
    });
    if (stale) {
        // A stale state is frozen at the present by pulling validUntil down to now; an earlier
        // validUntil stays as it is.
        if (track.state && track.state->validUntil > t)
            track.state->validUntil = t;
        return;
    }

    // Observation: the oldest of the tags' observation times and where they came from.
    int64_t observedAt = std::numeric_limits<int64_t>::max();
    double validUntil = std::numeric_limits<double>::infinity();
    std::string originKey;
    for (size_t k = 0; k < tags.size(); ++k) {
        const std::string_view name = tags[k].get_string();
        // The sample is never null here, because every tag passed usableValue above.
        const TagSample& sample = *store_.sample(name);
        observedAt = std::min(observedAt, sample.observedAt);
        // validUntil becomes the earliest moment, in seconds, at which any of the tags goes stale.
        validUntil = std::min(validUntil, (static_cast<double>(sample.observedAt) +
                                           static_cast<double>(store_.freshnessLimit(name))) / 1000.0);
        if (k > 0)
            originKey += '/';
        originKey += sample.origin;
    }
    // With the same oldest observation and the same origins nothing new was seen, so the state
    // carries on unchanged.
    if (track.observedAt == observedAt && track.originKey == originKey)
        return;

    Expression evaluator(std::make_shared<json::object>(),
                         [this, nowMs](std::string_view name) { return store_.value(name, nowMs); });
    static const json::value absent;
    const json::value* phaseNode = declaration.if_contains("phase");
    const json::value* rateNode = declaration.if_contains("rate");
    const std::optional<double> measured = numberOf(evaluator.evaluate(phaseNode ? *phaseNode : absent));
    const std::optional<double> rate = numberOf(evaluator.evaluate(rateNode ? *rateNode : absent));
    // On a non-numeric or non-finite phase or rate the track is left untouched, observedAt
    // included, so the next accept tries again.
    if (!measured || !rate || !std::isfinite(*measured) || !std::isfinite(*rate))
        return;
    const json::value* enabledNode = declaration.if_contains("enabled");
    const json::value enabled = enabledNode ? evaluator.evaluate(*enabledNode) : json::value();
    // Only an enabled that evaluates to true lets the timeline advance; if it is absent or
    // evaluates to anything else, the rate is 0.
    const double effectiveRate = enabled.is_bool() && enabled.get_bool() ? *rate : 0.0;

    // The age is kept at zero or more, so a future-dated observation is never extrapolated
    // backwards.
    const double age = std::max(t - secondsOf(observedAt), 0.0);
    const double target = *measured + age * effectiveRate;
    // A change of origin drops the previous state, and the new state starts at target with no
    // error.
    const std::optional<TimelineState> previous =
        originKey == track.originKey ? track.state : std::optional<TimelineState>();
    const double period = setting(id, declaration, "period", 1.0);
    const double current = previous ? previous->sample(t) : target;
    // Whole periods make the error the shortest way to the target modulo period. With period 1,
    // current 0.95 and target 0.05, 0.9 rounds to 1, so the error is 0.05 + 1 − 0.95 = 0.1 forward
    // instead of 0.9 back.
    const double k = nearestWholePeriods((current - target) / period);

    // The state is re-anchored at now and starts from current, so the sampled value does not jump;
    // sample() then eases the error in.
    track.state = TimelineState{
        current,
        effectiveRate,
        previous ? target + k * period - current : 0.0,
        t,
        validUntil,
        setting(id, declaration, "smoothingSeconds", 0.7),
        setting(id, declaration, "maxCorrectionPerSecond", 0.04),
    };
    track.observedAt = observedAt;
    track.originKey = std::move(originKey);
}

json::object TimelineSet::values(int64_t nowMs) const
{
    const double t = secondsOf(nowMs);
    json::object values;
    // Declarations that hold no state yet are left out.
    for (const auto& entry : declarations_)
        if (const TimelineState* held = state(entry.key()))
            values[entry.key()] = held->sample(t);
    return values;
}

json::object TimelineSet::snapshot() const
{
    json::object snapshot;
    for (const auto& entry : declarations_)
        if (const TimelineState* held = state(entry.key()))
            snapshot[entry.key()] = held->toMap();
    return snapshot;
}

} // namespace korvela
