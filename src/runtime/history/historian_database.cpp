#include "runtime/history/historian_database.h"

#include "core/encoding.h"
#include "core/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <limits>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unordered_set>

namespace korvela {

namespace {

// Journal entries per multi-row INSERT: few round trips to a server, and
// well inside SQLite's limit of bound parameters.
constexpr int kInsertChunk = 256;
constexpr const char* kCutMark = "…";

QString insertStatement(const char* head, int columns, int rows)
{
    QString placeholders = QStringLiteral("(");
    for (int c = 0; c < columns; ++c)
        placeholders += c ? QStringLiteral(",?") : QStringLiteral("?");
    placeholders += ')';
    QString sql = QString::fromUtf8(head) + QStringLiteral(" VALUES ");
    for (int r = 0; r < rows; ++r) {
        if (r)
            sql += ',';
        sql += placeholders;
    }
    return sql;
}

QVariant text(const std::string& value)
{
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QVariant integer(int64_t value)
{
    return QVariant::fromValue<qlonglong>(value);
}

std::string utf8(const QVariant& value)
{
    return value.toString().toStdString();
}

// The shown part of a long text, marked as cut.
std::string shownText(const QVariant& value, bool cut)
{
    std::string shown = utf8(value);
    if (cut)
        shown += kCutMark;
    return shown;
}

// Escapes the LIKE wildcards of an operator's text, so "50%" matches those
// three characters and nothing else.
QString containsPattern(const std::string& text)
{
    QString pattern = QStringLiteral("%");
    for (const QChar c : QString::fromStdString(text)) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + '%';
}

} // namespace

// A query that reports its failure with the database's message.
class HistorianDatabase::Statement {
public:
    Statement(HistorianDatabase& owner, const QString& sql) : owner_(owner), query_(owner.db_)
    {
        query_.setForwardOnly(true);
        if (!query_.prepare(sql))
            owner_.fail(query_.lastError());
    }
    Statement& bind(const QVariant& value)
    {
        query_.addBindValue(value);
        return *this;
    }
    QSqlQuery& run()
    {
        if (!query_.exec())
            owner_.fail(query_.lastError());
        return query_;
    }
    // The first column of the first row, or an invalid value without rows.
    QVariant scalar()
    {
        run();
        return query_.next() ? query_.value(0) : QVariant();
    }

private:
    HistorianDatabase& owner_;
    QSqlQuery query_;
};

HistorianDatabase::HistorianDatabase(const HistorianSettings& settings, std::string station)
    : settings_(settings),
      station_(std::move(station)),
      connectionName_(QStringLiteral("historian-") + QUuid::createUuid().toString(QUuid::Id128))
{
    open();
    if (postgres())
        requireSharedSchema();
    else
        createSchema();
}

void HistorianDatabase::open()
{
    if (postgres()) {
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName_);
        db_.setHostName(QString::fromStdString(settings_.host));
        db_.setPort(settings_.port);
        db_.setDatabaseName(QString::fromStdString(settings_.database));
        db_.setUserName(QString::fromStdString(settings_.user));
        db_.setConnectOptions(QStringLiteral("connect_timeout=10"));
    } else {
        const QString path = QString::fromStdString(settings_.sqlitePath);
        QDir().mkpath(QFileInfo(path).absolutePath());
        // A directory or a device in the file's place is as unusable as a
        // damaged file, and SQLite would only say it cannot open it.
        struct stat status {};
        if (::stat(settings_.sqlitePath.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            fail(HistorianFault::Cause::damaged, QStringLiteral("файл архива %1 повреждён: на его месте папка или устройство").arg(path), {});
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
        db_.setDatabaseName(path);
        db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    if (!db_.isValid())
        fail(HistorianFault::Cause::unavailable, QStringLiteral("драйвер базы данных не установлен"), {});
    if (!db_.open())
        fail(db_.lastError());
    if (!postgres())
        requireDriverOnLinkedSqlite();
}

// The rows and records go through Qt's connection handle straight into the
// libsqlite3 this program links (see sqliteOf). Should Qt's driver ever
// bring its own copy of SQLite, the handle would belong to another library:
// refuse then, instead of handing its connection to ours.
void HistorianDatabase::requireDriverOnLinkedSqlite()
{
    const QString driverSource = Statement(*this, QStringLiteral("SELECT sqlite_source_id()")).scalar().toString();
    const QString linkedSource = QString::fromLatin1(sqlite3_sourceid());
    if (driverSource != linkedSource)
        fail(HistorianFault::Cause::unavailable,
             QStringLiteral("драйвер SQLite в Qt работает с другой сборкой SQLite (%1), чем станция (%2)")
                 .arg(driverSource, linkedSource),
             {});
}

void HistorianDatabase::FinalizeStatement::operator()(sqlite3_stmt* statement) const
{
    sqlite3_finalize(statement);
}

HistorianDatabase::~HistorianDatabase()
{
    insertRow_.reset();
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName_);
}

namespace {

// The database's own words, without the driver's (translated) prefix.
QString detailOf(const QSqlError& error)
{
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.driverText().trimmed() : text;
}

const QString kInitHint = QStringLiteral("владелец базы создаёт их командой «scenario-tool historian-init»");

} // namespace

void HistorianDatabase::fail(const QSqlError& error) const
{
    using Cause = HistorianFault::Cause;
    const QString detail = detailOf(error);
    const QString code = error.nativeErrorCode();
    if (!postgres()) {
        // A failed commit carries no code of its own: the connection keeps it.
        bool numeric = false;
        int result = code.toInt(&numeric);
        failSqlite(numeric ? result : lastSqliteCode(), detail.toUtf8().constData());
    }
    const QString server = QStringLiteral("%1:%2, база %3")
                               .arg(QString::fromStdString(settings_.host))
                               .arg(settings_.port)
                               .arg(QString::fromStdString(settings_.database));
    const QString role = QString::fromStdString(settings_.user.empty() ? std::string("по умолчанию") : settings_.user);
    if (code == QLatin1String("42501"))
        fail(Cause::denied,
             QStringLiteral("у роли %1 нет прав на таблицы архива на сервере PostgreSQL (%2); %3 и выдаёт права")
                 .arg(role, server, kInitHint),
             detail);
    if (code == QLatin1String("42P01"))
        fail(Cause::noSchema, QStringLiteral("в PostgreSQL (%1) нет таблиц архива; %2").arg(server, kInitHint), detail);
    if (code == QLatin1String("53100"))
        fail(Cause::diskFull, QStringLiteral("на сервере PostgreSQL (%1) закончилось место на диске").arg(server),
             detail);
    if (code == QLatin1String("3D000") || (error.type() == QSqlError::ConnectionError && detail.startsWith(QLatin1String("database ")))
        || (error.type() == QSqlError::ConnectionError && detail.contains(QLatin1String("FATAL:  database "))))
        fail(Cause::unavailable, QStringLiteral("на сервере PostgreSQL нет базы (%1)").arg(server), detail);
    if (code.startsWith(QLatin1String("28")) || detail.contains(QLatin1String("authentication failed"))
        || detail.contains(QLatin1String("no password supplied"))
        || (detail.contains(QLatin1String("role ")) && detail.contains(QLatin1String("does not exist"))))
        fail(Cause::unavailable,
             QStringLiteral("PostgreSQL (%1) не принял роль %2: проверьте роль и пароль в файле паролей (~/.pgpass)")
                 .arg(server, role),
             detail);
    if (error.type() == QSqlError::ConnectionError || code.startsWith(QLatin1String("08"))
        || code.startsWith(QLatin1String("57P")))
        fail(Cause::unavailable, QStringLiteral("нет связи с сервером PostgreSQL (%1)").arg(server), detail);
    fail(Cause::unavailable, QStringLiteral("ошибка PostgreSQL (%1)").arg(server), detail);
}

namespace {

// Qt's SQLite driver hands out its connection as a "sqlite3*", and the
// historian calls the system libsqlite3 on it directly: binding rows without
// converting them for the driver, reading records in parts, asking for the
// system's reason of a failed write. That is sound only while Qt's driver is
// itself built on the system SQLite (as Debian's is), so that handle and
// functions come from one library; requireDriverOnLinkedSqlite checks it
// when the database opens.
sqlite3* sqliteOf(const QSqlDatabase& db)
{
    const QVariant handle = db.isValid() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

} // namespace

int HistorianDatabase::lastSqliteCode() const
{
    sqlite3* connection = sqliteOf(db_);
    return connection ? sqlite3_errcode(connection) : SQLITE_ERROR;
}

void HistorianDatabase::failSqlite(int code, const char* message) const
{
    using Cause = HistorianFault::Cause;
    const QString path = QString::fromStdString(settings_.sqlitePath);
    const QString detail = QString::fromUtf8(message);
    const QString directory = QFileInfo(path).absolutePath();
    // SQLite calls most failed writes an I/O error; the system's own reason
    // tells a full disk or a file at its size limit from a failing device.
    sqlite3* connection = sqliteOf(db_);
    const int systemError = connection && (code & 0xff) == SQLITE_IOERR ? sqlite3_system_errno(connection) : 0;
    if (systemError == ENOSPC || systemError == EDQUOT)
        code = SQLITE_FULL;
    if (systemError == EFBIG)
        fail(Cause::diskFull,
             QStringLiteral("файлу архива в папке %1 нет места: он достиг предельного размера файла").arg(directory),
             detail);
    switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        fail(Cause::damaged, QStringLiteral("файл архива %1 повреждён").arg(path), detail);
    case SQLITE_FULL:
        fail(Cause::diskFull,
             QStringLiteral("диск заполнен, в папке %1 нет места; освободите место на диске").arg(directory), detail);
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        fail(Cause::unavailable, QStringLiteral("файл архива %1 нельзя открыть для записи").arg(path), detail);
    default:
        fail(Cause::unavailable, QStringLiteral("ошибка файла архива %1").arg(path), detail);
    }
}

void HistorianDatabase::fail(HistorianFault::Cause cause, const QString& reason, const QString& detail) const
{
    QString message = QStringLiteral("Архив недоступен: ") + reason;
    if (!detail.isEmpty())
        message += QStringLiteral(" (") + detail + ')';
    throw HistorianFault(cause, message.toStdString());
}

void HistorianDatabase::exec(const QString& sql)
{
    QSqlQuery query(db_);
    if (!query.exec(sql))
        fail(query.lastError());
}

bool HistorianDatabase::hasTable(const QString& table)
{
    const QString sql = postgres() ? QStringLiteral("SELECT to_regclass(?) IS NOT NULL")
                                   : QStringLiteral("SELECT count(*) > 0 FROM sqlite_master WHERE type = 'table' "
                                                    "AND name = ?");
    return Statement(*this, sql).bind(table).scalar().toBool();
}

bool HistorianDatabase::hasColumn(const QString& table, const QString& column)
{
    const QString sql = postgres() ? QStringLiteral("SELECT count(*) > 0 FROM information_schema.columns WHERE "
                                                    "table_schema = current_schema() AND table_name = ? AND "
                                                    "column_name = ?")
                                   : QStringLiteral("SELECT count(*) > 0 FROM pragma_table_info(?) WHERE name = ?");
    return Statement(*this, sql).bind(table).bind(column).scalar().toBool();
}

namespace {

QString keyColumn(bool postgres)
{
    return postgres ? QStringLiteral("id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                    : QStringLiteral("id INTEGER PRIMARY KEY");
}

QString seriesTable(bool postgres)
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS archive_series (%1, station TEXT NOT NULL DEFAULT '', "
                          "scenario TEXT NOT NULL DEFAULT '', name TEXT NOT NULL, "
                          "CONSTRAINT archive_series_key UNIQUE (station, scenario, name))")
        .arg(keyColumn(postgres));
}

} // namespace

void HistorianDatabase::createSchema()
{
    QStringList statements;
    const bool server = postgres();
    if (server) {
        // "already exists, skipping" is no news.
        statements << QStringLiteral("SET client_min_messages = warning");
    } else {
        // auto_vacuum only counts before the first table exists; it lets the
        // file give pages back after pruning. WAL keeps readers and the writer
        // apart, and every committed batch survives a crash of the process.
        statements << QStringLiteral("PRAGMA auto_vacuum = INCREMENTAL") << QStringLiteral("PRAGMA journal_mode = WAL")
                   << QStringLiteral("PRAGMA synchronous = NORMAL")
                   // Thousands of tags change at once and each lands on its own
                   // index page: a cache that holds them, and fewer checkpoints,
                   // keep the writer off the disk.
                   << QStringLiteral("PRAGMA cache_size = -65536") << QStringLiteral("PRAGMA mmap_size = 268435456")
                   << QStringLiteral("PRAGMA wal_autocheckpoint = 8192")
                   << QStringLiteral("PRAGMA case_sensitive_like = ON");
    }
    for (const QString& sql : statements)
        exec(sql);
    if (hasTable(QStringLiteral("archive_tags")) || hasTable(QStringLiteral("journal")))
        upgradeSchema();
    const QString key = keyColumn(server);
    exec(seriesTable(server));
    exec(QStringLiteral("CREATE TABLE IF NOT EXISTS history (%1, tag_ref BIGINT NOT NULL, "
                        "observed_ms BIGINT NOT NULL, quality TEXT NOT NULL, value_json TEXT NOT NULL)")
             .arg(key));
    exec(QStringLiteral("CREATE INDEX IF NOT EXISTS history_by_tag ON history (tag_ref, observed_ms, id)"));
    exec(QStringLiteral("CREATE TABLE IF NOT EXISTS journal (%1, occurred_ms BIGINT NOT NULL, "
                        "kind TEXT NOT NULL, topic TEXT NOT NULL, severity TEXT NOT NULL, "
                        "direction TEXT NOT NULL, detail_json TEXT, station TEXT NOT NULL DEFAULT '', "
                        "scenario TEXT NOT NULL DEFAULT '')")
             .arg(key));
    exec(QStringLiteral("CREATE INDEX IF NOT EXISTS journal_by_time ON journal (occurred_ms, id)"));
    exec(QStringLiteral("CREATE INDEX IF NOT EXISTS journal_by_station ON journal (station, occurred_ms, id)"));
}

// Files and servers written before rows had a station and a scenario: the
// tag names become series and the journal gains both columns, in one
// transaction, every row kept. A SQLite file is this station's own, so its
// rows are given this station; on a shared server nobody can tell whose
// they were, and they stay under the empty station.
void HistorianDatabase::upgradeSchema()
{
    const bool renameTags = hasTable(QStringLiteral("archive_tags")) && !hasTable(QStringLiteral("archive_series"));
    const bool journalColumns = hasTable(QStringLiteral("journal")) && !hasColumn(QStringLiteral("journal"),
                                                                                   QStringLiteral("station"));
    if (!renameTags && !journalColumns)
        return;
    if (!db_.transaction())
        fail(db_.lastError());
    try {
        if (renameTags)
            upgradeTagsToSeries();
        if (journalColumns) {
            exec(QStringLiteral("ALTER TABLE journal ADD COLUMN station TEXT NOT NULL DEFAULT ''"));
            exec(QStringLiteral("ALTER TABLE journal ADD COLUMN scenario TEXT NOT NULL DEFAULT ''"));
            if (!postgres())
                Statement(*this, QStringLiteral("UPDATE journal SET station = ?"))
                    .bind(text(station_))
                    .run();
        }
    } catch (...) {
        db_.rollback();
        throw;
    }
    if (!db_.commit())
        fail(db_.lastError());
}

void HistorianDatabase::upgradeTagsToSeries()
{
    if (postgres()) {
        exec(QStringLiteral("ALTER TABLE archive_tags RENAME TO archive_series"));
        exec(QStringLiteral("ALTER TABLE archive_series ADD COLUMN station TEXT NOT NULL DEFAULT '', "
                            "ADD COLUMN scenario TEXT NOT NULL DEFAULT ''"));
        exec(QStringLiteral("ALTER TABLE archive_series DROP CONSTRAINT IF EXISTS archive_tags_name_key"));
        exec(QStringLiteral("ALTER TABLE archive_series ADD CONSTRAINT archive_series_key "
                            "UNIQUE (station, scenario, name)"));
        return;
    }
    // SQLite cannot drop a column's UNIQUE: the series table is built anew
    // with the same ids, so every history row keeps its series.
    exec(seriesTable(false));
    Statement(*this, QStringLiteral("INSERT INTO archive_series (id, station, scenario, name) "
                                    "SELECT id, ?, '', name FROM archive_tags"))
        .bind(text(station_))
        .run();
    exec(QStringLiteral("DROP TABLE archive_tags"));
}

// A station never changes a shared server's tables once they exist: its
// role may hold only SELECT and INSERT. Where nothing exists yet, a role
// that may create tables gets them, as a single station on its own server.
void HistorianDatabase::requireSharedSchema()
{
    exec(QStringLiteral("SET client_min_messages = warning"));
    if (hasTable(QStringLiteral("archive_series")) && hasColumn(QStringLiteral("journal"), QStringLiteral("station")))
        return;
    createSchema();
}

void HistorianDatabase::prepareSharedSchema(const HistorianSettings& settings, const std::vector<std::string>& writers,
                                            bool allowPrune)
{
    if (settings.backend != HistorianSettings::Backend::postgresql)
        throw ArgumentError("The shared history schema is prepared on PostgreSQL only");
    HistorianDatabase database(settings);
    const QString rights = allowPrune ? QStringLiteral("SELECT, INSERT, DELETE") : QStringLiteral("SELECT, INSERT");
    const QString schema =
        Statement(database, QStringLiteral("SELECT quote_ident(current_schema())")).scalar().toString();
    for (const std::string& writer : writers) {
        // A role's name goes through the server's own quoting.
        const QString role = Statement(database, QStringLiteral("SELECT quote_ident(?)"))
                                 .bind(text(writer))
                                 .scalar()
                                 .toString();
        database.exec(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(schema, role));
        database.exec(QStringLiteral("GRANT SELECT, INSERT ON archive_series TO %1").arg(role));
        database.exec(QStringLiteral("GRANT %1 ON history, journal TO %2").arg(rights, role));
    }
}

// The ids cached are those of one scope at a time: a station writes one
// scenario's rows for long stretches, and a name alone finds its series.
void HistorianDatabase::useScope(const ArchiveScope& scope)
{
    if (scope == cachedScope_)
        return;
    tagIds_.clear();
    cachedScope_ = scope;
}

std::optional<int64_t> HistorianDatabase::existingTagId(const ArchiveScope& scope, const std::string& name)
{
    useScope(scope);
    if (const auto it = tagIds_.find(name); it != tagIds_.end())
        return it->second;
    const QVariant id = Statement(*this, QStringLiteral("SELECT id FROM archive_series WHERE station = ? AND "
                                                        "scenario = ? AND name = ?"))
                            .bind(text(scope.station))
                            .bind(text(scope.scenario))
                            .bind(text(name))
                            .scalar();
    if (!id.isValid())
        return std::nullopt;
    tagIds_.emplace(name, id.toLongLong());
    return id.toLongLong();
}

int64_t HistorianDatabase::tagId(const ArchiveScope& scope, const std::string& name)
{
    if (const std::optional<int64_t> id = existingTagId(scope, name))
        return *id;
    // Another station sharing the server may add a series at the same time.
    Statement(*this, QStringLiteral("INSERT INTO archive_series (station, scenario, name) VALUES (?, ?, ?) "
                                    "ON CONFLICT (station, scenario, name) DO NOTHING"))
        .bind(text(scope.station))
        .bind(text(scope.scenario))
        .bind(text(name))
        .run();
    const std::optional<int64_t> id = existingTagId(scope, name);
    if (!id)
        fail(HistorianFault::Cause::unavailable, QStringLiteral("тег не записан"), QString::fromStdString(name));
    return *id;
}

// The series of one tag a page shows: the station's series of the scenario
// and its series from before rows had a scenario.
std::vector<int64_t> HistorianDatabase::seriesOf(const std::string& station, const std::string& scenario,
                                                 const std::string& name)
{
    Statement statement(*this, QStringLiteral("SELECT id FROM archive_series WHERE station = ? AND name = ? AND "
                                              "(scenario = ? OR scenario = '') ORDER BY id"));
    QSqlQuery& result = statement.bind(text(station)).bind(text(name)).bind(text(scenario)).run();
    std::vector<int64_t> ids;
    while (result.next())
        ids.push_back(result.value(0).toLongLong());
    return ids;
}

void HistorianDatabase::write(const ArchiveScope& scope, const std::vector<HistoryRow>& history,
                              const std::vector<JournalEvent>& journal)
{
    if (history.empty() && journal.empty())
        return;
    if (!db_.transaction())
        fail(db_.lastError());
    try {
        insertHistory(scope, history);
        insertJournal(scope, journal);
    } catch (...) {
        db_.rollback();
        // Ids of series added in the lost transaction are gone with it.
        tagIds_.clear();
        throw;
    }
    if (!db_.commit()) {
        const QSqlError error = db_.lastError();
        const int code = postgres() ? 0 : lastSqliteCode();
        db_.rollback();
        tagIds_.clear();
        if (postgres())
            fail(error);
        failSqlite(code, detailOf(error).toUtf8().constData());
    }
}

void HistorianDatabase::truncateLog() noexcept
{
    if (postgres() || !db_.isOpen())
        return;
    QSqlQuery(db_).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

void HistorianDatabase::insertHistory(const ArchiveScope& scope, const std::vector<HistoryRow>& rows)
{
    if (postgres())
        insertHistoryArrays(scope, rows);
    else
        insertHistoryRows(scope, rows);
}

// SQLite runs in this process: one short statement per row, bound straight
// through the connection's own handle (inside the same transaction), costs
// far less than converting every value for the driver.
void HistorianDatabase::insertHistoryRows(const ArchiveScope& scope, const std::vector<HistoryRow>& rows)
{
    if (rows.empty())
        return;
    if (!insertRow_) {
        sqlite3* connection = sqliteConnection();
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(connection,
                               "INSERT INTO history (tag_ref, observed_ms, quality, value_json) VALUES (?, ?, ?, ?)",
                               -1, &statement, nullptr)
            != SQLITE_OK)
            failSqlite(sqlite3_errcode(connection), sqlite3_errmsg(connection));
        insertRow_.reset(statement);
    }
    sqlite3_stmt* statement = insertRow_.get();
    for (const HistoryRow& row : rows) {
        sqlite3_bind_int64(statement, 1, tagId(scope, row.tag));
        sqlite3_bind_int64(statement, 2, row.observedMs);
        sqlite3_bind_text(statement, 3, row.quality.data(), static_cast<int>(row.quality.size()), SQLITE_STATIC);
        sqlite3_bind_text(statement, 4, row.valueJson.data(), static_cast<int>(row.valueJson.size()), SQLITE_STATIC);
        const int result = sqlite3_step(statement);
        sqlite3_reset(statement);
        if (result != SQLITE_DONE)
            failSqlite(result, sqlite3_errmsg(sqlite3_db_handle(statement)));
    }
    sqlite3_clear_bindings(statement);
}

namespace {

// A PostgreSQL array literal of texts: every element quoted, with its
// quotes and backslashes escaped, so any text arrives as it was.
void appendArrayText(std::string& out, const std::string& value)
{
    out += out.size() > 1 ? ",\"" : "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

} // namespace

// A server pays a round trip per statement: a few thousand rows travel as
// four array parameters of one statement.
void HistorianDatabase::insertHistoryArrays(const ArchiveScope& scope, const std::vector<HistoryRow>& rows)
{
    registerTags(scope, rows);
    constexpr size_t kArrayChunk = 5000;
    for (size_t start = 0; start < rows.size(); start += kArrayChunk) {
        const size_t end = std::min(rows.size(), start + kArrayChunk);
        std::string tags = "{";
        std::string times = "{";
        std::string qualities = "{";
        std::string values = "{";
        for (size_t i = start; i < end; ++i) {
            const HistoryRow& row = rows[i];
            if (i > start) {
                tags += ',';
                times += ',';
            }
            tags += std::to_string(tagId(scope, row.tag));
            times += std::to_string(row.observedMs);
            appendArrayText(qualities, row.quality);
            appendArrayText(values, row.valueJson);
        }
        Statement(*this, QStringLiteral("INSERT INTO history (tag_ref, observed_ms, quality, value_json) "
                                        "SELECT * FROM unnest(CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), "
                                        "CAST(? AS TEXT[]), CAST(? AS TEXT[]))"))
            .bind(text(tags + "}"))
            .bind(text(times + "}"))
            .bind(text(qualities + "}"))
            .bind(text(values + "}"))
            .run();
    }
}

// New names in one round trip each way rather than two per name: the first
// batch of a large scenario names thousands of tags.
void HistorianDatabase::registerTags(const ArchiveScope& scope, const std::vector<HistoryRow>& rows)
{
    useScope(scope);
    std::string names = "{";
    std::unordered_set<std::string_view> unknown;
    for (const HistoryRow& row : rows) {
        if (!tagIds_.contains(row.tag) && unknown.insert(row.tag).second)
            appendArrayText(names, row.tag);
    }
    if (unknown.empty())
        return;
    names += '}';
    Statement(*this, QStringLiteral("INSERT INTO archive_series (station, scenario, name) "
                                    "SELECT ?, ?, unnest(CAST(? AS TEXT[])) "
                                    "ON CONFLICT (station, scenario, name) DO NOTHING"))
        .bind(text(scope.station))
        .bind(text(scope.scenario))
        .bind(text(names))
        .run();
    Statement select(*this, QStringLiteral("SELECT id, name FROM archive_series WHERE station = ? AND scenario = ? "
                                           "AND name = ANY(CAST(? AS TEXT[]))"));
    QSqlQuery& result = select.bind(text(scope.station)).bind(text(scope.scenario)).bind(text(names)).run();
    while (result.next())
        tagIds_.emplace(utf8(result.value(1)), result.value(0).toLongLong());
}

void HistorianDatabase::insertJournal(const ArchiveScope& scope, const std::vector<JournalEvent>& events)
{
    for (size_t start = 0; start < events.size(); start += kInsertChunk) {
        const int count = static_cast<int>(std::min<size_t>(kInsertChunk, events.size() - start));
        Statement statement(*this, insertStatement("INSERT INTO journal (occurred_ms, kind, topic, severity, "
                                                   "direction, detail_json, station, scenario)",
                                                   8, count));
        for (size_t i = start; i < start + static_cast<size_t>(count); ++i) {
            const JournalEvent& event = events[i];
            statement.bind(integer(event.occurredMs))
                .bind(text(event.kind))
                .bind(text(event.topic))
                .bind(text(event.severity))
                .bind(text(event.direction))
                .bind(text(encodeJson(event.detail)))
                .bind(text(scope.station))
                .bind(text(scope.scenario));
        }
        statement.run();
    }
}

json::object HistorianDatabase::records(const RecordQuery& query, const std::string& scenario)
{
    return query.journal ? journalPage(query) : historyPage(query, scenario);
}

namespace {

// The page's answer: the rows, the total and the cursor.
json::object pageAnswer(json::array rows, int64_t total, int64_t lastMs, int64_t lastId, bool more)
{
    json::object answer{{"rows", std::move(rows)}, {"total", total}};
    answer["nextBefore"] = more ? json::value(HistorianCursor{lastMs, lastId, total}.text()) : json::value();
    return answer;
}

// One page, newest first, from a query that asked for one row more than the
// page holds so that "more" is known. Columns 0 and 1 are each row's id and
// time, which make the cursor; `recordOf` builds the rest.
template <typename RecordOf>
json::object pageOf(QSqlQuery& result, int limit, int64_t total, RecordOf recordOf)
{
    json::array rows;
    int64_t lastMs = 0;
    int64_t lastId = 0;
    bool more = false;
    while (result.next()) {
        if (static_cast<int>(rows.size()) == limit) {
            more = true;
            break;
        }
        lastId = result.value(0).toLongLong();
        lastMs = result.value(1).toLongLong();
        rows.push_back(recordOf(result, lastId, lastMs));
    }
    return pageAnswer(std::move(rows), total, lastMs, lastId, more);
}

QString cutColumn(const char* column)
{
    return QStringLiteral("CASE WHEN length(%1) > %2 THEN substr(%1, 1, %2) ELSE %1 END, "
                          "CASE WHEN length(%1) > %2 THEN 1 ELSE 0 END")
        .arg(QString::fromUtf8(column))
        .arg(HistorianDatabase::kInlineLimit);
}

} // namespace

// The rows strictly below the cursor. The cursor's time also ends the
// period, so the index range is bounded by one upper limit, not two.
void HistorianDatabase::bindCursor(Statement& statement, const HistorianCursor& cursor)
{
    statement.bind(integer(cursor.ms)).bind(integer(cursor.id));
}

int64_t HistorianDatabase::upperBound(const RecordQuery& query)
{
    return query.before ? std::min(query.toMs, query.before->ms) : query.toMs;
}

json::object HistorianDatabase::historyPage(const RecordQuery& query, const std::string& scenario)
{
    const std::vector<int64_t> series = seriesOf(query.station.value_or(station_), scenario, query.tag);
    if (series.empty())
        return pageAnswer({}, 0, 0, 0, false);
    QString refs;
    for (size_t i = 0; i < series.size(); ++i)
        refs += i ? QStringLiteral(",?") : QStringLiteral("?");
    const QString period = QStringLiteral(" FROM history WHERE tag_ref IN (%1) AND observed_ms >= ? AND "
                                          "observed_ms <= ?")
                               .arg(refs);
    const auto bindPeriod = [&series](Statement& statement, int64_t fromMs, int64_t toMs) {
        for (const int64_t id : series)
            statement.bind(integer(id));
        statement.bind(integer(fromMs)).bind(integer(toMs));
    };
    int64_t total = 0;
    if (query.before) {
        total = query.before->total;
    } else {
        Statement count(*this, QStringLiteral("SELECT count(*)") + period);
        bindPeriod(count, query.fromMs, query.toMs);
        total = count.scalar().toLongLong();
    }
    QString sql = QStringLiteral("SELECT id, observed_ms, quality, ") + cutColumn("value_json") + period;
    if (query.before)
        sql += QStringLiteral(" AND (observed_ms < ? OR id < ?)");
    sql += QStringLiteral(" ORDER BY observed_ms DESC, id DESC LIMIT ?");
    Statement statement(*this, sql);
    bindPeriod(statement, query.fromMs, upperBound(query));
    if (query.before)
        bindCursor(statement, *query.before);
    QSqlQuery& result = statement.bind(query.limit + 1).run();
    return pageOf(result, query.limit, total, [&query](const QSqlQuery& row, int64_t id, int64_t observedMs) {
        const bool cut = row.value(4).toInt() != 0;
        json::object record{{"tag_id", query.tag},
                            {"value_json", shownText(row.value(3), cut)},
                            {"quality", utf8(row.value(2))},
                            {"observed_ms", observedMs}};
        if (cut)
            record["detailRef"] = detailReference(false, id);
        return record;
    });
}

json::object HistorianDatabase::journalPage(const RecordQuery& query)
{
    QString filter = QStringLiteral(" FROM journal WHERE station = ? AND occurred_ms >= ? AND occurred_ms <= ?");
    std::vector<QVariant> values{text(query.station.value_or(station_)), integer(query.fromMs),
                                 integer(upperBound(query))};
    if (!query.eventKind.empty()) {
        filter += QStringLiteral(" AND kind = ?");
        values.push_back(text(query.eventKind));
    }
    if (!query.severity.empty()) {
        filter += QStringLiteral(" AND severity = ?");
        values.push_back(text(query.severity));
    }
    if (!query.direction.empty()) {
        filter += QStringLiteral(" AND direction = ?");
        values.push_back(text(query.direction));
    }
    if (!query.topic.empty()) {
        filter += QStringLiteral(" AND topic LIKE ? ESCAPE '\\'");
        values.push_back(containsPattern(query.topic));
    }
    int64_t total = 0;
    if (query.before) {
        total = query.before->total;
    } else {
        Statement count(*this, QStringLiteral("SELECT count(*)") + filter);
        for (const QVariant& value : values)
            count.bind(value);
        total = count.scalar().toLongLong();
    }
    QString sql = QStringLiteral("SELECT id, occurred_ms, kind, topic, severity, direction, ") +
                  cutColumn("detail_json") + filter;
    if (query.before)
        sql += QStringLiteral(" AND (occurred_ms < ? OR id < ?)");
    sql += QStringLiteral(" ORDER BY occurred_ms DESC, id DESC LIMIT ?");
    Statement statement(*this, sql);
    for (const QVariant& value : values)
        statement.bind(value);
    if (query.before)
        bindCursor(statement, *query.before);
    QSqlQuery& result = statement.bind(query.limit + 1).run();
    return pageOf(result, query.limit, total, [](const QSqlQuery& row, int64_t id, int64_t occurredMs) {
        const bool cut = row.value(7).toInt() != 0;
        json::object record{{"kind", utf8(row.value(2))},
                            {"occurred_ms", occurredMs},
                            {"topic", utf8(row.value(3))},
                            {"severity", utf8(row.value(4))},
                            {"direction", utf8(row.value(5))},
                            {"detail_json", shownText(row.value(6), cut)}};
        if (cut)
            record["detailRef"] = detailReference(true, id);
        return record;
    });
}

// A trend reads numbers: a good number is itself, a good boolean 1 or 0;
// anything else (bad quality, a text, an object) is NULL, a gap in the line.
QString HistorianDatabase::trendValue() const
{
    return QStringLiteral("CASE WHEN quality <> 'good' THEN NULL WHEN value_json = 'true' THEN 1.0 "
                          "WHEN value_json = 'false' THEN 0.0 WHEN substr(value_json, 1, 1) IN "
                          "('-', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9') THEN CAST(value_json AS %1) END")
        .arg(postgres() ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("REAL"));
}

namespace {

QString seriesPlaceholders(size_t count)
{
    QString refs;
    for (size_t i = 0; i < count; ++i)
        refs += i ? QStringLiteral(",?") : QStringLiteral("?");
    return refs;
}

json::value optionalNumber(const QVariant& value)
{
    return value.isNull() || !value.isValid() ? json::value() : json::value(value.toDouble());
}

json::value optionalTime(const QVariant& value)
{
    return value.isNull() || !value.isValid() ? json::value() : json::value(value.toLongLong());
}

} // namespace

json::object HistorianDatabase::trend(const TrendQuery& query, const std::string& scenario)
{
    const std::vector<int64_t> series = seriesOf(query.station.value_or(station_), scenario, query.tag);
    json::object answer;
    if (series.empty()) {
        answer = json::object{{"mode", "samples"}, {"samples", json::array()}, {"truncated", false}};
    } else if (query.raw) {
        answer = trendSamples(query, series, query.limit);
    } else {
        Statement count(*this, QStringLiteral("SELECT count(*) FROM history WHERE tag_ref IN (%1) AND "
                                              "observed_ms >= ? AND observed_ms <= ?")
                                   .arg(seriesPlaceholders(series.size())));
        for (const int64_t id : series)
            count.bind(integer(id));
        const int64_t rows = count.bind(integer(query.fromMs)).bind(integer(query.toMs)).scalar().toLongLong();
        answer = rows <= 2 * int64_t{query.columns} ? trendSamples(query, series, rows)
                                                    : trendBuckets(query, series);
    }
    answer["tag"] = query.tag;
    answer["from"] = query.fromMs;
    answer["to"] = query.toMs;
    answer["before"] = series.empty() ? json::value() : neighbour(series, query.fromMs, true);
    answer["after"] = series.empty() ? json::value() : neighbour(series, query.toMs, false);
    return answer;
}

// Every bucket's minimum and maximum, and when its good and its bad samples
// begin and end, so the painter knows where the line breaks.
json::object HistorianDatabase::trendBuckets(const TrendQuery& query, const std::vector<int64_t>& series)
{
    const QString sql =
        QStringLiteral("SELECT b, min(v), max(v), min(CASE WHEN v IS NOT NULL THEN t END), "
                       "max(CASE WHEN v IS NOT NULL THEN t END), min(CASE WHEN v IS NULL THEN t END), "
                       "max(CASE WHEN v IS NULL THEN t END) FROM (SELECT (observed_ms - CAST(? AS BIGINT)) / "
                       "CAST(? AS BIGINT) AS b, observed_ms AS t, %1 AS v FROM history WHERE tag_ref IN (%2) AND "
                       "observed_ms >= ? AND observed_ms <= ? %3) AS s GROUP BY b ORDER BY b")
            .arg(trendValue(), seriesPlaceholders(series.size()),
                 // Kept a subquery: merged into the outer one, each row's
                 // value would be worked out once per aggregate.
                 postgres() ? QStringLiteral("OFFSET 0") : QStringLiteral("LIMIT -1 OFFSET 0"));
    Statement statement(*this, sql);
    const int64_t bucketMs = query.bucketMs();
    statement.bind(integer(query.fromMs)).bind(integer(bucketMs));
    for (const int64_t id : series)
        statement.bind(integer(id));
    QSqlQuery& result = statement.bind(integer(query.fromMs)).bind(integer(query.toMs)).run();
    json::array buckets;
    while (result.next()) {
        buckets.push_back(json::array{result.value(0).toLongLong(), optionalNumber(result.value(1)),
                                      optionalNumber(result.value(2)), optionalTime(result.value(3)),
                                      optionalTime(result.value(4)), optionalTime(result.value(5)),
                                      optionalTime(result.value(6))});
    }
    return json::object{{"mode", "buckets"}, {"bucketMs", bucketMs}, {"buckets", std::move(buckets)}};
}

json::object HistorianDatabase::trendSamples(const TrendQuery& query, const std::vector<int64_t>& series,
                                             int64_t limit)
{
    Statement statement(*this, QStringLiteral("SELECT observed_ms, %1 FROM history WHERE tag_ref IN (%2) AND "
                                              "observed_ms >= ? AND observed_ms <= ? ORDER BY observed_ms, id "
                                              "LIMIT ?")
                                   .arg(trendValue(), seriesPlaceholders(series.size())));
    for (const int64_t id : series)
        statement.bind(integer(id));
    QSqlQuery& result =
        statement.bind(integer(query.fromMs)).bind(integer(query.toMs)).bind(integer(limit + 1)).run();
    json::array samples;
    bool truncated = false;
    while (result.next()) {
        if (static_cast<int64_t>(samples.size()) == limit) {
            truncated = true;
            break;
        }
        samples.push_back(json::array{result.value(0).toLongLong(), optionalNumber(result.value(1))});
    }
    return json::object{{"mode", "samples"}, {"samples", std::move(samples)}, {"truncated", truncated}};
}

// The sample just before (or after) a period, so a line reaches the edge of
// the view; each series is one look-up in the index.
json::value HistorianDatabase::neighbour(const std::vector<int64_t>& series, int64_t timeMs, bool before)
{
    const QString sql = before ? QStringLiteral("SELECT observed_ms, %1 FROM history WHERE tag_ref = ? AND "
                                                "observed_ms < ? ORDER BY observed_ms DESC, id DESC LIMIT 1")
                               : QStringLiteral("SELECT observed_ms, %1 FROM history WHERE tag_ref = ? AND "
                                                "observed_ms > ? ORDER BY observed_ms, id LIMIT 1");
    json::value found;
    for (const int64_t id : series) {
        Statement statement(*this, sql.arg(trendValue()));
        QSqlQuery& result = statement.bind(integer(id)).bind(integer(timeMs)).run();
        if (!result.next())
            continue;
        const int64_t at = result.value(0).toLongLong();
        if (found.is_array()) {
            const int64_t known = found.get_array()[0].get_int64();
            if (before ? at <= known : at >= known)
                continue;
        }
        found = json::array{at, optionalNumber(result.value(1))};
    }
    return found;
}

sqlite3* HistorianDatabase::sqliteConnection()
{
    sqlite3* connection = sqliteOf(db_);
    if (!connection)
        fail(HistorianFault::Cause::unavailable, QStringLiteral("нет доступа к SQLite"), {});
    return connection;
}

namespace {

json::object detailAnswer(const char* bytes, int64_t length, int64_t end, int64_t total, bool isNull)
{
    json::object answer{{"base64", base64Encode(std::string_view(bytes, static_cast<size_t>(length)))},
                        {"isNull", isNull}};
    answer["nextOffset"] = end < total ? json::value(end) : json::value();
    return answer;
}

} // namespace

std::optional<json::object> HistorianDatabase::sqliteDetailPart(const DetailQuery& query)
{
    sqlite3_blob* blob = nullptr;
    const int opened = sqlite3_blob_open(sqliteConnection(), "main", query.journal ? "journal" : "history",
                                         query.journal ? "detail_json" : "value_json", query.id, 0, &blob);
    const std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> closing(blob, sqlite3_blob_close);
    if (opened != SQLITE_OK)
        return std::nullopt;
    const int64_t total = sqlite3_blob_bytes(blob);
    const int64_t start = std::min<int64_t>(query.offset, total);
    const int64_t length = std::min<int64_t>(kDetailPartBytes, total - start);
    std::string part(static_cast<size_t>(length), '\0');
    if (length > 0) {
        const int read = sqlite3_blob_read(blob, part.data(), static_cast<int>(length), static_cast<int>(start));
        if (read != SQLITE_OK)
            failSqlite(read, sqlite3_errmsg(sqliteConnection()));
    }
    return detailAnswer(part.data(), length, start + length, total, false);
}

json::object HistorianDatabase::detail(const DetailQuery& query)
{
    // SQLite reads the part in place; elsewhere the database cuts it out.
    if (!postgres()) {
        if (std::optional<json::object> part = sqliteDetailPart(query))
            return std::move(*part);
    }
    // Only the asked part leaves the database: reading the whole record for
    // every part made a 16 MiB record cost the square of its parts. A NULL
    // value and a missing row are answered here on SQLite too.
    const QString column = QString::fromUtf8(query.journal ? "detail_json" : "value_json");
    const QString bytes = postgres() ? QStringLiteral("convert_to(%1, 'UTF8')").arg(column)
                                     : QStringLiteral("CAST(%1 AS BLOB)").arg(column);
    const QString part = postgres() ? QStringLiteral("substring(%1 from ? for ?)").arg(bytes)
                                    : QStringLiteral("substr(%1, ?, ?)").arg(bytes);
    const QString size = postgres() ? QStringLiteral("octet_length(%1)").arg(bytes)
                                    : QStringLiteral("length(%1)").arg(bytes);
    const QString sql = QStringLiteral("SELECT %1, %2, %3 IS NULL FROM %4 WHERE id = ?")
                            .arg(part, size, column, QString::fromUtf8(query.journal ? "journal" : "history"));
    Statement statement(*this, sql);
    const int64_t firstByte = std::min<int64_t>(query.offset, std::numeric_limits<int64_t>::max() - 1) + 1;
    QSqlQuery& result = statement.bind(integer(firstByte))
                            .bind(integer(kDetailPartBytes))
                            .bind(integer(query.id))
                            .run();
    if (!result.next())
        throw HistorianFault(HistorianFault::Cause::unavailable, "Запись архива не найдена");
    const bool isNull = result.value(2).toBool();
    const QByteArray chunk = isNull ? QByteArray() : result.value(0).toByteArray();
    const int64_t total = isNull ? 0 : result.value(1).toLongLong();
    const int64_t end = std::min<int64_t>(query.offset, total) + chunk.size();
    return detailAnswer(chunk.constData(), chunk.size(), end, total, isNull);
}

int64_t HistorianDatabase::usedBytes()
{
    if (postgres()) {
        return Statement(*this, QStringLiteral("SELECT pg_total_relation_size('history') + "
                                               "pg_total_relation_size('journal') + "
                                               "pg_total_relation_size('archive_series')"))
            .scalar()
            .toLongLong();
    }
    const int64_t pages = Statement(*this, QStringLiteral("PRAGMA page_count")).scalar().toLongLong();
    const int64_t free = Statement(*this, QStringLiteral("PRAGMA freelist_count")).scalar().toLongLong();
    const int64_t size = Statement(*this, QStringLiteral("PRAGMA page_size")).scalar().toLongLong();
    return (pages - free) * size;
}

bool HistorianDatabase::pruneTable(const char* table, const char* timeColumn, int64_t cutoffMs, bool oversize,
                                   int chunk)
{
    const QString name = QString::fromUtf8(table);
    const QString time = QString::fromUtf8(timeColumn);
    if (postgres()) {
        // A shared server holds other stations' rows: only this station's
        // own go, by its own retention.
        const QString own = name == QLatin1String("history")
                                ? QStringLiteral("tag_ref IN (SELECT id FROM archive_series WHERE station = ?)")
                                : QStringLiteral("station = ?");
        Statement statement(*this, QStringLiteral("DELETE FROM %1 WHERE id IN (SELECT id FROM %1 WHERE %2 AND "
                                                  "%3 < ? LIMIT ?)")
                                       .arg(name, own, time));
        const QSqlQuery& result = statement.bind(text(station_)).bind(integer(cutoffMs)).bind(chunk).run();
        return result.numRowsAffected() >= chunk;
    }
    const QVariant first = Statement(*this, QStringLiteral("SELECT min(id) FROM %1").arg(name)).scalar();
    if (first.isNull() || !first.isValid())
        return false;
    const int64_t firstId = first.toLongLong();
    // Rows arrive roughly in time order, so the oldest ids hold the oldest rows.
    if (!oversize) {
        const int64_t oldest = Statement(*this, QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(time, name))
                                   .bind(integer(firstId))
                                   .scalar()
                                   .toLongLong();
        if (oldest >= cutoffMs)
            return false;
    }
    QString sql = QStringLiteral("DELETE FROM %1 WHERE id >= ? AND id < ?").arg(name);
    if (!oversize)
        sql += QStringLiteral(" AND %1 < ?").arg(time);
    Statement statement(*this, sql);
    statement.bind(integer(firstId)).bind(integer(firstId + chunk));
    if (!oversize)
        statement.bind(integer(cutoffMs));
    statement.run();
    return true;
}

bool HistorianDatabase::pruneStep(int64_t cutoffMs, int64_t sizeCap, int chunk)
{
    // A shared server keeps its own files (deleted rows leave them as large
    // as before until the server reuses the space), so only the station's
    // own file is held to the cap.
    const bool oversize = !postgres() && usedBytes() > sizeCap;
    if (!db_.transaction())
        fail(db_.lastError());
    bool more = false;
    try {
        more = pruneTable("history", "observed_ms", cutoffMs, oversize, chunk);
        more = pruneTable("journal", "occurred_ms", cutoffMs, oversize, chunk) || more;
    } catch (...) {
        db_.rollback();
        throw;
    }
    if (!db_.commit())
        fail(db_.lastError());
    if (!postgres() && !more)
        QSqlQuery(db_).exec(QStringLiteral("PRAGMA incremental_vacuum"));
    return more;
}

} // namespace korvela
