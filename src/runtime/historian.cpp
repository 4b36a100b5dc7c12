/*
 * Gathers tag changes and journal events on the calling thread and commits them through a
 * one-thread pool that owns the database connection. observe, journal and tick fill history_ and
 * journal_, and handOver moves both vectors into a pool task that calls Worker::write. A failed
 * write keeps its rows in the worker's backlog for the next attempt. query and flush hand over
 * first, so their pool tasks run only after every write queued before them. prune runs pruneStep
 * on the pool, one step at a time, until a step reports nothing left.
 */
#include "runtime/historian.h"

#include "core/errors.h"
#include "runtime/background_work.h"
#include "runtime/historian_database.h"
#include "runtime/historian_request.h"
#include "runtime/tag_store.h"

#include <QPointer>
#include <mutex>

namespace korvela {

// The worker thread's side: the connection (opened on first use and again
// after a failure) and the batches waiting for a retry.
struct Historian::Worker {
    HistorianSettings settings;
    std::unique_ptr<HistorianDatabase> database;
    std::vector<HistoryRow> backlogHistory;
    std::vector<JournalEvent> backlogJournal;
    std::mutex errorMutex;
    std::string writeError;

    HistorianDatabase& open()
    {
        if (!database)
            database = std::make_unique<HistorianDatabase>(settings);
        return *database;
    }

    void write(std::vector<HistoryRow> history, std::vector<JournalEvent> journal)
    {
        // Rows from a failed write go first: the new rows are appended to the backlog, and the
        // combined vectors become this attempt's input, so the rows stay in time order.
        if (!backlogHistory.empty() || !backlogJournal.empty()) {
            backlogHistory.insert(backlogHistory.end(), std::make_move_iterator(history.begin()),
                                  std::make_move_iterator(history.end()));
            backlogJournal.insert(backlogJournal.end(), std::make_move_iterator(journal.begin()),
                                  std::make_move_iterator(journal.end()));
            history = std::move(backlogHistory);
            journal = std::move(backlogJournal);
            // A moved-from vector is valid but unspecified, so these clears make the backlog empty
            // before a failure can refill it.
            backlogHistory.clear();
            backlogJournal.clear();
        }
        try {
            open().write(history, journal);
            const std::lock_guard lock(errorMutex);
            writeError.clear();
        } catch (const std::exception& error) {
            // The connection may be gone (a server restarting): reopen next
            // time and keep the rows, the oldest giving way beyond the limit.
            database.reset();
            // Only history rows are capped. With the limit of 1,000,000 and 1,000,200 rows, the
            // oldest 200 are erased. Journal events are kept whole.
            if (history.size() > kBacklogLimit)
                history.erase(history.begin(), history.end() - kBacklogLimit);
            backlogHistory = std::move(history);
            backlogJournal = std::move(journal);
            const std::lock_guard lock(errorMutex);
            // A message is logged only when it differs from the stored one. A failure that keeps
            // repeating logs once, until a successful write or takeWriteError clears the stored
            // text.
            if (writeError != error.what())
                qWarning("Archive not written, kept for a retry: %s", error.what());
            writeError = error.what();
        }
    }

