/*
 * Runs password recovery in a dialog whose visible step is recomputed by refresh() from two
 * things: the session's pending reset record and the grant held in grant_. Until a grant is held
 * the primary button sends the request or checks the master's decision; once one is held it
 * replaces the password, and the cancel button withdraws the record. Each action runs detached
 * through performStep, and the session's notifier calls refresh whenever the session reports a
 * change. recoverDevicePassword first reconciles what earlier recovery left behind, then shows
 * either a notice when the session has no binding or this dialog, and completes when the window
 * closes.
 */
#include "ui/dialogs/recovery_dialog.h"

#include "core/detached_task.h"
#include "core/errors.h"
#include "platform/dialog_wait.h"
#include "runtime/control/device_control_session.h"
#include "ui/base/content_scroll_area.h"
#include "ui/dialogs/device_control_dialog.h"
#include "ui/base/dialog_parts.h"
#include "ui/base/message_dialog.h"
#include "ui/base/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvela {
namespace {

using dialog::actionButton;
using dialog::textLine;

// A missing or non-string "state" becomes an empty string and falls through to the generic prompt,
// as does any unknown state; e.g. {"state": "pending"} gives the waiting text, {"state": 5} the
// prompt.
QString decisionText(const json::object& reply)
{
    const json::value* value = reply.if_contains("state");
    const std::string state = value && value->is_string() ? std::string(value->get_string()) : std::string();
    if (state == "approved")
        return QStringLiteral("Мастер подтвердил. Задайте новый пароль.");
    if (state == "pending")
        return QStringLiteral("Ожидается подтверждение мастера");
    if (state == "rejected")
        return QStringLiteral("Мастер отклонил запрос");
    if (state == "expired")
        return QStringLiteral("Срок запроса истёк");
    if (state == "consumed")
        return QStringLiteral("Разрешение уже использовано");
    if (state == "cancelled")
        return QStringLiteral("Запрос отменён");
    return QStringLiteral("Проверьте состояние запроса");
}

} // namespace

// The password kind only chooses the title here and is passed on to beginReset later.
RecoveryDialog::RecoveryDialog(std::shared_ptr<DeviceAccess> access, std::shared_ptr<DeviceControlSession> session,
                               PasswordKind kind, DeviceAccess::SuspendCallback suspend, QWidget* parent)
    : RegistryOperationDialog(parent),
      access_(std::move(access)),
      session_(std::move(session)),
      kind_(kind),
      suspend_(std::move(suspend))
{
    setObjectName(QStringLiteral("recovery"));
    setWindowTitle(kind_ == PasswordKind::first ? QStringLiteral("Восстановить первый пароль")
                                                : QStringLiteral("Восстановить второй пароль"));
    setModal(true);
    // Password fields mask characters with code point 8226 (U+2022, a bullet).
    setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));

    auto* content = new QWidget;
    content->setFixedWidth(kContentWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(theme::dialogHeading(windowTitle()));
    status_ = textLine("recoveryStatus");
    status_->setText(QStringLiteral("Запрос ещё не отправлен"));
    auto* note = textLine("recoveryNote");
    note->setText(QStringLiteral("Пароль задаёте только вы. После изменения потребуется новый вход и отдельное "
                                 "подтверждение запуска."));
    column->addWidget(status_);
    column->addWidget(note);
    newCaption_ = new QLabel(QStringLiteral("Новый пароль"));
    // Both fields are limited to kPasswordMaxLength characters.
    newPassword_ = dialog::passwordField("newPassword", newCaption_, static_cast<int>(kPasswordMaxLength));
    repeatCaption_ = new QLabel(QStringLiteral("Повторите новый пароль"));
    repeatPassword_ = dialog::passwordField("repeatPassword", repeatCaption_, static_cast<int>(kPasswordMaxLength));
    for (QWidget* widget : std::initializer_list<QWidget*>{newCaption_, newPassword_, repeatCaption_,
                                                           repeatPassword_})
        column->addWidget(widget);
    errorLine_ = textLine("recoveryError", dialog::Tone::Error);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("recoveryProgress"));
    // A 0..0 range makes Qt show an indeterminate busy bar rather than a percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    column->addWidget(errorLine_);
    column->addWidget(progress_);
    column->addStretch();

    close_ = actionButton(QStringLiteral("Закрыть"), "close");
    cancelRequest_ = actionButton(QStringLiteral("Отменить запрос"), "cancelRequest");
    // Left blank; refresh sets the caption for the current step.
    primary_ = actionButton(QString(), "primary");
    primary_->setProperty("emphasised", true);
    auto* actions = new QHBoxLayout;
    actions->addStretch();
    for (QPushButton* button : {close_, cancelRequest_, primary_})
        actions->addWidget(button);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(cancelRequest_, &QPushButton::clicked, this, [this] { runDetached(cancelRequest(), "RecoveryDialog::cancelRequest"); });
    // The action is chosen at click time: with a grant the password is replaced, otherwise the
    // request is sent or checked.
    connect(primary_, &QPushButton::clicked, this, [this] {
        if (grant_)
            runDetached(apply(), "RecoveryDialog::apply");
        else
            runDetached(check(), "RecoveryDialog::check");
    });

    auto* outer = dialog::frameLayout(this);
    outer->setSpacing(12);
    outer->addWidget(new ContentScrollArea(content), 1);
    outer->addLayout(actions);

    // Keyed by this so the destructor can remove exactly this listener; the lambda captures this
    // and must not run after destruction.
    session_->notifier().addListener({this}, [this] { refresh(); });
    refresh();
}

