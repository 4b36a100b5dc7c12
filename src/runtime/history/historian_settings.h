#pragma once

#include "core/export.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvela {

class Preferences;

// Where and how long the station keeps its history. Station-local: read from
// the preferences ("historian.*"), never from a scenario.
struct KORVELA_EXPORT HistorianSettings {
    enum class Backend { sqlite, postgresql };

    static constexpr int64_t kDefaultLowSpaceBytes = 100'000'000;

    Backend backend = Backend::sqlite;
    // SQLite: the database file.
    std::string sqlitePath;
    // PostgreSQL: an existing server that several stations may share. The
    // password is never a setting: libpq takes it from the operating
    // account's password file (~/.pgpass or PGPASSFILE).
    std::string host = "127.0.0.1";
    int port = 5432;
    std::string database = "korvela";
    std::string user;

    int retentionDays = 30;
    int64_t sizeCapBytes = 2'000'000'000;
    // Free space below this in the station's data directory is reported
    // before a write fails on a full disk.
    int64_t lowSpaceBytes = kDefaultLowSpaceBytes;
    // Changes are committed in batches at least this often: a second of
    // changes in one transaction writes each index page once, not ten times.
    int flushIntervalMs = 1000;
    int pruneIntervalMs = 600'000;

    // Reads "historian.backend" ("sqlite", "postgresql" or "off"),
    // "historian.retentionDays", "historian.sizeCapBytes",
    // "historian.lowSpaceBytes" and "historian.postgresql.host/port/database/user";
    // the SQLite file lives in `dataDirectory`. Empty when the historian is
    // switched off; malformed numbers fall back to the defaults.
    static std::optional<HistorianSettings> fromPreferences(const Preferences& preferences,
                                                            const std::string& dataDirectory);
};

// The historian's settings as the administration edits them: every value
// as typed, sizes in megabytes.
struct KORVELA_EXPORT HistorianSettingsForm {
    std::string backend = "sqlite"; // "sqlite", "postgresql" or "off"
    std::string retentionDays;
    std::string sizeCapMegabytes;
    std::string lowSpaceMegabytes;
    std::string host;
    std::string port;
    std::string database;
    std::string user;

    // The stored values, or the defaults where none (or a malformed one) is stored.
    static HistorianSettingsForm fromPreferences(const Preferences& preferences);
    // Checks every field and stores them all, or fails with an ArgumentError
    // in Russian that names the first wrong field and stores nothing.
    void store(Preferences& preferences) const;
};

} // namespace korvela
