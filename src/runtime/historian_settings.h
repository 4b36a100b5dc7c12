#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvela {

class Preferences;

// Where and how long the station keeps its history. Station-local: read from
// the preferences ("historian.*"), never from a scenario.
struct HistorianSettings {
    enum class Backend { sqlite, postgresql };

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
    // Changes are committed in batches at least this often: a second of
    // changes in one transaction writes each index page once, not ten times.
    int flushIntervalMs = 1000;
    int pruneIntervalMs = 600'000;

    // Reads "historian.backend" ("sqlite", "postgresql" or "off"),
    // "historian.retentionDays", "historian.sizeCapBytes" and
    // "historian.postgresql.host/port/database/user"; the SQLite file lives in
    // `dataDirectory`. Empty when the historian is switched off; malformed
    // numbers fall back to the defaults.
    static std::optional<HistorianSettings> fromPreferences(const Preferences& preferences,
                                                            const std::string& dataDirectory);
};

} // namespace korvela
