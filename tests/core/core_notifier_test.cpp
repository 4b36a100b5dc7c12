/*
 * Tests the listener contract of CoreNotifier. Each listener is keyed by the address of a local
 * int. A notify pass calls listeners in the order they were added. A listener removed during the
 * pass is skipped, and one added during it first runs on the next pass. A listener that throws
 * does not stop the others. After dispose, notifying calls nobody and adding throws StateError.
 */
#include "core/core_notifier.h"
#include "core/errors.h"

#include <gtest/gtest.h>
#include <string>

using namespace korvela;

TEST(CoreNotifier, CallsACopyInOrderAndSkipsListenersRemovedMeanwhile)
{
    CoreNotifier notifier;
    std::string calls;
    int a = 0, b = 0, c = 0, late = 0;
    // Listener a removes b and adds late during the first pass, so that pass gives "ac". The next
    // pass appends late at the end, giving "acl".
    notifier.addListener({&a}, [&] {
        calls += 'a';
        notifier.removeListener({&b});
        notifier.addListener({&late}, [&] { calls += 'l'; });
    });
    notifier.addListener({&b}, [&] { calls += 'b'; });
    notifier.addListener({&c}, [&] { calls += 'c'; });
    // The second add under &c is ignored, so the first callback stays and 'X' never appears.
    notifier.addListener({&c}, [&] { calls += 'X'; }); // the same listener is held once
    notifier.notifyListeners();
    EXPECT_EQ(calls, "ac");
    calls.clear();
    notifier.notifyListeners();
    EXPECT_EQ(calls, "acl");
}

TEST(CoreNotifier, AFailingListenerDoesNotStopThePass)
{
    CoreNotifier notifier;
    int a = 0, b = 0;
    bool reached = false;
    // The StateError has to be caught inside notifyListeners, or the test would fail before it
    // reaches the check on `reached`.
    notifier.addListener({&a}, [] { throw StateError("broken listener"); });
    notifier.addListener({&b}, [&] { reached = true; });
    notifier.notifyListeners();
    EXPECT_TRUE(reached);
}

TEST(CoreNotifier, RefusesListenersAfterDisposal)
{
    CoreNotifier notifier;
    int a = 0;
    bool called = false;
    notifier.addListener({&a}, [&] { called = true; });
    notifier.dispose();
    notifier.notifyListeners();
    EXPECT_FALSE(called);
    try {
        notifier.addListener({&a}, [] {});
        FAIL();
    } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), "Core notifier disposed");
    }
}
