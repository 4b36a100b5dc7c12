#pragma once

#include "core/export.h"
#include "core/json.h"
#include "runtime/history/journal_event.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvela {

class TagStore;
struct TagSample;

// What a tag declaration may say about its history ("archive" key):
// "minIntervalMs" keeps at most one recorded change per interval (the latest
// one is recorded when the interval has passed), "deadband" ignores numeric
// changes no larger than it since the last recorded value. A change of
// quality is always recorded.
struct ArchiveRule {
    int64_t minIntervalMs = 0;
    double deadband = 0;

    // FormatError naming the tag for a malformed "archive" object.
    static ArchiveRule fromDeclaration(const std::string& tag, const json::object& declaration);
};

// Turns the tag store's samples into the changes worth recording: only tags
// the scenario declares, only when value or quality changed, under each
// tag's rule; every sample of a burst counts, also those a later one of the
// same batch replaced. Runs on the UI thread after every notification of the
// store; the scan costs a comparison per tag, nothing more for unchanged ones.
class KORVELA_EXPORT ArchiveRecorder {
public:
    // Takes the scenario's "tags" object; forgets what was seen before.
    void configure(const json::object& declarations);

    // Appends the changes since the last scan, then the held changes whose
    // interval has passed at `nowMs`.
    void scan(const TagStore& tags, int64_t nowMs, std::vector<HistoryRow>& out);
    // Only the held changes whose interval has passed.
    void releaseDue(int64_t nowMs, std::vector<HistoryRow>& out);

    // Changes of the source facts "<driver>.state", and a connected driver's
    // "<driver>.error" appearing or clearing, as journal entries.
    void scanSourceStates(const json::object& facts, int64_t nowMs, std::vector<JournalEvent>& out);

private:
    struct TagState {
        ArchiveRule rule;
        bool seen = false;
        json::value seenValue;
        std::string seenQuality;
        bool recorded = false;
        json::value recordedValue;
        std::string recordedQuality;
        int64_t recordedAtMs = 0;
        std::optional<HistoryRow> held;
        std::optional<json::value> heldValue;
    };

    void consider(const std::string& name, TagState& state, const TagSample& sample, std::vector<HistoryRow>& out);
    static void record(const std::string& name, TagState& state, const json::value& value, const std::string& quality,
                       int64_t observedMs, std::vector<HistoryRow>& out);
    void index(const TagStore& tags);

    std::unordered_map<std::string, TagState> states_;
    // The state of each store position (null for undeclared tags), rebuilt
    // when the store's list of names changes.
    std::vector<TagState*> byPosition_;
    std::vector<std::string> positionNames_;
    // How many of the store's replaced samples were taken, and in which batch.
    uint64_t replacedBatch_ = 0;
    size_t replacedTaken_ = 0;
    struct SourceRecord {
        std::string state;
        bool failing = false;
    };
    std::unordered_map<std::string, SourceRecord> sourceStates_;
};

} // namespace korvela
