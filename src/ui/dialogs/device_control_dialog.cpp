/*
 * Lets the operator have this device confirmed by a master through a signed invitation, and shows
 * where that stands. Everything shown is read from a shared DeviceControlSession, and refresh()
 * redraws whenever the session's notifier fires. An invitation comes either from the registry, for
 * the company given at construction, or from a file the operator picks. Both routes end in
 * sendInvitation, which verifies the packet through the session, asks the operator to confirm
 * company and master, and then enrolls. The buttons run these coroutines detached through perform
 * or performStep.
 */
#include "ui/dialogs/device_control_dialog.h"

#include "core/detached_task.h"
#include "core/errors.h"
#include "platform/dialog_wait.h"
#include "platform/file_picker.h"
#include "runtime/control/device_control_session.h"
#include "ui/base/content_scroll_area.h"
#include "ui/base/dialog_parts.h"
#include "ui/base/message_dialog.h"
#include "ui/base/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvela {
namespace {

using dialog::actionButton;
using dialog::textLine;
using dialog::Tone;

// Any state not listed, such as "unconfigured", falls through to the "master not connected yet"
// text.
QString enrollmentText(const std::string& state)
{
    if (state == "pending")
        return QStringLiteral("Ожидается подтверждение мастера");
    if (state == "approved")
        return QStringLiteral("Устройство подтверждено мастером");
    if (state == "rejected")
        return QStringLiteral("Мастер отклонил запрос");
    if (state == "expired")
        return QStringLiteral("Срок запроса истёк");
    if (state == "revoked")
        return QStringLiteral("Подтверждение устройства отозвано");
    return QStringLiteral("Мастер ещё не подключён");
}

// A missing or non-string key gives empty text, so the confirmation message shows a blank value
// rather than failing.
QString text(const json::object& body, std::string_view key)
{
    const json::value* value = body.if_contains(key);
    return value && value->is_string() ? QString::fromUtf8(value->get_string().c_str()) : QString();
}

} // namespace

// picker may be null, in which case a system picker is made for each open. Without companyId, the
// download button stays hidden.
DeviceControlDialog::DeviceControlDialog(std::shared_ptr<DeviceControlSession> session,
                                         std::optional<std::string> companyId, FilePicker* picker, QWidget* parent)
    : RegistryOperationDialog(parent), session_(std::move(session)), companyId_(std::move(companyId)), picker_(picker)
{
    setObjectName(QStringLiteral("deviceControl"));
    setWindowTitle(QStringLiteral("Подтверждение устройства"));
    setModal(true);

    auto* content = new QWidget;
    content->setFixedWidth(kContentWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(theme::dialogHeading(windowTitle()));
    status_ = textLine("enrollmentStatus");
    problem_ = textLine("controlProblem", Tone::Warning);
    master_ = textLine("masterLine");
    company_ = textLine("companyLine");
    auto* note = textLine("invitationNote");
    note->setText(QStringLiteral("Приглашение должно быть подписано доверенным реестром. Сценарий и его скачивание "
                                 "сами по себе не подтверждают устройство."));
    errorLine_ = textLine("controlError", Tone::Error);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("controlProgress"));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    // Every line is added even when empty; refresh() decides which ones are visible.
    for (QWidget* widget : std::initializer_list<QWidget*>{status_, problem_, master_, company_, note, errorLine_,
                                                           progress_})
        column->addWidget(widget);
    column->addStretch();

    close_ = actionButton(QStringLiteral("Закрыть"), "close");
    check_ = actionButton(QStringLiteral("Проверить подтверждение"), "checkEnrollment");
    download_ = actionButton(QStringLiteral("Получить приглашение"), "downloadInvitation");
    open_ = actionButton(QStringLiteral("Открыть приглашение"), "openInvitation");
    auto* actions = new QHBoxLayout;
    actions->addStretch();
    for (QPushButton* button : {close_, check_, download_, open_})
        actions->addWidget(button);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(check_, &QPushButton::clicked, this, [this] { runDetached(refreshEnrollment(), "DeviceControlDialog::refreshEnrollment"); });
    connect(download_, &QPushButton::clicked, this, [this] { runDetached(downloadInvitation(), "DeviceControlDialog::downloadInvitation"); });
    connect(open_, &QPushButton::clicked, this, [this] { runDetached(openInvitation(), "DeviceControlDialog::openInvitation"); });

    auto* outer = dialog::frameLayout(this);
    outer->setSpacing(12);
    outer->addWidget(new ContentScrollArea(content), 1);
    outer->addLayout(actions);

    // The listener is keyed by this and removed in the destructor. The session is shared and can
    // outlive the dialog, so it must not call back into a destroyed dialog. The first refresh()
    // shows the initial state.
    session_->notifier().addListener({this}, [this] { refresh(); });
    refresh();
}

