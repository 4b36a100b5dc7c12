#pragma once

// runtime/history: the historian, its database and requests, the archive
// recorder and the journal's entries. Uses runtime/async and runtime/tags.

#include "core/export.h"
#include "core/json.h"
#include "platform/clock.h"
#include "runtime/history/archive_recorder.h"
#include "runtime/history/historian_settings.h"
#include "runtime/history/journal_event.h"

#include <QCoroTask>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

namespace korvela {

class TagStore;

// What the administration shows of the historian, and what its journal
// entries tell: whether it writes, and what it had to give up or set aside.
struct HistorianStatus {
    // The file, or the server and database.
    std::string location;
    // Why the last write failed (Russian); empty while rows are written.
    std::string problem;
    // Low free space in the station's data directory (Russian); empty otherwise.
    std::string spaceNotice;
    // Damaged files moved aside since the start, oldest first.
    std::vector<std::string> setAside;
    // Rows waiting for a retry, and rows given up because too many waited.
    int64_t waitingRows = 0;
    int64_t droppedRows = 0;
};

// The station's history: it records the changes of declared tags and the
// journal's events, and answers the archive viewer's queries. Everything that
// touches the database runs on one worker thread of its own, in order:
// changes gather on the UI thread and are committed in batches (at least every
// flush interval), queries wait behind the writes handed over before them,
// and old rows are pruned in small transactions between the batches.
//
// A SQLite file found damaged is moved aside under a time-stamped name (never
// deleted) and a new one is started; a failure keeps the rows for a retry up
// to a limit, counting what it gives up. Both reach the journal once writing
// works again, and status() tells the administration at any time.
class KORVELA_EXPORT Historian : public QObject {

public:
    // Pending changes beyond this many are handed over at once.
    static constexpr size_t kBatchLimit = 50'000;
    // Rows and journal entries kept for a retry while the database cannot be
    // written; beyond them the oldest give way and are counted.
    static constexpr size_t kBacklogLimit = 200'000;
    static constexpr size_t kBacklogEventLimit = 20'000;
    static constexpr int kPruneChunk = 2000;
    static constexpr int kFirstPruneDelayMs = 60'000;

    Historian(HistorianSettings settings, const Clock& clock = SystemClock::instance());
    ~Historian() override;

    const HistorianSettings& settings() const { return settings_; }
    HistorianStatus status() const;

    // The station's node identifier, which keys every row; given before the
    // first row or query.
    void identify(std::string station);
    // Takes the scenario's "tags" object (their "archive" rules) and the
    // scenario the rows from now on belong to. A malformed rule fails with a
    // FormatError and leaves the previous rules in place.
    void configure(const json::object& tagDeclarations, std::string scenario = {});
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
    ArchiveScope scope_;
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
