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
// expressions and format limits, and the clock; no widgets, no network
// (runtime/sources carries alarms between stations, see below).
//
// What screens use (everything on the window's thread):
//   Engine::alarms() -> AlarmSet&
//     alarms().size() / definition(i) / machine(i): every alarm by its place,
//       stable until the scenario or the role changes. definition(i) holds
//       id, priority (1 urgent .. 4 diagnostic), message, tag, group,
//       guidance, page, shelvingAllowed/shelvingMaxMs; machine(i) holds
//       state(), sinceMs(), active(), needsAcknowledgement(), shelved(),
//       shelvedUntil(). alarms().find(id) gives the place of an id.
//     notifier(): told after every change of any alarm (evaluated,
//       requested, mirrored from the server) and of current(); listen with
//       addListener({this}, ...) and remove it in the destructor.
//     current(): false on a client whose link to the server is down; its
//       list shows the last states known and should say so.
//     isMirrored(i): the alarm is the server's (client role).
//     Shown value: alarms().shownValue(i, nowMs) (null without a tag or data).
//   Requests (each needs a logged-in operator, fails with a StateError whose
//   what() is the Russian text to show; on a client the scenario's alarms
//   are asked of the server):
//     Engine::acknowledgeAlarm(id), acknowledgeAllAlarms() -> count,
//     shelveAlarm(id, durationMs, reason), unshelveAlarm(id),
//     setAlarmOutOfService(id, bool, reason), resetAlarm(id).
//   The alarm-system report: runtime/alarms/alarm_report.h
//     (buildAlarmReport from journal rows, alarmReportText/Csv;
//     readAlarmJournal reads the rows of a SQLite historian file, and
//     alarmJournalRow turns a JournalEvent into a row).

#include "core/core_notifier.h"
#include "core/export.h"
#include "core/json.h"
#include "platform/clock.h"
#include "runtime/alarms/alarm_evaluator.h"
#include "runtime/alarms/alarm_wire.h"
#include "runtime/history/journal_event.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace korvela {

class TagStore;

// What the station evaluates: the scenario's definitions (when it runs the
// plant's data sources) and one alarm per data source of its role. A client
// mirrors the scenario's definitions instead: their states come from the
// server, and its own alarm tells when that view is not current.
struct AlarmScope {
    const json::object* scenario = nullptr;
    bool evaluateDefinitions = false;
    bool mirrorDefinitions = false;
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

    // Told after every change of any alarm's state (evaluated, requested or
    // mirrored) and of currency.
    CoreNotifier& notifier() { return notifier_; }

    // A client's mirror of the server's alarms.
    bool isMirrored(size_t alarm) const { return evaluator_.definition(alarm).mirrored; }
    bool mirrorsServer() const { return mirrored_ > 0; }
    // False while a client has no live view of the server's alarms (its
    // link to the broker is down): the list shows the last states known.
    bool current() const { return current_ || mirrored_ == 0; }
    void setCurrent(bool current);
    // Takes the server's state of one mirrored alarm; false (nothing
    // changes) for an alarm this station does not mirror.
    bool adopt(const std::string& alarmId, const AlarmSnapshot& snapshot);
    // Mirrored alarms that wait for acknowledgement, by identifier.
    std::vector<std::string> mirroredWaiting() const;

    // The shelves of this station's own alarms, {id: until (ms)}, so that
    // they outlive a restart.
    json::object shelves() const;
    // Shelves again those of `saved` whose time has not come, within their
    // alarm's limit (anything else in it is ignored), journalled as
    // restored by `station`.
    void restoreShelves(const json::object& saved, const std::string& station);

    // Runs a peer station's request on this station's own alarms, as the
    // authority, and says how it went (see alarmAnswer).
    json::object answer(const AlarmRequest& request);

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
        bool restored = false;
    };

    // Follows time and the store; true when any alarm changed.
    bool step();
    size_t require(const std::string& alarmId) const;
    void publish(std::vector<AlarmChange>& changes, const Request* request);
    void journal(const AlarmChange& change, const Request* request);
    void updateVariables(size_t alarm);
    void arm();
    size_t requireOwn(const std::string& alarmId) const;
    size_t acknowledgeWhere(const std::string& station, const std::function<bool(size_t)>& chosen);
    void changed();

    const TagStore& tags_;
    const Clock& clock_;
    AlarmEvaluator evaluator_;
    json::object variables_;
    JournalSink journal_;
    std::function<void()> changedOutsideTags_;
    QTimer timer_;
    std::vector<AlarmChange> changes_;
    CoreNotifier notifier_;
    size_t mirrored_ = 0;
    bool current_ = false;
};

} // namespace korvela
