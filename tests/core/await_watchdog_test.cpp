// The tests' await fails a test that hangs at once, naming the line that
// awaited, instead of leaving it to ctest's time limit.
#include "test_support.h"

#include <QCoroTimer>
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>

using namespace korvela;

namespace {
// Waits far longer than any test may.
QCoro::Task<void> neverEnds()
{
    co_await QCoro::sleepFor(std::chrono::hours(1));
}

QCoro::Task<int> endsSoon()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    co_return 7;
}
} // namespace

TEST(AwaitWatchdog, AHungAwaitEndsTheProgramNamingItsLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            setenv("KORVELA_AWAIT_LIMIT_S", "1", 1);
            test::await(neverEnds());
        },
        "await_watchdog_test\\.cpp:[0-9]+: error: the awaited task is still running after 1 s");
}

TEST(AwaitWatchdog, ATaskThatEndsInTimeIsUntouched)
{
    setenv("KORVELA_AWAIT_LIMIT_S", "1", 1);
    EXPECT_EQ(test::await(endsSoon()), 7);
    unsetenv("KORVELA_AWAIT_LIMIT_S");
}
