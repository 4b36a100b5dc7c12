/*
 * Runs one registry operation for a dialog and turns its outcome into the text the dialog shows.
 * controlProblemOf catches the failure and picks the message. perform wraps that with the busy
 * flag and calls refresh() before and after. The dialog may be destroyed while the operation is
 * awaited, so perform holds it only through a QPointer across the wait.
 */
#include "ui/dialogs/registry_operation_dialog.h"

#include "runtime/net/https_client.h"
#include "ui/base/dialog_parts.h"
#include "ui/base/failure_explanation.h"

#include <QPointer>
#include <exception>

namespace korvela {

QCoro::Task<QString> controlProblemOf(std::function<QCoro::Task<void>()> operation,
                                      std::function<bool()> requestSaved)
{
    // The exception is kept as a pointer so it can be rethrown below to classify it, and handed to
    // dialog::failureText after the catch block has ended.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> running = operation();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return QString();
    // A build without its catalogue host can never reach it: no "later".
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        if (isHostNotConfigured(error))
            co_return explainedFailure(error.what());
    }
    const QString unreachable = requestSaved()
                                    ? QStringLiteral("Нет связи с реестром. Запрос сохранён; повторите проверку позже.")
                                    : QStringLiteral("Нет связи с реестром. Запрос не отправлен; повторите попытку позже.");
    const QString problem = dialog::failureText(failure, unreachable);
    co_return problem;
}

QCoro::Task<void> RegistryOperationDialog::perform(std::function<QCoro::Task<void>()> operation)
{
    // A second call while one runs returns at once and never starts its operation.
    if (busy_)
        co_return;
    QPointer<RegistryOperationDialog> self(this);
    busy_ = true;
    error_.clear();
    refresh();
    // The callback checks the QPointer first, so asking about a saved request after the dialog is
    // gone answers false instead of touching a destroyed object.
    std::function<bool()> saved = [self] { return self && self->requestSaved(); };
    QCoro::Task<QString> running = controlProblemOf(std::move(operation), std::move(saved));
    const QString problem = co_await std::move(running);
    // A dialog destroyed during the wait must not have its members written.
    if (!self)
        co_return;
    error_ = problem;
    busy_ = false;
    refresh();
}

} // namespace korvela
