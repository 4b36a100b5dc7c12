/*
 * Builds HistorianSettings from preference strings and returns empty when the backend is "off".
 * Each number is parsed whole with from_chars and falls back to the struct's default when it is
 * missing, malformed, only partly numeric or outside its range.
 */
#include "runtime/historian_settings.h"

#include "platform/preferences.h"

#include <charconv>

namespace korvela {

namespace {

template <typename Number>
Number numberSetting(const Preferences& preferences, const std::string& key, Number fallback, Number min, Number max)
{
    const std::optional<std::string> text = preferences.get(key);
    if (!text)
        return fallback;
    Number value{};
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // "30d" parses as 30 but stops before the "d", so end differs and the default is kept. "0" for
    // retentionDays is below the minimum of 1 and also falls back.
    if (error != std::errc() || end != text->data() + text->size() || value < min || value > max)
        return fallback;
    return value;
}

} // namespace

std::optional<HistorianSettings> HistorianSettings::fromPreferences(const Preferences& preferences,
                                                                    const std::string& dataDirectory)
{
    HistorianSettings settings;
    const std::string backend = preferences.get("historian.backend").value_or("sqlite");
    if (backend == "off")
        return std::nullopt;
    // Any value other than "postgresql" or "off", a misspelling included, selects SQLite.
    settings.backend = backend == "postgresql" ? Backend::postgresql : Backend::sqlite;
    settings.sqlitePath = dataDirectory + "/history.sqlite";
    settings.retentionDays = numberSetting(preferences, "historian.retentionDays", settings.retentionDays, 1, 36'500);
    // The lower bound of 1,000,000 bytes rejects caps too small to be useful; INT64_MAX leaves the
    // top open.
    settings.sizeCapBytes =
        numberSetting<int64_t>(preferences, "historian.sizeCapBytes", settings.sizeCapBytes, 1'000'000, INT64_MAX);
    settings.host = preferences.get("historian.postgresql.host").value_or(settings.host);
    settings.port = numberSetting(preferences, "historian.postgresql.port", settings.port, 1, 65'535);
    settings.database = preferences.get("historian.postgresql.database").value_or(settings.database);
    settings.user = preferences.get("historian.postgresql.user").value_or(settings.user);
    return settings;
}

} // namespace korvela
