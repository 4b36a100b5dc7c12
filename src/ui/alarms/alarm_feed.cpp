/*
 * Keeps one window's list of non-normal alarms in step with whoever evaluates them. Notifications
 * call scheduleRefresh, which folds every call before the next event-loop turn into one refresh.
 * refresh compares each alarm's status with its copy in seen_; only when something moved does it
 * rebuild rows_, bump revision_ and bracket the change with aboutToChange and changed.
 * StationAlarmFeed reads the live alarm set and forwards requests, while ViewAlarmFeed scans a
 * copy of another window's alarms and refuses requests.
 */
#include "ui/alarms/alarm_feed.h"

#include "core/errors.h"
#include "core/text_form.h"
#include "runtime/windows/engine_view.h"
#include "runtime/alarms/alarm_set.h"
#include "runtime/tags/tag_store.h"
#include "ui/base/core_listenable.h"

#include <QTimer>

namespace korvela {

AlarmFeed::AlarmFeed(QObject* parent) : QObject(parent) {}

AlarmFeed::~AlarmFeed() = default;

void AlarmFeed::scheduleRefresh()
{
    if (pending_)
        return;
    pending_ = true;
    // The zero-delay shot runs on the next turn and is dropped if the feed is destroyed first.
    // pending_ is cleared before refresh, so a change raised during the scan schedules another.
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        refresh();
    });
}

void AlarmFeed::definitionsReplaced()
{
    ++definitionsRevision_;
    // Makes the next scan rebuild rows and emit changed even when no status differs, since the
    // same indices may now refer to other definitions.
    rowsStale_ = true;
    refresh();
}

void AlarmFeed::refresh()
{
    bool announced = false;
    // aboutToChange goes out before takeArrived replaces the copy, so listeners begin their reset
    // before any row points into new data; announced then stops a second aboutToChange below.
    if (arrived()) {
        emit aboutToChange();
        announced = true;
        takeArrived();
        ++definitionsRevision_;
    }
    // An unavailable window scans zero alarms, so its rows come out empty, and turning available
    // or unavailable counts as a move.
    const bool shown = available();
    const size_t count = shown ? size() : 0;
    if (count != seen_.size())
        ++definitionsRevision_;
    bool moved = announced || rowsStale_ || shown != wasAvailable_ || count != seen_.size();
    rowsStale_ = false;
    wasAvailable_ = shown;
    // A new count restarts every slot from the default status and a zero raisedAt_, so the loop
    // below compares each alarm against normal.
    if (count != seen_.size()) {
        seen_.assign(count, AlarmStatus{});
        raisedAt_.assign(count, 0);
    }
    for (size_t alarm = 0; alarm < count; ++alarm) {
        const AlarmStatus now = status(alarm);
        AlarmStatus& before = seen_[alarm];
        if (now == before)
            continue;
        // raisedAt_ is set only as the alarm turns active, or when it is active with no time yet;
        // a later change while still active, such as acknowledgement, keeps the first time.
        if (now.active && (!before.active || raisedAt_[alarm] == 0))
            raisedAt_[alarm] = now.sinceMs;
        before = now;
        moved = true;
    }
    if (!moved)
        return;
    if (!announced)
        emit aboutToChange();
    rows_.clear();
    for (size_t alarm = 0; alarm < count; ++alarm) {
        const AlarmStatus& s = seen_[alarm];
        if (s.state == AlarmState::normal)
            continue;
        // A zero raisedAt_ means the alarm was never seen turning active, so the row takes the
        // time it entered its present state.
        rows_.push_back({static_cast<uint32_t>(alarm), s, raisedAt_[alarm] ? raisedAt_[alarm] : s.sinceMs});
    }
    ++revision_;
    emit changed();
}

QString alarmValueText(const TagStore& tags, const std::string& tag, int64_t nowMs)
{
    // Gives empty text for a missing tag or for no usable value at nowMs; strings show verbatim,
    // and other non-real values go through textForm.
    if (tag.empty())
        return {};
    const json::value* value = tags.usableValue(tag, nowMs);
    if (!value)
        return {};
    if (value->is_string())
        return QString::fromStdString(std::string(value->get_string()));
    // A measured real reads best with two decimals: 74.86, not 74.86304738420682.
    if (value->is_double())
        return QString::number(value->get_double(), 'f', 2);
    return QString::fromStdString(textForm(*value));
}

StationAlarmFeed::StationAlarmFeed(const AlarmSet& alarms, TagStore& tags, const Clock& clock, Requests requests,
                                   std::function<bool()> available, QObject* parent)
    : AlarmFeed(parent),
      alarms_(alarms),
      tags_(tags),
      clock_(clock),
      requests_(std::move(requests)),
      available_(std::move(available))
{
    // The alarm set follows the store as one of its listeners; the scan
    // waits for the next turn so that it sees what that pass changed.
    connect(CoreUiListenable::listenable(tags_.notifier()), &CoreListenableAdapter::changed, this,
            &AlarmFeed::scheduleRefresh);
    refresh();
}

