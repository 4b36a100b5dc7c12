/*
 * Keeps one alarm's life cycle as a handful of flags: the process as delays let it through,
 * acknowledgement, latch, shelf deadline, suppression and out-of-service. Each input (condition,
 * suppression, elapse, operator request) changes flags, then settle() derives the state with fixed
 * precedence and appends a transition when the state moves, or in every case for acknowledge,
 * shelve and unshelve. condition() arms followAt_ for a delay, and elapse() later applies it
 * through follow() or ends shelving, in due order. adopt() overwrites every flag from a given
 * state and emits nothing.
 */
#include "runtime/alarms/alarm_machine.h"

namespace korvela {
namespace {

bool setAside(AlarmState state)
{
    return state == AlarmState::shelved || state == AlarmState::suppressed || state == AlarmState::outOfService;
}

} // namespace

std::string_view alarmStateName(AlarmState state)
{
    switch (state) {
    case AlarmState::normal: return "normal";
    case AlarmState::activeUnacknowledged: return "activeUnacknowledged";
    case AlarmState::activeAcknowledged: return "activeAcknowledged";
    case AlarmState::clearedUnacknowledged: return "clearedUnacknowledged";
    case AlarmState::latched: return "latched";
    case AlarmState::shelved: return "shelved";
    case AlarmState::suppressed: return "suppressed";
    case AlarmState::outOfService: return "outOfService";
    }
    // Reached only for a value outside the enumerators.
    return "normal";
}

std::string_view alarmEventName(AlarmEvent event)
{
    switch (event) {
    case AlarmEvent::raised: return "raised";
    case AlarmEvent::cleared: return "cleared";
    case AlarmEvent::acknowledged: return "acknowledged";
    case AlarmEvent::reset: return "reset";
    case AlarmEvent::shelved: return "shelved";
    case AlarmEvent::unshelved: return "unshelved";
    case AlarmEvent::suppressed: return "suppressed";
    case AlarmEvent::unsuppressed: return "unsuppressed";
    case AlarmEvent::outOfService: return "outOfService";
    case AlarmEvent::inService: return "inService";
    }
    return "raised";
}

// Precedence runs out of service, shelved, suppressed, then the process: an active alarm that is
// shelved reads shelved, and a held latch reads latched whether or not it is acknowledged.
AlarmState AlarmMachine::derive() const
{
    if (outOfService_)
        return AlarmState::outOfService;
    if (shelvedUntil_)
        return AlarmState::shelved;
    if (suppressed_)
        return AlarmState::suppressed;
    if (processActive_)
        return acknowledged_ ? AlarmState::activeAcknowledged : AlarmState::activeUnacknowledged;
    if (latchHeld_)
        return AlarmState::latched;
    return acknowledged_ ? AlarmState::normal : AlarmState::clearedUnacknowledged;
}

void AlarmMachine::settle(AlarmEvent event, int64_t atMs, Transitions& out, bool always)
{
    AlarmState next = derive();
    if (setAside(state_) && !setAside(next)) {
        // Back from being set aside the alarm starts afresh: what happened
        // meanwhile needs no acknowledgement, an abnormal process does.
        acknowledged_ = !processActive_;
        latchHeld_ = false;
        next = derive();
    }
    // Without always, a flag change that leaves the derived state alone, such as suppressing an
    // alarm that is out of service, records nothing.
    if (next == state_ && !always)
        return;
    out.push_back({event, state_, next, atMs});
    state_ = next;
    sinceMs_ = atMs;
}

void AlarmMachine::follow(bool abnormal, int64_t atMs, Transitions& out)
{
    followAt_.reset();
    // Set even while set aside, so settle() can later decide from it whether the returning alarm
    // needs acknowledgement.
    processActive_ = abnormal;
    if (setAside(state_))
        return; // followed silently; settled when the alarm comes back
    if (abnormal) {
        acknowledged_ = false;
        latchHeld_ = false;
        settle(AlarmEvent::raised, atMs, out);
    } else {
        // A latching alarm stays latched after the process clears, until reset().
        latchHeld_ = timing_.latched;
        settle(AlarmEvent::cleared, atMs, out);
    }
}

void AlarmMachine::condition(std::optional<bool> abnormal, int64_t nowMs, Transitions& out)
{
    if (!abnormal)
        return;
    // Kept for elapse(), which follows this value when the delay ends.
    lastAbnormal_ = *abnormal;
    if (*abnormal == processActive_) {
        followAt_.reset(); // a blip shorter than the delay
        return;
    }
    if (followAt_)
        return; // already waiting for this change
    // With onDelayMs 5000 at nowMs 1000, followAt_ becomes 6000; a contrary reading before then
    // cancels it.
    const int64_t delay = *abnormal ? timing_.onDelayMs : timing_.offDelayMs;
    if (delay <= 0)
        follow(*abnormal, nowMs, out);
    else
        followAt_ = nowMs + delay;
}

void AlarmMachine::suppression(bool suppressed, int64_t nowMs, Transitions& out)
{
    if (suppressed == suppressed_)
        return;
    suppressed_ = suppressed;
    settle(suppressed ? AlarmEvent::suppressed : AlarmEvent::unsuppressed, nowMs, out);
}

void AlarmMachine::elapse(int64_t nowMs, Transitions& out)
{
    while (nextDeadline() <= nowMs) {
        // The earlier deadline is handled first, and on a tie the delay goes before the unshelve;
        // the loop repeats because handling one clears it while the other may also be due.
        if (followAt_ && (!shelvedUntil_ || *followAt_ <= *shelvedUntil_)) {
            follow(lastAbnormal_, *followAt_, out);
        } else {
            const int64_t at = *shelvedUntil_;
            shelvedUntil_.reset();
            settle(AlarmEvent::unshelved, at, out);
        }
    }
}

int64_t AlarmMachine::nextDeadline() const
{
    int64_t next = kNoDeadline;
    if (followAt_)
        next = *followAt_;
    if (shelvedUntil_ && *shelvedUntil_ < next)
        next = *shelvedUntil_;
    return next;
}

bool AlarmMachine::active() const
{
    return state_ == AlarmState::activeUnacknowledged || state_ == AlarmState::activeAcknowledged
        || state_ == AlarmState::latched;
}

bool AlarmMachine::acknowledged() const
{
    return !needsAcknowledgement();
}

bool AlarmMachine::needsAcknowledgement() const
{
    // An alarm that is set aside never asks for acknowledgement, whatever the flag says.
    return !setAside(state_) && !acknowledged_;
}

bool AlarmMachine::acknowledge(int64_t nowMs, Transitions& out)
{
    if (!needsAcknowledgement())
        return false;
    acknowledged_ = true;
    settle(AlarmEvent::acknowledged, nowMs, out, true);
    return true;
}

bool AlarmMachine::reset(int64_t nowMs, Transitions& out)
{
    // derive() gives latched whether or not the alarm is acknowledged, so acknowledged_ is checked
    // as well.
    if (state_ != AlarmState::latched || !acknowledged_)
        return false;
    latchHeld_ = false;
    settle(AlarmEvent::reset, nowMs, out);
    return true;
}

bool AlarmMachine::shelve(int64_t untilMs, int64_t nowMs, Transitions& out)
{
    // A shelf ending at or before now is refused, and out of service wins over shelving.
    if (outOfService_ || untilMs <= nowMs)
        return false;
    shelvedUntil_ = untilMs;
    settle(AlarmEvent::shelved, nowMs, out, true);
    return true;
}

bool AlarmMachine::unshelve(int64_t nowMs, Transitions& out)
{
    if (!shelvedUntil_ || outOfService_)
        return false;
    shelvedUntil_.reset();
    settle(AlarmEvent::unshelved, nowMs, out, true);
    return true;
}

bool AlarmMachine::setOutOfService(bool outOfService, int64_t nowMs, Transitions& out)
{
    if (outOfService == outOfService_)
        return false;
    outOfService_ = outOfService;
    if (outOfService)
        shelvedUntil_.reset(); // service work ends any shelving
    settle(outOfService ? AlarmEvent::outOfService : AlarmEvent::inService, nowMs, out);
    return true;
}

void AlarmMachine::adopt(AlarmState state, int64_t sinceMs, std::optional<int64_t> shelvedUntil)
{
    state_ = state;
    sinceMs_ = sinceMs;
    followAt_.reset();
    // Any other state, latched, shelved or suppressed included, leaves the process clear with no
    // delay pending.
    processActive_ = state == AlarmState::activeUnacknowledged || state == AlarmState::activeAcknowledged;
    lastAbnormal_ = processActive_;
    acknowledged_ = state != AlarmState::activeUnacknowledged && state != AlarmState::clearedUnacknowledged;
    latchHeld_ = state == AlarmState::latched;
    shelvedUntil_ = state == AlarmState::shelved ? shelvedUntil : std::nullopt;
    suppressed_ = state == AlarmState::suppressed;
    outOfService_ = state == AlarmState::outOfService;
}

} // namespace korvela
