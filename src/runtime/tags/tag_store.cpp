/*
 * Keeps the latest sample of each tag in a vector indexed by name, written either by name or by a
 * resolved id that caches the sample's position. Every write first passes checkSample, which turns
 * a faulty sample into a bad one without a value, and then store or append. These record which
 * positions were written since the last notification and hold overwritten, unheard samples in
 * replaced_ until notifyListeners runs. Two epoch counters make the position and freshness-limit
 * caches stale lazily, when samples are forgotten or the configuration changes. Reads combine
 * quality, the cached limit and an overflow-safe age, and snapshots carry the samples to and from
 * JSON form.
 */
#include "runtime/tags/tag_store.h"

#include "core/errors.h"

#include <cmath>

namespace korvela {

namespace {

// Every snapshot error names the tag and then the problem, for example: Tag snapshot entry "pump":
// not an object.
std::string entryMessage(std::string_view name, std::string_view problem)
{
    std::string message = "Tag snapshot entry \"";
    message.append(name);
    message += "\": ";
    message.append(problem);
    return message;
}

// Checks the fields one by one and throws on the first problem, so receiveSnapshot stops at that
// entry. An absent value becomes null, and an absent or null origin becomes empty text. A
// non-finite value passes here; setSample makes it bad later.
TagSample sampleFromSnapshot(std::string_view name, const json::value& entry)
{
    if (!entry.is_object())
        throw TypeError(entryMessage(name, "not an object"));
    const json::object& fields = entry.get_object();
    const json::value* observedAt = fields.if_contains("observedAt");
    if (!observedAt || !observedAt->is_int64())
        throw TypeError(entryMessage(name, "observedAt must be an integer"));
    const int64_t milliseconds = observedAt->get_int64();
    // This is the same bound checkSample uses, so a snapshot entry with a time out of range throws
    // here and is never kept as a bad sample.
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

// Walks arrays and objects depth-first and stops at the first infinite or NaN real. Integers are
// always finite, so only doubles are tested.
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
    const auto found = sampleIndex_.find(name);
    if (found == sampleIndex_.end())
        return nullptr;
    const TagSample& sample = samples_[found->second].sample;
    // Tested here as well as in usable(), so a bad sample returns before its freshness limit is
    // looked up and cached.
    if (sample.quality != "good")
        return nullptr;
    return usable(sample, freshnessLimitAt(found->second), nowMs) ? &sample.value : nullptr;
}

// Pages read thousands of tags per rendering: the limit is looked up by name
// once per configuration, not once per read.
int64_t TagStore::freshnessLimitAt(size_t position) const
{
    // limits_ falls behind samples_ after appends and is grown to the full sample count at once.
    // New slots have epoch 0, which never equals configurationEpoch_ because that starts at 1, so
    // they are filled on their first read.
    if (limits_.size() <= position)
        limits_.resize(samples_.size());
    Limit& limit = limits_[position];
    // setFreshness, replaceConfiguration and clearConfiguration each bump configurationEpoch_, so
    // every cached limit is computed again on its next read.
    if (limit.epoch != configurationEpoch_) {
        limit.milliseconds = freshnessLimit(samples_[position].name);
        limit.epoch = configurationEpoch_;
    }
    return limit.milliseconds;
}

bool TagStore::usable(const TagSample& sample, int64_t freshnessMs, int64_t nowMs)
{
    if (sample.quality != "good")
        return false;
    int64_t age;
    // An overflowing subtraction is caught. If now lies before the sample, the true age is hugely
    // negative and counts as fresh, like any negative age below. Otherwise it is hugely positive
    // and stale.
    if (__builtin_sub_overflow(nowMs, sample.observedAt, &age))
        return nowMs < sample.observedAt; // far future sample / far later now
    // A future-dated sample has a negative age and stays usable. With a 5000 ms limit and
    // observedAt 1000, now 6000 gives age 5000, which is still usable; now 6001 is not.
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

SampleFault TagStore::checkSample(TagSample& sample) const
{
    // A time out of range replaces the whole sample with a bad one without a value, observed now
    // and keeping only its origin, so no age arithmetic ever sees that time.
    if (sample.observedAt > kObservedAtLimitMs || sample.observedAt < -kObservedAtLimitMs) {
        sample = TagSample{nullptr, clock_.nowMs(), "bad", std::move(sample.origin)};
        return SampleFault::observedAtOutOfRange;
    }
    // A non-finite value keeps its observation time and origin, but it loses its value and becomes
    // bad.
    if (notFinite(sample.value)) {
        sample.value = nullptr;
        sample.quality = "bad";
        return SampleFault::nonFiniteValue;
    }
    return SampleFault::none;
}

SampleFault TagStore::store(size_t position, TagSample sample, SampleFault fault)
{
    TagSample& current = samples_[position].sample;
    // If writtenBefore_ equals notification_, this position was already written in the current
    // batch. The sample being overwritten was never heard, so it goes to replaced_. Otherwise the
    // position is marked as written in this batch, and the old sample, already heard, is dropped.
    if (writtenBefore_[position] == notification_)
        replaced_.push_back({position, std::move(current)});
    else
        writtenBefore_[position] = notification_;
    current = std::move(sample);
    return fault;
}

size_t TagStore::append(std::string_view name, TagSample sample)
{
    const size_t position = samples_.size();
    sampleIndex_.emplace(std::string(name), position);
    samples_.push_back({std::string(name), std::move(sample)});
    // A new position counts as written in the current batch, so a second write before
    // notifyListeners moves this first sample into replaced_.
    writtenBefore_.push_back(notification_);
    return position;
}

SampleFault TagStore::setSample(std::string_view name, TagSample sample)
{
    const SampleFault fault = checkSample(sample);
    const auto found = sampleIndex_.find(name);
    if (found != sampleIndex_.end())
        return store(found->second, std::move(sample), fault);
    append(name, std::move(sample));
    return fault;
}

TagStore::TagId TagStore::resolve(std::string_view name)
{
    // Ids are handed out in call order and never reused. resolvedIndex_ is separate from
    // sampleIndex_, which is why an id outlives forgetSamples.
    const auto found = resolvedIndex_.find(name);
    if (found != resolvedIndex_.end())
        return found->second;
    const auto id = static_cast<TagId>(resolved_.size());
    resolved_.push_back({std::string(name)});
    resolvedIndex_.emplace(std::string(name), id);
    return id;
}

// The sample's position for a resolved name, found by name once after each
// time the samples were forgotten.
const size_t* TagStore::positionOf(TagId id) const
{
    Resolved& resolved = resolved_[id];
    // A stale position is looked up again. When the tag has no sample, the epoch stays stale, so a
    // later call still finds the tag once it is appended by name.
    if (resolved.positionEpoch != samplesEpoch_) {
        const auto found = sampleIndex_.find(resolved.name);
        if (found == sampleIndex_.end())
            return nullptr;
        resolved.position = found->second;
        resolved.positionEpoch = samplesEpoch_;
    }
    return &resolved.position;
}

bool TagStore::declared(TagId id) const
{
    Resolved& resolved = resolved_[id];
    if (resolved.declaredEpoch != configurationEpoch_) {
        // Only freshnessMs_ decides whether a tag is declared. That is why setTagType need not
        // bump configurationEpoch_.
        resolved.declared = freshnessMs_.contains(resolved.name);
        resolved.declaredEpoch = configurationEpoch_;
    }
    return resolved.declared;
}

const TagSample* TagStore::sample(TagId id) const
{
    const size_t* position = positionOf(id);
    return position ? &samples_[*position].sample : nullptr;
}

SampleFault TagStore::setSample(TagId id, TagSample sample)
{
    const SampleFault fault = checkSample(sample);
    if (const size_t* position = positionOf(id))
        return store(*position, std::move(sample), fault);
    Resolved& resolved = resolved_[id];
    // The new position is cached with the current epoch, so the next write by this id needs no
    // look-up by name.
    resolved.position = append(resolved.name, std::move(sample));
    resolved.positionEpoch = samplesEpoch_;
    return fault;
}

void TagStore::notifyListeners()
{
    // The batch description is handed over as a function, so the tag names are gathered only if
    // the notifier calls it.
    notifier_.notifyListeners([this] { return batchTags(); });
    // The listeners have read replacedSamples() by now. A batch whose storage grew past 1024
    // entries releases it; a smaller one keeps its capacity.
    if (replaced_.capacity() > kReplacedKeptCapacity)
        replaced_ = {};
    replaced_.clear();
    // Advancing notification_ makes every writtenBefore_ entry differ from it, so the next batch
    // starts with no position written.
    ++notification_;
}

std::string TagStore::batchTags() const
{
    std::string text;
    size_t named = 0;
    size_t more = 0;
    // Scans positions in the order the tags were first appended. For example, seven tags written
    // in one batch give "tags a, b, c, d, e and 2 more".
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
    // Bumping samplesEpoch_ makes every resolved id's cached position stale. notification_ is
    // kept, and the emptied writtenBefore_ leaves nothing pending until the next write.
    samples_.clear();
    limits_.clear();
    sampleIndex_.clear();
    writtenBefore_.clear();
    replaced_.clear();
    ++samplesEpoch_;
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
        // origin is always written as text, empty when none was given, and sampleFromSnapshot
        // reads it back as empty.
        form["origin"] = entry.sample.origin;
        snapshot[entry.name] = std::move(form);
    }
    return snapshot;
}

std::vector<std::string> TagStore::receiveSnapshot(const json::object& snapshot)
{
    // Samples are forgotten before any entry is checked, so an entry that throws leaves only the
    // entries before it.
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
    // A limit that is not an int64 counts as absent and gives the 5000 ms default.
    return limit && limit->is_int64() ? limit->get_int64() : kDefaultFreshnessMs;
}

void TagStore::setFreshness(std::string_view name, int64_t milliseconds)
{
    freshnessMs_[name] = milliseconds;
    ++configurationEpoch_;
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
        // Reals are truncated toward zero: 1500.9 gives 1500 and -2.7 gives -2. The 9.2e18 bound
        // keeps the cast inside int64, and NaN or infinity fail the bound and throw.
        if (limit.is_int64())
            limits[entry.key()] = limit.get_int64();
        else if (limit.is_double() && std::fabs(limit.get_double()) < 9.2e18)
            limits[entry.key()] = static_cast<int64_t>(limit.get_double());
        else
            throw TypeError("Freshness limit of \"" + std::string(entry.key()) + "\" must be a number");
    }
    // Both tables are checked fully before either is assigned, so a throw leaves the old
    // configuration in place.
    for (const auto& entry : tagTypes)
        if (!entry.value().is_string())
            throw TypeError("Type of tag \"" + std::string(entry.key()) + "\" must be a string");
    tagTypes_ = tagTypes;
    freshnessMs_ = std::move(limits);
    ++configurationEpoch_;
}

void TagStore::clearConfiguration()
{
    freshnessMs_.clear();
    tagTypes_.clear();
    ++configurationEpoch_;
}

} // namespace korvela
