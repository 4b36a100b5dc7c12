// Historian costs on SQLite and on PostgreSQL side by side:
// - the sustained recording rate of 10,000 tags that all change every tick
//   (ten 10 Hz ticks per iteration: each tick a driver's batch through the
//   sink into the tag store and the archive recorder's scan; one batched
//   transaction), on one thread, against the floor on SQLite: the same rows
//   inserted through libsqlite3's C API alone (one prepared statement, the
//   same schema, pragmas and one transaction per batch), and on PostgreSQL
//   against the same rows written one INSERT at a time;
// - one 100-row page of a single tag's history from an archive of
//   KORVELA_BENCH_ROWS rows (10 million unless set), first and later pages,
//   against reading 100 rows by primary-key range.
// The PostgreSQL cluster is started in a temporary directory on a loopback
// port and removed at the end; without the server binaries those cases are
// skipped.
#include "runtime/history/archive_recorder.h"
#include "runtime/history/historian_database.h"
#include "runtime/history/historian_request.h"
#include "runtime/sources/source_sink.h"
#include "runtime/tags/tag_store.h"
#include "support/ratio_main.h"

#include "../tests/support/postgres_cluster.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <charconv>
#include <sqlite3.h>
#include <cstdlib>
#include <iostream>
#include <set>

using namespace korvela;

namespace {

constexpr int kTags = 10'000;
constexpr int64_t kStart = 1'700'000'000'000;
constexpr int64_t kTickMs = 100;
constexpr int kTicksPerCommit = 10;

int64_t archiveRows()
{
    const char* text = std::getenv("KORVELA_BENCH_ROWS");
    return text ? std::atoll(text) : 10'000'000;
}

struct Backends {
    QTemporaryDir directory;
    std::unique_ptr<test::PostgresCluster> cluster;
    std::set<std::string> created;

    HistorianSettings sqlite(const char* name)
    {
        HistorianSettings settings;
        settings.sqlitePath = directory.filePath(name).toStdString();
        return settings;
    }

