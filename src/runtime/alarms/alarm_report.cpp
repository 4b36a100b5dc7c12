/*
 * Builds an alarm-performance report from the alarm entries of a SQLite journal. readAlarmJournal
 * loads "alarm.*" rows up to an end time, in time order, and alarmJournalRow turns each one into
 * an AlarmJournalRow. buildAlarmReport counts the "raised" rows inside the period to get rates,
 * floods, chattering, most-frequent alarms and the priority mix. It then walks every row,
 * including those before the period, to find alarms that stayed active too long. alarmReportText
 * and alarmReportCsv only format a finished AlarmReport, each figure beside its target constant.
 */
#include "runtime/alarms/alarm_report.h"

#include "core/errors.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

namespace korvela {
namespace {

constexpr const char* kEventPrefix = "alarm.";

// Only these three state names count as active when measuring how long an alarm stayed on; any
// other state, including an empty one, ends an active stretch.
bool activeState(std::string_view state)
{
    return state == "activeUnacknowledged" || state == "activeAcknowledged" || state == "latched";
}

// Human-readable UTC time for the text report; isoTime below gives ISO 8601 with milliseconds for
// the CSV.
std::string timeText(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")).toStdString();
}

std::string isoTime(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

// Fixed-point formatting with the given decimals; 64 bytes is ample, and snprintf truncates rather
// than overflows.
std::string number(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A share from 0 to 1 printed as a percentage: 0.0123 becomes "1.2 %".
std::string percent(double share)
{
    return number(share * 100.0, 1) + " %";
}

// Milliseconds as hours with one decimal: 90,000,000 ms gives "25.0 ч".
std::string hours(int64_t ms)
{
    return number(static_cast<double>(ms) / 3'600'000.0, 1) + " ч";
}

// The share of one priority among priorities 1 to 3 only, so diagnostic alarms do not dilute it;
// with no counted activations it is 0 instead of a division by zero.
double distributionShare(const AlarmReport& report, size_t priority)
{
    const size_t counted = report.byPriority[0] + report.byPriority[1] + report.byPriority[2];
    return counted == 0 ? 0.0 : static_cast<double>(report.byPriority[priority]) / static_cast<double>(counted);
}

// raised must be sorted times inside [fromMs, toMs]; the period is cut into 10-minute buckets
// starting at fromMs.
void countIntervals(AlarmReport& report, const std::vector<int64_t>& raised)
{
    // Span is at least 1 ms, so an empty period still has one bucket and no division by zero.
    const int64_t span = std::max<int64_t>(report.toMs - report.fromMs, 1);
    // Bucket count rounds up: a 25-minute span gives 3 buckets, the last covering only 5 minutes.
    const auto intervals = static_cast<size_t>((span + AlarmReport::kIntervalMs - 1) / AlarmReport::kIntervalMs);
    std::vector<size_t> counts(intervals, 0);
    for (const int64_t at : raised)
        ++counts[std::min(intervals - 1, static_cast<size_t>((at - report.fromMs) / AlarmReport::kIntervalMs))];
    // Average is activations per 10 minutes, but a period shorter than 10 minutes is treated as
    // one whole interval: 3 activations in 4 minutes gives 3.0, not 7.5.
    report.averagePerInterval = static_cast<double>(raised.size())
                                / std::max(1.0, static_cast<double>(span) / AlarmReport::kIntervalMs);
    int64_t flooded = 0;
    for (size_t i = 0; i < intervals; ++i) {
        const int64_t start = report.fromMs + static_cast<int64_t>(i) * AlarmReport::kIntervalMs;
        const int64_t end = std::min(start + AlarmReport::kIntervalMs, report.toMs);
        // Strict comparison keeps the earliest bucket when several share the peak.
        if (counts[i] > report.peakPerInterval) {
            report.peakPerInterval = counts[i];
            report.peakStartMs = start;
        }
        // A bucket floods only above kFloodAbove; exactly 10 activations is not a flood.
        if (counts[i] <= AlarmReport::kFloodAbove)
            continue;
        // The time a flood adds uses the bucket's real end, so a short final bucket adds only its
        // own length to the flood share.
        flooded += end - start;
        // Flooded intervals in a row are one flood.
        if (!report.floods.empty() && report.floods.back().endMs == start) {
            // Merging works because consecutive buckets share a boundary: a flood ending at 10:20
            // and a flooded bucket starting at 10:20 become one flood.
            report.floods.back().endMs = end;
            report.floods.back().activations += counts[i];
        } else {
            report.floods.push_back({start, end, counts[i]});
        }
    }
    // The share of the period's time spent in floods, measured against the same span as the
    // buckets.
    report.floodShare = static_cast<double>(flooded) / static_cast<double>(span);
}

// Two-pointer sliding window over ascending times that returns the largest number of activations
// whose first and last lie at most kChatterWindowMs apart, with the bound inclusive.
size_t mostWithinWindow(const std::vector<int64_t>& times)
{
    size_t most = 0;
    size_t first = 0;
    for (size_t last = 0; last < times.size(); ++last) {
        // With times 0, 30 s, 60 s and 61 s, the window at 61 s drops the 0, leaving 3; at 60 s
        // the gap is exactly 60 s, so all three count.
        while (times[last] - times[first] > AlarmReport::kChatterWindowMs)
            ++first;
        most = std::max(most, last - first + 1);
    }
    return most;
}

// Relies on rows being in time order, including rows before the period, so an alarm already active
// when the period starts is measured from its real start.
void findStale(AlarmReport& report, const std::vector<AlarmJournalRow>& rows)
{
    struct Activity {
        int priority = 0;
        std::optional<int64_t> since;
    };
    std::map<std::string, Activity> alarms;
    // A stretch is reported only when it lasted over 24 hours and had not ended before fromMs;
    // stretches wholly before the period are dropped.
    auto judge = [&report](const std::string& alarm, const Activity& activity, int64_t until, bool still) {
        const int64_t activeMs = until - *activity.since;
        if (activeMs > AlarmReport::kStaleMs && until >= report.fromMs)
            report.stale.push_back({alarm, activity.priority, *activity.since, activeMs, still});
    };
    for (const AlarmJournalRow& row : rows) {
        // Rows after the period's end are ignored. Because rows are ordered, the first such row
        // ends the walk.
        if (row.occurredMs > report.toMs)
            break;
        Activity& activity = alarms[row.alarm];
        activity.priority = row.priority;
        const bool active = activeState(row.state);
        // Repeated active rows, for example acknowledged after raised, keep the first start time.
        if (active && !activity.since)
            activity.since = row.occurredMs;
        if (!active && activity.since) {
            judge(row.alarm, activity, row.occurredMs, false);
            activity.since.reset();
        }
    }
    // Alarms still active at the end are measured up to toMs and reported in alarm-name order,
    // after the stretches that ended.
    for (const auto& [alarm, activity] : alarms)
        if (activity.since)
            judge(alarm, activity, report.toMs, true);
}

// Quotes a field only when it holds a comma, quote or line break, doubling inner quotes: a"b
// becomes "a""b".
std::string csvField(const std::string& text)
{
    if (text.find_first_of(",\"\n\r") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

std::optional<AlarmJournalRow> alarmJournalRow(const JournalEvent& event)
{
    // Entries outside the "alarm." kind are not alarm rows.
    if (!event.kind.starts_with(kEventPrefix))
        return std::nullopt;
    const json::value* alarm = event.detail.if_contains("alarm");
    const json::value* priority = event.detail.if_contains("priority");
    const json::value* state = event.detail.if_contains("state");
    // An entry without a text alarm id or an integer priority gives no row; a missing or non-text
    // state is allowed and leaves state empty.
    if (!alarm || !alarm->is_string() || !priority || !priority->is_int64())
        return std::nullopt;
    AlarmJournalRow row;
    row.occurredMs = event.occurredMs;
    // The event is the kind without its prefix: "alarm.raised" gives "raised".
    row.event = event.kind.substr(std::string_view(kEventPrefix).size());
    row.alarm = std::string(alarm->get_string());
    row.priority = static_cast<int>(priority->get_int64());
    if (state && state->is_string())
        row.state = std::string(state->get_string());
    return row;
}

std::vector<AlarmJournalRow> readAlarmJournal(const std::string& sqlitePath, int64_t toMs)
{
    const QString path = QString::fromStdString(sqlitePath);
    // A missing path is reported before any connection is made, so this check is the only case
    // where no database connection is opened.
    if (!QFileInfo(path).isFile())
        throw StateError("Файл архива " + sqlitePath + " не найден");
    // A unique connection name lets several reads run side by side; Qt keeps connections in a
    // process-wide registry by name.
    const QString connection = QStringLiteral("alarm-report-") + QUuid::createUuid().toString(QUuid::Id128);
    std::vector<AlarmJournalRow> rows;
    std::string failure;
    {
        // The database and query live in this inner block so they are destroyed before
        // removeDatabase below, which Qt expects when a connection is dropped.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(path);
        // Opened read-only and waiting up to 5 s on a lock, since a running station may be writing
        // the same file.
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        QSqlQuery query(database);
        if (!database.open()) {
            failure = database.lastError().text().toStdString();
        } else if (!query.prepare(QStringLiteral("SELECT occurred_ms, kind, detail_json FROM journal "
                                                 "WHERE kind LIKE 'alarm.%' AND occurred_ms <= ? "
                                                 "ORDER BY occurred_ms, id"))) {
            // Errors are collected in failure rather than thrown, so close and removeDatabase
            // still run on every path.
            failure = query.lastError().text().toStdString();
        } else {
            // The single placeholder is toMs; rows come ordered by time, then by id for equal
            // times, which the stale-alarm walk relies on.
            query.addBindValue(QVariant::fromValue<qint64>(toMs));
            if (!query.exec())
                failure = query.lastError().text().toStdString();
            while (failure.empty() && query.next()) {
                JournalEvent event;
                event.occurredMs = query.value(0).toLongLong();
                event.kind = query.value(1).toString().toStdString();
                // Detail that cannot be decoded skips the row. Detail that decodes to something
                // other than an object leaves detail empty, and alarmJournalRow then rejects the
                // row.
                try {
                    const json::value detail = decodeJson(query.value(2).toString().toStdString());
                    if (detail.is_object())
                        event.detail = detail.get_object();
                } catch (const std::exception&) {
                    continue; // a row cut or damaged: the others still count
                }
                if (std::optional<AlarmJournalRow> row = alarmJournalRow(event))
                    rows.push_back(std::move(*row));
            }
        }
        database.close();
    }
    // Removed only after the block closes, so no handle to the connection is still alive.
    QSqlDatabase::removeDatabase(connection);
    if (!failure.empty())
        throw StateError("Журнал в файле архива " + sqlitePath + " не читается (" + failure + ")");
    return rows;
}

// Only "raised" rows inside the inclusive period count as activations. All rows are still passed
// on to findStale.
AlarmReport buildAlarmReport(const std::vector<AlarmJournalRow>& rows, int64_t fromMs, int64_t toMs)
{
    AlarmReport report;
    report.fromMs = fromMs;
    // An end before the start is raised to the start, giving a zero-length period rather than a
    // negative one.
    report.toMs = std::max(toMs, fromMs);
    std::vector<int64_t> raised;
    std::map<std::string, std::pair<int, std::vector<int64_t>>> byAlarm;
    for (const AlarmJournalRow& row : rows) {
        if (row.event != "raised" || row.occurredMs < report.fromMs || row.occurredMs > report.toMs)
            continue;
        raised.push_back(row.occurredMs);
        // The priority kept for an alarm is that of its last counted activation.
        auto& [priority, times] = byAlarm[row.alarm];
        priority = row.priority;
        times.push_back(row.occurredMs);
        // Priorities outside 1 to 4 are counted as activations but appear in no priority bucket.
        if (row.priority >= 1 && row.priority <= 4)
            ++report.byPriority[static_cast<size_t>(row.priority - 1)];
    }
    // Sorted again so the bucket and window code can rely on ascending times, whatever order the
    // caller gave.
    std::sort(raised.begin(), raised.end());
    report.activations = raised.size();
    countIntervals(report, raised);

    for (auto& [alarm, entry] : byAlarm) {
        auto& [priority, times] = entry;
        std::sort(times.begin(), times.end());
        const size_t most = mostWithinWindow(times);
        // An alarm chatters when at least kChatterCount activations fall within one 60-second
        // window.
        if (most >= AlarmReport::kChatterCount)
            report.chattering.push_back({alarm, priority, most, times.size()});
        report.frequent.push_back({alarm, priority, times.size()});
    }
    // Stable sort on a name-ordered map, so alarms with equal counts stay in alphabetical order.
    std::stable_sort(report.frequent.begin(), report.frequent.end(),
                     [](const auto& a, const auto& b) { return a.activations > b.activations; });
    if (report.frequent.size() > AlarmReport::kFrequentCount)
        report.frequent.resize(AlarmReport::kFrequentCount);
    size_t frequent = 0;
    for (const AlarmReport::Frequent& entry : report.frequent)
        frequent += entry.activations;
    // The share of all activations made by the top ten: 30 of 200 activations gives 0.15.
    report.frequentShare = report.activations == 0 ? 0.0 : static_cast<double>(frequent) / report.activations;

    findStale(report, rows);
    return report;
}

std::string alarmReportText(const AlarmReport& r)
{
    std::ostringstream out;
    out << "Отчёт о системе тревог\n"
        << "Период: " << timeText(r.fromMs) << " — " << timeText(r.toMs) << "\n"
        << "Срабатываний: " << r.activations << "\n"
        << "Тревог за 10 минут в среднем: " << number(r.averagePerInterval, 2) << " (цель: не более "
        << number(AlarmReport::kAverageTarget, 0) << ", предел " << number(AlarmReport::kAverageLimit, 0) << ")\n"
        << "Тревог за 10 минут наибольшее: " << r.peakPerInterval;
    // The peak's start time is printed only when some bucket had an activation; otherwise
    // peakStartMs is just its default.
    if (r.peakPerInterval > 0)
        out << " (с " << timeText(r.peakStartMs) << ")";
    out << " (цель: не более " << AlarmReport::kPeakTarget << ")\n"
        << "Лавины (более " << AlarmReport::kFloodAbove << " тревог за 10 минут): " << r.floods.size()
        << ", доля времени в лавине " << percent(r.floodShare) << " (цель: менее "
        << percent(AlarmReport::kFloodShareTarget) << ")\n";
    for (const AlarmReport::Flood& flood : r.floods)
        out << "  " << timeText(flood.startMs) << " — " << timeText(flood.endMs) << ": " << flood.activations
            << " тревог\n";
    out << "Дребезжащие тревоги (" << AlarmReport::kChatterCount << " и более срабатываний за 60 с): "
        << r.chattering.size() << " (цель: 0)\n";
    for (const AlarmReport::Chattering& alarm : r.chattering)
        out << "  " << alarm.alarm << ", приоритет " << alarm.priority << ": до " << alarm.mostInWindow
            << " за 60 с, всего " << alarm.activations << "\n";
    out << "Застоявшиеся тревоги (активны более 24 ч): " << r.stale.size() << " (цель: менее "
        << AlarmReport::kStaleTarget << ")\n";
    for (const AlarmReport::Stale& alarm : r.stale)
        out << "  " << alarm.alarm << ", приоритет " << alarm.priority << ": активна " << hours(alarm.activeMs)
            << " с " << timeText(alarm.activeSinceMs) << (alarm.stillActive ? ", активна и сейчас" : "") << "\n";
    out << "Десять самых частых тревог: " << percent(r.frequentShare) << " всех срабатываний (цель: не более "
        << percent(AlarmReport::kFrequentShareTarget) << ")\n";
    for (size_t i = 0; i < r.frequent.size(); ++i)
        out << "  " << i + 1 << ". " << r.frequent[i].alarm << ", приоритет " << r.frequent[i].priority << ": "
            << r.frequent[i].activations << "\n";
    // Names for priorities 1 to 3 in order; priority 4 is printed apart because distributionShare
    // leaves it out.
    static constexpr std::array<const char*, 3> kNames{"срочный", "высокий", "низкий"};
    out << "Распределение по приоритетам (без диагностических):\n";
    for (size_t p = 0; p < 3; ++p)
        out << "  Приоритет " << p + 1 << " (" << kNames[p] << "): " << r.byPriority[p] << ", "
            << percent(distributionShare(r, p)) << " (цель: около " << percent(AlarmReport::kPriorityTargets[p])
            << ")\n";
    out << "  Приоритет 4 (диагностический): " << r.byPriority[3] << ", в распределение не входит\n";
    return out.str();
}

std::string alarmReportCsv(const AlarmReport& r)
{
    std::ostringstream out;
    // Every field goes through csvField, and rows end in CRLF as CSV expects.
    auto row = [&out](const std::string& section, const std::string& item, const std::string& value,
                      const std::string& target) {
        out << csvField(section) << ',' << csvField(item) << ',' << csvField(value) << ',' << csvField(target)
            << "\r\n";
    };
    // Header row naming the four columns that every following row fills.
    row("section", "item", "value", "target");
    row("period", "from", isoTime(r.fromMs), "");
    row("period", "to", isoTime(r.toMs), "");
    row("rate", "activations", std::to_string(r.activations), "");
    row("rate", "average per 10 min", number(r.averagePerInterval, 2),
        "<=" + number(AlarmReport::kAverageTarget, 0) + " (max " + number(AlarmReport::kAverageLimit, 0) + ")");
    row("rate", "peak per 10 min", std::to_string(r.peakPerInterval), "<=" + std::to_string(AlarmReport::kPeakTarget));
    row("flood", "periods", std::to_string(r.floods.size()), "");
    row("flood", "share of time", number(r.floodShare, 4), "<" + number(AlarmReport::kFloodShareTarget, 2));
    for (const AlarmReport::Flood& flood : r.floods)
        row("flood", isoTime(flood.startMs) + "/" + isoTime(flood.endMs), std::to_string(flood.activations), "");
    row("chattering", "alarms", std::to_string(r.chattering.size()), "0");
    for (const AlarmReport::Chattering& alarm : r.chattering)
        row("chattering", alarm.alarm, std::to_string(alarm.mostInWindow), "");
    row("stale", "alarms", std::to_string(r.stale.size()), "<" + std::to_string(AlarmReport::kStaleTarget));
    for (const AlarmReport::Stale& alarm : r.stale)
        row("stale", alarm.alarm, number(static_cast<double>(alarm.activeMs) / 3'600'000.0, 1) + " h", "");
    row("frequent", "share of top 10", number(r.frequentShare, 4), "<=" + number(AlarmReport::kFrequentShareTarget, 2));
    for (const AlarmReport::Frequent& alarm : r.frequent)
        row("frequent", alarm.alarm, std::to_string(alarm.activations), "");
    for (size_t p = 0; p < 3; ++p)
        row("priority", std::to_string(p + 1), number(distributionShare(r, p), 4),
            number(AlarmReport::kPriorityTargets[p], 2));
    row("priority", "4 (count, not in the distribution)", std::to_string(r.byPriority[3]), "");
    return out.str();
}

} // namespace korvela
