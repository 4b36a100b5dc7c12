#include "runtime/history/historian.h"

#include "core/detached_task.h"
#include "core/errors.h"
#include "runtime/async/background_work.h"
#include "runtime/history/historian_database.h"
#include "runtime/history/historian_request.h"
#include "runtime/tags/tag_store.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <deque>
#include <mutex>
#include <sys/statvfs.h>

namespace korvela {

namespace {

using Cause = HistorianFault::Cause;

// One hand-over: the rows of one scope, and when they were handed over.
struct Batch {
    ArchiveScope scope;
    std::vector<HistoryRow> history;
    std::vector<JournalEvent> journal;
    int64_t handedMs = 0;
};

JournalEvent historianEvent(int64_t occurredMs, const char* kind, const char* severity, json::object detail)
{
    return JournalEvent{occurredMs, kind, "historian", severity, "", std::move(detail)};
}

std::string locationOf(const HistorianSettings& settings)
{
    if (settings.backend == HistorianSettings::Backend::sqlite)
        return settings.sqlitePath;
    return "PostgreSQL " + settings.host + ":" + std::to_string(settings.port) + "/" + settings.database;
}

// "history.sqlite" → "history.damaged-20261217-081500.sqlite" beside it (a
// number added while the name is taken). The WAL and shared-memory files
// follow under the same name, so the set opens together for an inspection.
std::string moveAside(const std::string& path)
{
    const QFileInfo file(QString::fromStdString(path));
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString stem = file.dir().filePath(file.completeBaseName() + QStringLiteral(".damaged-") + stamp);
    const QString suffix = file.suffix().isEmpty() ? QString() : '.' + file.suffix();
    QString target = stem + suffix;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo::exists(target + "-wal"); ++n)
        target = stem + '-' + QString::number(n) + suffix;
    if (!QDir().rename(file.filePath(), target))
        throw HistorianFault(Cause::unavailable, "Архив недоступен: повреждённый файл " + path
                                                     + " не удалось переместить; переместите его вручную");
    for (const char* companion : {"-wal", "-shm"}) {
        const QString from = file.filePath() + companion;
        if (QFileInfo::exists(from))
            QDir().rename(from, target + companion);
    }
    return target.toStdString();
}

std::string megabytesText(int64_t bytes)
{
    return std::to_string(bytes / 1'000'000) + " МБ";
}

} // namespace

// The worker thread's side: the connection (opened on first use and again
// after a failure), the batches waiting for a retry and what status() shows.
struct Historian::Worker {
    HistorianSettings settings;
    std::string station;
    std::unique_ptr<HistorianDatabase> database;
    std::deque<Batch> backlog;
    size_t backlogRows = 0;
    size_t backlogEvents = 0;
    // Journal entries of the historian about itself, written with the next batch.
    std::vector<JournalEvent> notes;
    int64_t droppedSinceFailure = 0;
    bool pruneRefused = false;

    mutable std::mutex mutex;
    std::string writeError;
    HistorianStatus status;

    bool sqlite() const { return settings.backend == HistorianSettings::Backend::sqlite; }

    HistorianDatabase& open()
    {
        if (!database)
            database = std::make_unique<HistorianDatabase>(settings, station);
        return *database;
    }

    // Runs `work` on the database; a damaged file is moved aside, and the
    // work runs once more on a new one.
    template <typename Work>
    auto withDatabase(Work work, int64_t nowMs)
    {
        try {
            return work(open());
        } catch (const HistorianFault& fault) {
            if (fault.cause() != Cause::damaged || !sqlite())
                throw;
            setAside(fault, nowMs);
        }
        return work(open());
    }

    void setAside(const HistorianFault& fault, int64_t nowMs)
    {
        database.reset();
        const std::string moved = moveAside(settings.sqlitePath);
        qWarning("History file damaged, moved aside to %s; a new one is started: %s", moved.c_str(), fault.what());
        notes.push_back(historianEvent(nowMs, "historian.damaged", "error",
                                       {{"file", settings.sqlitePath}, {"movedTo", moved}, {"cause", fault.what()}}));
        const std::lock_guard lock(mutex);
        status.setAside.push_back(moved);
    }

    void enqueue(Batch batch)
    {
        backlogRows += batch.history.size();
        backlogEvents += batch.journal.size();
        if (!backlog.empty() && backlog.back().scope == batch.scope) {
            Batch& last = backlog.back();
            last.history.insert(last.history.end(), std::make_move_iterator(batch.history.begin()),
                                std::make_move_iterator(batch.history.end()));
            last.journal.insert(last.journal.end(), std::make_move_iterator(batch.journal.begin()),
                                std::make_move_iterator(batch.journal.end()));
            last.handedMs = batch.handedMs;
        } else {
            backlog.push_back(std::move(batch));
        }
    }