DeviceControlDialog::~DeviceControlDialog()
{
    session_->notifier().removeListener({this});
}

// error_ and busy_ are drawn here as well, so the error line and progress bar follow them on every
// refresh.
void DeviceControlDialog::refresh()
{
    status_->setText(enrollmentText(session_->enrollmentState()));
    const std::optional<std::string>& problem = session_->problem();
    problem_->setText(problem ? QString::fromStdString(*problem) : QString());
    problem_->setVisible(problem.has_value());
    const std::optional<std::string> master = session_->masterId();
    const std::optional<std::string> company = session_->companyId();
    master_->setText(master ? QStringLiteral("Мастер: ") + QString::fromStdString(*master) : QString());
    master_->setVisible(master.has_value());
    company_->setText(company ? QStringLiteral("Компания: ") + QString::fromStdString(*company) : QString());
    company_->setVisible(company.has_value());
    errorLine_->setText(error_);
    errorLine_->setVisible(!error_.isEmpty());
    progress_->setVisible(busy_);

    // "Check" is offered only once the session holds an invitation, and "download" only when it
    // holds none and a company is known. "Open" always stays visible. All four buttons are
    // disabled while busy.
    const bool invited = session_->hasInvitation();
    check_->setVisible(invited);
    download_->setVisible(!invited && companyId_.has_value());
    for (QPushButton* button : {close_, check_, download_, open_})
        button->setEnabled(!busy_);
    ContentScrollArea::fitDialog(this);
}

bool DeviceControlDialog::requestSaved() const
{
    // True when an invitation is held and the state is anything other than "unconfigured".
    return session_->hasInvitation() && session_->enrollmentState() != "unconfigured";
}

QCoro::Task<void> DeviceControlDialog::refreshEnrollment()
{
    const std::shared_ptr<DeviceControlSession> session = session_;
    // The lambda holds its own shared_ptr to the session, so the operation does not go through the
    // dialog.
    std::function<QCoro::Task<void>()> operation = [session]() { return session->refreshEnrollment(); };
    co_await perform(std::move(operation));
}

QCoro::Task<void> DeviceControlDialog::downloadInvitation()
{
    if (!companyId_)
        co_return;
    QPointer<DeviceControlDialog> self(this);
    const std::shared_ptr<DeviceControlSession> session = session_;
    const std::string companyId = *companyId_;
    // After the download, the lambda stops if the dialog is gone. Otherwise it passes the packet
    // to sendInvitation for verification and confirmation.
    std::function<QCoro::Task<void>()> operation = [self, session, companyId]() -> QCoro::Task<void> {
        json::object packet = co_await session->downloadInvitation(companyId);
        if (!self)
            co_return;
        QCoro::Task<void> sending = self->sendInvitation(std::move(packet));
        co_await std::move(sending);
    };
    co_await perform(std::move(operation));
}

QCoro::Task<void> DeviceControlDialog::openInvitation()
{
    co_await performStep(&DeviceControlDialog::openInvitationFile);
}

