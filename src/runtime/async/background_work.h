#pragma once

// runtime/async: running work off the window thread and sharing one creation
// among callers. Uses no other folder of runtime.

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvela {

// Runs `work` on a worker of `pool` and resumes the awaiting coroutine on its
// own thread with the result. A failure of the work is rethrown as it was
// thrown (QtConcurrent alone would wrap it in QUnhandledException).
template <typename Work, typename Result = std::invoke_result_t<Work&>>
QCoro::Task<Result> runInBackground(Work work, QThreadPool* pool = QThreadPool::globalInstance())
{
    using Outcome = std::conditional_t<std::is_void_v<Result>, std::variant<std::monostate, std::exception_ptr>,
                                       std::variant<std::monostate, std::exception_ptr, Result>>;
    QFuture<Outcome> future = QtConcurrent::run(pool, [work = std::move(work)]() mutable -> Outcome {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                return Outcome{};
            } else {
                return Outcome{std::in_place_index<2>, work()};
            }
        } catch (...) {
            return Outcome{std::in_place_index<1>, std::current_exception()};
        }
    });
    Outcome outcome = co_await future;
    if (auto* failure = std::get_if<1>(&outcome))
        std::rethrow_exception(*failure);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(std::get<2>(outcome));
}

} // namespace korvela
