#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QDialog>
#include <QEventLoop>
#include <QTest>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

class QAbstractButton;

namespace korvela::test {

namespace detail {
// Ends the test program, naming the await that `where` points at, when the
// loop is still running after the watchdog's limit (KORVELA_AWAIT_LIMIT_S,
// 60 s by default): a hang fails at once with its place, not at ctest's limit.
void watchAwait(QEventLoop& loop, const std::source_location& where);

// Awaits the task inside a coroutine that always ends the loop, so a task
// that fails (even before its first suspension) rethrows here instead of
// leaving the loop running.
template <typename T, typename Store>
void runToCompletion(QCoro::Task<T>&& task, Store store, const std::source_location& where)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr failure;
    auto runner = [&](QCoro::Task<T> inner) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(inner);
            else {
                T value = co_await std::move(inner);
                store(std::move(value));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner(std::move(task));
    if (!done) {
        watchAwait(loop, where);
        loop.exec();
    }
    if (failure)
        std::rethrow_exception(failure);
}
} // namespace detail

// Runs a coroutine to completion on the test's event loop and yields its
// result (or rethrows its failure).
template <typename T>
T await(QCoro::Task<T>&& task, const std::source_location& where = std::source_location::current())
{
    std::optional<T> result;
    detail::runToCompletion(std::move(task), [&](T&& value) { result.emplace(std::move(value)); }, where);
    return std::move(*result);
}

inline void await(QCoro::Task<void>&& task, const std::source_location& where = std::source_location::current())
{
    detail::runToCompletion(std::move(task), nullptr, where);
}

// Names the outcome of a check: "ok", "type error", or the format error's
// message. Any other failure escapes and fails the test.
std::string outcome(const std::function<void()>& run);

// What `run`, or the awaited task, failed with: the message of what it
// threw, or "ok" when it did not fail.
std::string failureOf(const std::function<void()>& run);
template <typename T>
std::string failureOf(QCoro::Task<T>&& task, const std::source_location& where = std::source_location::current())
{
    return failureOf([&task, &where] { await(std::move(task), where); });
}

// The station's password derivation with one iteration: keeps the tests
// fast; the full count is tested once, where it matters.
std::string cheapDerivation(std::string_view password, std::string_view salt);

// A tag-store snapshot in which every value is a good sample observed at `nowMs`.
json::object goodSamples(const json::object& values, int64_t nowMs);

// Path of a file below tests/fixtures.
std::string fixturePath(const std::string& relative);
std::string readFixture(const std::string& relative);

// Makes `window` the application's active window and waits until it is, so
// that keys reach its focus widget. The platform's own "active" state of a
// window-modal dialog can run ahead of the application's, hence this wait.
bool activate(QWidget* window);

// Whether a window manager would give the window minimise or maximise
// buttons: an X11 one draws every button unless the window chooses its own.
inline bool offersMinimiseOrMaximise(const QWidget& window)
{
    const Qt::WindowFlags flags = window.windowFlags();
    return !(flags & Qt::CustomizeWindowHint) || (flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
}

// The first shown dialog of type `Dialog` below `root`, with the object name
// `name` when one is given; null when there is none.
template <typename Dialog = QDialog>
Dialog* shownDialog(const QWidget* root, const QString& name = {})
{
    for (Dialog* dialog : root->findChildren<Dialog*>())
        if (dialog->isVisible() && (name.isEmpty() || dialog->objectName() == name))
            return dialog;
    return nullptr;
}

// The same, waited for up to five seconds; null on a time-out, which the
// callers check.
template <typename Dialog = QDialog>
Dialog* waitForDialog(const QWidget* root, const QString& name = {})
{
    Dialog* found = nullptr;
    (void)QTest::qWaitFor([&] { return (found = shownDialog<Dialog>(root, name)) != nullptr; }, 5000);
    return found;
}

// The shown button of `dialog` that says `text`, or null.
QAbstractButton* shownButton(const QWidget* dialog, const QString& text);

// Directory of the built programs (build/bin).
std::string binaryPath(const std::string& program);

} // namespace korvela::test
