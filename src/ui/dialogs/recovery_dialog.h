#pragma once

#include "core/export.h"
#include "core/json.h"
#include "runtime/access/device_access.h"
#include "ui/dialogs/registry_operation_dialog.h"

#include <QCoroTask>
#include <QDialog>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace korvela {

class DeviceControlSession;

// Replaces a forgotten device password with the master's approval: sends the
// reset request, checks the decision, and once a grant has arrived takes the
// new password, which never leaves the station. Everything that must survive
// closing lives in the session and the access document, so reopening goes on
// where it stopped.
class KORVELA_EXPORT RecoveryDialog : public RegistryOperationDialog {
    Q_OBJECT

public:
    static constexpr int kContentWidth = 460;

    RecoveryDialog(std::shared_ptr<DeviceAccess> access, std::shared_ptr<DeviceControlSession> session,
                   PasswordKind kind, DeviceAccess::SuspendCallback suspend, QWidget* parent = nullptr);
    ~RecoveryDialog() override;

    bool holdsGrant() const { return grant_.has_value(); }
    QString statusText() const;

    // "Отправить запрос" / "Проверить решение".
    QCoro::Task<void> check();
    // "Изменить пароль".
    QCoro::Task<void> apply();
    // "Отменить запрос".
    QCoro::Task<void> cancelRequest();

    void done(int result) override;

private:
    QCoro::Task<void> checkDecision();
    QCoro::Task<void> replacePassword();
    QCoro::Task<void> cancelAndForget();
    void refresh() override;
    bool requestSaved() const override;

    std::shared_ptr<DeviceAccess> access_;
    std::shared_ptr<DeviceControlSession> session_;
    PasswordKind kind_;
    DeviceAccess::SuspendCallback suspend_;
    std::optional<json::value> grant_;

    QLabel* status_;
    QLabel* newCaption_;
    QLineEdit* newPassword_;
    QLabel* repeatCaption_;
    QLineEdit* repeatPassword_;
    QLabel* errorLine_;
    QProgressBar* progress_;
    QPushButton* close_;
    QPushButton* cancelRequest_;
    QPushButton* primary_;
};

// The recovery flow started by "Забыл первый пароль": settles what an earlier
// replacement left behind, then shows the recovery dialog, or a notice when
// no master has confirmed this station yet. Completes when it has ended.
QCoro::Task<void> recoverDevicePassword(QWidget* window, std::shared_ptr<DeviceAccess> access,
                                        std::shared_ptr<DeviceControlSession> session, PasswordKind kind,
                                        DeviceAccess::SuspendCallback suspend);

} // namespace korvela
