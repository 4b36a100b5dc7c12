#pragma once

#include "core/json.h"
#include "runtime/historian_request.h"
#include "runtime/historian_settings.h"
#include "runtime/journal_event.h"

#include <QSqlDatabase>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace korvela {

// The history tables on SQLite or PostgreSQL: one schema, one set of
// queries. A connection belongs to the thread that opened it, so an instance
// is made, used and destroyed on one worker thread and never on the UI
// thread. Failures raise StateError with the database's own message.
class HistorianDatabase {
public:
    // Rows longer than this many characters are cut in a page and offered
    // whole through their "detailRef".
    static constexpr int kInlineLimit = 1024;
    // Bytes of a long record per detail part: a 16 MiB record comes in 16.
    static constexpr int64_t kDetailPartBytes = 1'048'576;

    explicit HistorianDatabase(const HistorianSettings& settings);
    ~HistorianDatabase();
    HistorianDatabase(const HistorianDatabase&) = delete;
    HistorianDatabase& operator=(const HistorianDatabase&) = delete;

    // Writes both lists in one transaction: all of it is committed, or none.
    void write(const std::vector<HistoryRow>& history, const std::vector<JournalEvent>& journal);

    json::object records(const RecordQuery& query);
    json::object detail(const DetailQuery& query);

    // Deletes at most `chunk` of the oldest rows of each table that are older
    // than `cutoffMs`, or regardless of age while the data exceeds `sizeCap`;
    // one small transaction. True when more remains to be pruned.
    bool pruneStep(int64_t cutoffMs, int64_t sizeCap, int chunk);
    // Bytes the tables hold (pages in use for SQLite, relation sizes for PostgreSQL).
    int64_t usedBytes();

private:
    class Statement;

    bool postgres() const { return settings_.backend == HistorianSettings::Backend::postgresql; }
    void createSchema();
    int64_t tagId(const std::string& name);
    std::optional<int64_t> existingTagId(const std::string& name);
    void insertHistory(const std::vector<HistoryRow>& rows);
    void insertHistoryRows(const std::vector<HistoryRow>& rows);
    // The SQLite connection's own handle, for what Qt SQL cannot do cheaply.
    sqlite3* sqliteConnection();
    // A part of a long SQLite value read in place; none for a NULL value or
    // a missing row, which the SQL form answers.
    std::optional<json::object> sqliteDetailPart(const DetailQuery& query);
    void insertHistoryArrays(const std::vector<HistoryRow>& rows);
    void registerTags(const std::vector<HistoryRow>& rows);
    void insertJournal(const std::vector<JournalEvent>& events);
    json::object historyPage(const RecordQuery& query);
    json::object journalPage(const RecordQuery& query);
    static void bindCursor(Statement& statement, const HistorianCursor& cursor);
    static int64_t upperBound(const RecordQuery& query);
    bool pruneTable(const char* table, const char* timeColumn, int64_t cutoffMs, bool oversize, int chunk);
    [[noreturn]] void fail(const QString& what) const;

    struct FinalizeStatement {
        void operator()(sqlite3_stmt* statement) const;
    };

    HistorianSettings settings_;
    QString connectionName_;
    QSqlDatabase db_;
    // SQLite: the row insert, prepared once on the connection's own handle.
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> insertRow_;
    std::unordered_map<std::string, int64_t> tagIds_;
};

} // namespace korvela
