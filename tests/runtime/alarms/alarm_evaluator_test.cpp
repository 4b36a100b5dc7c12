// What the evaluator notices without being told which tag changed: values
// turning stale at their freshness limit, and a store refilled in another
// order.
#include "runtime/alarms/alarm_evaluator.h"

#include "runtime/tags/tag_store.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace korvela {
namespace {

AlarmDefinition alarmOn(const std::string& id, const char* condition)
{
    AlarmDefinition definition;
    definition.id = id;
    definition.condition = decodeJson(condition);
    definition.priority = 2;
    return definition;
}

// Members are declared in dependency order: tags is built on clock and evaluator on tags, so each
// exists before it is referenced.
struct Fixture {
    ManualClock clock;
    TagStore tags{clock};
    AlarmEvaluator evaluator{tags};
    std::vector<AlarmChange> changes;

    // The id must be one that was configured, because find's result is dereferenced.
    AlarmState state(const std::string& id) { return evaluator.machine(*evaluator.find(id)).state(); }
    // Evaluates at the clock's current time and appends any transitions to changes.
    void advance() { evaluator.advance(clock.nowMs(), changes); }
};

TEST(AlarmEvaluator, AValueTurningStaleIsEvaluatedAgainAtItsLimit)
{
    Fixture f;
    // A 1000 ms freshness limit: a sample taken now still counts at now+1000 and is stale at
    // now+1001, which is why that is the next deadline.
    f.tags.setFreshness("run", 1000);
    f.evaluator.configure({alarmOn("not-running", R"({"op": "not", "args": [{"tag": "run"}]})")}, nullptr);
    f.tags.setSample("run", TagSample{true, f.clock.nowMs(), "good", ""});
    f.advance();
    EXPECT_EQ(f.state("not-running"), AlarmState::normal);
    EXPECT_EQ(f.evaluator.nextDeadline(), f.clock.nowMs() + 1001);

    f.clock.advance(1000);
    f.advance();
    EXPECT_EQ(f.state("not-running"), AlarmState::normal) << "exactly at the limit the value still counts";
    f.clock.advance(1);
    f.advance();
    // Once the only value is stale, the condition raises the alarm, and with no fresh value left
    // there is no deadline to wait for.
    EXPECT_EQ(f.state("not-running"), AlarmState::activeUnacknowledged);
    EXPECT_EQ(f.evaluator.nextDeadline(), AlarmMachine::kNoDeadline);
}

TEST(AlarmEvaluator, FollowsItsTagsThroughAStoreRefilledInAnotherOrder)
{
    Fixture f;
    f.evaluator.configure({alarmOn("a-high", R"({"op": "gt", "args": [{"tag": "a"}, 10]})"),
                           alarmOn("b-high", R"({"op": "gt", "args": [{"tag": "b"}, 10]})")},
                          nullptr);
    const int64_t now = f.clock.nowMs();
    f.tags.receiveSnapshot(test::goodSamples({{"a", 20}, {"b", 0}}, now));
    f.advance();
    EXPECT_EQ(f.state("a-high"), AlarmState::activeUnacknowledged);
    EXPECT_EQ(f.state("b-high"), AlarmState::normal);

    // Same timestamp, reversed order: the alarms must follow their tags by name, not by position
    // in the snapshot.
    f.tags.receiveSnapshot(test::goodSamples({{"b", 20}, {"a", 0}}, now));
    f.advance();
    EXPECT_EQ(f.state("a-high"), AlarmState::clearedUnacknowledged);
    EXPECT_EQ(f.state("b-high"), AlarmState::activeUnacknowledged);

    // Cleared, the values are gone: no data holds both where they are.
    f.tags.clear();
    // With no values, b-high keeps its active state; a second advance then runs no evaluations.
    f.advance();
    EXPECT_EQ(f.state("b-high"), AlarmState::activeUnacknowledged);
    const uint64_t before = f.evaluator.evaluations();
    f.advance();
    EXPECT_EQ(f.evaluator.evaluations(), before) << "nothing changed, nothing evaluated";
}

} // namespace
} // namespace korvela
