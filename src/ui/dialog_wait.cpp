/*
 * Turns the closing of a dialog into an awaitable. A shared promise is finished by whichever comes
 * first, finished or destroyed, and the coroutine resumes on its future.
 */
#include "ui/dialog_wait.h"

#include <QCoroFuture>
#include <QDialog>
#include <QFuture>
#include <QPromise>
#include <memory>

namespace korvela {

QCoro::Task<void> dialogClosed(QDialog* dialog)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> closed = promise->future();
    auto settle = [promise] {
        // Both signals can fire for one dialog; this check keeps the promise from being finished
        // twice.
        if (!promise->future().isFinished())
            promise->finish();
    };
    QObject::connect(dialog, &QDialog::finished, dialog, settle);
    QObject::connect(dialog, &QObject::destroyed, settle);
    dialog->open();
    co_await closed;
}

} // namespace korvela
