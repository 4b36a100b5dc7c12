#include "runtime/tags/tag_store.h"

#include "core/errors.h"

#include <cmath>

namespace korvela {

namespace {

std::string entryMessage(std::string_view name, std::string_view problem)
{
    std::string message = "Tag snapshot entry \"";
    message.append(name);
    message += "\": ";
    message.append(problem);
    return message;
}

TagSample sampleFromSnapshot(std::string_view name, const json::value& entry)
{
    if (!entry.is_object())
        throw TypeError(entryMessage(name, "not an object"));
    const json::object& fields = entry.get_object();
    const json::value* observedAt = fields.if_contains("observedAt");
    if (!observedAt || !observedAt->is_int64())
        throw TypeError(entryMessage(name, "observedAt must be an integer"));
    const int64_t milliseconds = observedAt->get_int64();
    if (milliseconds > TagStore::kObservedAtLimitMs || milliseconds < -TagStore::kObservedAtLimitMs)
        throw RangeError(entryMessage(name, "observedAt out of range"));
    const json::value* quality = fields.if_contains("quality");
    if (!quality || !quality->is_string())
        throw TypeError(entryMessage(name, "quality must be a string"));
    const json::value* origin = fields.if_contains("origin");
    if (origin && !origin->is_null() && !origin->is_string())
        throw TypeError(entryMessage(name, "origin must be a string"));
    const json::value* value = fields.if_contains("value");
    return TagSample{
        value ? *value : json::value(),
        milliseconds,
        std::string(quality->get_string()),
        origin && origin->is_string() ? std::string(origin->get_string()) : std::string(),
    };
}

// A burst's worth of replaced samples is let go after it was heard; a few
// stay allocated for the next batch.
constexpr size_t kReplacedKeptCapacity = 1024;

// Tags named in a failing listener's report.
constexpr size_t kReportedTagNames = 5;

} // namespace

bool holdsNonFiniteNumber(const json::value& value)
{
    switch (value.kind()) {
    case json::kind::double_:
        return !std::isfinite(value.get_double());
    case json::kind::array:
        for (const json::value& item : value.get_array())
            if (holdsNonFiniteNumber(item))
                return true;
        return false;
    case json::kind::object:
        for (const auto& entry : value.get_object())
            if (holdsNonFiniteNumber(entry.value()))
                return true;
        return false;
    default:
        return false;
    }
}

namespace {

// The test of every write: a bare real is checked here, only lists and
// objects need the walk.
bool notFinite(const json::value& value)
{
    if (const double* real = value.if_double())
        return !std::isfinite(*real);
    return value.is_structured() && holdsNonFiniteNumber(value);
}

} // namespace

TagStore::TagStore(const Clock& clock) : clock_(clock) {}

const TagSample* TagStore::sample(std::string_view name) const
{
    const auto found = sampleIndex_.find(name);
    return found == sampleIndex_.end() ? nullptr : &samples_[found->second].sample;
}

const json::value* TagStore::usableValue(std::string_view name, int64_t nowMs) const
{
    const TagSample* found = sample(name);
    if (!found || found->quality != "good")
        return nullptr;
    return usable(*found, freshnessLimit(name), nowMs) ? &found->value : nullptr;
}

bool TagStore::usable(const TagSample& sample, int64_t freshnessMs, int64_t nowMs)
{
    if (sample.quality != "good")
        return false;
    int64_t age;
    if (__builtin_sub_overflow(nowMs, sample.observedAt, &age))
        return nowMs < sample.observedAt; // far future sample / far later now
    return age <= freshnessMs;
}

json::value TagStore::value(std::string_view name, int64_t nowMs) const
{
    const json::value* usable = usableValue(name, nowMs);
    return usable ? *usable : json::value();
}

json::value TagStore::value(std::string_view name) const
{
    return value(name, clock_.nowMs());
}

SampleFault TagStore::setSample(std::string_view name, TagSample sample)
{
    SampleFault fault = SampleFault::none;
    if (sample.observedAt > kObservedAtLimitMs || sample.observedAt < -kObservedAtLimitMs) {
        fault = SampleFault::observedAtOutOfRange;
        sample = TagSample{nullptr, clock_.nowMs(), "bad", std::move(sample.origin)};
    } else if (notFinite(sample.value)) {
        fault = SampleFault::nonFiniteValue;
        sample.value = nullptr;
        sample.quality = "bad";
    }
    const auto found = sampleIndex_.find(name);
    if (found != sampleIndex_.end()) {
        const size_t position = found->second;
        TagSample& current = samples_[position].sample;
        if (writtenBefore_[position] == notification_)
            replaced_.push_back({position, std::move(current)});
        else
            writtenBefore_[position] = notification_;
        current = std::move(sample);
        return fault;
    }
    sampleIndex_.emplace(std::string(name), samples_.size());
    samples_.push_back({std::string(name), std::move(sample)});
    writtenBefore_.push_back(notification_);
    return fault;
}

void TagStore::notifyListeners()
{
    notifier_.notifyListeners([this] { return batchTags(); });
    if (replaced_.capacity() > kReplacedKeptCapacity)
        replaced_ = {};
    replaced_.clear();
    ++notification_;
}

std::string TagStore::batchTags() const
{
    std::string text;
    size_t named = 0;
    size_t more = 0;
    for (size_t position = 0; position < samples_.size(); ++position) {
        if (writtenBefore_[position] != notification_)
            continue;
        if (named == kReportedTagNames) {
            ++more;
            continue;
        }
        text += named++ == 0 ? "tags " : ", ";
        text += samples_[position].name;
    }
    if (named == 0)
        return "no tags written";
    if (more > 0)
        text += " and " + std::to_string(more) + " more";
    return text;
}

void TagStore::forgetSamples()
{
    samples_.clear();
    sampleIndex_.clear();
    writtenBefore_.clear();
    replaced_.clear();
}

json::object TagStore::snapshot() const
{
    json::object snapshot;
    snapshot.reserve(samples_.size());
    for (const Entry& entry : samples_) {
        json::object form;
        form["value"] = entry.sample.value;
        form["observedAt"] = entry.sample.observedAt;
        form["quality"] = entry.sample.quality;
        form["origin"] = entry.sample.origin;
        snapshot[entry.name] = std::move(form);
    }
    return snapshot;
}

std::vector<std::string> TagStore::receiveSnapshot(const json::object& snapshot)
{
    forgetSamples();
    std::vector<std::string> refused;
    for (const auto& entry : snapshot)
        if (setSample(entry.key(), sampleFromSnapshot(entry.key(), entry.value())) != SampleFault::none)
            refused.emplace_back(entry.key());
    notifyListeners();
    return refused;
}

void TagStore::clear()
{
    forgetSamples();
    sourceFacts_.clear();
    notifyListeners();
}

int64_t TagStore::freshnessLimit(std::string_view name) const
{
    const json::value* limit = freshnessMs_.if_contains(name);
    return limit && limit->is_int64() ? limit->get_int64() : kDefaultFreshnessMs;
}

void TagStore::setFreshness(std::string_view name, int64_t milliseconds)
{
    freshnessMs_[name] = milliseconds;
}

void TagStore::setTagType(std::string_view name, std::string_view type)
{
    tagTypes_[name] = type;
}

void TagStore::replaceConfiguration(const json::object& tagTypes, const json::object& freshnessMs)
{
    json::object limits;
    limits.reserve(freshnessMs.size());
    for (const auto& entry : freshnessMs) {
        const json::value& limit = entry.value();
        if (limit.is_int64())
            limits[entry.key()] = limit.get_int64();
        else if (limit.is_double() && std::fabs(limit.get_double()) < 9.2e18)
            limits[entry.key()] = static_cast<int64_t>(limit.get_double());
        else
            throw TypeError("Freshness limit of \"" + std::string(entry.key()) + "\" must be a number");
    }
    for (const auto& entry : tagTypes)
        if (!entry.value().is_string())
            throw TypeError("Type of tag \"" + std::string(entry.key()) + "\" must be a string");
    tagTypes_ = tagTypes;
    freshnessMs_ = std::move(limits);
}

void TagStore::clearConfiguration()
{
    freshnessMs_.clear();
    tagTypes_.clear();
}

} // namespace korvela
