#pragma once

#include "core/export.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace korvela {

// Where an alarm stands in its life cycle. The first five follow the
// process and the operator; the last three set the alarm aside, in this
// order of precedence: out of service over shelved over suppressed.
enum class AlarmState : uint8_t {
    normal,
    activeUnacknowledged,
    activeAcknowledged,
    clearedUnacknowledged, // returned to normal, not yet acknowledged
    latched,               // cleared, held until reset
    shelved,
    suppressed,
    outOfService,
};

// What moved the alarm: its kind in the journal is "alarm." + the name.
enum class AlarmEvent : uint8_t {
    raised,
    cleared,
    acknowledged,
    reset,
    shelved,
    unshelved,
    suppressed,
    unsuppressed,
    outOfService,
    inService,
};

// "normal", "activeUnacknowledged", ...: the texts expressions and the
// journal carry.
KORVELA_EXPORT std::string_view alarmStateName(AlarmState state);
KORVELA_EXPORT std::string_view alarmEventName(AlarmEvent event);

struct AlarmTransition {
    AlarmEvent event;
    AlarmState from;
    AlarmState to;
    int64_t atMs;
};

struct AlarmTiming {
    int64_t onDelayMs = 0;
    int64_t offDelayMs = 0;
    bool latched = false;
};

// The life cycle of one alarm. It is told what the condition and the
// suppression evaluate to, what the operator asks and what time it is, and
// appends every change of state to the given list; it never reads a clock
// itself. A condition must hold (or stay clear) for its delay before the
// alarm follows it; an unknown condition (no usable data) holds the state.
class KORVELA_EXPORT AlarmMachine {
public:
    static constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();
    using Transitions = std::vector<AlarmTransition>;

    explicit AlarmMachine(AlarmTiming timing = {}) : timing_(timing) {}

    void condition(std::optional<bool> abnormal, int64_t nowMs, Transitions& out);
    void suppression(bool suppressed, int64_t nowMs, Transitions& out);
    // Ends delays and shelving whose time has come, in the order they fell due.
    void elapse(int64_t nowMs, Transitions& out);
    int64_t nextDeadline() const;

    // Operator requests; each returns false when it does not apply to the
    // present state and then changes nothing.
    bool acknowledge(int64_t nowMs, Transitions& out);
    bool reset(int64_t nowMs, Transitions& out);
    bool shelve(int64_t untilMs, int64_t nowMs, Transitions& out);
    bool unshelve(int64_t nowMs, Transitions& out);
    bool setOutOfService(bool outOfService, int64_t nowMs, Transitions& out);

    // Takes over a state decided elsewhere (the server's, for a client that
    // mirrors it): the flags follow the state, no delay or shelf runs here.
    void adopt(AlarmState state, int64_t sinceMs, std::optional<int64_t> shelvedUntil);

    AlarmState state() const { return state_; }
    int64_t sinceMs() const { return sinceMs_; }
    // In alarm: active (acknowledged or not) or latched.
    bool active() const;
    bool acknowledged() const;
    bool needsAcknowledgement() const;
    bool shelved() const { return shelvedUntil_.has_value(); }
    std::optional<int64_t> shelvedUntil() const { return shelvedUntil_; }

private:
    AlarmState derive() const;
    void settle(AlarmEvent event, int64_t atMs, Transitions& out, bool always = false);
    void follow(bool abnormal, int64_t atMs, Transitions& out);

    AlarmTiming timing_;
    AlarmState state_ = AlarmState::normal;
    int64_t sinceMs_ = 0;
    // The process as the delays let it through, and what the condition said last.
    bool processActive_ = false;
    bool lastAbnormal_ = false;
    std::optional<int64_t> followAt_;
    bool acknowledged_ = true;
    bool latchHeld_ = false;
    std::optional<int64_t> shelvedUntil_;
    bool suppressed_ = false;
    bool outOfService_ = false;
};

} // namespace korvela
