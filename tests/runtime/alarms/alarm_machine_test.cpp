// Every transition of an alarm's life cycle, walked step by step: the state
// after each step, whether the operator's request applied, and the events
// (with their times) that go into the journal.
#include "runtime/alarms/alarm_machine.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvela {
namespace {

// The ManualClock start for each walk. describe prints times relative to it, so the expected
// strings read "@0", "@1999" and so on.
constexpr int64_t kStart = 1'700'000'000'000;

using Act = std::function<bool(AlarmMachine&, ManualClock&, AlarmMachine::Transitions&)>;

// One action, the state expected after it, the journal events it must emit and its expected return
// value. A step without events expects an empty string, so any unexpected transition fails the
// step.
struct Step {
    const char* what;
    Act act;
    AlarmState expected;
    // "event from>to @ms after the start", separated by "; ".
    std::string events = "";
    // Condition, elapse and suppression acts always return true. Only operator requests can report
    // false.
    bool applies = true;
};

// Each walk gets a fresh machine built with its timing. The walk names show the braces as
// {on-delay ms, off-delay ms, latching}.
struct Walk {
    const char* name;
    AlarmTiming timing;
    std::vector<Step> steps;
};

// These letters are the ones used in the expected event strings. "?" is returned only for a value
// outside the listed states.
std::string shortName(AlarmState state)
{
    switch (state) {
    case AlarmState::normal: return "N";
    case AlarmState::activeUnacknowledged: return "AU";
    case AlarmState::activeAcknowledged: return "AA";
    case AlarmState::clearedUnacknowledged: return "CU";
    case AlarmState::latched: return "L";
    case AlarmState::shelved: return "SH";
    case AlarmState::suppressed: return "SU";
    case AlarmState::outOfService: return "OS";
    }
    return "?";
}

// Renders each transition as "event from>to @offset", joined with "; ". The order and the times
// emitted by a single call are therefore both checked.
std::string describe(const AlarmMachine::Transitions& transitions)
{
    std::string text;
    for (const AlarmTransition& t : transitions) {
        if (!text.empty())
            text += "; ";
        text += std::string(alarmEventName(t.event)) + " " + shortName(t.from) + ">" + shortName(t.to) + " @"
            + std::to_string(t.atMs - kStart);
    }
    return text;
}

// nullopt stands for no usable data. The first walk shows it holds the current state unchanged.
Act abnormal(std::optional<bool> value)
{
    return [value](AlarmMachine& m, ManualClock& clock, AlarmMachine::Transitions& out) {
        m.condition(value, clock.nowMs(), out);
        return true;
    };
}
const Act kRaise = abnormal(true);
const Act kClear = abnormal(false);
const Act kUnknown = abnormal(std::nullopt);

// Time-driven transitions happen only on elapse, and they carry their due time. In the delay walk,
// clearing at 1999 with a 500 ms off-delay, followed by an elapse at 2699, is stamped @2499.
Act after(int64_t ms)
{
    return [ms](AlarmMachine& m, ManualClock& clock, AlarmMachine::Transitions& out) {
        clock.advance(ms);
        m.elapse(clock.nowMs(), out);
        return true;
    };
}

Act suppress(bool suppressed)
{
    return [suppressed](AlarmMachine& m, ManualClock& clock, AlarmMachine::Transitions& out) {
        m.suppression(suppressed, clock.nowMs(), out);
        return true;
    };
}

// Passes an absolute deadline of now + ms. shelveFor(0) gives a deadline equal to now, which the
// machine refuses.
Act shelveFor(int64_t ms)
{
    return [ms](AlarmMachine& m, ManualClock& clock, AlarmMachine::Transitions& out) {
        return m.shelve(clock.nowMs() + ms, clock.nowMs(), out);
    };
}

Act outOfService(bool out)
{
    return [out](AlarmMachine& m, ManualClock& clock, AlarmMachine::Transitions& list) {
        return m.setOutOfService(out, clock.nowMs(), list);
    };
}

// Returns false when there is nothing to acknowledge, for example when normal, already
// acknowledged or suppressed.
const Act kAcknowledge = [](AlarmMachine& m, ManualClock& clock, AlarmMachine::Transitions& out) {
    return m.acknowledge(clock.nowMs(), out);
};
const Act kReset = [](AlarmMachine& m, ManualClock& clock, AlarmMachine::Transitions& out) {
    return m.reset(clock.nowMs(), out);
};
const Act kUnshelve = [](AlarmMachine& m, ManualClock& clock, AlarmMachine::Transitions& out) {
    return m.unshelve(clock.nowMs(), out);
};

using S = AlarmState;

TEST(AlarmMachine, WalksEveryTransition)
{
    // Trace of the delay walk with on 1000 and off 500: abnormal at 0, a blip at 999 resets the
    // wait, abnormal again at 999, so the raise falls due at 999+1000 = 1999. In the shelf walk
    // with on-delay 2000, a single elapse to 5000 emits the shelf's end at 1000 and then the raise
    // at 2000, in due order.
    const std::vector<Walk> walks{
        {"acknowledged while active, then cleared", {},
         {
             {"raised", kRaise, S::activeUnacknowledged, "raised N>AU @0"},
             {"the same condition again", kRaise, S::activeUnacknowledged},
             {"acknowledged", kAcknowledge, S::activeAcknowledged, "acknowledged AU>AA @0"},
             {"acknowledged twice", kAcknowledge, S::activeAcknowledged, "", false},
             {"no usable data holds the state", kUnknown, S::activeAcknowledged},
             {"cleared", kClear, S::normal, "cleared AA>N @0"},
             {"nothing to acknowledge", kAcknowledge, S::normal, "", false},
         }},
        {"cleared before acknowledgement", {},
         {
             {"raised", kRaise, S::activeUnacknowledged, "raised N>AU @0"},
             {"cleared", kClear, S::clearedUnacknowledged, "cleared AU>CU @0"},
             {"raised again", kRaise, S::activeUnacknowledged, "raised CU>AU @0"},
             {"cleared again", kClear, S::clearedUnacknowledged, "cleared AU>CU @0"},
             {"acknowledged after clearing", kAcknowledge, S::normal, "acknowledged CU>N @0"},
         }},
        {"latched", {0, 0, true},
         {
             {"raised", kRaise, S::activeUnacknowledged, "raised N>AU @0"},
             {"cleared, held", kClear, S::latched, "cleared AU>L @0"},
             {"reset refused before acknowledgement", kReset, S::latched, "", false},
             {"acknowledged, still held", kAcknowledge, S::latched, "acknowledged L>L @0"},
             {"reset", kReset, S::normal, "reset L>N @0"},
             {"raised", kRaise, S::activeUnacknowledged, "raised N>AU @0"},
             {"acknowledged", kAcknowledge, S::activeAcknowledged, "acknowledged AU>AA @0"},
             {"reset refused while active", kReset, S::activeAcknowledged, "", false},
             {"cleared, held though acknowledged", kClear, S::latched, "cleared AA>L @0"},
             {"raised again while held", kRaise, S::activeUnacknowledged, "raised L>AU @0"},
         }},
        {"on and off delays", {1000, 500, false},
         {
             {"abnormal, waiting", kRaise, S::normal},
             {"not long enough", after(999), S::normal},
             {"a blip ends the wait", kClear, S::normal},
             {"abnormal again", kRaise, S::normal},
             {"the wait starts afresh", after(999), S::normal},
             {"held long enough", after(1), S::activeUnacknowledged, "raised N>AU @1999"},
             {"clearing waits", kClear, S::activeUnacknowledged},
             {"a late elapse still uses the due time", after(700), S::clearedUnacknowledged,
              "cleared AU>CU @2499"},
         }},
        {"shelving that expires", {},
         {
             {"raised", kRaise, S::activeUnacknowledged, "raised N>AU @0"},
             {"shelved for a minute", shelveFor(60'000), S::shelved, "shelved AU>SH @0"},
             {"followed while shelved", kClear, S::shelved},
             {"abnormal again while shelved", kRaise, S::shelved},
             {"the shelf runs out", after(60'000), S::activeUnacknowledged, "unshelved SH>AU @60000"},
             {"a shelf that ends now is refused", shelveFor(0), S::activeUnacknowledged, "", false},
             {"shelved again", shelveFor(1000), S::shelved, "shelved AU>SH @60000"},
             {"shelved longer", shelveFor(5000), S::shelved, "shelved SH>SH @60000"},
             {"cleared meanwhile", kClear, S::shelved},
             {"unshelved by the operator", kUnshelve, S::normal, "unshelved SH>N @60000"},
             {"unshelve when not shelved", kUnshelve, S::normal, "", false},
         }},
        {"an on-delay that falls due after a shelf", {2000, 0, false},
         {
             {"shelved", shelveFor(1000), S::shelved, "shelved N>SH @0"},
             {"abnormal, waiting", kRaise, S::shelved},
             {"both fall due in order", after(5000), S::activeUnacknowledged,
              "unshelved SH>N @1000; raised N>AU @2000"},
         }},
        {"suppressed by design", {},
         {
             {"raised", kRaise, S::activeUnacknowledged, "raised N>AU @0"},
             {"the unit stops", suppress(true), S::suppressed, "suppressed AU>SU @0"},
             {"no acknowledgement while suppressed", kAcknowledge, S::suppressed, "", false},
             {"the unit starts, still abnormal", suppress(false), S::activeUnacknowledged,
              "unsuppressed SU>AU @0"},
             {"acknowledged", kAcknowledge, S::activeAcknowledged, "acknowledged AU>AA @0"},
             {"suppressed again", suppress(true), S::suppressed, "suppressed AA>SU @0"},
             {"cleared meanwhile", kClear, S::suppressed},
             {"back to normal", suppress(false), S::normal, "unsuppressed SU>N @0"},
         }},
        {"out of service", {0, 0, true},
         {
             {"shelved", shelveFor(10'000), S::shelved, "shelved N>SH @0"},
             {"taken out of service ends the shelf", outOfService(true), S::outOfService, "outOfService SH>OS @0"},
             {"twice", outOfService(true), S::outOfService, "", false},
             {"no shelving out of service", shelveFor(1000), S::outOfService, "", false},
             {"suppression stays hidden", suppress(true), S::outOfService},
             {"raised meanwhile", kRaise, S::outOfService},
             {"back in service, suppressed", outOfService(false), S::suppressed, "inService OS>SU @0"},
             {"suppression ends, abnormal", suppress(false), S::activeUnacknowledged, "unsuppressed SU>AU @0"},
         }},
    };
    // Scoped traces name both the walk and the step in any failure message.
    for (const Walk& walk : walks) {
        SCOPED_TRACE(walk.name);
        // The clock and machine are new for each walk but shared by its steps, so time accumulates
        // within a walk.
        ManualClock clock(kStart);
        AlarmMachine machine(walk.timing);
        for (const Step& step : walk.steps) {
            SCOPED_TRACE(step.what);
            // A fresh list per step, so each step's events are compared on their own.
            AlarmMachine::Transitions out;
            EXPECT_EQ(step.act(machine, clock, out), step.applies);
            EXPECT_EQ(machine.state(), step.expected);
            EXPECT_EQ(describe(out), step.events);
        }
    }
}

TEST(AlarmMachine, FlagsFollowTheState)
{
    ManualClock clock(kStart);
    // Latching timing, so that clearing leads to latched rather than normal.
    AlarmMachine machine({0, 0, true});
    AlarmMachine::Transitions out;
    const auto expect = [&](bool active, bool acknowledged) {
        SCOPED_TRACE(std::string(alarmStateName(machine.state())));
        EXPECT_EQ(machine.active(), active);
        EXPECT_EQ(machine.acknowledged(), acknowledged);
    };
    // Normal counts as acknowledged and not active.
    expect(false, true);
    machine.condition(true, clock.nowMs(), out);
    expect(true, false);
    machine.condition(false, clock.nowMs(), out);
    expect(true, false); // latched counts as in alarm
    machine.acknowledge(clock.nowMs(), out);
    expect(true, true);
    // Shelving hides the alarm: it no longer counts as active, and the shelf's end, kStart + 1000,
    // becomes the next deadline.
    machine.shelve(clock.nowMs() + 1000, clock.nowMs(), out);
    expect(false, true);
    EXPECT_TRUE(machine.shelved());
    EXPECT_EQ(machine.nextDeadline(), kStart + 1000);
}

} // namespace
} // namespace korvela
