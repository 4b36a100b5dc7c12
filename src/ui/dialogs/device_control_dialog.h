#pragma once

#include "core/export.h"
#include "core/json.h"
#include "ui/dialogs/registry_operation_dialog.h"

#include <QCoroTask>
#include <QDialog>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace korvela {

class DeviceControlSession;
class FilePicker;

// Enrollment with a company's master: shows the state of the enrollment,
// opens or downloads the master's signed invitation, sends the request after
// the operator confirms, and checks the master's decision.
class KORVELA_EXPORT DeviceControlDialog : public RegistryOperationDialog {
    Q_OBJECT

public:
    static constexpr int kContentWidth = 480;
    static constexpr int64_t kInvitationFileLimit = 32'768;

    DeviceControlDialog(std::shared_ptr<DeviceControlSession> session, std::optional<std::string> companyId,
                        FilePicker* picker, QWidget* parent = nullptr);
    ~DeviceControlDialog() override;

    QCoro::Task<void> refreshEnrollment();
    QCoro::Task<void> downloadInvitation();
    QCoro::Task<void> openInvitation();

private:
    QCoro::Task<void> openInvitationFile();
    QCoro::Task<void> sendInvitation(json::object packet);
    QCoro::Task<bool> confirmEnrollment(const json::object& body);
    void refresh() override;
    bool requestSaved() const override;

    std::shared_ptr<DeviceControlSession> session_;
    std::optional<std::string> companyId_;
    FilePicker* picker_;

    QLabel* status_;
    QLabel* problem_;
    QLabel* master_;
    QLabel* company_;
    QLabel* errorLine_;
    QProgressBar* progress_;
    QPushButton* close_;
    QPushButton* check_;
    QPushButton* download_;
    QPushButton* open_;
};

// Shows the device-control dialog over `window` and completes when it closes.
QCoro::Task<void> showDeviceControl(QWidget* window, std::shared_ptr<DeviceControlSession> session,
                                    std::optional<std::string> companyId, FilePicker* picker = nullptr);

} // namespace korvela
