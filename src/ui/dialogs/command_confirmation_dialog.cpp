/*
 * Shows the operator what a scenario command will send and where, then checks a second password
 * through the data source before the command may go out. The constructor lays out the details, the
 * password field and the buttons. submit() hands the typed password to
 * ScenarioDataSource::confirmCommand and, on success, stores the returned confirmation and
 * accepts. While a check runs, setBusy disables input, and keyPressEvent and closeEvent hold back
 * Escape and closes from the window. confirmCommandWith wraps the whole flow: it fetches a
 * preview, skips the dialog when no confirmation is required, and reads the confirmation from the
 * accepted dialog.
 */
#include "ui/dialogs/command_confirmation_dialog.h"

#include "core/detached_task.h"
#include "core/json.h"
#include "platform/dialog_frame.h"
#include "platform/dialog_wait.h"
#include "runtime/engine/data_source.h"
#include "runtime/access/password_record.h"
#include "ui/base/content_scroll_area.h"
#include "ui/base/dialog_parts.h"
#include "ui/base/driver_texts.h"
#include "ui/base/theme.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvela {
namespace {

// Passed to dialog::failureText as the fallback, for failures that bring no text of their own.
const QString kGenericFailure = QStringLiteral("Не удалось проверить второй пароль. Повторите действие.");
// A payload is shown in full up to this many characters; the rest is cut.
constexpr qsizetype kValueShown = 600;

// Passing the length explicitly means the whole std::string is converted, including any embedded
// NUL bytes.
QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// Always four lines, in a fixed order. For example, actionId "open" with command "valve" gives
// "Действие: open (valve)". A value whose JSON text runs to 700 characters is cut to its first 600
// characters plus an ellipsis.
QStringList CommandConfirmationDialog::detailLines(const CommandPreview& preview)
{
    QString action = fromUtf8(preview.actionId);
    if (!preview.command.empty())
        action += QStringLiteral(" (") + fromUtf8(preview.command) + QLatin1Char(')');
    QString value = fromUtf8(encodeJson(preview.value));
    if (value.size() > kValueShown)
        value = value.left(kValueShown) + QStringLiteral("…");
    // Three cases are told apart: no driver at all, a driver with a stated destination, and a
    // driver without one, which is reported as staying inside this station.
    QString destination;
    if (preview.driverId.empty())
        destination = QStringLiteral("нет подключённого источника");
    else if (!preview.destination.empty())
        destination = fromUtf8(preview.destination);
    else
        destination = QStringLiteral("внутри этой станции");
    return {
        QStringLiteral("Действие: ") + action,
        QStringLiteral("Значение: ") + value,
        QStringLiteral("Источник: ") + (preview.driverId.empty() ? QStringLiteral("—")
                                                                 : driverTitle(preview.driverId, preview.driverKind)),
        QStringLiteral("Назначение: ") + destination,
    };
}

// The preview is moved in and owned by the dialog. source_ is only a reference, so the data source
// must outlive the dialog.
CommandConfirmationDialog::CommandConfirmationDialog(ScenarioDataSource& source, CommandPreview preview,
                                                     QWidget* parent)
    : QDialog(parent, kDialogWindowFlags), source_(source), preview_(std::move(preview))
{
    setObjectName(QStringLiteral("commandConfirmation"));
    setModal(true);
    setWindowTitle(QStringLiteral("Подтверждение команды"));
    setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));

    auto* content = new QWidget;
    content->setFixedWidth(kContentWidth);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(8);
    column->addWidget(theme::dialogHeading(windowTitle()));
    QLabel* intro = dialog::textLine("commandIntro");
    intro->setText(QStringLiteral("Команда будет отправлена на объект. Проверьте, что и куда уходит, и подтвердите "
                                  "её вторым паролем."));
    column->addWidget(intro);
    // Identifiers and payloads come from the scenario: never read as markup.
    QLabel* details = dialog::textLine("commandDetails");
    details->setText(detailLines(preview_).join(QLatin1Char('\n')));
    details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(details);

    auto* caption = new QLabel(QStringLiteral("Второй пароль"));
    password_ = dialog::passwordField("secondPassword", caption, static_cast<int>(kPasswordMaxLength));
    column->addWidget(caption);
    column->addWidget(password_);
    // Enter in the field and the send button both start submit() detached. submit() returns at
    // once while busy_ is set, so a quick double press starts only one check.
    connect(password_, &QLineEdit::returnPressed, this, [this] { runDetached(submit(), "CommandConfirmationDialog::submit"); });

    error_ = dialog::textLine("commandError", dialog::Tone::Error);
    error_->hide();
    column->addWidget(error_);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("commandProgress"));
    progress_->setAccessibleName(QStringLiteral("Проверка пароля"));
    // A 0..0 range turns the bar into an indeterminate busy indicator.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->hide();
    column->addWidget(progress_);

    auto* actions = new QHBoxLayout;
    actions->addStretch();
    cancel_ = dialog::actionButton(QStringLiteral("Отмена"), "cancel");
    send_ = dialog::actionButton(QStringLiteral("Отправить команду"), "send");
    send_->setProperty("emphasised", true);
    actions->addWidget(cancel_);
    actions->addWidget(send_);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(send_, &QPushButton::clicked, this, [this] { runDetached(submit(), "CommandConfirmationDialog::submit"); });
    column->addLayout(actions);

    auto* outer = dialog::frameLayout(this);
    outer->addWidget(new ContentScrollArea(content));
    password_->setFocus();
}

