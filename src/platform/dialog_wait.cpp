/*
 * Turns a dialog's end into an awaitable result. Two connections share one Outcome, and the first
 * of finished or destroyed settles its promise, which resumes the awaiting coroutine.
 */
#include "platform/dialog_wait.h"

#include <QCoroFuture>
#include <QDialog>
#include <QPromise>
#include <memory>
#include <utility>

namespace korvela {

namespace {

// Settles once: whichever of finishing and destruction comes first.
struct Outcome {
    QPromise<int> promise;
    bool settled = false;

    void settle(int result)
    {
        if (std::exchange(settled, true))
            return;
        promise.addResult(result);
        promise.finish();
    }
};

} // namespace

QCoro::Task<int> dialogResult(QDialog* dialog)
{
    auto outcome = std::make_shared<Outcome>();
    outcome->promise.start();
    QFuture<int> answer = outcome->promise.future();
    QObject::connect(dialog, &QDialog::finished, dialog, [outcome](int result) { outcome->settle(result); });
    // This connection has no context object, so it still fires as the dialog is destroyed, after
    // the finished connection has died with the dialog.
    QObject::connect(dialog, &QObject::destroyed, [outcome] { outcome->settle(QDialog::Rejected); });
    dialog->open();
    const int result = co_await answer;
    co_return result;
}

} // namespace korvela
