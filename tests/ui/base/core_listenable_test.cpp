/*
 * Checks that CoreUiListenable hands out one cached Qt adapter per CoreNotifier, that the adapter
 * emits changed once for each notifyListeners call, and that disposing the notifier destroys the
 * adapter.
 */
#include "ui/base/core_listenable.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace korvela;

TEST(CoreUiListenable, OneAdapterPerNotifierThatForwardsEveryNotification)
{
    CoreNotifier notifier;
    CoreListenableAdapter* adapter = CoreUiListenable::listenable(notifier);
    EXPECT_EQ(CoreUiListenable::listenable(notifier), adapter);
    QSignalSpy changes(adapter, &CoreListenableAdapter::changed);
    notifier.notifyListeners();
    notifier.notifyListeners();
    EXPECT_EQ(changes.count(), 2);

    CoreNotifier other;
    EXPECT_NE(CoreUiListenable::listenable(other), adapter);
}

TEST(CoreUiListenable, TheAdapterEndsWithItsNotifier)
{
    auto notifier = std::make_unique<CoreNotifier>();
    // A QPointer becomes null when its object is destroyed, so the test can observe the deletion
    // without touching a dangling pointer.
    QPointer<CoreListenableAdapter> adapter = CoreUiListenable::listenable(*notifier);
    notifier->dispose();
    EXPECT_TRUE(adapter.isNull());
}
