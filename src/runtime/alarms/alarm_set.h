#pragma once

// runtime/alarms: alarm definitions, their life cycle and incremental
// evaluation, and the station's alarm set. Uses runtime/history and
// runtime/tags.

// The station's alarms. This folder holds what an alarm is (its definition),
// its life cycle (one state machine), how the definitions are evaluated
// against the tag store (incrementally), and this set: the authority for
// the alarms of the station that runs the data sources, with the operator's
// requests, the journal of every transition and the alarm states that
// expressions read. It uses the runtime's tag store, the scenario layer's
// expressions and format limits, and the clock; no widgets, no network.

#include "core/export.h"
#include "core/json.h"
#include "platform/clock.h"
#include "runtime/alarms/alarm_evaluator.h"
#include "runtime/history/journal_event.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace korvela {

class TagStore;

// What the station evaluates: the scenario's definitions (when it runs the
// plant's data sources) and one alarm per data source of its role.
struct AlarmScope {
    const json::object* scenario = nullptr;
    bool evaluateDefinitions = false;
    std::vector<std::string> driverIds;
};

class KORVELA_EXPORT AlarmSet : public QObject {
public:
    static constexpr size_t kReasonLimit = 500;

    using JournalSink = std::function<void(JournalEvent)>;

    AlarmSet(const TagStore& tags, const Clock& clock);

    // Where transitions are journalled, and who hears of changes that no tag
    // change brought (requests, delays and shelves running out).
    void setJournal(JournalSink journal) { journal_ = std::move(journal); }
    void setChangedOutsideTags(std::function<void()> changed) { changedOutsideTags_ = std::move(changed); }

    // Every alarm starts normal and is evaluated at once.
    void configure(const AlarmScope& scope);
    // Follows the store; its listener. Also what the timer calls.
    void advance();

    const AlarmEvaluator& alarms() const { return evaluator_; }
    // "alarm.<id>.active", ".acknowledged", ".shelved", ".priority" and
    // ".state" of every alarm, kept up to date with each transition.
    const json::object& variables() const { return variables_; }

    // The operator's requests; `station` is the node identifier of the
    // station whose operator asked. Each fails with a StateError whose
    // message the operator is shown, and then changes nothing.
    void acknowledge(const std::string& alarmId, const std::string& station);
    // Every alarm that waits for acknowledgement; yields how many.
    size_t acknowledgeAll(const std::string& station);
    void shelve(const std::string& alarmId, int64_t durationMs, const std::string& reason, const std::string& station);
    void unshelve(const std::string& alarmId, const std::string& station);
    void setOutOfService(const std::string& alarmId, bool outOfService, const std::string& reason,
                         const std::string& station);
    void reset(const std::string& alarmId, const std::string& station);

private:
    struct Request {
        std::string station;
        std::string reason;
        std::optional<int64_t> durationMs;
    };

    // Follows time and the store; true when any alarm changed.
    bool step();
    size_t require(const std::string& alarmId) const;
    void publish(std::vector<AlarmChange>& changes, const Request* request);
    void journal(const AlarmChange& change, const Request* request);
    void updateVariables(size_t alarm);
    void arm();

    const TagStore& tags_;
    const Clock& clock_;
    AlarmEvaluator evaluator_;
    json::object variables_;
    JournalSink journal_;
    std::function<void()> changedOutsideTags_;
    QTimer timer_;
    std::vector<AlarmChange> changes_;
};

} // namespace korvela
