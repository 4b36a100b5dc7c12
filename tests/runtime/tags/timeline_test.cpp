/*
 * Exercises TimelineSet, which builds an animation state for each configured timeline from tags in
 * a TagStore and samples each state's phase at later times. Each test configures one timeline,
 * belt, writes samples for its phase tag p (and for rate r and enable flag on), then calls accept
 * with a pass time so the timeline takes in new observations; values and state read the results.
 * Tests cover the first state, correction of the shown phase toward new measurements, freezing on
 * stale or outdated tags, origin changes, failures within a pass, reconfiguration, and rebuilding
 * a state from its snapshot.
 */
#include "core/errors.h"
#include "runtime/tags/tag_store.h"
#include "runtime/tags/timeline.h"

#include <gtest/gtest.h>
#include <limits>

namespace korvela {
namespace {

constexpr int64_t kT0 = 1'700'000'000'000;

double seconds(int64_t milliseconds) { return static_cast<double>(milliseconds) / 1000.0; }

class TimelineTest : public ::testing::Test {
protected:
    TimelineTest() : timelines(store) {}

    void configure(const std::string& declaration)
    {
        timelines.configure(decodeJson(R"({"belt":)" + declaration + "}").get_object());
    }

    // The phase tag "p" drives the default declaration; rate and enable come
    // from tags that are always fresh enough.
    void measure(json::value phase, int64_t observedAt, const std::string& origin = "plc",
                 const std::string& quality = "good")
    {
        // Origin and quality default to a good "plc" sample, so only the tests about staleness or
        // origin pass other values.
        store.setSample("p", TagSample{std::move(phase), observedAt, quality, origin});
    }

    // Both tags are stamped kT0 and are not among the freshness tags, so only p's age sets
    // validUntil.
    void setRate(double rate, bool enabled)
    {
        store.setSample("r", TagSample{json::value(rate), kT0, "good", ""});
        store.setSample("on", TagSample{json::value(enabled), kT0, "good", ""});
    }

    double shown(int64_t nowMs) { return timelines.values(nowMs).at("belt").as_double(); }
    const TimelineState& state() { return *timelines.state("belt"); }

    // kMoving reads rate and enable from tags. kHeld has a fixed rate and no "enabled", which, as
    // CorrectionIsSmoothedAndBounded shows, leaves the state's rate at 0.
    static constexpr const char* kMoving =
        R"({"phase":{"tag":"p"},"rate":{"tag":"r"},"enabled":{"tag":"on"},"freshnessTags":["p"]})";
    static constexpr const char* kHeld = R"({"phase":{"tag":"p"},"rate":1,"freshnessTags":["p"]})";