RecoveryDialog::~RecoveryDialog()
{
    session_->notifier().removeListener({this});
}

QString RecoveryDialog::statusText() const
{
    return status_->text();
}

// Traced states: no record and no grant show "Отправить запрос" with cancel hidden; a record
// without a grant shows "Проверить решение" with cancel visible; a grant shows the password fields
// and "Изменить пароль". While busy, every button and both fields are disabled.
void RecoveryDialog::refresh()
{
    const bool holdsRecord = session_->pendingReset().has_value();
    for (QWidget* widget : std::initializer_list<QWidget*>{newCaption_, newPassword_, repeatCaption_,
                                                           repeatPassword_})
        widget->setVisible(grant_.has_value());
    newPassword_->setEnabled(!busy_);
    repeatPassword_->setEnabled(!busy_);
    cancelRequest_->setVisible(holdsRecord);
    primary_->setText(grant_ ? QStringLiteral("Изменить пароль")
                      : holdsRecord ? QStringLiteral("Проверить решение")
                                    : QStringLiteral("Отправить запрос"));
    errorLine_->setText(error_);
    errorLine_->setVisible(!error_.isEmpty());
    progress_->setVisible(busy_);
    for (QPushButton* button : {close_, cancelRequest_, primary_})
        button->setEnabled(!busy_);
    // Refitted because the steps above change which widgets are visible.
    ContentScrollArea::fitDialog(this);
}

// A stored reset record counts as a saved request.
bool RecoveryDialog::requestSaved() const
{
    return session_->pendingReset().has_value();
}

QCoro::Task<void> RecoveryDialog::check()
{
    co_await performStep(&RecoveryDialog::checkDecision);
}

// A record that is missing or has no "id" is begun first, so the same path both sends and checks.
// The dialog may be destroyed or hidden during the awaits; the QPointer and visibility check stop
// any widget access then.
QCoro::Task<void> RecoveryDialog::checkDecision()
{
    QPointer<RecoveryDialog> self(this);
    // A local copy of the shared pointer keeps the session alive through the awaits even if the
    // dialog is destroyed.
    const std::shared_ptr<DeviceControlSession> session = session_;
    const std::optional<json::object> record = session->pendingReset();
    if (!record || !record->contains("id")) {
        QCoro::Task<void> beginning = session->beginReset(access_, kind_);
        co_await std::move(beginning);
    }
    const json::object reply = co_await session->refreshReset();
    if (!self || !isVisible())
        co_return;
    const json::value* state = reply.if_contains("state");
    const bool approved = state && state->is_string() && state->get_string() == "approved";
    // Cleared first so any reply that is not an approval with a grant removes an earlier grant; an
    // approval without "grant" leaves none, and the primary button stays on checking.
    grant_.reset();
    if (approved && reply.contains("grant"))
        grant_ = reply.at("grant");
    status_->setText(decisionText(reply));
}

