#include "platform/preferences.h"

#include "core/disk_full.h"
#include "core/errors.h"
#include "platform/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sqlite3.h>
#include <sys/stat.h>

namespace korvela {
namespace {

// SQLite's result code of a failure (extended codes carry the primary one in
// their low byte), or 0 when the failure did not come from SQLite.
int primaryCode(const QSqlError& error)
{
    bool numeric = false;
    const int code = error.nativeErrorCode().toInt(&numeric);
    return numeric ? code & 0xff : 0;
}

// SQLite's own verdicts on a file: SQLITE_CORRUPT and SQLITE_NOTADB.
bool meansDamage(const QSqlError& error)
{
    const int code = primaryCode(error);
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

std::exception_ptr unavailable(const QSqlError& error)
{
    const std::string message = "Preferences store unavailable: " + error.text().toStdString();
    if (meansDamage(error))
        return std::make_exception_ptr(PreferencesDamaged(message));
    return std::make_exception_ptr(StateError(message));
}

QString nextConnectionName()
{
    static std::atomic<quint64> counter{0};
    return QStringLiteral("korvela.preferences.%1").arg(counter.fetch_add(1));
}

// A scenario rather than a setting.
constexpr size_t kLargeValue = 64 * 1024;

// The value's bytes as they are, without a copy: the query only reads them
// while it runs.
QByteArray borrowed(const std::string& value)
{
    return QByteArray::fromRawData(value.data(), static_cast<qsizetype>(value.size()));
}

} // namespace

// One Qt SQL connection to the store, usable only on the thread that made it.
class SqlitePreferences::Connection {
public:
    // A salvage connection reads a throwaway copy of a damaged file as it
    // is, without the settings of the station's own connections.
    enum class Purpose { Store, Salvage };

    explicit Connection(const std::string& path, Purpose purpose = Purpose::Store)
        : name_(nextConnectionName()),
          directory_(QFileInfo(QString::fromStdString(path)).absolutePath().toStdString())
    {
        database_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        database_.setDatabaseName(QString::fromStdString(path));
        // Another thread may be writing a scenario of many megabytes: wait
        // for its lock rather than fail.
        database_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
        if (!database_.open()) {
            const std::exception_ptr failure = failureOf(database_.lastError());
            release();
            std::rethrow_exception(failure);
        }
        if (purpose == Purpose::Salvage)
            return;
        try {
            // WAL: a write appends what changed, readers are not blocked. FULL:
            // a committed setting survives a power cut, not only a crash.
            // The log is cut back after a large value went through it.
            run("PRAGMA journal_mode=WAL");
            run("PRAGMA synchronous=FULL");
            run("PRAGMA journal_size_limit=8388608");
        } catch (...) {
            release();
            throw;
        }
    }

