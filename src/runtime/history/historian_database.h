#pragma once

#include "core/errors.h"
#include "core/export.h"
#include "core/json.h"
#include "runtime/history/historian_request.h"
#include "runtime/history/historian_settings.h"
#include "runtime/history/journal_event.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace korvela {

// A failure of the history database, with what the operator can do about it
// in its Russian message ("Архив недоступен: " and the reason, the database's
// own text in parentheses).
class HistorianFault : public StateError {
public:
    enum class Cause {
        unavailable, // anything else: a server down, a file that cannot be opened
        damaged,     // the SQLite file is not a database or is corrupt
        diskFull,    // no room left for the file or on the server
        denied,      // the role lacks a right on the shared tables
        noSchema,    // the shared tables were never created
    };
    HistorianFault(Cause cause, const std::string& message) : StateError(message), cause_(cause) {}
    Cause cause() const { return cause_; }

private:
    Cause cause_;
};

// The history tables on SQLite or PostgreSQL: one schema, one set of
// queries. A connection belongs to the thread that opened it, so an instance
// is made, used and destroyed on one worker thread and never on the UI
// thread. Failures raise HistorianFault.
//
// Rows belong to a series: one tag of one scenario on one station. On SQLite
// the station creates and upgrades its own file; on a shared PostgreSQL the
// database owner creates the tables once (prepareSharedSchema), and a station
// only reads and inserts while they exist.
class KORVELA_EXPORT HistorianDatabase {
public:
    // Rows longer than this many characters are cut in a page and offered
    // whole through their "detailRef".
    static constexpr int kInlineLimit = 1024;
    // Bytes of a long record per detail part: a 16 MiB record comes in 16.
    static constexpr int64_t kDetailPartBytes = 1'048'576;

    // `station` is this station's node identifier: the SQLite file's rows
    // from before series had a station are this station's, and on a shared
    // server it prunes only its own rows.
    HistorianDatabase(const HistorianSettings& settings, std::string station = {});
    ~HistorianDatabase();
    HistorianDatabase(const HistorianDatabase&) = delete;
    HistorianDatabase& operator=(const HistorianDatabase&) = delete;

    // Writes both lists in one transaction: all of it is committed, or none.
    void write(const ArchiveScope& scope, const std::vector<HistoryRow>& history,
               const std::vector<JournalEvent>& journal);

    // A page of the asked station's rows (this station's when the query names
    // none); history is the tag of `scenario`, together with that station's
    // rows recorded before rows had a scenario.
    json::object records(const RecordQuery& query, const std::string& scenario = {});
    json::object detail(const DetailQuery& query);
    // One tag's trend over a period of the asked station's series of
    // `scenario`: buckets of minimum and maximum, or the samples themselves
    // (see TrendQuery), with the samples just outside the period.
    json::object trend(const TrendQuery& query, const std::string& scenario = {});

    // Deletes at most `chunk` of the oldest rows of each table that are older
    // than `cutoffMs`, or regardless of age while the data exceeds `sizeCap`;
    // one small transaction. True when more remains to be pruned.
    bool pruneStep(int64_t cutoffMs, int64_t sizeCap, int chunk);
    // Bytes the tables hold (pages in use for SQLite, relation sizes for PostgreSQL).
    int64_t usedBytes();
    // Moves what the WAL holds into the file and empties it, so a disk short
    // of space keeps no log of committed pages, and a failed write gives back
    // the space its pages took. Best effort: copying pages may need room.
    void truncateLog() noexcept;

    // Run by the database owner on a shared PostgreSQL: creates the tables or
    // brings older ones up to date, and grants `writers` what a station needs
    // (SELECT and INSERT; DELETE too with `allowPrune`). Idempotent.
    static void prepareSharedSchema(const HistorianSettings& settings, const std::vector<std::string>& writers,
                                    bool allowPrune);
private:
    class Statement;

    bool postgres() const { return settings_.backend == HistorianSettings::Backend::postgresql; }
    void open();
    void requireDriverOnLinkedSqlite();
    void exec(const QString& sql);
    bool hasTable(const QString& table);
    bool hasColumn(const QString& table, const QString& column);
    void createSchema();
    void upgradeSchema();
    void upgradeTagsToSeries();
    void requireSharedSchema();
    void useScope(const ArchiveScope& scope);
    int64_t tagId(const ArchiveScope& scope, const std::string& name);
    std::optional<int64_t> existingTagId(const ArchiveScope& scope, const std::string& name);
    std::vector<int64_t> seriesOf(const std::string& station, const std::string& scenario, const std::string& name);
    void insertHistory(const ArchiveScope& scope, const std::vector<HistoryRow>& rows);
    void insertHistoryRows(const ArchiveScope& scope, const std::vector<HistoryRow>& rows);
    // The SQLite connection's own handle, for what Qt SQL cannot do cheaply.
    sqlite3* sqliteConnection();
    // A part of a long SQLite value read in place; none for a NULL value or
    // a missing row, which the SQL form answers.
    std::optional<json::object> sqliteDetailPart(const DetailQuery& query);
    void insertHistoryArrays(const ArchiveScope& scope, const std::vector<HistoryRow>& rows);
    void registerTags(const ArchiveScope& scope, const std::vector<HistoryRow>& rows);
    void insertJournal(const ArchiveScope& scope, const std::vector<JournalEvent>& events);
    json::object historyPage(const RecordQuery& query, const std::string& scenario);
    json::object journalPage(const RecordQuery& query);
    json::object trendBuckets(const TrendQuery& query, const std::vector<int64_t>& series);
    json::object trendSamples(const TrendQuery& query, const std::vector<int64_t>& series, int64_t limit);
    json::value neighbour(const std::vector<int64_t>& series, int64_t timeMs, bool before);
    QString trendValue() const;
    static void bindCursor(Statement& statement, const HistorianCursor& cursor);
    static int64_t upperBound(const RecordQuery& query);
    bool pruneTable(const char* table, const char* timeColumn, int64_t cutoffMs, bool oversize, int chunk);
    [[noreturn]] void fail(const QSqlError& error) const;
    [[noreturn]] void failSqlite(int code, const char* message) const;
    int lastSqliteCode() const;
    [[noreturn]] void fail(HistorianFault::Cause cause, const QString& reason, const QString& detail) const;

    struct FinalizeStatement {
        void operator()(sqlite3_stmt* statement) const;
    };

    HistorianSettings settings_;
    std::string station_;
    QString connectionName_;
    QSqlDatabase db_;
    // SQLite: the row insert, prepared once on the connection's own handle.
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> insertRow_;
    // Tag name → series id within `cachedScope_`.
    ArchiveScope cachedScope_;
    std::unordered_map<std::string, int64_t> tagIds_;
};

} // namespace korvela
