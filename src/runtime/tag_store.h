#pragma once

#include "core/core_notifier.h"
#include "core/json.h"
#include "platform/clock.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvela {

// The latest observation of one tag. Immutable once made.
struct TagSample {
    json::value value;
    int64_t observedAt = 0; // milliseconds since the Unix epoch
    std::string quality;    // only "good" makes the value usable
    std::string origin;     // where the value came from; empty when not given
};

// Latest sample per tag with the per-tag configuration the engine derives from
// the scenario, plus free-form facts about the data source. A value is given
// out only while its sample is good and no older than the tag's freshness
// limit. Listeners hear every replacement or clearing of the samples.
class TagStore {
public:
    static constexpr int64_t kDefaultFreshnessMs = 5000;
    // Observation times beyond this many milliseconds from the epoch (about
    // 273,790 years) are refused, which keeps age arithmetic exact.
    static constexpr int64_t kObservedAtLimitMs = 8'640'000'000'000'000;

    struct Entry {
        std::string name;
        TagSample sample;
    };

    explicit TagStore(const Clock& clock = SystemClock::instance());
    TagStore(const TagStore&) = delete;
    TagStore& operator=(const TagStore&) = delete;

    // The usable value of a tag at `nowMs` (the clock's time when omitted), or
    // null: no sample, quality not exactly "good", or older than the limit.
    json::value value(std::string_view name) const;
    json::value value(std::string_view name, int64_t nowMs) const;
    // The same without a copy; nullptr where value() gives null for want of a
    // usable sample.
    const json::value* usableValue(std::string_view name, int64_t nowMs) const;
    // The rule behind both, for a sample and limit already at hand.
    static bool usable(const TagSample& sample, int64_t freshnessMs, int64_t nowMs);

    const TagSample* sample(std::string_view name) const;
    const std::vector<Entry>& samples() const { return samples_; }
    // Replaces (in place) or appends a sample; a data source fills samples
    // this way and then calls notifyListeners() once.
    void setSample(std::string_view name, TagSample sample);

    // Samples in snapshot form: name -> {"value", "observedAt", "quality", "origin"}.
    json::object snapshot() const;
    // Replaces every sample with those of a snapshot and notifies once. A
    // malformed entry ends it with a TypeError (RangeError for an observation
    // time out of range): earlier entries stay, later ones are gone, and
    // nobody is notified.
    void receiveSnapshot(const json::object& snapshot);
    // Empties the samples and the source facts (the configuration stays) and
    // notifies once.
    void clear();

    // Per-tag configuration: freshness limits (name -> integer ms) and
    // declared types (name -> text), in declaration order.
    int64_t freshnessLimit(std::string_view name) const;
    const json::object& freshnessMs() const { return freshnessMs_; }
    const json::object& tagTypes() const { return tagTypes_; }
    void setFreshness(std::string_view name, int64_t milliseconds);
    void setTagType(std::string_view name, std::string_view type);
    void clearConfiguration();
    // A view window takes the owner's tables from a projection: types must be
    // texts and limits numbers (truncated to whole milliseconds), else a
    // TypeError and the tables stay as they were.
    void replaceConfiguration(const json::object& tagTypes, const json::object& freshnessMs);

    // Facts about the data source, offered to expressions as "source." + key.
    const json::object& sourceFacts() const { return sourceFacts_; }
    json::object& sourceFacts() { return sourceFacts_; }

    CoreNotifier& notifier() { return notifier_; }
    void notifyListeners() { notifier_.notifyListeners(); }
    const Clock& clock() const { return clock_; }

private:
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };

    const Clock& clock_;
    std::vector<Entry> samples_;
    std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> sampleIndex_;
    json::object freshnessMs_;
    json::object tagTypes_;
    json::object sourceFacts_;
    CoreNotifier notifier_;
};

} // namespace korvela