    ~Connection() { release(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    QSqlQuery prepare(const char* sql)
    {
        QSqlQuery query(database_);
        query.setForwardOnly(true);
        if (!query.prepare(QString::fromLatin1(sql)))
            fail(query.lastError());
        return query;
    }

    void execute(QSqlQuery& query)
    {
        if (!query.exec())
            fail(query.lastError());
    }

    // A write that failed may have left in the log the pages it got to (20 MB
    // of a scenario that did not fit): the log is emptied at once, so that a
    // full disk gets that space back. The failed statement changed nothing.
    // A write that never got the lock wrote nothing and waits no longer.
    void write(QSqlQuery& query)
    {
        if (query.exec())
            return;
        const QSqlError error = query.lastError();
        const std::exception_ptr failure = failureOf(error);
        query.finish();
        if (primaryCode(error) != SQLITE_BUSY && primaryCode(error) != SQLITE_LOCKED)
            checkpoint("TRUNCATE");
        std::rethrow_exception(failure);
    }

    // Copies what the log holds into the database (when it can: a failure
    // leaves both as they were); TRUNCATE then cuts the log to nothing.
    void checkpoint(const char* mode)
    {
        QSqlQuery(database_).exec(QStringLiteral("PRAGMA wal_checkpoint(%1)").arg(QLatin1String(mode)));
    }

    void run(const char* sql)
    {
        QSqlQuery query = prepare(sql);
        execute(query);
    }

private:
    [[noreturn]] void fail(const QSqlError& error) { std::rethrow_exception(failureOf(error)); }

    // A disk with no room left is told in the operator's words and names the
    // directory; anything else is told as SQLite says it.
    std::exception_ptr failureOf(const QSqlError& error) const
    {
        const int systemError = noRoomError(error);
        if (systemError != 0)
            return std::make_exception_ptr(diskFullError(systemError, directory_));
        return unavailable(error);
    }

    // The system's error number when the failure was a write that found no
    // room, 0 otherwise. SQLite calls most failed writes an I/O error and
    // keeps the system's own reason; its "disk is full" is a short write.
    int noRoomError(const QSqlError& error) const
    {
        const int code = primaryCode(error);
        if (code != SQLITE_FULL && code != SQLITE_IOERR)
            return 0;
        sqlite3* const handle = sqliteHandle();
        const int systemError = handle ? sqlite3_system_errno(handle) : 0;
        if (meansDiskFull(systemError))
            return systemError;
        return code == SQLITE_FULL ? ENOSPC : 0;
    }

    sqlite3* sqliteHandle() const
    {
        const QVariant handle = database_.isValid() ? database_.driver()->handle() : QVariant();
        if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
            return nullptr;
        return *static_cast<sqlite3* const*>(handle.constData());
    }

    void release()
    {
        if (database_.isOpen())
            database_.close();
        database_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }

    QString name_;
    std::string directory_;
    QSqlDatabase database_;
};

template <typename Work>
auto SqlitePreferences::withConnection(Work work) const
{
    if (QThread::currentThread() == ownThread_)
        return work(*own_);
    Connection temporary(databasePath_);
    return work(temporary);
}

SqlitePreferences::SqlitePreferences(const std::string& databasePath, const std::string& formerSettingsPath)
    : databasePath_(databasePath),
      own_(std::make_unique<Connection>(databasePath)),
      ownThread_(QThread::currentThread())
{
    createOrMigrate(formerSettingsPath);
}

SqlitePreferences::~SqlitePreferences() = default;

void SqlitePreferences::createOrMigrate(const std::string& formerSettingsPath)
{
    Connection& connection = *own_;
    // The table and the keys taken over appear in one transaction: a start
    // that dies half-way leaves neither, and the next start tries again.
    connection.run("BEGIN IMMEDIATE");
    bool migrated = false;
    try {
        QSqlQuery existing = connection.prepare(
            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'preferences'");
        connection.execute(existing);
        if (!existing.next()) {
            // A database that already holds pages had the table once: it was
            // dropped, and starting afresh would lose every setting unseen.
            QSqlQuery pages = connection.prepare("PRAGMA page_count");
            connection.execute(pages);
            if (pages.next() && pages.value(0).toLongLong() > 1)
                throw PreferencesDamaged("Preferences store damaged: the preferences table is missing");
            connection.run("CREATE TABLE preferences (key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL)");
            const QString former = QString::fromStdString(formerSettingsPath);
            if (!former.isEmpty() && QFile::exists(former)) {
                const QSettings settings(former, QSettings::IniFormat);
                // A file QSettings cannot read is left where it is, untouched.
                if (settings.status() == QSettings::NoError) {
                    QSqlQuery insert = connection.prepare("INSERT INTO preferences (key, value) VALUES (?, ?)");
                    for (const QString& key : settings.allKeys()) {
                        insert.bindValue(0, key);
                        insert.bindValue(1, settings.value(key).toString().toUtf8());
                        connection.execute(insert);
                    }
                    migrated = true;
                }
            }
        }
        connection.run("COMMIT");
    } catch (...) {
        try {
            connection.run("ROLLBACK");
        } catch (const StateError&) {
            // The first failure is the one worth reporting.
        }
        throw;
    }
    if (migrated) {
        // If the rename fails the file stays, but the table exists now, so
        // it is not taken over a second time.
        const QString former = QString::fromStdString(formerSettingsPath);
        const QString target = former + QLatin1String(kMigratedSuffix);
        QFile::remove(target);
        QFile::rename(former, target);
    }
}

std::optional<std::string> SqlitePreferences::get(const std::string& key) const
{
    return withConnection([&](Connection& connection) -> std::optional<std::string> {
        QSqlQuery query = connection.prepare("SELECT value FROM preferences WHERE key = ?");
        query.addBindValue(QString::fromStdString(key));
        connection.execute(query);
        if (!query.next())
            return std::nullopt;
        const QByteArray value = query.value(0).toByteArray();
        return std::string(value.constData(), static_cast<size_t>(value.size()));
    });
}

void SqlitePreferences::set(const std::string& key, const std::string& value)
{
    withConnection([&](Connection& connection) {
        // A large value goes into an emptied log: should the disk not take
        // it, the log holds nothing else and can be cut back whole (cutting
        // it back would otherwise first copy the settings it still holds into
        // the database, which may need room the disk no longer has).
        if (value.size() >= kLargeValue)
            connection.checkpoint("PASSIVE");
        QSqlQuery query = connection.prepare("INSERT INTO preferences (key, value) VALUES (?, ?) "
                                             "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
        query.addBindValue(QString::fromStdString(key));
        query.addBindValue(borrowed(value));
        connection.write(query);
    });
}

void SqlitePreferences::remove(const std::string& key)
{
    withConnection([&](Connection& connection) {
        QSqlQuery query = connection.prepare("DELETE FROM preferences WHERE key = ?");
        query.addBindValue(QString::fromStdString(key));
        connection.write(query);
    });
}

void SqlitePreferences::verify() const
{
    withConnection([](Connection& connection) {
        // Every page is read: a damaged page of a rarely read value (the
        // previous scenario) is found now, not in the middle of a rollback.
        QSqlQuery check = connection.prepare("PRAGMA quick_check");
        connection.execute(check);
        while (check.next()) {
            const QString finding = check.value(0).toString();
            if (finding != QLatin1String("ok"))
                throw PreferencesDamaged("Preferences store damaged: " + finding.toStdString());
        }
        try {
            connection.prepare("SELECT key, value FROM preferences LIMIT 0");
        } catch (const StateError& wrongShape) {
            throw PreferencesDamaged(wrongShape.what());
        }
    });
}

namespace {

bool pathExists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::string systemFailure(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// "<name>.damaged-<UTC time stamp>", numbered when a file of that second is
// already there.
std::string asideName(const std::string& databasePath)
{
    const std::string stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toStdString();
    const std::string base = databasePath + ".damaged-" + stamp;
    std::string candidate = base;
    for (int number = 2; pathExists(candidate) || pathExists(candidate + "-wal"); ++number)
        candidate = base + "-" + std::to_string(number);
    return candidate;
}

OpenedPreferences inMemory(const std::map<std::string, std::string>& values, std::string cause)
{
    auto store = std::make_shared<MemoryPreferences>();
    for (const auto& [key, value] : values)
        store->set(key, value);
    return {store, PreferencesTrouble{PreferencesTrouble::Kind::Unavailable, std::move(cause), {}, {}}};
}

// Reads rows in one order until the first page that cannot be read.
template <typename Connection>
void collectRows(Connection& connection, const char* sql, std::map<std::string, std::string>& rows)
{
    try {
        QSqlQuery query = connection.prepare(sql);
        if (!query.exec())
            return;
        while (query.next()) {
            // The column is never null: null is a value SQLite could not read.
            if (query.value(1).isNull())
                continue;
            const QByteArray value = query.value(1).toByteArray();
            rows.try_emplace(query.value(0).toString().toStdString(),
                             std::string(value.constData(), static_cast<size_t>(value.size())));
        }
    } catch (const StateError&) {
        // This order met a damaged page before it began; the others may not.
    }
}

} // namespace

std::map<std::string, std::string> salvagePreferences(const std::string& damagedPath)
{
    std::map<std::string, std::string> rows;
    const QFileInfo damaged(QString::fromStdString(damagedPath));
    if (!damaged.isFile() || damaged.size() == 0)
        return rows;
    // A connection writes even when it only reads (a log is replayed into
    // the file, a checkpoint runs on close): it gets a copy.
    QTemporaryDir scratch(damaged.dir().filePath(QStringLiteral("salvage-XXXXXX")));
    if (!scratch.isValid())
        return rows;
    const QString copy = scratch.filePath(QStringLiteral("preferences.sqlite"));
    if (!QFile::copy(damaged.filePath(), copy))
        return rows;
    const QString log = damaged.filePath() + QStringLiteral("-wal");
    if (QFile::exists(log))
        QFile::copy(log, copy + QStringLiteral("-wal"));
    try {
        SqlitePreferences::Connection connection(copy.toStdString(), SqlitePreferences::Connection::Purpose::Salvage);
        // Lets SQLite read a file shorter than its header says instead of
        // refusing it whole; harmless on a throwaway copy.
        try {
            connection.run("PRAGMA writable_schema=ON");
        } catch (const StateError&) {
        }
        // A damaged page ends a scan: the rows before it come forwards,
        // those after it backwards, and the key index reaches rows through
        // other pages again.
        collectRows(connection, "SELECT key, value FROM preferences ORDER BY rowid", rows);
        collectRows(connection, "SELECT key, value FROM preferences ORDER BY rowid DESC", rows);
        collectRows(connection, "SELECT key, value FROM preferences INDEXED BY sqlite_autoindex_preferences_1 ORDER BY key",
                    rows);
    } catch (const StateError&) {
        // Not even the schema can be read: nothing to save.
    }
    return rows;
}

namespace {

// Moves the damaged file and its log aside and starts a new store with
// what could be read from them.
OpenedPreferences setAside(const std::string& databasePath, const std::string& formerSettingsPath, std::string cause)
{
    const std::string keptAs = asideName(databasePath);
    if (std::rename(databasePath.c_str(), keptAs.c_str()) != 0)
        return inMemory({}, cause + "; " + systemFailure("cannot move " + databasePath + " aside"));
    // A log left at the old name would be replayed into the new database.
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string companion = databasePath + suffix;
        if (pathExists(companion) && std::rename(companion.c_str(), (keptAs + suffix).c_str()) != 0)
            return inMemory({}, cause + "; " + systemFailure("cannot move " + companion + " aside"));
    }
    const std::map<std::string, std::string> salvaged = salvagePreferences(keptAs);
    PreferencesTrouble trouble{PreferencesTrouble::Kind::Damaged, std::move(cause), keptAs, {}};
    try {
        auto store = std::make_shared<SqlitePreferences>(databasePath, formerSettingsPath);
        for (const auto& [key, value] : salvaged) {
            store->set(key, value);
            trouble.savedKeys.push_back(key);
        }
        return {store, std::move(trouble)};
    } catch (const std::exception& failure) {
        OpenedPreferences opened = inMemory(salvaged, trouble.cause + "; " + failure.what());
        opened.trouble->keptAs = keptAs;
        return opened;
    }
}

} // namespace

OpenedPreferences openPreferencesRecovering(const std::string& databasePath, const std::string& formerSettingsPath)
{
    try {
        struct stat status {};
        if (::stat(databasePath.c_str(), &status) == 0) {
            if (!S_ISREG(status.st_mode))
                throw PreferencesDamaged("Preferences store damaged: not a regular file");
            // SQLite would take an empty file for a new database and the
            // station would start as a new device.
            if (status.st_size == 0)
                throw PreferencesDamaged("Preferences store damaged: the file is empty");
        }
        auto store = std::make_shared<SqlitePreferences>(databasePath, formerSettingsPath);
        store->verify();
        return {store, std::nullopt};
    } catch (const PreferencesDamaged& damage) {
        return setAside(databasePath, formerSettingsPath, damage.what());
    } catch (const std::exception& failure) {
        return inMemory({}, failure.what());
    }
}

OpenedPreferences openStationPreferences()
{
    std::string directory;
    try {
        directory = applicationSupportDirectory();
    } catch (const std::exception& failure) {
        return inMemory({}, failure.what());
    }
    return openStationPreferences(directory);
}

OpenedPreferences openStationPreferences(const std::string& directory)
{
    if (!QDir().mkpath(QString::fromStdString(directory)))
        return inMemory({}, "Preferences store unavailable: cannot create " + directory);
    // QSettings() names the file where earlier versions kept these settings.
    const std::string former = QSettings().fileName().toStdString();
    return openPreferencesRecovering(directory + "/preferences.sqlite", former);
}

std::optional<std::string> MemoryPreferences::get(const std::string& key) const
{
    const std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

void MemoryPreferences::set(const std::string& key, const std::string& value)
{
    const std::lock_guard lock(mutex_);
    values_[key] = value;
}

void MemoryPreferences::remove(const std::string& key)
{
    const std::lock_guard lock(mutex_);
    values_.erase(key);
}

} // namespace korvela
