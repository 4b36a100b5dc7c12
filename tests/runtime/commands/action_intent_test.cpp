/*
 * Tests ActionIntent, a confirmation window that stays open while both a wall-clock deadline and a
 * stopwatch budget hold. The fixture pairs a ManualClock fixed at kNow with ManualStopwatch
 * instances that all read one shared elapsed counter, so a test can move wall time and elapsed
 * time separately. The tests expect active() to turn false once the wall clock reaches the
 * deadline, once elapsed time reaches the budget, after cancel(), or while a guard refuses.
 * fromDeadline rebuilds an intent from a JSON deadline and throws StateError for anything but an
 * integer in (now, now + 120000].
 */
#include "runtime/commands/action_intent.h"

#include "core/errors.h"

#include <gtest/gtest.h>

namespace korvela {
namespace {

// Fixed start time for the manual clock, so deadlines read as kNow plus an offset.
constexpr int64_t kNow = 1'700'000'000'000;

struct IntentFixture : ::testing::Test {
    ManualClock clock{kNow};
    // Shared so every stopwatch the fixture creates reads the one counter a test changes through
    // *elapsed.
    std::shared_ptr<int64_t> elapsed = std::make_shared<int64_t>(0);

    std::unique_ptr<Stopwatch> stopwatch() { return std::make_unique<ManualStopwatch>(elapsed); }
    ActionIntent fresh() { return ActionIntent(clock, stopwatch()); }
};

TEST_F(IntentFixture, FreshIntentLastsTwoMinutes)
{
    ActionIntent intent = fresh();
    // The default window is 120000 ms, and the budget matches it.
    EXPECT_EQ(intent.deadlineMs(), kNow + 120'000);
    EXPECT_EQ(intent.budgetMs(), 120'000);
    EXPECT_TRUE(intent.active());
}

TEST_F(IntentFixture, FromDeadlineAcceptsOnlyIntegersLeavingOneToTwoMinutes)
{
    struct Case {
        const char* name;
        json::value deadline;
        bool accepted;
    };
    // Accepted deadlines lie in (kNow, kNow + 120000]; an unsigned value inside that range is
    // accepted, but UINT64_MAX, a whole double, a string and null are refused.
    const Case cases[] = {
        {"exactly two minutes ahead", json::value(kNow + 120'000), true},
        {"one millisecond ahead", json::value(kNow + 1), true},
        {"unsigned integer", json::value(static_cast<uint64_t>(kNow + 500)), true},
        {"one millisecond too far", json::value(kNow + 120'001), false},
        {"equal to now", json::value(kNow), false},
        {"in the past", json::value(kNow - 10), false},
        {"far in the past", json::value(INT64_MIN), false},
        {"beyond int64", json::value(UINT64_MAX), false},
        {"whole real", json::value(static_cast<double>(kNow + 1000)), false},
        {"text", json::value("1700000001000"), false},
        {"null", json::value(nullptr), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            const auto intent = ActionIntent::fromDeadline(c.deadline, clock, stopwatch());
            // The budget of a rebuilt intent is the time left until its deadline.
            EXPECT_EQ(intent->budgetMs(), intent->deadlineMs() - kNow);
            EXPECT_TRUE(intent->active());
        } else {
            try {
                ActionIntent::fromDeadline(c.deadline, clock, stopwatch());
                ADD_FAILURE() << "accepted";
            } catch (const StateError& error) {
                // Every refused deadline fails with the same StateError message.
                EXPECT_STREQ(error.what(), "Срок подтверждения действия истёк");
            }
        }
    }
}

TEST_F(IntentFixture, WallClockForwardPastDeadlineEndsAtOnce)
{
    ActionIntent intent = fresh();
    // 119999 ms in, the intent is still active; one more millisecond reaches the deadline and ends
    // it.
    clock.advance(119'999);
    EXPECT_TRUE(intent.active());
    clock.advance(1);
    EXPECT_FALSE(intent.active());
}

TEST_F(IntentFixture, WallClockBackDoesNotExtendTheBudget)
{
    ActionIntent intent = fresh();
    // Moving the wall clock back an hour pushes the deadline away, yet elapsed time still ends the
    // intent at its 120000 ms budget.
    clock.advance(-3'600'000);
    *elapsed = 119'999;
    EXPECT_TRUE(intent.active());
    *elapsed = 120'000;
    EXPECT_FALSE(intent.active());
}

TEST_F(IntentFixture, RebuiltIntentUsesRemainingTimeAsBudget)
{
    // Rebuilt with 5000 ms left, the budget is 5000 ms and a wall clock moved back 60000 ms does
    // not lengthen it.
    const auto intent = ActionIntent::fromDeadline(json::value(kNow + 5'000), clock, stopwatch());
    clock.advance(-60'000);
    *elapsed = 4'999;
    EXPECT_TRUE(intent->active());
    *elapsed = 5'000;
    EXPECT_FALSE(intent->active());
}

TEST_F(IntentFixture, CancelIsFinal)
{
    ActionIntent intent = fresh();
    intent.cancel();
    EXPECT_TRUE(intent.cancelled());
    EXPECT_FALSE(intent.active());
    // A second cancel() is accepted and the intent stays inactive.
    intent.cancel();
    EXPECT_FALSE(intent.active());
}

TEST_F(IntentFixture, GuardsAreAskedInOrderUntilTheFirstRefusal)
{
    ActionIntent intent = fresh();
    std::vector<int> asked;
    bool second = true;
    // Guards are called on every active() check, in the order they were added.
    intent.addGuard([&] { asked.push_back(1); return true; });
    intent.addGuard([&] { asked.push_back(2); return second; });
    intent.addGuard([&] { asked.push_back(3); return true; });

    EXPECT_TRUE(intent.active());
    EXPECT_EQ(asked, (std::vector<int>{1, 2, 3}));

    asked.clear();
    second = false;
    // The second guard refuses, so the third is not called.
    EXPECT_FALSE(intent.active());
    EXPECT_EQ(asked, (std::vector<int>{1, 2}));

    // A guard only holds the intent back while it refuses.
    second = true;
    // Guards are asked again on each call, so once the refusal ends the intent is active again.
    EXPECT_TRUE(intent.active());
}

TEST_F(IntentFixture, GuardsAreNotAskedOnceExpired)
{
    ActionIntent intent = fresh();
    bool asked = false;
    intent.addGuard([&] { asked = true; return true; });
    // Once cancelled, active() answers false without calling any guard.
    intent.cancel();
    EXPECT_FALSE(intent.active());
    EXPECT_FALSE(asked);
}

} // namespace
} // namespace korvela
