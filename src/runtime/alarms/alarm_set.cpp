/*
 * Runs this station's alarms on top of an AlarmEvaluator. It publishes each alarm as five tag-like
 * variables, writes every transition to the journal, and accepts operator actions. configure
 * builds the definition list: scenario alarms, evaluated here or mirrored from a server with an
 * added server-link alarm, plus one source alarm per driver. It then lays out the variables and
 * takes a first step. step and the single-shot timer advance the evaluator to the clock's time and
 * re-arm for its next deadline. Operator actions pass through requireOwn, evaluator_.request and
 * publish, which journals, updates variables and notifies listeners.
 */
#include "runtime/alarms/alarm_set.h"

#include "core/errors.h"
#include "core/utf16.h"
#include "runtime/tags/tag_store.h"

#include <algorithm>

namespace korvela {
namespace {

// Upper bound on one timer wait; a deadline two hours ahead is reached after two one-hour waits,
// step re-arming each time.
constexpr int64_t kLongestWaitMs = 3'600'000;
// Must match the five names laid out in configure, because updateVariables indexes entries by
// alarm × this count.
constexpr size_t kVariablesPerAlarm = 5;

std::string quoted(const std::string& alarmId)
{
    return "«" + alarmId + "»";
}

// Raised alarms are journalled at their priority's weight.
std::string severityOf(const AlarmChange& change, int priority)
{
    // Only a raising transition or one into activeUnacknowledged takes the priority's weight;
    // every other transition is "info".
    if (change.transition.event != AlarmEvent::raised
        && change.transition.to != AlarmState::activeUnacknowledged)
        return "info";
    // Priority 1 gives "error", 4 gives "info", and any other value gives "warning"; for example,
    // a priority-2 alarm raised is "warning".
    return priority == 1 ? "error" : priority == 4 ? "info" : "warning";
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string minutes(int64_t ms)
{
    // Rounds up to whole minutes: 90,000 ms gives "2".
    return std::to_string((ms + 59'999) / 60'000);
}

} // namespace

AlarmSet::AlarmSet(const TagStore& tags, const Clock& clock) : tags_(tags), clock_(clock), evaluator_(tags)
{
    // Single-shot, because arm sets a fresh wait after every step instead of relying on a fixed
    // period.
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    // step returns true only when the evaluator produced transitions, so listeners outside the
    // tags are told only when something changed.
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Nothing was written, so only this tells the pages.
        if (step() && changedOutsideTags_)
            changedOutsideTags_();
    });
}

void AlarmSet::configure(const AlarmScope& scope)
{
    std::vector<AlarmDefinition> definitions;
    // Definitions come from the scenario only when they are evaluated or mirrored, and only when a
    // scenario is given.
    if ((scope.evaluateDefinitions || scope.mirrorDefinitions) && scope.scenario)
        definitions = readAlarmDefinitions(*scope.scenario);
    // mirrored_ holds the scenario definition count when this station only mirrors them, and 0
    // when it evaluates them itself.
    mirrored_ = scope.evaluateDefinitions ? 0 : definitions.size();
    for (AlarmDefinition& definition : definitions)
        definition.mirrored = mirrored_ > 0;
    // The server-link alarm is added only when mirroring. Driver source alarms are added in every
    // case, after the scenario ones.
    if (mirrored_ > 0)
        definitions.push_back(serverLinkAlarmDefinition());
    current_ = false;
    for (const std::string& driverId : scope.driverIds)
        definitions.push_back(sourceAlarmDefinition(driverId));
    evaluator_.configure(std::move(definitions), scope.scenario);
    // Five entries per alarm, in the alarms' order, so that a transition
    // rewrites them by place instead of looking up five long keys.
    variables_.clear();
    variables_.reserve(evaluator_.size() * kVariablesPerAlarm);
    for (size_t i = 0; i < evaluator_.size(); ++i) {
        const std::string prefix = "alarm." + evaluator_.definition(i).id + ".";
        // The order of these names fixes each entry's index (0 active to 4 state) that
        // updateVariables writes by position.
        for (const char* name : {"active", "acknowledged", "shelved", "priority", "state"})
            variables_.emplace(prefix + name, nullptr);
        updateVariables(i);
    }
    // The first step settles the new alarms at the current time and arms the timer.
    step();
}

void AlarmSet::advance()
{
    step();
}

bool AlarmSet::step()
{
    // changes_ is a reused member buffer, cleared before and after so no transition is published
    // twice.
    changes_.clear();
    evaluator_.advance(clock_.nowMs(), changes_);
    const bool changed = !changes_.empty();
    // A null request means these transitions came from time or tags, not from an operator, which
    // journal marks differently.
    publish(changes_, nullptr);
    changes_.clear();
    arm();
    return changed;
}

void AlarmSet::arm()
{
    // With no pending deadline the timer is stopped, so an earlier wait cannot fire a useless
    // step.
    const int64_t next = evaluator_.nextDeadline();
    if (next == AlarmMachine::kNoDeadline) {
        timer_.stop();
        return;
    }
    // A deadline already past gives a zero wait, so the timer fires on the next event-loop pass.
    const int64_t wait = std::clamp<int64_t>(next - clock_.nowMs(), 0, kLongestWaitMs);
    timer_.start(static_cast<int>(wait));
}

size_t AlarmSet::require(const std::string& alarmId) const
{
    const std::optional<size_t> alarm = evaluator_.find(alarmId);
    if (!alarm)
        throw StateError("Тревога " + quoted(alarmId) + " не найдена");
    return *alarm;
}

// The alarms this station decides itself; a mirrored one belongs to the server.
size_t AlarmSet::requireOwn(const std::string& alarmId) const
{
    // Throws for an unknown id first, then for one owned by the server.
    const size_t alarm = require(alarmId);
    if (isMirrored(alarm))
        throw StateError("Тревогой " + quoted(alarmId) + " управляет станция-сервер");
    return alarm;
}

void AlarmSet::acknowledge(const std::string& alarmId, const std::string& station)
{
    const size_t alarm = requireOwn(alarmId);
    std::vector<AlarmChange> changes;
    const int64_t now = clock_.nowMs();
    // When the machine does not accept the acknowledgement, the error is thrown before publish, so
    // nothing is journalled or notified.
    if (!evaluator_.request(alarm, [now](AlarmMachine& m, auto& out) { return m.acknowledge(now, out); }, changes))
        throw StateError("Тревога " + quoted(alarmId) + " не ждёт квитирования");
    const Request request{station, {}, {}};
    publish(changes, &request);
}

size_t AlarmSet::acknowledgeAll(const std::string& station)
{
    return acknowledgeWhere(station, [](size_t) { return true; });
}

size_t AlarmSet::acknowledgeWhere(const std::string& station, const std::function<bool(size_t)>& chosen)
{
    std::vector<AlarmChange> changes;
    const int64_t now = clock_.nowMs();
    size_t count = 0;
    // Conditions are checked cheapest first; an alarm is counted only when request reports that it
    // applied, and all changes are published together at the end.
    for (size_t alarm = 0; alarm < evaluator_.size(); ++alarm)
        if (!isMirrored(alarm) && evaluator_.machine(alarm).needsAcknowledgement() && chosen(alarm)
            && evaluator_.request(alarm, [now](AlarmMachine& m, auto& out) { return m.acknowledge(now, out); }, changes))
            ++count;
    const Request request{station, {}, {}};
    publish(changes, &request);
    return count;
}

void AlarmSet::shelve(const std::string& alarmId, int64_t durationMs, const std::string& reason,
                      const std::string& station)
{
    const size_t alarm = requireOwn(alarmId);
    const AlarmDefinition& definition = evaluator_.definition(alarm);
    // Shelving checks run before the machine is touched: permission, duration within (0,
    // shelvingMaxMs], then a non-blank reason within kReasonLimit UTF-16 units.
    if (!definition.shelvingAllowed)
        throw StateError("Откладывать тревогу " + quoted(alarmId) + " не разрешено");
    if (durationMs <= 0 || durationMs > definition.shelvingMaxMs)
        throw StateError("Срок откладывания тревоги " + quoted(alarmId) + " — не более "
                         + minutes(definition.shelvingMaxMs) + " мин");
    const std::string why = trimmed(reason);
    if (why.empty())
        throw StateError("Укажите причину, по которой тревога откладывается");
    if (utf16Length(why) > kReasonLimit)
        throw StateError("Причина длиннее " + std::to_string(kReasonLimit) + " знаков");
    std::vector<AlarmChange> changes;
    const int64_t now = clock_.nowMs();
    // The shelf's end is now + durationMs; the error text assumes that out of service is the case
    // in which the machine refuses a shelf.
    if (!evaluator_.request(
            alarm, [&](AlarmMachine& m, auto& out) { return m.shelve(now + durationMs, now, out); }, changes))
        throw StateError("Тревога " + quoted(alarmId) + " выведена из работы");
    const Request request{station, why, durationMs};
    publish(changes, &request);
}

void AlarmSet::unshelve(const std::string& alarmId, const std::string& station)
{
    const size_t alarm = requireOwn(alarmId);
    std::vector<AlarmChange> changes;
    const int64_t now = clock_.nowMs();
    if (!evaluator_.request(alarm, [now](AlarmMachine& m, auto& out) { return m.unshelve(now, out); }, changes))
        throw StateError("Тревога " + quoted(alarmId) + " не отложена");
    const Request request{station, {}, {}};
    publish(changes, &request);
}

void AlarmSet::setOutOfService(const std::string& alarmId, bool outOfService, const std::string& reason,
                               const std::string& station)
{
    const size_t alarm = requireOwn(alarmId);
    const std::string why = trimmed(reason);
    // A reason is required only to take an alarm out of service. Putting it back may have an empty
    // reason, which journal then omits.
    if (outOfService && why.empty())
        throw StateError("Укажите причину вывода тревоги из работы");
    if (utf16Length(why) > kReasonLimit)
        throw StateError("Причина длиннее " + std::to_string(kReasonLimit) + " знаков");
    std::vector<AlarmChange> changes;
    const int64_t now = clock_.nowMs();
    if (!evaluator_.request(
            alarm, [&](AlarmMachine& m, auto& out) { return m.setOutOfService(outOfService, now, out); }, changes))
        throw StateError(outOfService ? "Тревога " + quoted(alarmId) + " уже выведена из работы"
                                      : "Тревога " + quoted(alarmId) + " уже в работе");
    const Request request{station, why, {}};
    publish(changes, &request);
}

void AlarmSet::reset(const std::string& alarmId, const std::string& station)
{
    const size_t alarm = requireOwn(alarmId);
    const AlarmMachine& machine = evaluator_.machine(alarm);
    // Both preconditions are checked here with specific messages, so the result of the request
    // below is not examined.
    if (machine.state() != AlarmState::latched)
        throw StateError("Тревога " + quoted(alarmId) + " не удерживается");
    if (!machine.acknowledged())
        throw StateError("Сначала квитируйте тревогу " + quoted(alarmId));
    std::vector<AlarmChange> changes;
    const int64_t now = clock_.nowMs();
    evaluator_.request(alarm, [now](AlarmMachine& m, auto& out) { return m.reset(now, out); }, changes);
    const Request request{station, {}, {}};
    publish(changes, &request);
}

void AlarmSet::publish(std::vector<AlarmChange>& changes, const Request* request)
{
    for (const AlarmChange& change : changes) {
        journal(change, request);
        updateVariables(change.alarm);
    }
    // step arms after its own changes; requests can add or remove a shelf deadline, so they arm
    // here.
    if (request)
        arm(); // a shelf has an end
    // With no transitions nothing is notified, although a request still re-arms.
    if (changes.empty())
        return;
    notifier_.notifyListeners();
    // Only request-driven changes call this here; the timer path calls it itself, and tag-driven
    // steps leave it to the tag writes.
    if (request && changedOutsideTags_)
        changedOutsideTags_();
}

void AlarmSet::changed()
{
    notifier_.notifyListeners();
    if (changedOutsideTags_)
        changedOutsideTags_();
}

void AlarmSet::setCurrent(bool current)
{
    // Repeated calls with the same value notify nobody.
    if (current == current_)
        return;
    current_ = current;
    changed();
}

bool AlarmSet::adopt(const std::string& alarmId, const AlarmSnapshot& snapshot)
{
    const std::optional<size_t> alarm = evaluator_.find(alarmId);
    // Only mirrored alarms take a snapshot from the server; an unknown or own alarm returns false
    // and changes nothing.
    if (!alarm || !isMirrored(*alarm))
        return false;
    // The snapshot replaces the state directly, so no transition is journalled; variables and
    // listeners are still updated.
    evaluator_.adopt(*alarm, snapshot);
    updateVariables(*alarm);
    changed();
    return true;
}

std::vector<std::string> AlarmSet::mirroredWaiting() const
{
    std::vector<std::string> waiting;
    // Mirrored alarms still waiting for acknowledgement, by id, in evaluator order.
    for (size_t alarm = 0; alarm < evaluator_.size(); ++alarm)
        if (isMirrored(alarm) && evaluator_.machine(alarm).needsAcknowledgement())
            waiting.push_back(evaluator_.definition(alarm).id);
    return waiting;
}

json::object AlarmSet::shelves() const
{
    json::object shelves;
    // Own alarms only, as id → shelf end in ms, which restoreShelves reads back.
    for (size_t alarm = 0; alarm < evaluator_.size(); ++alarm)
        if (!isMirrored(alarm))
            if (const std::optional<int64_t> until = evaluator_.machine(alarm).shelvedUntil())
                shelves[evaluator_.definition(alarm).id] = *until;
    return shelves;
}

void AlarmSet::restoreShelves(const json::object& saved, const std::string& station)
{
    const int64_t now = clock_.nowMs();
    for (const auto& entry : saved) {
        const std::optional<size_t> alarm = evaluator_.find(entry.key());
        // Entries that are unknown, mirrored or not integers are skipped quietly.
        if (!alarm || isMirrored(*alarm) || !entry.value().is_int64())
            continue;
        const AlarmDefinition& definition = evaluator_.definition(*alarm);
        const int64_t until = entry.value().get_int64();
        // A definition that changed meanwhile may allow less, or nothing.
        if (!definition.shelvingAllowed || until <= now || until - now > definition.shelvingMaxMs)
            continue;
        std::vector<AlarmChange> changes;
        if (!evaluator_.request(*alarm, [&](AlarmMachine& m, auto& out) { return m.shelve(until, now, out); }, changes))
            continue;
        // The journalled duration is the time remaining, not the original length, and the entry is
        // marked restored.
        Request request{station, {}, until - now};
        request.restored = true;
        publish(changes, &request);
    }
}

json::object AlarmSet::answer(const AlarmRequest& request)
{
    try {
        // Every named alarm must exist before any of them changes.
        std::vector<uint8_t> named(evaluator_.size(), 0);
        for (const std::string& alarmId : request.alarms)
            named[requireOwn(alarmId)] = 1;
        // Single-alarm actions report a count of 1; a multi-alarm acknowledge reports how many it
        // actually acknowledged.
        size_t count = 1;
        switch (request.kind) {
        case AlarmRequestKind::acknowledge:
            if (!request.several) {
                acknowledge(request.alarms.front(), request.station);
                break;
            }
            // Acknowledges only the marked alarms, and only those waiting; the rest are skipped,
            // not treated as errors.
            count = acknowledgeWhere(request.station, [&named](size_t alarm) { return named[alarm] != 0; });
            break;
        case AlarmRequestKind::shelve:
            shelve(request.alarms.front(), request.durationMs, request.reason, request.station);
            break;
        case AlarmRequestKind::unshelve:
            unshelve(request.alarms.front(), request.station);
            break;
        }
        return alarmAnswer(request.id, {}, count);
    } catch (const StateError& error) {
        return alarmAnswer(request.id, error.what());
    }
}

void AlarmSet::journal(const AlarmChange& change, const Request* request)
{
    // Without a journal sink, transitions are not recorded, but variables and listeners are still
    // updated.
    if (!journal_)
        return;
    const AlarmDefinition& definition = evaluator_.definition(change.alarm);
    const AlarmTransition& t = change.transition;
    json::object detail{{"alarm", definition.id},
                        {"priority", definition.priority},
                        {"state", alarmStateName(t.to)},
                        {"from", alarmStateName(t.from)},
                        {"message", definition.message}};
    // The shown value is attached only when the alarm watches a tag and has just turned active
    // unacknowledged.
    if (!definition.tag.empty() && t.to == AlarmState::activeUnacknowledged)
        detail["value"] = evaluator_.shownValue(change.alarm, t.atMs);
    // A request adds its station, a non-empty reason, a duration and the restored mark. An
    // unshelve without a request is a shelf that ran out in step, marked "expired".
    if (request) {
        detail["station"] = request->station;
        if (!request->reason.empty())
            detail["reason"] = request->reason;
        if (request->durationMs)
            detail["durationMs"] = *request->durationMs;
        if (request->restored)
            detail["restored"] = true;
    } else if (t.event == AlarmEvent::unshelved) {
        detail["expired"] = true;
    }
    // The kind is "alarm." plus the event name, which is the prefix that alarm_report reads back.
    journal_(JournalEvent{t.atMs, "alarm." + std::string(alarmEventName(t.event)), "alarms",
                          severityOf(change, definition.priority), "", std::move(detail)});
}

void AlarmSet::updateVariables(size_t alarm)
{
    const AlarmDefinition& definition = evaluator_.definition(alarm);
    const AlarmMachine& machine = evaluator_.machine(alarm);
    // Relies on variables_ keeping the five entries of each alarm together in the order configure
    // emplaced them, starting at alarm × kVariablesPerAlarm.
    auto* entry = variables_.begin() + static_cast<std::ptrdiff_t>(alarm * kVariablesPerAlarm);
    entry[0].value() = machine.active();
    entry[1].value() = machine.acknowledged();
    entry[2].value() = machine.shelved();
    entry[3].value() = definition.priority;
    entry[4].value() = alarmStateName(machine.state());
}

} // namespace korvela
