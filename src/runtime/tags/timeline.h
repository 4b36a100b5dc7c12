#pragma once

#include "core/export.h"
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvela {

class TagStore;

// A closed-form timeline: it advances at `rate` from `anchor` until
// `validUntil` and then holds still, while the offset `error` is worked off
// exponentially (time constant `smoothing`, seconds) but never faster than
// `maxCorrection` phase units per second. Instants are seconds since the epoch.
struct KORVELA_EXPORT TimelineState {
    double phase = 0;
    double rate = 0;
    double error = 0;
    double anchor = 0;
    double validUntil = 0;
    double smoothing = 0.7;
    double maxCorrection = 0.04;

    double sample(double t) const;
    json::object toMap() const;
    // TypeError when one of the seven keys is missing or not a number.
    static TimelineState fromMap(const json::object& map);
    bool operator==(const TimelineState&) const = default;
};

// The scenario's animations turned into timelines over a tag store: each new
// measurement of an animation's freshness tags moves its timeline smoothly onto
// the measured phase; a timeline stops as soon as its tags go stale.
class KORVELA_EXPORT TimelineSet {
public:
    explicit TimelineSet(const TagStore& store);

    // Replaces the declarations (the scenario's "animations" object) and forgets
    // every state and remembered observation.
    void configure(const json::object& animations);
    // Recomputes the timelines from the tag values at `nowMs` (the store's
    // clock when omitted). An expression failure or a malformed declaration
    // ends the pass with its error; declarations handled before keep their
    // new states.
    void accept(std::optional<int64_t> nowMs = std::nullopt);
    // Animation identifier -> sampled phase at `nowMs`, for every animation
    // with a state, in declaration order.
    json::object values(int64_t nowMs) const;
    // Animation identifier -> the state's seven fields.
    json::object snapshot() const;

    const json::object& declarations() const { return declarations_; }
    const TimelineState* state(std::string_view id) const;

private:
    struct Track {
        std::optional<TimelineState> state;
        std::optional<int64_t> observedAt; // observation time last used
        std::string originKey;             // origin key last used
    };

    void handleDeclaration(std::string_view id, const json::value& declaration, Track& track, int64_t nowMs);

    const TagStore& store_;
    json::object declarations_;
    std::vector<Track> tracks_; // one per declaration, in declaration order
};

} // namespace korvela