bool StationAlarmFeed::available() const
{
    // With no function given, alarms are always shown.
    return !available_ || available_();
}

size_t StationAlarmFeed::size() const
{
    return alarms_.alarms().size();
}

const AlarmDefinition& StationAlarmFeed::definition(size_t alarm) const
{
    return alarms_.alarms().definition(alarm);
}

AlarmStatus StationAlarmFeed::status(size_t alarm) const
{
    const AlarmMachine& machine = alarms_.alarms().machine(alarm);
    return {machine.state(), machine.active(), machine.acknowledged(), machine.sinceMs(), machine.shelvedUntil()};
}

QString StationAlarmFeed::valueText(size_t alarm) const
{
    return alarmValueText(tags_, definition(alarm).tag, clock_.nowMs());
}

int64_t StationAlarmFeed::nowMs() const
{
    return clock_.nowMs();
}

QCoro::Task<void> StationAlarmFeed::acknowledge(std::string alarmId)
{
    // Awaiting the request's task here lets a failure it raises reach whoever awaits this one;
    // shelve and unshelve do the same.
    QCoro::Task<void> asking = requests_.acknowledge(std::move(alarmId));
    co_await std::move(asking);
}

QCoro::Task<void> StationAlarmFeed::shelve(std::string alarmId, int64_t durationMs, std::string reason)
{
    QCoro::Task<void> asking = requests_.shelve(std::move(alarmId), durationMs, std::move(reason));
    co_await std::move(asking);
}

QCoro::Task<void> StationAlarmFeed::unshelve(std::string alarmId)
{
    QCoro::Task<void> asking = requests_.unshelve(std::move(alarmId));
    co_await std::move(asking);
}

namespace {

const char* const kRequestsInMainWindow = "Тревоги квитируют и откладывают в главном окне";

} // namespace

ViewAlarmFeed::ViewAlarmFeed(EngineView& view, QObject* parent) : AlarmFeed(parent), view_(view)
{
    connect(&view_, &EngineView::changed, this, &AlarmFeed::scheduleRefresh);
    refresh();
}

bool ViewAlarmFeed::available() const
{
    return view_.authenticated() && view_.scenario();
}

// Only these fields are compared: the defined count, the number raised, and for each raised alarm
// its state, flags, times, id, message and priority.
bool ViewAlarmFeed::arrived() const
{
    const MirroredAlarms& now = view_.alarms();
    if (now.defined != alarms_.defined || now.raised.size() != alarms_.raised.size())
        return true;
    for (size_t i = 0; i < now.raised.size(); ++i) {
        const MirroredAlarm& a = now.raised[i];
        const MirroredAlarm& b = alarms_.raised[i];
        if (a.state != b.state || a.active != b.active || a.acknowledged != b.acknowledged || a.sinceMs != b.sinceMs
            || a.shelvedUntil != b.shelvedUntil || a.definition.id != b.definition.id
            || a.definition.message != b.definition.message || a.definition.priority != b.definition.priority)
            return true;
    }
    return false;
}

void ViewAlarmFeed::takeArrived()
{
    alarms_ = view_.alarms();
}

size_t ViewAlarmFeed::size() const
{
    return alarms_.raised.size();
}

size_t ViewAlarmFeed::defined() const
{
    // A negative count in the mirror reads as zero.
    return static_cast<size_t>(std::max<int64_t>(0, alarms_.defined));
}

const AlarmDefinition& ViewAlarmFeed::definition(size_t alarm) const
{
    return alarms_.raised[alarm].definition;
}

AlarmStatus ViewAlarmFeed::status(size_t alarm) const
{
    const MirroredAlarm& mirrored = alarms_.raised[alarm];
    return {mirrored.state, mirrored.active, mirrored.acknowledged, mirrored.sinceMs, mirrored.shelvedUntil};
}

QString ViewAlarmFeed::valueText(size_t alarm) const
{
    return alarmValueText(view_.tags(), definition(alarm).tag, view_.clock().nowMs());
}

int64_t ViewAlarmFeed::nowMs() const
{
    return view_.clock().nowMs();
}

QCoro::Task<void> ViewAlarmFeed::acknowledge(std::string)
{
    // The co_return makes this a coroutine, so the StateError is raised inside the returned task,
    // not by the call that creates it.
    throw StateError(kRequestsInMainWindow);
    co_return;
}

QCoro::Task<void> ViewAlarmFeed::shelve(std::string, int64_t, std::string)
{
    throw StateError(kRequestsInMainWindow);
    co_return;
}

QCoro::Task<void> ViewAlarmFeed::unshelve(std::string)
{
    throw StateError(kRequestsInMainWindow);
    co_return;
}

} // namespace korvela
