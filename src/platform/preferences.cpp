#include "platform/preferences.h"

#include "core/errors.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <atomic>

namespace korvela {
namespace {

[[noreturn]] void unavailable(const QSqlError& error)
{
    throw StateError("Preferences store unavailable: " + error.text().toStdString());
}

QString nextConnectionName()
{
    static std::atomic<quint64> counter{0};
    return QStringLiteral("korvela.preferences.%1").arg(counter.fetch_add(1));
}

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
    explicit Connection(const std::string& path) : name_(nextConnectionName())
    {
        database_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        database_.setDatabaseName(QString::fromStdString(path));
        // Another thread may be writing a scenario of many megabytes: wait
        // for its lock rather than fail.
        database_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
        if (!database_.open()) {
            const QSqlError error = database_.lastError();
            release();
            unavailable(error);
        }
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
            unavailable(query.lastError());
        return query;
    }

    void execute(QSqlQuery& query)
    {
        if (!query.exec())
            unavailable(query.lastError());
    }

    void run(const char* sql)
    {
        QSqlQuery query = prepare(sql);
        execute(query);
    }

private:
    void release()
    {
        if (database_.isOpen())
            database_.close();
        database_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }

    QString name_;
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
        QSqlQuery query = connection.prepare("INSERT INTO preferences (key, value) VALUES (?, ?) "
                                             "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
        query.addBindValue(QString::fromStdString(key));
        query.addBindValue(borrowed(value));
        connection.execute(query);
    });
}

void SqlitePreferences::remove(const std::string& key)
{
    withConnection([&](Connection& connection) {
        QSqlQuery query = connection.prepare("DELETE FROM preferences WHERE key = ?");
        query.addBindValue(QString::fromStdString(key));
        connection.execute(query);
    });
}

std::shared_ptr<Preferences> openStationPreferences()
{
    const QString directory = QString::fromStdString(applicationSupportDirectory());
    if (!QDir().mkpath(directory))
        throw StateError("Preferences store unavailable: cannot create " + directory.toStdString());
    // QSettings() names the file where earlier versions kept these settings.
    const std::string former = QSettings().fileName().toStdString();
    return std::make_shared<SqlitePreferences>(QDir(directory).filePath(QStringLiteral("preferences.sqlite")).toStdString(),
                                               former);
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
