/*
 * Implements the shared test helpers: path lookups through environment variables that the test
 * runner sets, a run of scenario-tool with its output captured, naming what a callable throws,
 * finding shown widgets, and the watchdog that aborts a hung await. The environment lookup throws
 * when a variable is missing, so each path helper fails at once outside ctest instead of building
 * a path on an empty prefix.
 */
#include "test_support.h"
#include "tool_run.h"

#include "core/crypto.h"
#include "core/errors.h"
#include "runtime/access/password_record.h"

#include <QProcess>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace korvela::test {

namespace {
std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        throw std::runtime_error(std::string(name) + " is not set; run the tests through ctest");
    return value;
}
int awaitLimitSeconds()
{
    const char* text = std::getenv("KORVELA_AWAIT_LIMIT_S");
    const int seconds = text ? std::atoi(text) : 0;
    // A missing, zero or negative setting falls back to 60 s; atoi gives 0 for text such as "abc",
    // so that also gives 60.
    return seconds > 0 ? seconds : 60;
}
} // namespace

namespace detail {
void watchAwait(QEventLoop& loop, const std::source_location& where)
{
    const int seconds = awaitLimitSeconds();
    // A precise timer on the awaiting loop's own thread; it dies with the loop.
    auto* watchdog = new QTimer(&loop);
    watchdog->setSingleShot(true);
    watchdog->setTimerType(Qt::PreciseTimer);
    // The location and limit are captured by value because the timer fires long after watchAwait
    // has returned; abort ends the whole program instead of leaving the loop waiting.
    QObject::connect(watchdog, &QTimer::timeout, [where, seconds] {
        std::fprintf(stderr, "%s:%u: error: the awaited task is still running after %d s (in %s)\n",
            where.file_name(), static_cast<unsigned>(where.line()), seconds, where.function_name());
        std::fflush(stderr);
        std::abort();
    });
    watchdog->start(seconds * 1000);
}
} // namespace detail

bool activate(QWidget* window)
{
    window->activateWindow();
    // False when the application's active window has not become `window` within 5 s.
    return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, 5000);
}

std::string outcome(const std::function<void()>& run)
{
    try {
        run();
        return "ok";
    } catch (const TypeError&) {
        return "type error";
    } catch (const FormatError& error) {
        return error.what();
    }
}

QAbstractButton* shownButton(const QWidget* dialog, const QString& text)
{
    for (QAbstractButton* candidate : dialog->findChildren<QAbstractButton*>())
        if (candidate->text() == text && candidate->isVisible())
            return candidate;
    return nullptr;
}

std::string failureOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "ok";
}

std::string cheapDerivation(std::string_view password, std::string_view salt)
{
    // One PBKDF2-SHA256 iteration, with kPasswordHashBytes of output from the password record
    // header, so the result has the usual length.
    return pbkdf2Sha256(password, salt, 1, kPasswordHashBytes);
}

json::object goodSamples(const json::object& values, int64_t nowMs)
{
    json::object snapshot;
    // Each key keeps its value and gets the same timestamp, good quality and origin "test";
    // {"level": 5} becomes {"level": {"value": 5, "observedAt": nowMs, ...}}.
    for (const auto& entry : values)
        snapshot[entry.key()] = json::object{
            {"value", entry.value()}, {"observedAt", nowMs}, {"quality", "good"}, {"origin", "test"}};
    return snapshot;
}

std::string fixturePath(const std::string& relative)
{
    return environment("KORVELA_FIXTURES") + "/" + relative;
}

std::string readFixture(const std::string& relative)
{
    QFile file(QString::fromStdString(fixturePath(relative)));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture " + relative);
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::string binaryPath(const std::string& program)
{
    return environment("KORVELA_BIN") + "/" + program;
}

std::string ToolRun::lastErrorLine() const
{
    std::string text = err;
    // Trailing newlines go first so output ending in "\n" still yields its last text line:
    // "a\nb\n" gives "b", and text without any newline is returned whole.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    const size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

ToolRun runTool(const QStringList& arguments)
{
    QProcess process;
    process.start(QString::fromStdString(binaryPath("scenario-tool")), arguments);
    process.waitForFinished(60000);
    // A crashed tool reports -1 instead of an exit code that means nothing; the wait is capped at
    // 60 s.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

} // namespace korvela::test