    std::string takeWriteError()
    {
        const std::lock_guard lock(errorMutex);
        // Reading clears the error, so one failure is reported to one caller; a later failed write
        // sets it again.
        return std::exchange(writeError, {});
    }
};

Historian::Historian(HistorianSettings settings, const Clock& clock)
    : settings_(std::move(settings)), clock_(clock), worker_(std::make_shared<Worker>())
{
    worker_->settings = settings_;
    // One thread that never expires: a database connection belongs to the
    // thread that opened it, and one thread keeps the writes in order.
    pool_.setMaxThreadCount(1);
    pool_.setExpiryTimeout(-1);
    flushTimer_.setInterval(settings_.flushIntervalMs);
    flushTimer_.callOnTimeout(this, &Historian::tick);
    flushTimer_.start();
    pruneTimer_.setInterval(settings_.pruneIntervalMs);
    pruneTimer_.callOnTimeout(this, [this] { prune(); });
    pruneTimer_.start();
    // A station that was off for a while catches up on retention soon after
    // it starts, not only at the first full interval.
    QTimer::singleShot(kFirstPruneDelayMs, this, [this] { prune(); });
}

Historian::~Historian()
{
    // What was gathered is committed before the station closes.
    handOver();
    // The connection is closed in a pool task because it belongs to the worker thread. waitForDone
    // then blocks until the last write and this close have both run.
    pool_.start([worker = worker_] { worker->database.reset(); });
    pool_.waitForDone();
}

void Historian::configure(const json::object& tagDeclarations)
{
    ArchiveRecorder configured;
    configured.configure(tagDeclarations);
    // The rules are built on a temporary first, so a FormatError thrown here leaves recorder_
    // unchanged.
    recorder_ = std::move(configured);
}

void Historian::observe(const TagStore& tags)
{
    const int64_t now = clock_.nowMs();
    recorder_.scan(tags, now, history_);
    recorder_.scanSourceStates(tags.sourceFacts(), now, journal_);
    if (history_.size() >= kBatchLimit)
        handOver();
}

void Historian::journal(JournalEvent event)
{
    // 0 stands for now, so an event built without a time is stamped when it is added.
    if (event.occurredMs == 0)
        event.occurredMs = clock_.nowMs();
    journal_.push_back(std::move(event));
}

void Historian::tick()
{
    recorder_.releaseDue(clock_.nowMs(), history_);
    handOver();
}

void Historian::handOver()
{
    if (history_.empty() && journal_.empty())
        return;
    // The vectors are moved into the task; resetting them to {} afterwards puts the members back
    // into a known empty state.
    pool_.start([worker = worker_, history = std::move(history_), journal = std::move(journal_)]() mutable {
        worker->write(std::move(history), std::move(journal));
    });
    history_ = {};
    journal_ = {};
}

QCoro::Task<json::object> Historian::query(json::object request)
{
    const HistorianRequest parsed = parseHistorianRequest(request);
    // Changes gathered so far belong in the answer.
    handOver();
    // The lambda holds a copy of the parsed request and a shared worker, so it stays valid while
    // it waits on the pool.
    auto work = [worker = worker_, parsed]() -> json::object {
        HistorianDatabase& database = worker->open();
        if (const auto* detail = std::get_if<DetailQuery>(&parsed))
            return database.detail(*detail);
        return database.records(std::get<RecordQuery>(parsed));
    };
    json::object answer = co_await runInBackground(std::move(work), &pool_);
    co_return answer;
}

QCoro::Task<void> Historian::flush()
{
    recorder_.releaseDue(clock_.nowMs(), history_);
    handOver();
    // This check is queued behind the write that handOver just started, so it reports that write's
    // outcome.
    auto work = [worker = worker_] { return worker->takeWriteError(); };
    const std::string error = co_await runInBackground(std::move(work), &pool_);
    if (!error.empty())
        throw StateError(error);
}

QCoro::Task<void> Historian::prune()
{
    // A call made while pruning is already under way returns at once. The flag is cleared only if
    // this object still exists.
    if (pruning_)
        co_return;
    pruning_ = true;
    QPointer<Historian> self(this);
    // With 30 retention days, the cutoff is 2,592,000,000 ms before now. The int64_t keeps the
    // product out of int range.
    const int64_t cutoff = clock_.nowMs() - int64_t{settings_.retentionDays} * 86'400'000;
    const int64_t cap = settings_.sizeCapBytes;
    std::shared_ptr<Worker> worker = worker_;
    bool more = true;
    try {
        // self is checked between steps because the Historian may be destroyed while a step is
        // awaited. The step uses its own shared copy of the worker.
        while (more && self) {
            auto step = [worker, cutoff, cap] { return worker->open().pruneStep(cutoff, cap, kPruneChunk); };
            more = co_await runInBackground(std::move(step), &pool_);
        }
    } catch (const std::exception& error) {
        qWarning("Archive pruning stopped: %s", error.what());
    }
    if (self)
        pruning_ = false;
}

} // namespace korvela
