#pragma once

#include "core/json.h"
#include "platform/clock.h"
#include "runtime/archive_recorder.h"
#include "runtime/historian_settings.h"
#include "runtime/journal_event.h"

#include <QCoroTask>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <memory>
#include <vector>

namespace korvela {

class TagStore;

// The station's history: it records the changes of declared tags and the
// journal's events, and answers the archive viewer's queries. Everything that
// touches the database runs on one worker thread of its own, in order:
// changes gather on the UI thread and are committed in batches (at least every
// flush interval), queries wait behind the writes handed over before them,
// and old rows are pruned in small transactions between the batches.
class Historian : public QObject {

public:
    // Pending changes beyond this many are handed over at once.
    static constexpr size_t kBatchLimit = 50'000;
    // Rows kept for a retry while the database cannot be written.
    static constexpr size_t kBacklogLimit = 1'000'000;
    static constexpr int kPruneChunk = 2000;
    static constexpr int kFirstPruneDelayMs = 60'000;

    Historian(HistorianSettings settings, const Clock& clock = SystemClock::instance());
    ~Historian() override;

    const HistorianSettings& settings() const { return settings_; }

    // Takes the scenario's "tags" object (their "archive" rules). A malformed
    // rule fails with a FormatError and leaves the previous rules in place.
    void configure(const json::object& tagDeclarations);
    // Records what changed in the store since the last call.
    void observe(const TagStore& tags);
    // Adds a journal entry; a time of 0 means now.
    void journal(JournalEvent event);

    // Answers a viewer's record or detail query.
    QCoro::Task<json::object> query(json::object request);
    // Commits everything gathered so far and waits for it; fails while rows
    // wait for a retry because the database could not be written.
    QCoro::Task<void> flush();
    // Prunes what retention and the size cap no longer allow, in steps.
    QCoro::Task<void> prune();

private:
    struct Worker;

    void handOver();
    void tick();

    HistorianSettings settings_;
    const Clock& clock_;
    ArchiveRecorder recorder_;
    std::vector<HistoryRow> history_;
    std::vector<JournalEvent> journal_;
    std::shared_ptr<Worker> worker_;
    QThreadPool pool_;
    QTimer flushTimer_;
    QTimer pruneTimer_;
    bool pruning_ = false;
};

} // namespace korvela
