#pragma once

#include "core/export.h"
#include "runtime/access/device_access.h"
#include "runtime/engine/engine.h"

#include <QCoroTask>
#include <QDialog>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace korvela {

// Sets up the two device passwords on a new station (setup mode) or logs the
// operator in with the first password (login mode). A successful setup goes
// straight on to a login with the new first password.
class KORVELA_EXPORT AccessDialog : public QDialog {
    Q_OBJECT

public:
    // Takes the kind of the forgotten password and completes when the
    // recovery flow has ended.
    using RecoveryCallback = std::function<QCoro::Task<void>(PasswordKind)>;

    static constexpr int kContentWidth = 440;

    AccessDialog(std::shared_ptr<DeviceAccess> access, bool setup, RecoveryCallback recover,
                 QWidget* parent = nullptr);
    ~AccessDialog() override;

    bool setupMode() const { return setup_; }
    bool busy() const { return busy_; }
    QString errorText() const;

    QCoro::Task<void> submit();
    QCoro::Task<void> recover();

    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* addPasswordField(QVBoxLayout* layout, const QString& label, const char* name);
    void setBusy(bool busy);
    void setError(const QString& text);
    void clearFields();
    bool shown() const { return isVisible(); }

    std::shared_ptr<DeviceAccess> access_;
    bool setup_;
    RecoveryCallback recover_;
    bool busy_ = false;
    bool cancelled_ = false;

    QLineEdit* first_ = nullptr;
    QLineEdit* firstRepeat_ = nullptr;
    QLineEdit* second_ = nullptr;
    QLineEdit* secondRepeat_ = nullptr;
    QLabel* error_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* forgot_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* confirm_ = nullptr;
};

// The gate in front of protected screens: true at once when the operator is
// logged in, false when `window` is no longer shown, otherwise the answer of
// a modal access dialog (true only when it closes with success). A failing
// load is passed on.
KORVELA_EXPORT QCoro::Task<bool> ensureFirstAccess(QWidget* window, std::shared_ptr<DeviceAccess> access,
                                    AccessDialog::RecoveryCallback recover);

// Hands a forgotten first password to a recovery flow that reports no end.
KORVELA_EXPORT AccessDialog::RecoveryCallback recoveryCallback(std::function<void()> onForgotFirst);

// The gate over the engine's access service (created and bound on first use).
inline QCoro::Task<bool> ensureFirstAccess(QWidget* window, Engine& engine, std::function<void()> onForgotFirst)
{
    std::shared_ptr<DeviceAccess> access = co_await engine.access();
    AccessDialog::RecoveryCallback recover = recoveryCallback(std::move(onForgotFirst));
    const bool granted = co_await ensureFirstAccess(window, std::move(access), std::move(recover));
    co_return granted;
}

} // namespace korvela