QCoro::Task<void> DeviceControlDialog::openInvitationFile()
{
    QPointer<DeviceControlDialog> self(this);
    DialogFilePicker systemPicker;
    // The fallback picker lives in the coroutine frame, so it stays valid across the await.
    FilePicker* picker = picker_ ? picker_ : &systemPicker;
    QCoro::Task<std::optional<PickedFile>> picking = picker->pickFile(this, "Открыть приглашение");
    std::optional<PickedFile> file = co_await std::move(picking);
    if (!file || !self)
        co_return;
    // The size is checked before reading. A negative size and anything above kInvitationFileLimit
    // are both rejected.
    if (file->size < 0 || file->size > kInvitationFileLimit)
        throw FormatError("Приглашение превышает допустимый размер");
    const std::string bytes = file->readAll();
    // The file may have grown after its size was read.
    if (bytes.size() > static_cast<size_t>(kInvitationFileLimit))
        throw FormatError("Приглашение превышает допустимый размер");
    json::value packet;
    // Any decoding error and any JSON that is not an object end in the same message.
    try {
        packet = decodeScenarioJson(bytes);
    } catch (const FormatError&) {
        throw FormatError("Неверный файл приглашения");
    }
    if (!packet.is_object())
        throw FormatError("Неверный файл приглашения");
    QCoro::Task<void> sending = sendInvitation(std::move(packet.as_object()));
    co_await std::move(sending);
}

QCoro::Task<void> DeviceControlDialog::sendInvitation(json::object packet)
{
    QPointer<DeviceControlDialog> self(this);
    const std::shared_ptr<DeviceControlSession> session = session_;
    // The verified body supplies the company and master shown for confirmation. If the dialog was
    // closed or deleted meanwhile, it stops before asking.
    const json::object body = session->verifyInvitation(packet);
    if (!self || !isVisible())
        co_return;
    QCoro::Task<bool> asking = confirmEnrollment(body);
    const bool confirmed = co_await std::move(asking);
    // A refusal, or a dialog that is gone, means no enrolment. The enrolment itself goes through
    // the local session copy.
    if (!confirmed || !self)
        co_return;
    QCoro::Task<void> enrolling = session->enroll(std::move(packet));
    co_await std::move(enrolling);
}

QCoro::Task<bool> DeviceControlDialog::confirmEnrollment(const json::object& body)
{
    // Built from the verified body's companyId and masterId, followed by a note limiting what the
    // master may confirm.
    const QString message = QStringLiteral("Компания: ") + text(body, "companyId") + QStringLiteral("\nМастер: ")
                         + text(body, "masterId")
                         + QStringLiteral("\n\nМастер сможет подтверждать восстановление доступа только для этого "
                                          "устройства и выбранной роли. Доступ к данным станции выдаётся отдельно.");
    QPointer<MessageDialog> box
        = new MessageDialog(QStringLiteral("Запросить подтверждение устройства?"), message, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("enrollmentConfirmation"));
    box->addAction(QStringLiteral("Отмена"), MessageDialog::Answer::Reject)->setObjectName(QStringLiteral("no"));
    // Unlike the unencrypted-password prompt, the emphasised action here is the one that sends the
    // request. Only Accept returns true.
    box->addAction(QStringLiteral("Отправить запрос"), MessageDialog::Answer::Accept, MessageDialog::Look::Emphasised)
        ->setObjectName(QStringLiteral("yes"));
    const int answer = co_await dialogResult(box);
    co_return answer == QDialog::Accepted;
}

QCoro::Task<void> showDeviceControl(QWidget* window, std::shared_ptr<DeviceControlSession> session,
                                    std::optional<std::string> companyId, FilePicker* picker)
{
    // Parented to window and deleted on close. The coroutine only waits for the dialog to finish
    // and returns no result.
    QPointer<DeviceControlDialog> dialog = new DeviceControlDialog(std::move(session), std::move(companyId), picker,
                                                                   window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    co_await dialogResult(dialog);
}

} // namespace korvela