QCoro::Task<void> RecoveryDialog::apply()
{
    co_await performStep(&RecoveryDialog::replacePassword);
}

// Without a grant nothing happens. A mismatch throws before anything is sent; the grant and
// password are copied into locals before the await, since the dialog may go away during it.
QCoro::Task<void> RecoveryDialog::replacePassword()
{
    QPointer<RecoveryDialog> self(this);
    if (!grant_)
        co_return;
    if (newPassword_->text() != repeatPassword_->text())
        throw FormatError("Пароли не совпадают");
    const std::shared_ptr<DeviceControlSession> session = session_;
    const json::value grant = *grant_;
    std::string password = newPassword_->text().toStdString();
    QCoro::Task<void> applying = session->applyReset(access_, grant, std::move(password), suspend_);
    co_await std::move(applying);
    if (!self)
        co_return;
    // Fields are cleared and the dialog accepted only after applyReset completed without throwing
    // and the dialog still exists.
    newPassword_->clear();
    repeatPassword_->clear();
    accept();
}

QCoro::Task<void> RecoveryDialog::cancelRequest()
{
    co_await performStep(&RecoveryDialog::cancelAndForget);
}

// After the session cancels the reset, the grant is dropped and the status says the request was
// cancelled; an exception from cancelReset skips both.
QCoro::Task<void> RecoveryDialog::cancelAndForget()
{
    QPointer<RecoveryDialog> self(this);
    const std::shared_ptr<DeviceControlSession> session = session_;
    co_await session->cancelReset(access_);
    if (!self)
        co_return;
    grant_.reset();
    status_->setText(QStringLiteral("Запрос отменён"));
}

// Runs on accept and reject alike, so the typed passwords are cleared from the fields however the
// dialog closes.
void RecoveryDialog::done(int result)
{
    // Closing stops a replacement still running; it fails at its next check.
    access_->cancelPending();
    newPassword_->clear();
    repeatPassword_->clear();
    QDialog::done(result);
}

// Failures while reconciling are swallowed and the flow ends without showing anything.
QCoro::Task<void> recoverDevicePassword(QWidget* window, std::shared_ptr<DeviceAccess> access,
                                        std::shared_ptr<DeviceControlSession> session, PasswordKind kind,
                                        DeviceAccess::SuspendCallback suspend)
{
    const bool windowGiven = window != nullptr;
    const QPointer<QWidget> context(window);
    try {
        co_await session->reconcileRecovery(access);
    } catch (...) {
        co_return;
    }
    // With a window given, the flow stops if that window closed or was hidden during reconciling;
    // with a null window it goes on with no parent.
    if (windowGiven && (!context || !context->isVisible()))
        co_return;
    // No binding means no confirmed master, so recovery cannot be requested and only a notice is
    // shown.
    if (!session->binding()) {
        QPointer<MessageDialog> notice = new MessageDialog(
            QStringLiteral("Восстановление пароля"),
            QStringLiteral("Для этого устройства ещё нет подтверждённого мастера. Подключите подписанное "
                           "приглашение в настройках устройства."),
            context);
        // Deleted on close; the QPointer lets dialogResult see that deletion instead of a dangling
        // pointer.
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->setObjectName(QStringLiteral("recoveryUnavailable"));
        notice->addAction(QStringLiteral("Закрыть"), MessageDialog::Answer::Reject, MessageDialog::Look::Emphasised);
        co_await dialogResult(notice);
        co_return;
    }
    // The dialog takes over the access, session and suspend callback; it deletes itself on close,
    // and the flow completes when dialogResult returns.
    QPointer<RecoveryDialog> dialog = new RecoveryDialog(std::move(access), std::move(session), kind,
                                                         std::move(suspend), context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    co_await dialogResult(dialog);
}

} // namespace korvela
