#pragma once

// runtime/tags: the station's latest value of every tag, and the closed-form
// timelines views follow. Uses no other folder of runtime.

#include "core/core_notifier.h"
#include "core/export.h"
#include "core/json.h"
#include "platform/clock.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvela {

// The latest observation of one tag. Immutable once made.
struct KORVELA_EXPORT TagSample {
    json::value value;
    int64_t observedAt = 0; // milliseconds since the Unix epoch
    std::string quality;    // only "good" makes the value usable
    std::string origin;     // where the value came from; empty when not given
};

// Why the store would not keep a sample as it was written.
enum class SampleFault {
    none,
    // A number in the value (at any depth) is infinite or NaN: nothing
    // downstream can show, encode or record it.
    nonFiniteValue,
    // The observation time lies beyond the date range the station can
    // represent.
    observedAtOutOfRange,
};

// Whether a value holds a number that is not finite, at any depth.
bool holdsNonFiniteNumber(const json::value& value);

// Latest sample per tag with the per-tag configuration the engine derives from
// the scenario, plus free-form facts about the data source. A value is given
// out only while its sample is good and no older than the tag's freshness
// limit. Listeners hear every replacement or clearing of the samples. Used
// from one thread: its look-ups keep what they found for the next one.
class KORVELA_EXPORT TagStore {
public:
    static constexpr int64_t kDefaultFreshnessMs = 5000;
    // Observation times beyond this many milliseconds from the epoch (about
    // 273,790 years) are refused, which keeps age arithmetic exact.
    static constexpr int64_t kObservedAtLimitMs = 8'640'000'000'000'000;

    struct Entry {
        std::string name;
        TagSample sample;
    };

    // A tag's name resolved once, by a writer that writes the same tags over
    // and over (a driver), into a number later writes use instead: no look-up
    // by name per sample. Valid for the store's whole life, across clear(),
    // receiveSnapshot() and configuration changes.
    using TagId = uint32_t;
    static constexpr TagId kUnresolved = UINT32_MAX;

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
    // this way and then calls notifyListeners() once. A faulty sample is kept
    // as a "bad" one without a value (observed now when its time was the
    // fault), so nothing that reads the store ever meets it; the fault is
    // returned for the writer to report.
    SampleFault setSample(std::string_view name, TagSample sample);

    // The same by resolved name. The same id for the same name every time.
    TagId resolve(std::string_view name);
    const std::string& nameOf(TagId id) const { return resolved_[id].name; }
    // Whether the configuration gives the tag a freshness limit: the tags the
    // scenario declares.
    bool declared(TagId id) const;
    const TagSample* sample(TagId id) const;
    SampleFault setSample(TagId id, TagSample sample);

    // A sample that a later write replaced before the listeners heard of it:
    // a burst of one tag within one batch is seen by the listeners that want
    // every change (the historian), not only its last sample.
    struct Replaced {
        size_t position; // in samples()
        TagSample sample;
    };
    // In the order they were written; emptied after each notification, and
    // by clear() and receiveSnapshot().
    const std::vector<Replaced>& replacedSamples() const { return replaced_; }
    // Counts the notifications sent: replaced samples belong to the next one.
    uint64_t notifications() const { return notification_; }

    // Samples in snapshot form: name -> {"value", "observedAt", "quality", "origin"}.
    json::object snapshot() const;
    // Replaces every sample with those of a snapshot and notifies once. A
    // malformed entry ends it with a TypeError (RangeError for an observation
    // time out of range): earlier entries stay, later ones are gone, and
    // nobody is notified. A value holding a non-finite number makes its
    // sample "bad"; the names of such samples are returned.
    std::vector<std::string> receiveSnapshot(const json::object& snapshot);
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
    // Tells the listeners about the samples written since they last heard;
    // a failing listener is logged with the tags of the notification.
    void notifyListeners();
    const Clock& clock() const { return clock_; }

private:
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };

    // A resolved name and what was last found for it; stale once samples
    // were forgotten or the configuration changed since.
    struct Resolved {
        std::string name;
        size_t position = 0;
        uint64_t positionEpoch = 0;
        uint64_t declaredEpoch = 0;
        bool declared = false;
    };

    void forgetSamples();
    std::string batchTags() const;
    SampleFault checkSample(TagSample& sample) const;
    SampleFault store(size_t position, TagSample sample, SampleFault fault);
    int64_t freshnessLimitAt(size_t position) const;
    size_t append(std::string_view name, TagSample sample);
    const size_t* positionOf(TagId id) const;

    const Clock& clock_;
    std::vector<Entry> samples_;
    // Per position: the notification a sample was written before; equal to
    // notification_ while the listeners have not heard of it.
    std::vector<uint64_t> writtenBefore_;
    uint64_t notification_ = 0;
    std::vector<Replaced> replaced_;
    std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> sampleIndex_;
    // Both start at 1 so that a new resolution is stale until looked up.
    uint64_t samplesEpoch_ = 1;
    uint64_t configurationEpoch_ = 1;
    mutable std::vector<Resolved> resolved_;
    // Per position: the freshness limit of its tag, as of a configuration.
    struct Limit {
        uint64_t epoch = 0;
        int64_t milliseconds = 0;
    };
    mutable std::vector<Limit> limits_;
    std::unordered_map<std::string, TagId, NameHash, std::equal_to<>> resolvedIndex_;
    json::object freshnessMs_;
    json::object tagTypes_;
    json::object sourceFacts_;
    CoreNotifier notifier_;
};

} // namespace korvela