    std::optional<HistorianSettings> postgres(const char* name)
    {
        if (!cluster)
            cluster = std::make_unique<test::PostgresCluster>();
        if (!cluster->running())
            return std::nullopt;
        // The benchmark library calls a case more than once; the database stays.
        if (created.insert(name).second && !cluster->createDatabase(name))
            return std::nullopt;
        HistorianSettings settings;
        settings.backend = HistorianSettings::Backend::postgresql;
        settings.port = cluster->port();
        settings.user = "korvela";
        settings.database = name;
        return settings;
    }
};

Backends& backends()
{
    static Backends instance;
    return instance;
}

std::optional<HistorianSettings> settingsFor(bool postgres, const char* name)
{
    return postgres ? backends().postgres(name) : std::optional(backends().sqlite(name));
}

std::string tagName(int i)
{
    return "plant.tag" + std::to_string(i);
}

json::object declarations()
{
    json::object tags;
    for (int i = 0; i < kTags; ++i)
        tags[tagName(i)] = json::object{{"type", "number"}};
    return tags;
}

// 10,000 tags at 10 Hz: every iteration is one second, ten ticks in which all
// of them change, committed in one transaction as the historian's flush
// interval does.
void recordTicks(benchmark::State& state, bool postgres)
{
    const std::optional<HistorianSettings> settings = settingsFor(postgres, postgres ? "ticks" : "ticks.sqlite");
    if (!settings) {
        state.SkipWithError("PostgreSQL server not available");
        return;
    }
    HistorianDatabase database(*settings);
    ManualClock clock{kStart};
    TagStore tags(clock);
    SourceSink sink(tags);
    ArchiveRecorder recorder;
    recorder.configure(declarations());
    std::vector<std::string> names;
    for (int i = 0; i < kTags; ++i) {
        names.push_back(tagName(i));
        tags.setFreshness(names.back(), TagStore::kDefaultFreshnessMs);
    }
    std::vector<HistoryRow> rows;
    // The recorder hears each batch as the historian does.
    tags.notifier().addListener({&recorder}, [&] { recorder.scan(tags, clock.nowMs(), rows); });
    std::vector<TagWrite> batch;
    const auto tick = [&](double base) {
        clock.advance(kTickMs);
        for (int i = 0; i < kTags; ++i)
            batch.push_back({names[i], TagSample{json::value(base + i * 0.001), clock.nowMs(), "good", "bench"}});
        sink.write(batch);
    };
    int64_t ticks = 0;
    // Registering 10,000 new tag names is a one-time cost, not the rate.
    tick(-1.0);
    database.write({}, rows, {});
    for (auto _ : state) {
        rows.clear();
        for (int t = 0; t < kTicksPerCommit; ++t)
            tick(double(++ticks));
        database.write({}, rows, {});
    }
    state.SetItemsProcessed(state.iterations() * kTags * kTicksPerCommit);
}

// PostgreSQL: the same rows, one INSERT statement per row, in one transaction.
void rowByRowPostgres(benchmark::State& state)
{
    const std::optional<HistorianSettings> settings = settingsFor(true, "rows");
    if (!settings) {
        state.SkipWithError("PostgreSQL server not available");
        return;
    }
    { HistorianDatabase schema(*settings); }
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "rows-pg");
    db.setHostName("127.0.0.1");
    db.setPort(settings->port);
    db.setUserName("korvela");
    db.setDatabaseName(QString::fromStdString(settings->database));
    db.open();
    {
        QSqlQuery insert(db);
        insert.prepare("INSERT INTO history (tag_ref, observed_ms, quality, value_json) VALUES (?, ?, ?, ?)");
        int64_t tick = 0;
        for (auto _ : state) {
            db.transaction();
            for (int t = 0; t < kTicksPerCommit; ++t) {
                ++tick;
                for (int i = 0; i < kTags; ++i) {
                    insert.bindValue(0, i + 1);
                    insert.bindValue(1, QVariant::fromValue<qlonglong>(kStart + tick * kTickMs));
                    insert.bindValue(2, QStringLiteral("good"));
                    insert.bindValue(3, QString::number(double(tick) + i * 0.001));
                    insert.exec();
                }
            }
            db.commit();
        }
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("rows-pg");
    state.SetItemsProcessed(state.iterations() * kTags * kTicksPerCommit);
}

// The SQLite floor: the rows a batch of ten ticks makes, bound to one prepared
// INSERT and stepped inside one transaction on a bare connection to a file
// the historian created (so the schema and the file's pragmas are its own;
// the connection's pragmas are set as it sets them). The value texts are
// made outside the timing: only SQLite's work is measured.
void rawInsertSqlite(benchmark::State& state)
{
    const HistorianSettings settings = backends().sqlite("raw.sqlite");
    { HistorianDatabase schema(settings); }
    sqlite3* db = nullptr;
    if (sqlite3_open(settings.sqlitePath.c_str(), &db) != SQLITE_OK) {
        state.SkipWithError("SQLite file did not open");
        sqlite3_close(db);
        return;
    }
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", "PRAGMA cache_size = -65536",
                               "PRAGMA mmap_size = 268435456", "PRAGMA wal_autocheckpoint = 8192"})
        sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO history (tag_ref, observed_ms, quality, value_json) VALUES (?, ?, ?, ?)", -1,
                       &insert, nullptr);
    std::vector<std::string> values(size_t(kTags) * kTicksPerCommit);
    int64_t tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int t = 0; t < kTicksPerCommit; ++t)
            for (int i = 0; i < kTags; ++i)
                values[size_t(t) * kTags + i] = encodeJson(json::value(double(tick + t + 1) + i * 0.001));
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int t = 0; t < kTicksPerCommit; ++t) {
            ++tick;
            for (int i = 0; i < kTags; ++i) {
                const std::string& value = values[size_t(t) * kTags + i];
                sqlite3_bind_int64(insert, 1, i + 1);
                sqlite3_bind_int64(insert, 2, kStart + tick * kTickMs);
                sqlite3_bind_text(insert, 3, "good", 4, SQLITE_STATIC);
                sqlite3_bind_text(insert, 4, value.data(), int(value.size()), SQLITE_STATIC);
                if (sqlite3_step(insert) != SQLITE_DONE)
                    state.SkipWithError(sqlite3_errmsg(db));
                sqlite3_reset(insert);
            }
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kTags * kTicksPerCommit);
}

// A database holding `archiveRows()` samples of one tag, one every 100 ms,
// filled once by the server itself.
struct LargeArchive {
    HistorianSettings settings;
    std::unique_ptr<HistorianDatabase> database;
    int64_t rows = archiveRows();