QString CommandConfirmationDialog::errorText() const
{
    // Hidden means no error, even if the label still holds an earlier text.
    return error_->isHidden() ? QString() : error_->text();
}

void CommandConfirmationDialog::setBusy(bool busy)
{
    // busy_ is what submit, keyPressEvent and closeEvent consult. fitDialog runs because showing
    // or hiding the progress bar changes the dialog's height.
    busy_ = busy;
    for (QWidget* widget : std::initializer_list<QWidget*>{password_, cancel_, send_})
        widget->setEnabled(!busy);
    progress_->setVisible(busy);
    ContentScrollArea::fitDialog(this);
}

void CommandConfirmationDialog::setError(const QString& text)
{
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
    ContentScrollArea::fitDialog(this);
}

QCoro::Task<void> CommandConfirmationDialog::submit()
{
    if (busy_)
        co_return;
    // The dialog can be destroyed while the check is awaited. The QPointer lets the code after the
    // await see that before touching members.
    QPointer<CommandConfirmationDialog> self(this);
    // The text is taken and the field is cleared before anything is awaited, so the password does
    // not remain in the widget during the check. After a failure the operator must type it again.
    WipedSecret entered{password_->text().toStdString()};
    password_->clear();
    setBusy(true);
    setError({});
    std::exception_ptr failure;
    std::string confirmation;
    // Failures are kept as an exception_ptr rather than propagated. This lets the dialog's
    // survival be checked first and the busy state be cleared on both paths.
    try {
        QCoro::Task<std::string> confirming = source_.confirmCommand(preview_.actionId, entered.bytes);
        confirmation = co_await std::move(confirming);
    } catch (...) {
        failure = std::current_exception();
    }
    // Closed or deleted meanwhile: nothing more is shown and no confirmation is stored.
    if (!self || !isVisible())
        co_return;
    setBusy(false);
    if (!failure) {
        confirmation_ = std::move(confirmation);
        accept();
        co_return;
    }
    // The message comes from the failure, or kGenericFailure if it has none. Focus goes back to
    // the emptied field for another try.
    setError(dialog::failureText(failure, kGenericFailure));
    password_->setFocus(Qt::OtherFocusReason);
}

void CommandConfirmationDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape is "Отмена", which waits while the password is checked.
    if (busy_ && event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CommandConfirmationDialog::closeEvent(QCloseEvent* event)
{
    // Only spontaneous closes, such as the window's close button, are held back while busy. A
    // reject() or close() from code still goes through.
    if (busy_ && event->spontaneous()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// The preview is awaited first, and the dialog is only built when the preview says a confirmation
// is needed.
QCoro::Task<std::optional<std::string>> confirmCommandWith(QWidget* window, ScenarioDataSource& source,
                                                           std::string actionId, json::value chosen)
{
    QCoro::Task<CommandPreview> previewing = source.previewCommand(std::move(actionId));
    CommandPreview preview = co_await std::move(previewing);
    // The operator's value is what goes out, in place of a declared payload.
    if (!chosen.is_null())
        preview.value = std::move(chosen);
    // An empty string means "send without confirmation". It is kept distinct from nullopt, which
    // means the operator cancelled.
    if (!preview.confirmationRequired)
        co_return std::string();
    const QPointer<QWidget> context(window);
    // The window may have been destroyed during the preview await. That outcome is reported the
    // same way as a cancel.
    if (!context)
        co_return std::nullopt;
    // Parented to the window, so deleting the window also deletes the dialog. In that case the
    // QPointer is null and the result is nullopt.
    QPointer<CommandConfirmationDialog> dialog = new CommandConfirmationDialog(source, std::move(preview), context);
    QCoro::Task<int> answering = dialogResult(dialog);
    const int result = co_await std::move(answering);
    std::optional<std::string> confirmation;
    // The result is read before the dialog is released.
    if (dialog) {
        if (result == QDialog::Accepted)
            confirmation = dialog->confirmation();
        // Deletion is deferred to the event loop, after the confirmation string has been copied
        // out.
        dialog->deleteLater();
    }
    co_return confirmation;
}

} // namespace korvela
