#pragma once

#include "core/export.h"
#include "core/json.h"
#include "runtime/tags/tag_store.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvela {

class Preferences;

// One sample a driver has read, before it reaches the store: named by the
// tag's resolved id (TagStore::resolve), or by its name when the id is
// kUnresolved.
struct TagWrite {
    std::string tag;
    TagSample sample;
    TagStore::TagId id = TagStore::kUnresolved;
};

// The tag store as the running drivers see it: writes land in batches with
// one notification each, only for tags the scenario declares, and a driver's
// state lands in the source facts ("<driverId>.state", "<driverId>.error").
class KORVELA_EXPORT SourceSink {
public:
    // How far ahead of the station's clock an observation time may lie: a
    // time further ahead would keep a value "fresh" long after the plant
    // stopped sending it.
    static constexpr int64_t kDefaultFutureSkewMs = 300'000;
    static constexpr int64_t kLongestFutureSkewMs = 86'400'000;
    // The station-local setting "sources.futureSkewMs" (0 to a day), or the
    // default when it is absent or malformed.
    static int64_t futureSkewSetting(const Preferences& preferences);

    explicit SourceSink(TagStore& tags) : tags_(tags) {}

    TagStore& tags() { return tags_; }
    // A driver resolves the tags it writes once, then names its writes by id.
    TagStore::TagId resolve(std::string_view tag) { return tags_.resolve(tag); }
    const Clock& clock() const { return tags_.clock(); }
    void setFutureSkewMs(int64_t milliseconds) { futureSkewMs_ = milliseconds; }

    // Undeclared tags are dropped; the listeners hear one notification when
    // anything was written. A sample whose value is not a finite number, or
    // whose observation time is out of range or too far ahead, lands as
    // "bad" without a value, and the error of its driver (the sample's
    // origin) says why until that tag is read well again.
    void write(std::vector<TagWrite>& batch);
    // Marks the tags "bad" (keeping their last value and observation time)
    // after a read or communication failure; one notification.
    void markBad(const std::vector<std::string>& tags);
    // Records the driver's state and error text; notifies only on a change.
    void setFacts(const std::string& driverId, std::string_view state, std::string_view error);

private:
    enum class Refusal { none, nonFiniteValue, observedAtOutOfRange, observedAtAhead };

    // What a driver's error fact is made of: its own error, else the samples
    // of it that were refused.
    struct DriverReport {
        std::string ownError;
        std::unordered_map<std::string, std::string> refusedTags; // tag -> why
        std::string latestRefused;
    };

    // Whether the driver's report changed.
    // The tag a write lands on when the scenario declares it.
    std::optional<TagStore::TagId> declaredTag(const TagWrite& write);
    bool refuse(const std::string& tag, const std::string& driverId, Refusal refusal);
    bool accept(const std::string& tag, const std::string& driverId);
    // Whether the error fact changed.
    bool publishError(const std::string& driverId);
    std::string refusalText(const std::string& tag, Refusal refusal) const;

    TagStore& tags_;
    int64_t futureSkewMs_ = kDefaultFutureSkewMs;
    std::unordered_map<std::string, DriverReport> drivers_;
    size_t refusedCount_ = 0;
};

} // namespace korvela