    // The oldest rows give way beyond the limits; each one is counted.
    void trimBacklog()
    {
        int64_t dropped = 0;
        for (Batch& batch : backlog) {
            if (backlogRows <= kBacklogLimit && backlogEvents <= kBacklogEventLimit)
                break;
            const size_t rows = std::min(batch.history.size(), backlogRows - std::min(backlogRows, kBacklogLimit));
            batch.history.erase(batch.history.begin(), batch.history.begin() + static_cast<ptrdiff_t>(rows));
            const size_t events =
                std::min(batch.journal.size(), backlogEvents - std::min(backlogEvents, kBacklogEventLimit));
            batch.journal.erase(batch.journal.begin(), batch.journal.begin() + static_cast<ptrdiff_t>(events));
            backlogRows -= rows;
            backlogEvents -= events;
            dropped += static_cast<int64_t>(rows + events);
        }
        if (dropped == 0)
            return;
        droppedSinceFailure += dropped;
        const std::lock_guard lock(mutex);
        status.droppedRows += dropped;
    }

    void checkSpace(int64_t nowMs)
    {
        const std::string directory = QFileInfo(QString::fromStdString(settings.sqlitePath)).absolutePath().toStdString();
        struct statvfs space {};
        if (::statvfs(directory.c_str(), &space) != 0)
            return;
        const int64_t freeBytes = static_cast<int64_t>(space.f_bavail) * static_cast<int64_t>(space.f_frsize);
        std::string notice;
        if (freeBytes < settings.lowSpaceBytes)
            notice = "Мало места на диске: в папке " + directory + " свободно " + megabytesText(freeBytes)
                     + " (предупреждение ниже " + megabytesText(settings.lowSpaceBytes)
                     + "). Когда место закончится, архив и настройки перестанут записываться.";
        const std::lock_guard lock(mutex);
        if (notice.empty() == status.spaceNotice.empty())
            return;
        if (!notice.empty()) {
            qWarning("Low disk space in %s: %lld bytes free", directory.c_str(), static_cast<long long>(freeBytes));
            notes.push_back(historianEvent(nowMs, "historian.lowSpace", "warning",
                                           {{"directory", directory},
                                            {"freeBytes", freeBytes},
                                            {"thresholdBytes", settings.lowSpaceBytes}}));
        }
        status.spaceNotice = std::move(notice);
    }

    bool lowOnSpace() const
    {
        const std::lock_guard lock(mutex);
        return !status.spaceNotice.empty();
    }

    void write(Batch batch)
    {
        const int64_t nowMs = batch.handedMs;
        enqueue(std::move(batch));
        checkSpace(nowMs);
        while (!backlog.empty()) {
            Batch& first = backlog.front();
            try {
                writeFirst(first, nowMs);
            } catch (const HistorianFault& fault) {
                failed(fault);
                return;
            } catch (const std::exception& error) {
                failed(HistorianFault(Cause::unavailable, std::string("Архив недоступен: ") + error.what()));
                return;
            }
            backlogRows -= first.history.size();
            backlogEvents -= first.journal.size();
            backlog.pop_front();
        }
        // Short of space, the file holds every committed page and the log
        // none, so a write that fails later has nothing to copy back.
        if (lowOnSpace() && database)
            database->truncateLog();
        succeeded(nowMs);
    }

    void writeFirst(Batch& batch, int64_t nowMs)
    {
        // The notes of a damaged file join the batch written to the new one.
        auto work = [this, &batch](HistorianDatabase& database) {
            if (!notes.empty()) {
                backlogEvents += notes.size();
                batch.journal.insert(batch.journal.end(), std::make_move_iterator(notes.begin()),
                                     std::make_move_iterator(notes.end()));
                notes.clear();
            }
            database.write(batch.scope, batch.history, batch.journal);
        };
        withDatabase(work, nowMs);
    }

    void failed(const HistorianFault& fault)
    {
        // A full disk keeps the file as large as its log: give the space back.
        if (database && fault.cause() == Cause::diskFull)
            database->truncateLog();
        // The connection may be gone (a server restarting): reopen next time.
        database.reset();
        trimBacklog();
        const std::lock_guard lock(mutex);
        if (status.problem != fault.what())
            qWarning("Archive not written, kept for a retry: %s", fault.what());
        status.problem = fault.what();
        status.waitingRows = static_cast<int64_t>(backlogRows + backlogEvents);
        writeError = fault.what();
    }

    void succeeded(int64_t nowMs)
    {
        std::string problem;
        {
            const std::lock_guard lock(mutex);
            writeError.clear();
            status.waitingRows = 0;
            problem = std::exchange(status.problem, {});
        }
        if (problem.empty())
            return;
        // The journal keeps what was lost while the archive could not be written.
        qWarning("Archive written again after: %s", problem.c_str());
        notes.push_back(historianEvent(nowMs, "historian.restored", droppedSinceFailure ? "warning" : "info",
                                       {{"error", problem}, {"droppedRows", droppedSinceFailure}}));
        droppedSinceFailure = 0;
    }

