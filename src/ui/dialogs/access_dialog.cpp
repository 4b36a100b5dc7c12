/*
 * A modal dialog that shows one login field, or four setup fields when setup is true, and runs
 * submissions as detached coroutines. busy_ blocks repeat submissions and Escape while a check
 * runs. done() cancels any pending access work and sets cancelled_, so the destructor cancels only
 * when done() never ran. ensureFirstAccess loads the access state and opens the dialog only when
 * the operator is not yet logged in. recoveryCallback adapts a plain callback to RecoveryCallback.
 */
#include "ui/dialogs/access_dialog.h"

#include "core/detached_task.h"
#include "core/errors.h"
#include "platform/dialog_frame.h"
#include "platform/dialog_wait.h"
#include "ui/base/content_scroll_area.h"
#include "ui/base/dialog_parts.h"
#include "ui/base/theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvela {
namespace {

const QString kGenericFailure = QStringLiteral("Не удалось проверить доступ. Повторите действие.");
const char* const kMismatch = "Повторные значения паролей не совпадают";

// Completes as soon as the callback returns, so recover() resumes at once; an empty callback is
// skipped.
QCoro::Task<void> runRecovery(std::function<void()> onForgotFirst)
{
    if (onForgotFirst)
        onForgotFirst();
    co_return;
}

// toStdString yields UTF-8, the form the access calls take.
std::string utf8(const QLineEdit* field)
{
    return field->text().toStdString();
}

} // namespace

AccessDialog::AccessDialog(std::shared_ptr<DeviceAccess> access, bool setup, RecoveryCallback recover,
                           QWidget* parent)
    : QDialog(parent, kDialogWindowFlags), access_(std::move(access)), setup_(setup), recover_(std::move(recover))
{
    setModal(true);
    setWindowTitle(setup_ ? QStringLiteral("Настройка доступа") : QStringLiteral("Вход на устройстве"));
    // Password fields hide their input behind "•" whatever the platform style.
    setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));

    auto* content = new QWidget;
    content->setFixedWidth(kContentWidth);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(8);

    column->addWidget(theme::dialogHeading(windowTitle()));
    if (setup_) {
        auto* intro = new QLabel(QStringLiteral("Задайте два разных пароля длиной от 10 символов. Первый нужен для "
                                                "входа, второй — для подтверждения запуска, остановки и команд."));
        intro->setObjectName("accessIntro");
        intro->setWordWrap(true);
        column->addWidget(intro);
    }
    first_ = addPasswordField(column, QStringLiteral("Первый пароль"), "firstPassword");
    if (setup_) {
        firstRepeat_ = addPasswordField(column, QStringLiteral("Повторите первый пароль"), "firstPasswordRepeat");
        second_ = addPasswordField(column, QStringLiteral("Второй пароль"), "secondPassword");
        secondRepeat_ = addPasswordField(column, QStringLiteral("Повторите второй пароль"), "secondPasswordRepeat");
    } else {
        connect(first_, &QLineEdit::returnPressed, this, [this] { runDetached(submit(), "AccessDialog::submit"); });
    }

    error_ = dialog::textLine("accessError", dialog::Tone::Error);
    error_->hide();
    column->addWidget(error_);

    progress_ = new QProgressBar;
    progress_->setObjectName("accessProgress");
    // A range of 0..0 makes the bar an indeterminate busy indicator.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->hide();
    column->addWidget(progress_);

    if (!setup_) {
        forgot_ = new QPushButton(QStringLiteral("Забыл первый пароль"));
        forgot_->setObjectName("forgotFirst");
        forgot_->setFlat(true);
        forgot_->setAutoDefault(false);
        connect(forgot_, &QPushButton::clicked, this, [this] { runDetached(this->recover(), "AccessDialog::recover"); });
        column->addWidget(forgot_, 0, Qt::AlignLeft);
    }

    auto* actions = new QHBoxLayout;
    actions->addStretch();
    cancel_ = new QPushButton(QStringLiteral("Отмена"));
    cancel_->setObjectName("cancel");
    confirm_ = new QPushButton(setup_ ? QStringLiteral("Сохранить пароли") : QStringLiteral("Войти"));
    confirm_->setObjectName("confirm");
    confirm_->setProperty("emphasised", true);
    // Enter is handled by the login field alone; no button reacts to it, so
    // Enter in the setup form does nothing.
    for (QPushButton* button : {cancel_, confirm_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        actions->addWidget(button);
    }
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, [this] { runDetached(submit(), "AccessDialog::submit"); });
    column->addLayout(actions);

    auto* outer = dialog::frameLayout(this);
    // Putting the content in a ContentScrollArea lets fitDialog resize the dialog when the error
    // line or progress bar appears or goes.
    outer->addWidget(new ContentScrollArea(content));
    first_->setFocus();
}

// Covers a dialog destroyed without being closed through done(); after done() has run, cancelled_
// stops a second cancellation.
AccessDialog::~AccessDialog()
{
    if (!cancelled_)
        access_->cancelPending();
}