    TagStore store;
    TimelineSet timelines;
};

TEST_F(TimelineTest, FirstMeasurementStartsAtTheMeasuredPhaseCarriedForward)
{
    configure(kMoving);
    setRate(2, true);
    measure(json::value(10), kT0);
    timelines.accept(kT0 + 500);

    // Trace: p measured 10 at kT0, rate 2 per second, pass at kT0 + 500. The phase is carried
    // forward to 10 + 2 × 0.5 = 11 with no error and anchored at the pass time. It is valid until
    // the observation time plus the default 5000 ms, and smoothing 0.7 and maxCorrection 0.04 are
    // the defaults.
    const TimelineState expected{11, 2, 0, seconds(kT0 + 500), seconds(kT0 + 5000), 0.7, 0.04};
    EXPECT_EQ(state(), expected);
    EXPECT_DOUBLE_EQ(shown(kT0 + 500), 11);
    // One second after the anchor: 11 + 2 × 1 = 13.
    EXPECT_DOUBLE_EQ(shown(kT0 + 1500), 13);
    EXPECT_EQ(encodeJson(timelines.snapshot().at("belt")),
              R"({"phase":11.0,"rate":2.0,"error":0.0,"anchor":1700000000.5,"validUntil":1700000005.0,)"
              R"("smoothing":0.7,"maxCorrection":0.04})");
}

TEST_F(TimelineTest, NothingChangesWithoutANewObservationOrOrigin)
{
    configure(kMoving);
    setRate(2, true);
    measure(json::value(10), kT0);
    timelines.accept(kT0);
    const TimelineState before = state();

    measure(json::value(99), kT0); // same observation time and origin
    // A later pass with a different value still finds no news, because only observation time or
    // origin count.
    timelines.accept(kT0 + 1000);
    EXPECT_EQ(state(), before);
}

TEST_F(TimelineTest, CorrectionTakesTheShorterWayAroundACycle)
{
    struct Case {
        double shownPhase;
        double target;
        double period;
        double error;
    };
    // Every row fits error = target - shown + k × period, with k the quotient (shown - target) /
    // period rounded to nearest and halves away from zero. For 0.95 to 0.05: the quotient is 0.9,
    // k = 1, and the error is -0.9 + 1 = 0.1.
    const Case cases[] = {
        {0.95, 0.05, 1, 0.1},  // k = 1: forward by 0.1, not back by 0.9
        {0.05, 0.95, 1, -0.1}, // k = -1
        {0.3, 0.1, 1, -0.2},   // k = 0
        {1.0, 0.0, 2, 1.0},    // quotient exactly 0.5: k = 1
        {0.0, 1.0, 2, -1.0},   // quotient exactly -0.5: k = -1
    };
    for (const Case& c : cases) {
        configure(std::string(R"({"phase":{"tag":"p"},"rate":0,"period":)") + std::to_string(c.period) +
                  R"(,"freshnessTags":["p"]})");
        measure(json::value(c.shownPhase), kT0);
        timelines.accept(kT0);
        measure(json::value(c.target), kT0 + 1);
        timelines.accept(kT0 + 1);
        // With rate 0 the phase stays at the first measurement; the second one changes only error.
        EXPECT_DOUBLE_EQ(state().phase, c.shownPhase) << c.shownPhase << " -> " << c.target;
        EXPECT_NEAR(state().error, c.error, 1e-12) << c.shownPhase << " -> " << c.target;
    }
}

TEST_F(TimelineTest, CorrectionIsSmoothedAndBounded)
{
    // Without "enabled" the rate is 0, yet the timeline follows measurements
    // through the correction, at most 0.04 per second by default.
    configure(R"({"phase":{"tag":"p"},"rate":5,"period":1000,"freshnessTags":["p"]})");
    measure(json::value(0), kT0);
    timelines.accept(kT0);
    measure(json::value(0.4), kT0 + 1);
    timelines.accept(kT0 + 1);
    // No "enabled", so the configured rate of 5 becomes 0.
    EXPECT_EQ(state().rate, 0);
    EXPECT_DOUBLE_EQ(state().error, 0.4);
    // The 0.04-per-second cap binds: of the 0.4 error, 0.04 is closed one second after the pass
    // and 0.08 two seconds after.
    EXPECT_NEAR(shown(kT0 + 2001), 0.08, 1e-6);
    EXPECT_NEAR(shown(kT0 + 1001), 0.04, 1e-6);

    // A generous limit lets the exponential take over.
    configure(R"({"phase":{"tag":"p"},"rate":0,"maxCorrectionPerSecond":100,"smoothingSeconds":2,"freshnessTags":["p"]})");
    measure(json::value(0), kT0);
    timelines.accept(kT0);
    measure(json::value(0.4), kT0 + 1);
    timelines.accept(kT0 + 1);
    // With smoothingSeconds 2 and a cap too large to bind, two seconds after the pass the closed
    // part is 0.4 × (1 - e^-1).
    EXPECT_NEAR(shown(kT0 + 2001), 0.4 * (1 - std::exp(-1.0)), 1e-6);

    // A limit of 0 never closes the offset.
    configure(R"({"phase":{"tag":"p"},"rate":0,"maxCorrectionPerSecond":0,"freshnessTags":["p"]})");
    measure(json::value(0), kT0);
    timelines.accept(kT0);
    measure(json::value(0.4), kT0 + 1);
    timelines.accept(kT0 + 1);
    EXPECT_EQ(shown(kT0 + 4000), 0);
}

TEST_F(TimelineTest, StaleTagFreezesTheTimelineAtThePassTime)
{
    configure(kMoving);
    setRate(1, true);
    measure(json::value(0), kT0);
    timelines.accept(kT0);

    // Same time and origin but quality uncertain: no news, yet the tag is no longer usable. The
    // pass therefore pulls validUntil in to kT0 + 1000, and the phase, 1 after one second at rate
    // 1, holds there.
    measure(json::value(0), kT0, "plc", "uncertain");
    timelines.accept(kT0 + 1000);
    EXPECT_DOUBLE_EQ(state().validUntil, seconds(kT0 + 1000));
    EXPECT_DOUBLE_EQ(shown(kT0 + 1000), 1);
    EXPECT_DOUBLE_EQ(shown(kT0 + 4000), 1);

    // The same observation coming back brings nothing new: still frozen.
    measure(json::value(0), kT0);
    timelines.accept(kT0 + 2000);
    EXPECT_DOUBLE_EQ(shown(kT0 + 4000), 1);
}

TEST_F(TimelineTest, TimelineStopsByItselfWhenItsObservationGoesOutOfDate)
{
    configure(kMoving);
    setRate(1, true);
    // A 3000 ms limit on p makes the state valid until kT0 + 3000, where the shown phase stops at
    // 3.
    store.setFreshness("p", 3000);
    measure(json::value(0), kT0);
    timelines.accept(kT0);
    EXPECT_DOUBLE_EQ(shown(kT0 + 2000), 2);
    EXPECT_DOUBLE_EQ(shown(kT0 + 3000), 3);
    EXPECT_DOUBLE_EQ(shown(kT0 + 60'000), 3);

    // Undeclared tags keep 5000 ms, and the oldest freshness tag decides.
    configure(R"({"phase":{"tag":"p"},"rate":1,"enabled":true,"freshnessTags":["p","q"]})");
    // q is undeclared and observed 1000 ms before kT0, so it expires at kT0 + 4000. p expires at
    // kT0 + 3000, and the earlier expiry wins.
    store.setSample("q", TagSample{json::value(1), kT0 - 1000, "good", ""});
    timelines.accept(kT0);
    EXPECT_DOUBLE_EQ(state().validUntil, seconds(kT0 + 3000));
    store.setFreshness("p", 10'000);
    // With p's limit raised to 10000 ms, q's kT0 + 4000 becomes the earliest. Configuring again
    // drops the old state, so the pass builds a new one.
    configure(R"({"phase":{"tag":"p"},"rate":1,"enabled":true,"freshnessTags":["p","q"]})");
    timelines.accept(kT0);
    EXPECT_DOUBLE_EQ(state().validUntil, seconds(kT0 + 4000));
}

TEST_F(TimelineTest, ChangeOfOriginJumpsToTheNewTarget)
{
    configure(kHeld);
    measure(json::value(0.2), kT0, "plc");
    timelines.accept(kT0);
    // A new origin jumps straight to 0.7 with no error, instead of easing the 0.5 gap.
    measure(json::value(0.7), kT0 + 10, "backup");
    timelines.accept(kT0 + 10);
    EXPECT_DOUBLE_EQ(state().phase, 0.7);
    EXPECT_EQ(state().error, 0);

    // A new origin alone, with the same observation time, is news too.
    measure(json::value(0.9), kT0 + 10, "plc");
    timelines.accept(kT0 + 20);
    EXPECT_DOUBLE_EQ(state().phase, 0.9);
}

TEST_F(TimelineTest, UnusablePhaseLeavesTheAnimationUntilItIsReevaluated)
{
    // phase reads the tag "reading" while freshness follows p. Text, null and infinity each leave
    // no state at all; a numeric reading later creates one.
    configure(R"({"phase":{"tag":"reading"},"rate":0,"freshnessTags":["p"]})");
    measure(json::value(0), kT0);
    const json::value unusable[] = {json::value("text"), json::value(), json::value(std::numeric_limits<double>::infinity())};
    for (const json::value& reading : unusable) {
        store.setSample("reading", TagSample{reading, kT0, "good", ""});
        timelines.accept(kT0);
        EXPECT_EQ(timelines.state("belt"), nullptr) << encodeJson(reading);
    }
    store.setSample("reading", TagSample{json::value(3), kT0, "good", ""});
    timelines.accept(kT0);
    ASSERT_NE(timelines.state("belt"), nullptr);
    EXPECT_EQ(state().phase, 3);
}

TEST_F(TimelineTest, FailureEndsThePassAndKeepsEarlierResults)
{
    timelines.configure(decodeJson(R"({
        "first": {"phase":{"tag":"p"},"rate":0,"freshnessTags":["p"]},
        "broken": {"phase":{"op":"nope","args":[]},"rate":0,"freshnessTags":["p"]},
        "last": {"phase":{"tag":"p"},"rate":0,"freshnessTags":["p"]}})")
                            .get_object());
    measure(json::value(1), kT0);
    // broken's phase throws FormatError. first, handled earlier, keeps its state, and last is
    // never reached.
    EXPECT_THROW(timelines.accept(kT0), FormatError);
    EXPECT_NE(timelines.state("first"), nullptr);
    EXPECT_EQ(timelines.state("last"), nullptr);

    // freshnessTags given as a string rather than a list makes the pass throw TypeError. A
    // constant phase alone is accepted, as ConfigureForgetsEveryState shows.
    timelines.configure(decodeJson(R"({"bad": {"phase":1,"rate":0,"freshnessTags":"p"}})").get_object());
    EXPECT_THROW(timelines.accept(kT0), TypeError);
}

TEST_F(TimelineTest, ConfigureForgetsEveryState)
{
    configure(kHeld);
    measure(json::value(1), kT0);
    timelines.accept(kT0);
    EXPECT_EQ(timelines.values(kT0).size(), 1u);
    // Configuring the same declaration again still drops the state.
    configure(kHeld);
    EXPECT_TRUE(timelines.values(kT0).empty());
    // A constant phase with no freshness tags yields no state after a pass.
    configure(R"({"phase":1,"rate":0,"freshnessTags":[]})");
    timelines.accept(kT0);
    EXPECT_TRUE(timelines.values(kT0).empty());
}

TEST_F(TimelineTest, StatesRebuiltFromTheSnapshotSampleTheSame)
{
    configure(R"({"phase":{"tag":"p"},"rate":0.5,"enabled":true,"smoothingSeconds":0.3,"freshnessTags":["p"]})");
    measure(json::value(0.1), kT0);
    timelines.accept(kT0 + 100);
    measure(json::value(0.6), kT0 + 200);
    timelines.accept(kT0 + 250);

    // fromMap over the snapshot gives an equal state. Sampling it matches values at every offset,
    // including 9000 ms, past validUntil at kT0 + 5200.
    const TimelineState rebuilt = TimelineState::fromMap(timelines.snapshot().at("belt").as_object());
    EXPECT_EQ(rebuilt, state());
    for (const int64_t offset : {0, 300, 1200, 9000})
        EXPECT_EQ(rebuilt.sample(seconds(kT0 + offset)), shown(kT0 + offset));

    // fromMap needs every field as a number: a missing rate or a phase given as text throws
    // TypeError, while an integer phase is read as 2.0.
    json::object missing = state().toMap();
    missing.erase("rate");
    EXPECT_THROW(TimelineState::fromMap(missing), TypeError);
    json::object text = state().toMap();
    text["phase"] = "0.5";
    EXPECT_THROW(TimelineState::fromMap(text), TypeError);
    json::object integers = state().toMap();
    integers["phase"] = 2;
    EXPECT_EQ(TimelineState::fromMap(integers).phase, 2.0);
}

} // namespace
} // namespace korvela
