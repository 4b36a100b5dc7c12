/*
 * Logs a task failure that nobody awaited by rethrowing the stored exception to reach its type: a
 * std::exception logs its what() text, and anything else logs a fixed phrase, both under
 * "korvela.tasks" with the task's name.
 */
#include "core/detached_task.h"

#include <QLoggingCategory>

namespace korvela::detail {

namespace {
Q_LOGGING_CATEGORY(detachedTasks, "korvela.tasks")
} // namespace

void logDetachedFailure(const std::string& what, std::exception_ptr failure)
{
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& error) {
        qCWarning(detachedTasks, "%s failed: %s", what.c_str(), error.what());
    } catch (...) {
        qCWarning(detachedTasks, "%s failed with an exception of unknown type", what.c_str());
    }
}

} // namespace korvela::detail
