/*
 * Checks that only one station holds the lock for a given home, and that a later start reaches the
 * holder over a local socket and has it raised. It also checks that a killed or released holder
 * leaves nothing that blocks the next one. The first test drives the lock in-process. The second
 * runs the real program through StationHome, whose listening() stays zero until a station answers
 * and changes when another station takes over.
 */
#include "host/instance_lock.h"
#include "station_process.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <QtConcurrent>
#include <gtest/gtest.h>

using namespace korvela;
using korvela::test::await;

namespace {

// Asks from a worker, as a second process would: the answering station
// needs this thread's event loop.
bool askFromElsewhere(const std::string& supportDirectory, std::chrono::milliseconds wait)
{
    // The ask runs on a pool thread while qWaitFor keeps this thread's events turning for up to 30
    // s, so the served lock here can reply within the worker's own wait.
    QFuture<bool> asking = QtConcurrent::run([=] { return host::InstanceLock::askToRaise(supportDirectory, wait); });
    QTest::qWaitFor([&] { return asking.isFinished(); }, 30000);
    // isFinished is checked again so that a worker still running after 30 s counts as false
    // instead of blocking in result().
    return asking.isFinished() && asking.result();
}

} // namespace

TEST(InstanceLock, OneStationPerHomeAndALaterStartRaisesIt)
{
    QTemporaryDir base;
    const std::string home = base.filePath("one/korvela/station").toStdString();
    const std::string otherHome = base.filePath("two/korvela/station").toStdString();

    std::unique_ptr<host::InstanceLock> first = host::InstanceLock::claim(home);
    ASSERT_NE(first, nullptr);
    // A second claim on a held home returns null, while a different home, with its own socket
    // path, can be claimed at the same time.
    EXPECT_EQ(host::InstanceLock::claim(home), nullptr) << "the home is taken";
    EXPECT_NE(host::InstanceLock::claim(otherHome), nullptr) << "another home is not";
    EXPECT_NE(host::InstanceLock::socketPath(home), host::InstanceLock::socketPath(otherHome));

    // Before serve there is no listener, so the ask fails once its 200 ms run out.
    EXPECT_FALSE(askFromElsewhere(home, std::chrono::milliseconds(200))) << "nobody answers yet";
    int raised = 0;
    ASSERT_TRUE(first->serve([&raised] { ++raised; }));
    EXPECT_TRUE(askFromElsewhere(home, std::chrono::seconds(10)));
    EXPECT_TRUE(askFromElsewhere(home, std::chrono::seconds(10)));
    // Each answered ask calls the raise callback once, so two asks give 2, and the next holder's
    // answer below makes it 3.
    EXPECT_EQ(raised, 2);

    // The lock goes with its holder; the next holder replaces the socket
    // the first one left.
    first.reset();
    std::unique_ptr<host::InstanceLock> next = host::InstanceLock::claim(home);
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(next->serve([&raised] { ++raised; }));
    EXPECT_TRUE(askFromElsewhere(home, std::chrono::seconds(10)));
    EXPECT_EQ(raised, 3);
}

// The real program twice on one home: the second start raises the first and
// ends; the first keeps running. A killed first station leaves nothing that
// stops the next start.
TEST(InstanceLock, ASecondStationOnTheSameHomeEndsAndTheFirstRuns)
{
    test::StationHome home;
    std::unique_ptr<QProcess> first = home.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.listening() != 0; }, 30000))
        << first->readAllStandardError().toStdString();

    std::unique_ptr<QProcess> second = home.start();
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_NE(QString::fromUtf8(second->readAllStandardError()).indexOf(QStringLiteral("выведено на передний план")),
              -1);
    EXPECT_EQ(first->state(), QProcess::Running);

    // Kept so that the wait below can tell the new station's listener from the one the killed
    // station had.
    const qint64 stale = home.listening();
    first->kill();
    first->waitForFinished();
    std::unique_ptr<QProcess> after = home.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.listening() != stale; }, 30000))
        << after->readAllStandardError().toStdString();
    test::StationHome otherHome;
    std::unique_ptr<QProcess> elsewhere = otherHome.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return otherHome.listening() != 0; }, 30000));
    // With a station on another home running, this start on the first home still finds its own
    // holder, ends with code 0, and leaves both other stations running.
    std::unique_ptr<QProcess> again = home.start();
    ASSERT_TRUE(again->waitForFinished(30000));
    EXPECT_EQ(again->exitCode(), 0) << again->readAllStandardError().toStdString();
    EXPECT_EQ(after->state(), QProcess::Running) << after->readAllStandardError().toStdString();
    EXPECT_EQ(elsewhere->state(), QProcess::Running) << "a station of another home is not in the way";
    test::stopStation(*after);
    test::stopStation(*elsewhere);
}
