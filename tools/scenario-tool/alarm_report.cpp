// alarm-report: how the alarm system performed over a period, from the
// journal of a station's historian file.
#include "command.h"

#include "runtime/alarms/alarm_report.h"

#include <QDateTime>
#include <iostream>

namespace korvela::tool {
namespace {

// Milliseconds since the epoch, or an ISO 8601 date and time (UTC unless
// it says otherwise), e.g. 2026-12-17T10:00:00Z or 2026-12-17.
int64_t timeOption(const Arguments& arguments, const std::string& name)
{
    const std::string text = arguments.required(name);
    // Text made only of digits is taken as epoch milliseconds, within 0 to 8,640,000,000,000,000.
    // For example, "1765965600000" is used as it stands. Empty text fails the digit check and goes
    // on to date parsing, which rejects it.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
        return parseWholeNumber(text, 0, 8'640'000'000'000'000, "--" + name);
    QDateTime time = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    // A time without a zone parses as local time and is relabelled as UTC, so
    // "2026-12-17T10:00:00" means 10:00 UTC on any machine. A "Z" or an explicit offset is kept.
    if (time.isValid() && time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    if (!time.isValid())
        throw UsageError("--" + name + ": expected a time such as 2026-12-17T10:00:00Z or milliseconds since the epoch");
    return time.toMSecsSinceEpoch();
}

int alarmReport(const Arguments& arguments)
{
    arguments.allowOnly({"from", "to", "csv"});
    if (arguments.positional().size() != 1)
        throw UsageError("expected one historian file");
    const int64_t from = timeOption(arguments, "from");
    const int64_t to = timeOption(arguments, "to");
    // Equal bounds are accepted and give a period of zero length.
    if (to < from)
        throw UsageError("--to lies before --from");
    // The journal is read with only the period's end, while buildAlarmReport receives both bounds.
    const AlarmReport report = buildAlarmReport(readAlarmJournal(arguments.positional().front(), to), from, to);
    std::cout << (arguments.flag("csv") ? alarmReportCsv(report) : alarmReportText(report));
    return kExitOk;
}

// Registers the command when the program loads. The fourth field lists csv as a flag that takes no
// value.
const CommandRegistration registration{Command{
    "alarm-report",
    "alarm system figures from a historian file",
    "usage: scenario-tool alarm-report HISTORIAN-FILE --from TIME --to TIME [--csv]\n"
    "\n"
    "Reads the alarm entries of a station's journal (its SQLite historian file,\n"
    "history.sqlite, which is not changed) and reports over the period: alarms\n"
    "per 10 minutes (average and peak), floods (more than 10 alarms in 10\n"
    "minutes) and the share of time in flood, chattering alarms (3 or more\n"
    "activations within 60 s), stale alarms (active more than 24 hours), the\n"
    "ten most frequent alarms and the distribution of priorities, each beside\n"
    "its usual target. TIME is ISO 8601 (UTC unless it names a zone, e.g.\n"
    "2026-12-17T10:00:00Z) or milliseconds since the epoch. --csv prints one\n"
    "row per figure (section, item, value, target) instead of text.\n",
    {"csv"},
    alarmReport,
}};

} // namespace
} // namespace korvela::tool
