// A task nobody awaits still reports its failure: the log names the task and
// the error, and a task that succeeds leaves no trace.
#include "core/detached_task.h"
#include "core/errors.h"

#include <QCoroTimer>
#include <QString>
#include <QStringList>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>

using namespace korvela;

namespace {

// Routes Qt messages to collect for as long as it lives and restores the previous handler on
// destruction. The lines are kept in a function-local static because a Qt message handler is a
// plain function pointer with no object to hold state.
class CapturedLog {
public:
    CapturedLog() { previous_ = qInstallMessageHandler(&CapturedLog::collect); }
    ~CapturedLog() { qInstallMessageHandler(previous_); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    static QStringList& lines()
    {
        static QStringList collected;
        return collected;
    }

private:
    static void collect(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        // Only warnings are kept, prefixed by their category, so the expectations can match
        // strings such as "korvela.tasks: …".
        if (type == QtWarningMsg)
            lines() << QString::fromLatin1(context.category) + ": " + text;
    }

    QtMessageHandler previous_;
};

// Throws before its first suspension, so the failure is logged synchronously and can be checked
// right after runDetached returns.
QCoro::Task<void> failsAtOnce()
{
    throw StateError("the store is locked");
    co_return;
}

// Fails only after a 1 ms sleep, so nothing is logged when runDetached returns. The log appears
// while qWaitFor runs the event loop, for up to 5000 ms.
QCoro::Task<int> failsLater()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw std::runtime_error("the peer went away");
    co_return 0;
}

QCoro::Task<int> succeedsLater(bool& done)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    done = true;
    co_return 1;
}

QCoro::Task<void> throwsSomethingElse()
{
    // A thrown value that is not a std::exception has no message, so the log reports an exception
    // of unknown type.
    throw 42;
    co_return;
}

} // namespace

TEST(DetachedTask, LogsAFailureNamingTheTask)
{
    CapturedLog log;
    // The collected lines are static and outlive each CapturedLog, so they are cleared before each
    // expectation.
    CapturedLog::lines().clear();
    runDetached(failsAtOnce(), "saving the window frames");
    EXPECT_EQ(CapturedLog::lines(),
              QStringList{"korvela.tasks: saving the window frames failed: the store is locked"});

    CapturedLog::lines().clear();
    runDetached(failsLater(), "answering a command");
    EXPECT_TRUE(CapturedLog::lines().isEmpty()) << "nothing is logged while the task runs";
    ASSERT_TRUE(QTest::qWaitFor([] { return !CapturedLog::lines().isEmpty(); }, 5000));
    EXPECT_EQ(CapturedLog::lines(), QStringList{"korvela.tasks: answering a command failed: the peer went away"});

    CapturedLog::lines().clear();
    runDetached(throwsSomethingElse(), "pruning");
    EXPECT_EQ(CapturedLog::lines(),
              QStringList{"korvela.tasks: pruning failed with an exception of unknown type"});
}

TEST(DetachedTask, ATaskThatSucceedsIsSilent)
{
    CapturedLog log;
    CapturedLog::lines().clear();
    bool done = false;
    runDetached(succeedsLater(done), "closing the view");
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    // Runs the event loop once more after the task finishes, so that any log emitted as it
    // completes would still be captured before the check.
    QTest::qWait(1);
    EXPECT_TRUE(CapturedLog::lines().isEmpty()) << CapturedLog::lines().join('\n').toStdString();
}
