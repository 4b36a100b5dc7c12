#pragma once

#include "core/export.h"
#include "platform/dialog_frame.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <functional>

namespace korvela {

// Runs an operation of the device-control or recovery dialog and says what
// went wrong, empty when nothing did: the message of a state or format
// error, otherwise that the registry is unreachable and — asked once the
// operation has ended — whether a request is saved for a later check.
KORVELA_EXPORT QCoro::Task<QString> controlProblemOf(std::function<QCoro::Task<void>()> operation,
                                      std::function<bool()> requestSaved);

// A dialog that talks to the company's registry one operation at a time:
// while one runs the dialog is busy (its buttons disabled, its progress
// shown); when it ends, its failure is what the dialog shows.
class KORVELA_EXPORT RegistryOperationDialog : public QDialog {
    Q_OBJECT

public:
    bool busy() const { return busy_; }
    QString errorText() const { return error_; }

protected:
    explicit RegistryOperationDialog(QWidget* parent) : QDialog(parent, kDialogWindowFlags) {}

    // Runs the operation unless another one is running; the dialog may be
    // gone when it ends.
    QCoro::Task<void> perform(std::function<QCoro::Task<void>()> operation);
    // Runs one of the dialog's own steps as its operation; a step whose
    // dialog is gone by the time it would start does not run.
    template <typename Dialog>
    QCoro::Task<void> performStep(QCoro::Task<void> (Dialog::*step)())
    {
        QPointer<Dialog> self(static_cast<Dialog*>(this));
        std::function<QCoro::Task<void>()> operation = [self, step]() -> QCoro::Task<void> {
            if (!self)
                co_return;
            QCoro::Task<void> running = (self.data()->*step)();
            co_await std::move(running);
        };
        co_await perform(std::move(operation));
    }
    // Shows the dialog's state, busy and error included.
    virtual void refresh() = 0;
    // Whether a request is kept for a later check, so that a failure may say so.
    virtual bool requestSaved() const = 0;

    bool busy_ = false;
    QString error_;
};

} // namespace korvela
