#pragma once

#include "core/export.h"

#include <QCoroTask>
#include <exception>
#include <string>
#include <utility>

namespace korvela {

namespace detail {

// Logs, naming the task, a failure that escaped a task nobody awaited.
KORVELA_EXPORT void logDetachedFailure(const std::string& what, std::exception_ptr failure);

template <typename T>
QCoro::Task<void> awaitDetached(QCoro::Task<T> task, std::string what)
{
    try {
        co_await task;
    } catch (...) {
        logDetachedFailure(what, std::current_exception());
    }
}

} // namespace detail

// Lets `task` run on without anyone awaiting it. QCoro keeps a task's failure
// for whoever awaits it, so a task left to itself would lose its failure
// without a trace; here a failure is logged (category "korvela.tasks") with
// `what`, a few words naming the work. Every task the station starts and
// does not await goes through this.
template <typename T>
void runDetached(QCoro::Task<T>&& task, std::string what)
{
    QCoro::Task<void> watching = detail::awaitDetached(std::move(task), std::move(what));
    static_cast<void>(watching);
}

} // namespace korvela