    explicit LargeArchive(bool postgres)
    {
        const std::optional<HistorianSettings> chosen = settingsFor(postgres, postgres ? "large" : "large.sqlite");
        if (!chosen)
            return;
        settings = *chosen;
        database = std::make_unique<HistorianDatabase>(settings);
        database->write({}, {HistoryRow{"bench.level", kStart, "good", "0"}}, {});
        QSqlDatabase db = QSqlDatabase::addDatabase(postgres ? "QPSQL" : "QSQLITE", "fill");
        if (postgres) {
            db.setHostName("127.0.0.1");
            db.setPort(settings.port);
            db.setUserName("korvela");
            db.setDatabaseName(QString::fromStdString(settings.database));
        } else {
            db.setDatabaseName(QString::fromStdString(settings.sqlitePath));
        }
        db.open();
        {
            QSqlQuery fill(db);
            const QString sql =
                postgres ? QStringLiteral("INSERT INTO history (tag_ref, observed_ms, quality, value_json) "
                                          "SELECT 1, %1 + g * 100, 'good', (g %% 1000)::text "
                                          "FROM generate_series(1, %2) g")
                         : QStringLiteral("WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < %2) "
                                          "INSERT INTO history (tag_ref, observed_ms, quality, value_json) "
                                          "SELECT 1, %1 + g * 100, 'good', CAST(g % 1000 AS TEXT) FROM s");
            QString text = sql.arg(kStart).arg(rows - 1);
            if (postgres)
                text.replace("%%", "%");
            if (!fill.exec(text))
                std::cerr << "fill failed: " << fill.lastError().text().toStdString() << "\n";
            if (postgres)
                fill.exec("VACUUM ANALYZE history");
            else
                fill.exec("ANALYZE");
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("fill");
    }
};

LargeArchive& largeArchive(bool postgres)
{
    static std::map<bool, std::unique_ptr<LargeArchive>> archives;
    auto& archive = archives[postgres];
    if (!archive)
        archive = std::make_unique<LargeArchive>(postgres);
    return *archive;
}

enum class Page { firstOfAll, firstOfHour, later };

void page(benchmark::State& state, bool postgres, Page which)
{
    LargeArchive& archive = largeArchive(postgres);
    if (!archive.database) {
        state.SkipWithError("PostgreSQL server not available");
        return;
    }
    const int64_t end = kStart + (archive.rows - 1) * 100;
    RecordQuery query;
    query.tag = "bench.level";
    query.toMs = end;
    query.fromMs = which == Page::firstOfHour ? end - 3'600'000 : 0;
    if (which == Page::later) {
        // Somewhere in the middle of the archive.
        query.before = HistorianCursor{kStart + archive.rows / 2 * 100, archive.rows / 2, archive.rows};
    }
    size_t rows = 0;
    for (auto _ : state) {
        const json::object answer = archive.database->records(query);
        rows = answer.at("rows").as_array().size();
    }
    if (rows != 100)
        state.SkipWithError("page did not hold 100 rows");
}

// The floor: 100 rows read by primary-key range through the same driver.
void keyRange(benchmark::State& state, bool postgres)
{
    LargeArchive& archive = largeArchive(postgres);
    if (!archive.database) {
        state.SkipWithError("PostgreSQL server not available");
        return;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(postgres ? "QPSQL" : "QSQLITE", "range");
    if (postgres) {
        db.setHostName("127.0.0.1");
        db.setPort(archive.settings.port);
        db.setUserName("korvela");
        db.setDatabaseName(QString::fromStdString(archive.settings.database));
    } else {
        db.setDatabaseName(QString::fromStdString(archive.settings.sqlitePath));
    }
    db.open();
    {
        QSqlQuery range(db);
        range.setForwardOnly(true);
        range.prepare("SELECT id, observed_ms, quality, value_json FROM history WHERE id >= ? AND id < ? ORDER BY id DESC");
        for (auto _ : state) {
            range.bindValue(0, QVariant::fromValue<qlonglong>(archive.rows / 2));
            range.bindValue(1, QVariant::fromValue<qlonglong>(archive.rows / 2 + 100));
            range.exec();
            json::array rows;
            while (range.next())
                rows.push_back(json::object{{"value_json", range.value(3).toString().toStdString()},
                                            {"observed_ms", range.value(1).toLongLong()}});
            benchmark::DoNotOptimize(rows);
        }
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("range");
}

void BM_RecordTicksSqlite(benchmark::State& state) { recordTicks(state, false); }
void BM_RawInsertSqlite(benchmark::State& state) { rawInsertSqlite(state); }
void BM_RecordTicksPostgres(benchmark::State& state) { recordTicks(state, true); }
void BM_RowByRowPostgres(benchmark::State& state) { rowByRowPostgres(state); }
void BM_LaterPageSqlite(benchmark::State& state) { page(state, false, Page::later); }
void BM_HourFirstPageSqlite(benchmark::State& state) { page(state, false, Page::firstOfHour); }
void BM_AllFirstPageSqlite(benchmark::State& state) { page(state, false, Page::firstOfAll); }
void BM_KeyRangeSqlite(benchmark::State& state) { keyRange(state, false); }
void BM_LaterPagePostgres(benchmark::State& state) { page(state, true, Page::later); }
void BM_HourFirstPagePostgres(benchmark::State& state) { page(state, true, Page::firstOfHour); }
void BM_AllFirstPagePostgres(benchmark::State& state) { page(state, true, Page::firstOfAll); }
void BM_KeyRangePostgres(benchmark::State& state) { keyRange(state, true); }

BENCHMARK(BM_RecordTicksSqlite)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_RawInsertSqlite)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_RecordTicksPostgres)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_RowByRowPostgres)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_KeyRangeSqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LaterPageSqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HourFirstPageSqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AllFirstPageSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyRangePostgres)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LaterPagePostgres)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HourFirstPagePostgres)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AllFirstPagePostgres)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int result = bench::runWithRatios(argc, argv,
                                            {{"BM_RecordTicksSqlite", "BM_RawInsertSqlite"},
                                             {"BM_RowByRowPostgres", "BM_RecordTicksPostgres"},
                                             {"BM_LaterPageSqlite", "BM_KeyRangeSqlite"},
                                             {"BM_HourFirstPageSqlite", "BM_KeyRangeSqlite"},
                                             {"BM_LaterPagePostgres", "BM_KeyRangePostgres"},
                                             {"BM_HourFirstPagePostgres", "BM_KeyRangePostgres"}});
    backends().cluster.reset();
    return result;
}
