#pragma once

#include "core/export.h"
#include "runtime/history/journal_event.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvela {

// One alarm transition as the journal holds it ("alarm.<event>" entries).
struct AlarmJournalRow {
    int64_t occurredMs = 0;
    std::string event; // "raised", "cleared", "acknowledged", ...
    std::string alarm;
    int priority = 0;
    std::string state; // the state it moved to
};

// The alarm row of a journal entry; nothing for any other entry or one
// without an alarm and priority.
KORVELA_EXPORT std::optional<AlarmJournalRow> alarmJournalRow(const JournalEvent& event);

// How an alarm system performed over a period, measured as the alarm
// management standards measure it, each figure beside its usual target.
// Activations are "raised" entries (an alarm turning active).
struct AlarmReport {
    static constexpr int64_t kIntervalMs = 600'000; // 10 minutes
    static constexpr size_t kFloodAbove = 10;      // alarms in one interval
    static constexpr size_t kChatterCount = 3;      // activations ...
    static constexpr int64_t kChatterWindowMs = 60'000; // ... within a minute
    static constexpr int64_t kStaleMs = 86'400'000; // active longer than a day
    static constexpr size_t kFrequentCount = 10;

    // Targets beside which the figures are printed.
    static constexpr double kAverageTarget = 1.0;  // per 10 minutes ("very likely acceptable")
    static constexpr double kAverageLimit = 2.0;   // per 10 minutes ("maximum manageable")
    static constexpr size_t kPeakTarget = 10;      // per 10 minutes
    static constexpr double kFloodShareTarget = 0.01;
    static constexpr size_t kStaleTarget = 5;      // fewer than
    static constexpr double kFrequentShareTarget = 0.05; // at most
    static constexpr std::array<double, 3> kPriorityTargets{0.05, 0.15, 0.80};

    struct Flood {
        int64_t startMs = 0;
        int64_t endMs = 0;
        size_t activations = 0;
    };
    struct Chattering {
        std::string alarm;
        int priority = 0;
        size_t mostInWindow = 0; // the most activations within one minute
        size_t activations = 0;
    };
    struct Stale {
        std::string alarm;
        int priority = 0;
        int64_t activeSinceMs = 0;
        int64_t activeMs = 0; // until it ended, or until the period's end
        bool stillActive = false;
    };
    struct Frequent {
        std::string alarm;
        int priority = 0;
        size_t activations = 0;
    };

    int64_t fromMs = 0;
    int64_t toMs = 0;
    size_t activations = 0;
    double averagePerInterval = 0;
    size_t peakPerInterval = 0;
    int64_t peakStartMs = 0;
    std::vector<Flood> floods;
    double floodShare = 0;
    std::vector<Chattering> chattering;
    std::vector<Stale> stale;
    std::vector<Frequent> frequent; // the most frequent first, at most ten
    double frequentShare = 0;       // of all activations
    // Activations by priority 1 to 4; the distribution counts 1 to 3, since
    // diagnostic alarms are not meant for the operator's attention.
    std::array<size_t, 4> byPriority{};
};

// The alarm rows of a station's SQLite historian file up to `toMs`, in time
// order, read without changing the file (a running station may hold it).
// Fails with a StateError naming the file when it cannot be read as one.
KORVELA_EXPORT std::vector<AlarmJournalRow> readAlarmJournal(const std::string& sqlitePath, int64_t toMs);

// The report over [fromMs, toMs] from the journal's alarm rows in time
// order. Rows before the period only tell which alarms were already active
// (for stale alarms); give them when they are at hand.
KORVELA_EXPORT AlarmReport buildAlarmReport(const std::vector<AlarmJournalRow>& rows, int64_t fromMs, int64_t toMs);

// For the operator (Russian, one figure a line beside its target) and for
// a spreadsheet (CSV, one row per figure: section, item, value, target).
KORVELA_EXPORT std::string alarmReportText(const AlarmReport& report);
KORVELA_EXPORT std::string alarmReportCsv(const AlarmReport& report);

} // namespace korvela
