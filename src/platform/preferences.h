#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QThread;

namespace korvela {

// The key-value store of texts that keeps the station's settings (dotted keys
// such as "engine.nodeId"). Failures of the backing store raise StateError.
// Implementations may be used from worker threads: a scenario of many
// megabytes is stored off the window's thread.
class Preferences {
public:
    virtual ~Preferences() = default;
    virtual std::optional<std::string> get(const std::string& key) const = 0;
    virtual void set(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

// The station's store: one SQLite table of key → value in WAL mode. Every
// write is one statement, so it costs what changed, not the whole store
// (the INI file of QSettings was rewritten whole on every write).
class SqlitePreferences final : public Preferences {
public:
    // Opens (or creates) the database at `databasePath`. When the database
    // is new and `formerSettingsPath` names an INI file of the former
    // QSettings store, its keys are copied in the transaction that creates
    // the table, and the file is then renamed to "<name>.migrated" so that
    // nothing reads it again.
    explicit SqlitePreferences(const std::string& databasePath, const std::string& formerSettingsPath = {});
    ~SqlitePreferences() override;

    std::optional<std::string> get(const std::string& key) const override;
    void set(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

    // Suffix given to a former settings file once its keys are here.
    static constexpr const char* kMigratedSuffix = ".migrated";

private:
    class Connection;
    template <typename Work>
    auto withConnection(Work work) const;
    void createOrMigrate(const std::string& formerSettingsPath);

    std::string databasePath_;
    // The connection of the thread that opened the store; other threads
    // open their own for each call (a Qt SQL connection is bound to its thread).
    std::unique_ptr<Connection> own_;
    QThread* ownThread_ = nullptr;
};

// The station's store in the application-support directory, taking over the
// settings an earlier version kept in QSettings.
std::shared_ptr<Preferences> openStationPreferences();

// In-memory store for tests and tools.
class MemoryPreferences final : public Preferences {
public:
    std::optional<std::string> get(const std::string& key) const override;
    void set(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

} // namespace korvela
