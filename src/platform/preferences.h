#pragma once

#include "core/errors.h"
#include "core/export.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QThread;

namespace korvela {

// The key-value store of texts that keeps the station's settings (dotted keys
// such as "engine.nodeId"). Failures of the backing store raise StateError;
// a write that finds no room on the disk raises DiskFullError naming the
// directory and changes nothing.
// Implementations may be used from worker threads: a scenario of many
// megabytes is stored off the window's thread.
class KORVELA_EXPORT Preferences {
public:
    virtual ~Preferences() = default;
    virtual std::optional<std::string> get(const std::string& key) const = 0;
    virtual void set(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

// The store's file is not a sound preferences database (SQLite finds it
// corrupt or not a database at all, or its table is gone), as opposed to a
// store that cannot be reached for now (no space, no rights, locked).
class PreferencesDamaged : public StateError {
public:
    using StateError::StateError;
};

// The station's store: one SQLite table of key → value in WAL mode. Every
// write is one statement, so it costs what changed, not the whole store
// (the INI file of QSettings was rewritten whole on every write).
class KORVELA_EXPORT SqlitePreferences final : public Preferences {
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

    // Reads every page of the database and the table's shape; raises
    // PreferencesDamaged with SQLite's finding when either is unsound.
    void verify() const;

    // Suffix given to a former settings file once its keys are here.
    static constexpr const char* kMigratedSuffix = ".migrated";

private:
    class Connection;
    friend std::map<std::string, std::string> salvagePreferences(const std::string& damagedPath);
    template <typename Work>
    auto withConnection(Work work) const;
    void createOrMigrate(const std::string& formerSettingsPath);

    std::string databasePath_;
    // The connection of the thread that opened the store; other threads
    // open their own for each call (a Qt SQL connection is bound to its thread).
    std::unique_ptr<Connection> own_;
    QThread* ownThread_ = nullptr;
};

// What opening the station's store met, for the operator to be told.
struct PreferencesTrouble {
    enum class Kind {
        // The file was damaged: it now lies at `keptAs`, and a new store
        // holds what could still be read from it.
        Damaged,
        // The store could not be used at all: the station runs on a store
        // in memory, and nothing it changes is kept.
        Unavailable,
    };
    Kind kind = Kind::Damaged;
    // What SQLite or the file system said (English, for the administrator).
    std::string cause;
    std::string keptAs;
    // The keys carried over from the damaged file into the new store.
    std::vector<std::string> savedKeys;
};

struct OpenedPreferences {
    std::shared_ptr<Preferences> store;
    std::optional<PreferencesTrouble> trouble;
};

// Opens the store at `databasePath` and checks it whole. A damaged file
// (and its write-ahead log) is never deleted: it is renamed to
// "<name>.damaged-<UTC time stamp>" beside it, every key that can still be
// read from it goes into a new store, and the trouble is reported. A store
// that cannot be opened for another reason, or a damaged file that cannot
// be moved aside, leaves the station on a store in memory.
KORVELA_EXPORT OpenedPreferences openPreferencesRecovering(const std::string& databasePath, const std::string& formerSettingsPath = {});

// Every key → value that can still be read from a damaged database file,
// read from a copy so that the file itself stays exactly as it was found.
std::map<std::string, std::string> salvagePreferences(const std::string& damagedPath);

// The station's store "preferences.sqlite" in `supportDirectory` (created
// when missing), taking over the settings an earlier version kept in
// QSettings, recovering as above; without a directory, in the
// application-support directory.
KORVELA_EXPORT OpenedPreferences openStationPreferences(const std::string& supportDirectory);
KORVELA_EXPORT OpenedPreferences openStationPreferences();

// In-memory store for tests and tools.
class KORVELA_EXPORT MemoryPreferences final : public Preferences {
public:
    std::optional<std::string> get(const std::string& key) const override;
    void set(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

} // namespace korvela