QLineEdit* AccessDialog::addPasswordField(QVBoxLayout* layout, const QString& label, const char* name)
{
    auto* caption = new QLabel(label);
    QLineEdit* field = dialog::passwordField(name, caption, static_cast<int>(kPasswordMaxLength));
    layout->addWidget(caption);
    layout->addWidget(field);
    return field;
}

QString AccessDialog::errorText() const
{
    return error_->isHidden() ? QString() : error_->text();
}

void AccessDialog::setBusy(bool busy)
{
    busy_ = busy;
    // Fields of the other mode stay nullptr (login has no repeat fields, setup has no forgot_), so
    // null entries are skipped.
    for (QWidget* widget : std::initializer_list<QWidget*>{first_, firstRepeat_, second_, secondRepeat_, forgot_,
                                                           cancel_, confirm_})
        if (widget)
            widget->setEnabled(!busy);
    progress_->setVisible(busy);
    // Showing or hiding the progress bar changes the content height, so the dialog is refitted.
    ContentScrollArea::fitDialog(this);
}

void AccessDialog::setError(const QString& text)
{
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
    ContentScrollArea::fitDialog(this);
}

void AccessDialog::clearFields()
{
    // Only fields that exist in this mode are cleared.
    for (QLineEdit* field : {first_, firstRepeat_, second_, secondRepeat_})
        if (field)
            field->clear();
}

QCoro::Task<void> AccessDialog::submit()
{
    // A second Enter or click while a check runs is dropped.
    if (busy_)
        co_return;
    // The dialog can be closed or destroyed during any co_await. self detects destruction, and the
    // local copy of access keeps the service alive for the calls under way.
    QPointer<AccessDialog> self(this);
    const std::shared_ptr<DeviceAccess> access = access_;
    setBusy(true);
    setError({});
    std::exception_ptr failure;
    try {
        if (setup_) {
            // The repeats are compared before anything is sent. A mismatch is thrown as a
            // FormatError so it reaches the same catch and error line as a failed call.
            if (first_->text() != firstRepeat_->text() || second_->text() != secondRepeat_->text())
                throw FormatError(kMismatch);
            const std::string first = utf8(first_);
            co_await access->setup(first, utf8(second_));
            // done() hides the dialog, so once it has been closed the check fails and the
            // following login is not started.
            if (!self || !self->shown())
                co_return;
            // A successful setup logs in at once with the new first password.
            co_await access->login(first);
        } else {
            co_await access->login(utf8(first_));
        }
        if (!self || !self->shown())
            co_return;
        // The passwords leave the fields before the dialog is accepted.
        clearFields();
        setBusy(false);
        accept();
        co_return;
    } catch (...) {
        // The exception is only stored here, because co_await cannot appear inside a handler and
        // the steps below come after it.
        failure = std::current_exception();
    }
    if (!self || !self->shown())
        co_return;
    // failureText chooses the text from the stored exception, with kGenericFailure as its
    // fallback.
    setError(dialog::failureText(failure, kGenericFailure));
    setBusy(false);
    // The operator corrects the password and tries again straight away.
    first_->setFocus(Qt::OtherFocusReason);
    first_->selectAll();
}

QCoro::Task<void> AccessDialog::recover()
{
    // The typed passwords are dropped before recovery starts; the coroutine then waits until the
    // recovery flow ends.
    clearFields();
    if (recover_)
        co_await recover_(PasswordKind::first);
}

void AccessDialog::done(int result)
{
    // Whatever closes the dialog, a setup or login still running fails at its
    // next check and its result is dropped.
    access_->cancelPending();
    cancelled_ = true;
    QDialog::done(result);
}

void AccessDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape is "Отмена", which is disabled while a check runs.
    if (busy_ && event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QCoro::Task<bool> ensureFirstAccess(QWidget* window, std::shared_ptr<DeviceAccess> access,
                                    AccessDialog::RecoveryCallback recover)
{
    // Tells "no window given" apart from "window destroyed during load", which leaves context
    // null. Example: a window closed while load() runs gives false with no dialog shown.
    const bool windowGiven = window != nullptr;
    const QPointer<QWidget> context(window);
    co_await access->load();
    if (access->authenticated())
        co_return true;
    if (windowGiven && (!context || !context->isVisible()))
        co_return false;

    // Setup mode is chosen while the device access is not ready. A null context leaves the dialog
    // without a parent.
    QPointer<AccessDialog> dialog = new AccessDialog(access, !access->ready(), std::move(recover), context);
    // A dialog destroyed with its window before answering counts as no answer.
    const int result = co_await dialogResult(dialog);
    // The dialog may already have been destroyed with its window; otherwise it is deleted once
    // control returns to the event loop.
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

AccessDialog::RecoveryCallback recoveryCallback(std::function<void()> onForgotFirst)
{
    // The password kind is ignored: every request goes to the same callback.
    return [onForgotFirst = std::move(onForgotFirst)](PasswordKind) { return runRecovery(onForgotFirst); };
}

} // namespace korvela
