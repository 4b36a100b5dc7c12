/*
 * Reads the historian's preferences into HistorianSettings and converts them to and from the
 * administration's editable form. Reading is lenient: each number is parsed against its range, and
 * a missing or malformed value falls back to the struct default, so a damaged preference never
 * stops the station. Storing is strict: HistorianSettingsForm::store checks every field before it
 * sets anything, and throws a Russian ArgumentError for the first bad one. Sizes are edited in
 * decimal megabytes and stored in bytes.
 */
#include "runtime/history/historian_settings.h"

#include "core/errors.h"
#include "platform/preferences.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace korvela {

namespace {

// Decimal megabytes: the default cap of 2,000,000,000 bytes shows as 2000.
constexpr int64_t kMegabyte = 1'000'000;

struct NumberRange {
    int64_t min;
    int64_t max;
};

// Every range is inclusive at both ends.
constexpr NumberRange kRetentionDays{1, 36'500};
constexpr NumberRange kSizeCapBytes{kMegabyte, INT64_MAX};
constexpr NumberRange kLowSpaceBytes{0, INT64_MAX};
constexpr NumberRange kPort{1, 65'535};

// The whole text must be one decimal number inside the range: "30 ", "30d" and "" give none, as
// does "0" for retention days. from_chars takes only a leading minus, so "+5" also fails.
std::optional<int64_t> parseNumber(const std::string& text, NumberRange range)
{
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < range.min
        || value > range.max)
        return std::nullopt;
    return value;
}

// An unset key and a malformed value both yield the fallback.
int64_t numberSetting(const Preferences& preferences, const std::string& key, int64_t fallback, NumberRange range)
{
    const std::optional<std::string> text = preferences.get(key);
    return text ? parseNumber(*text, range).value_or(fallback) : fallback;
}

// A host name or address, a database or a role name: printable, no blanks,
// short. They reach the server only as connection parameters.
bool plainName(const std::string& text, size_t limit)
{
    // Rejects space, control characters and DEL; bytes above 0x7f, as in UTF-8 text, pass.
    return !text.empty() && text.size() <= limit
           && std::none_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

[[noreturn]] void wrongField(const char* label, const char* rule)
{
    throw ArgumentError(std::string("Поле «") + label + "»: " + rule);
}

int64_t checkedNumber(const std::string& text, NumberRange range, const char* label, const char* rule)
{
    const std::optional<int64_t> value = parseNumber(text, range);
    if (!value)
        wrongField(label, rule);
    return *value;
}

// Truncates: 2,500,000 bytes shows as 2, so storing an unedited form rounds such a size down to
// whole megabytes.
std::string megabytes(int64_t bytes)
{
    return std::to_string(bytes / kMegabyte);
}

} // namespace

std::optional<HistorianSettings> HistorianSettings::fromPreferences(const Preferences& preferences,
                                                                    const std::string& dataDirectory)
{
    HistorianSettings settings;
    // Only "off" disables the historian; any unknown backend name is read as SQLite.
    const std::string backend = preferences.get("historian.backend").value_or("sqlite");
    if (backend == "off")
        return std::nullopt;
    settings.backend = backend == "postgresql" ? Backend::postgresql : Backend::sqlite;
    settings.sqlitePath = dataDirectory + "/history.sqlite";
    settings.retentionDays = static_cast<int>(
        numberSetting(preferences, "historian.retentionDays", settings.retentionDays, kRetentionDays));
    settings.sizeCapBytes = numberSetting(preferences, "historian.sizeCapBytes", settings.sizeCapBytes, kSizeCapBytes);
    settings.lowSpaceBytes =
        numberSetting(preferences, "historian.lowSpaceBytes", settings.lowSpaceBytes, kLowSpaceBytes);
    // Host, database and user are taken as stored, unchecked; only the form's store validates
    // them.
    settings.host = preferences.get("historian.postgresql.host").value_or(settings.host);
    settings.port = static_cast<int>(numberSetting(preferences, "historian.postgresql.port", settings.port, kPort));
    settings.database = preferences.get("historian.postgresql.database").value_or(settings.database);
    settings.user = preferences.get("historian.postgresql.user").value_or(settings.user);
    return settings;
}

HistorianSettingsForm HistorianSettingsForm::fromPreferences(const Preferences& preferences)
{
    const std::string backend = preferences.get("historian.backend").value_or("sqlite");
    // An empty data directory does no harm here, since the form never shows the file path. With
    // the historian off, the reader returns none, so the form shows the defaults rather than any
    // stored numbers.
    const std::optional<HistorianSettings> settings = HistorianSettings::fromPreferences(preferences, {});
    const HistorianSettings values = settings.value_or(HistorianSettings{});
    HistorianSettingsForm form;
    // An unknown stored backend is shown as "sqlite", as the reader treats it.
    form.backend = backend == "off" || backend == "postgresql" ? backend : "sqlite";
    form.retentionDays = std::to_string(values.retentionDays);
    form.sizeCapMegabytes = megabytes(values.sizeCapBytes);
    form.lowSpaceMegabytes = megabytes(values.lowSpaceBytes);
    form.host = values.host;
    form.port = std::to_string(values.port);
    form.database = values.database;
    form.user = values.user;
    return form;
}

void HistorianSettingsForm::store(Preferences& preferences) const
{
    if (backend != "sqlite" && backend != "postgresql" && backend != "off")
        wrongField("Хранилище", "выберите SQLite, PostgreSQL или «Выключен»");
    const int64_t days = checkedNumber(retentionDays, kRetentionDays, "Хранить, дней", "целое число от 1 до 36500");
    // The megabyte ranges end at INT64_MAX / kMegabyte so that multiplying by kMegabyte below
    // cannot overflow.
    const int64_t cap = checkedNumber(sizeCapMegabytes, {1, INT64_MAX / kMegabyte}, "Предел размера файла, МБ",
                                      "целое число от 1");
    const int64_t low = checkedNumber(lowSpaceMegabytes, {0, INT64_MAX / kMegabyte}, "Предупреждать, если свободно "
                                      "меньше, МБ", "целое число от 0");
    const bool server = backend == "postgresql";
    if (server && !plainName(host, 255))
        wrongField("Сервер", "имя или адрес без пробелов");
    // The port is parsed only for a server; on SQLite, leftover text in it does not fail.
    const int64_t serverPort = server ? checkedNumber(port, kPort, "Порт", "целое число от 1 до 65535") : 0;
    if (server && !plainName(database, 63))
        wrongField("База данных", "имя без пробелов, до 63 символов");
    // An empty role is allowed and is not checked.
    if (server && !user.empty() && !plainName(user, 63))
        wrongField("Роль", "имя без пробелов, до 63 символов");

    preferences.set("historian.backend", backend);
    preferences.set("historian.retentionDays", std::to_string(days));
    preferences.set("historian.sizeCapBytes", std::to_string(cap * kMegabyte));
    preferences.set("historian.lowSpaceBytes", std::to_string(low * kMegabyte));
    // On SQLite the stored server fields are left as they were, not cleared.
    if (!server)
        return;
    preferences.set("historian.postgresql.host", host);
    preferences.set("historian.postgresql.port", std::to_string(serverPort));
    preferences.set("historian.postgresql.database", database);
    // An empty role removes the key, so the reader falls back to the default empty user.
    if (user.empty())
        preferences.remove("historian.postgresql.user");
    else
        preferences.set("historian.postgresql.user", user);
}

} // namespace korvela