    std::string takeWriteError()
    {
        const std::lock_guard lock(mutex);
        return std::exchange(writeError, {});
    }
};

Historian::Historian(HistorianSettings settings, const Clock& clock)
    : settings_(std::move(settings)), clock_(clock), worker_(std::make_shared<Worker>())
{
    worker_->settings = settings_;
    worker_->status.location = locationOf(settings_);
    // One thread that never expires: a database connection belongs to the
    // thread that opened it, and one thread keeps the writes in order.
    pool_.setMaxThreadCount(1);
    pool_.setExpiryTimeout(-1);
    flushTimer_.setInterval(settings_.flushIntervalMs);
    flushTimer_.callOnTimeout(this, &Historian::tick);
    flushTimer_.start();
    pruneTimer_.setInterval(settings_.pruneIntervalMs);
    pruneTimer_.callOnTimeout(this, [this] { runDetached(prune(), "Historian::prune"); });
    pruneTimer_.start();
    // A station that was off for a while catches up on retention soon after
    // it starts, not only at the first full interval.
    QTimer::singleShot(kFirstPruneDelayMs, this, [this] { runDetached(prune(), "Historian::prune"); });
}

Historian::~Historian()
{
    // What was gathered is committed before the station closes.
    handOver();
    pool_.start([worker = worker_] { worker->database.reset(); });
    pool_.waitForDone();
}

HistorianStatus Historian::status() const
{
    const std::lock_guard lock(worker_->mutex);
    return worker_->status;
}

void Historian::identify(std::string station)
{
    handOver();
    scope_.station = station;
    // The next connection upgrades an older file for this station.
    pool_.start([worker = worker_, station = std::move(station)] {
        worker->station = station;
        worker->database.reset();
    });
}

void Historian::configure(const json::object& tagDeclarations, std::string scenario)
{
    ArchiveRecorder configured;
    configured.configure(tagDeclarations);
    // What was gathered belongs to the scenario it was recorded under.
    if (scenario != scope_.scenario) {
        handOver();
        scope_.scenario = std::move(scenario);
    }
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
    Batch batch{scope_, std::move(history_), std::move(journal_), clock_.nowMs()};
    pool_.start([worker = worker_, batch = std::move(batch)]() mutable { worker->write(std::move(batch)); });
    history_ = {};
    journal_ = {};
}

QCoro::Task<json::object> Historian::query(json::object request)
{
    const HistorianRequest parsed = parseHistorianRequest(request);
    // Changes gathered so far belong in the answer.
    handOver();
    auto work = [worker = worker_, parsed, scenario = scope_.scenario, nowMs = clock_.nowMs()]() -> json::object {
        auto ask = [&parsed, &scenario](HistorianDatabase& database) {
            if (const auto* detail = std::get_if<DetailQuery>(&parsed))
                return database.detail(*detail);
            if (const auto* trend = std::get_if<TrendQuery>(&parsed))
                return database.trend(*trend, scenario);
            return database.records(std::get<RecordQuery>(parsed), scenario);
        };
        return worker->withDatabase(ask, nowMs);
    };
    json::object answer = co_await runInBackground(std::move(work), &pool_);
    co_return answer;
}

QCoro::Task<void> Historian::flush()
{
    recorder_.releaseDue(clock_.nowMs(), history_);
    handOver();
    auto work = [worker = worker_] { return worker->takeWriteError(); };
    const std::string error = co_await runInBackground(std::move(work), &pool_);
    if (!error.empty())
        throw StateError(error);
}

QCoro::Task<void> Historian::prune()
{
    if (pruning_)
        co_return;
    pruning_ = true;
    QPointer<Historian> self(this);
    const int64_t cutoff = clock_.nowMs() - int64_t{settings_.retentionDays} * 86'400'000;
    const int64_t cap = settings_.sizeCapBytes;
    const int64_t nowMs = clock_.nowMs();
    std::shared_ptr<Worker> worker = worker_;
    bool more = true;
    try {
        while (more && self) {
            auto step = [worker, cutoff, cap, nowMs] {
                auto prune = [cutoff, cap](HistorianDatabase& database) {
                    return database.pruneStep(cutoff, cap, kPruneChunk);
                };
                return worker->withDatabase(prune, nowMs);
            };
            more = co_await runInBackground(std::move(step), &pool_);
        }
    } catch (const HistorianFault& fault) {
        // A shared server's owner may keep the right to delete for itself.
        if (fault.cause() != Cause::denied || !std::exchange(worker->pruneRefused, true))
            qWarning("Archive pruning stopped: %s", fault.what());
    } catch (const std::exception& error) {
        qWarning("Archive pruning stopped: %s", error.what());
    }
    if (self)
        pruning_ = false;
}

} // namespace korvela
