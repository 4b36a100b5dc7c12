/*
 * Implements a page button that runs an action of a scenario data source. A press may first ask a
 * yes/no question, then gets a command confirmation, executes the confirmed command and shows its
 * outcome in a result dialog. While that runs the button is busy, showing kBusyLabel and disabled,
 * and it emits settled() once it is done. Both dialogs are parented to the window and awaited
 * through DialogEnd. resultTitle and resultBody read the outcome's "result" and "acknowledgement"
 * fields.
 */
#include "ui/page/action_button.h"

#include "core/detached_task.h"
#include "core/text_form.h"
#include "platform/dialog_frame.h"
#include "runtime/engine/data_source.h"
#include "ui/dialogs/command_confirmation_dialog.h"
#include "ui/base/page_notice.h"

#include <QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace korvela {

namespace {

// A missing or non-object "result" gives a static empty object, so callers always get a reference
// they can read.
const json::object& resultMap(const json::object& outcome)
{
    static const json::object empty;
    const json::value* result = outcome.if_contains("result");
    return result && result->is_object() ? result->get_object() : empty;
}

bool succeeded(const json::object& result)
{
    const json::value* status = result.if_contains("status");
    // Only a string status equal to "ok" counts as success; a missing status reads as a rejection.
    return status && status->is_string() && status->get_string() == "ok";
}

QString fieldText(const json::object& map, std::string_view key)
{
    const json::value* value = map.if_contains(key);
    // textForm renders any JSON kind; a missing key gives an empty string.
    return value ? QString::fromStdString(textForm(*value)) : QString();
}

// Signals once when a dialog has run its course, whether it was closed or
// went away with its window; it lives in the waiting coroutine, not in the
// dialog, so the wait always ends.
class DialogEnd : public QObject {
    Q_OBJECT

public:
    explicit DialogEnd(QDialog* dialog)
    {
        // Both connections are needed: a dialog closed normally emits finished, and one that goes
        // away with its window emits destroyed.
        connect(dialog, &QDialog::finished, this, &DialogEnd::ended);
        connect(dialog, &QObject::destroyed, this, &DialogEnd::ended);
    }

signals:
    void ended();
};

} // namespace

ActionButton::ActionButton(ScenarioDataSource* source, std::string action, QString label, bool enabled,
                           QWidget* parent)
    : QPushButton(std::move(label), parent), source_(source), action_(std::move(action)), label_(text()),
      enabled_(enabled)
{
    connect(this, &QPushButton::clicked, this, [this] { runDetached(run(), "ActionButton::run"); });
    refresh();
}

void ActionButton::setLabel(const QString& label)
{
    // An equal label is ignored; while busy the new label is only stored and appears when
    // setBusy(false) restores it.
    if (label == label_)
        return;
    label_ = label;
    if (!busy_)
        setText(label_);
}

void ActionButton::setActionEnabled(bool enabled)
{
    enabled_ = enabled;
    refresh();
}

void ActionButton::refresh()
{
    // Enabled only when idle, allowed by the page, a source exists and the source says it can
    // execute the action.
    setEnabled(!busy_ && enabled_ && source_ && source_->canExecute(action_));
}

void ActionButton::setBusy(bool busy)
{
    busy_ = busy;
    setText(busy_ ? QString::fromUtf8(kBusyLabel) : label_);
    refresh();
}

QString ActionButton::resultTitle(const json::object& outcome)
{
    return succeeded(resultMap(outcome)) ? QStringLiteral("Команда выполнена") : QStringLiteral("Команда отклонена");
}

QString ActionButton::resultBody(const json::object& outcome)
{
    const json::object& result = resultMap(outcome);
    const json::value* acknowledgement = outcome.if_contains("acknowledgement");
    // For example, an outcome with an acknowledgement object and a successful result with id 7
    // gives "Подтверждение приёма: получено", then "Запрос: 7", then the value encoded as JSON.
    QString body = QStringLiteral("Подтверждение приёма: ") +
                   (acknowledgement && acknowledgement->is_object() ? QStringLiteral("получено")
                                                                    : QStringLiteral("не получено"));
    body += QStringLiteral("\nЗапрос: ") + fieldText(result, "id") + '\n';
    if (succeeded(result)) {
        const json::value* value = result.if_contains("value");
        body += QString::fromStdString(encodeJson(value ? *value : json::value()));
    } else {
        const json::value* reason = result.if_contains("reason");
        // A null or missing reason gives the fixed text "Причина не указана".
        body += reason && !reason->is_null() ? QString::fromStdString(textForm(*reason))
                                             : QStringLiteral("Причина не указана");
    }
    return body;
}

QCoro::Task<void> ActionButton::run()
{
    // A press while busy, or without a source, does nothing.
    if (busy_ || !source_)
        co_return;
    QPointer<ActionButton> self(this);
    setBusy(true);
    std::optional<json::object> outcome;
    QString failure;
    bool cancelled = false;
    try {
        // The page may be rebuilt while the operator confirms: the source
        // outlives it, the button may not.
        ScenarioDataSource* source = source_;
        const std::string action = action_;
        const json::value chosen = chosen_;
        const QString question = question_;
        bool agreed = true;
        // An empty question skips the yes/no dialog and counts as agreed.
        if (!question.isEmpty()) {
            QCoro::Task<bool> asking = ask(question);
            agreed = co_await std::move(asking);
        }
        std::optional<std::string> confirmation;
        // If the operator said no or the button is gone, no confirmation is asked; it stays empty
        // and the run counts as cancelled.
        if (agreed && self) {
            QCoro::Task<std::optional<std::string>> confirming = confirmCommandWith(window(), *source, action, chosen);
            confirmation = co_await std::move(confirming);
        }
        cancelled = !confirmation;
        if (confirmation) {
            // Uses the copied source pointer and arguments, not the members, since the button may
            // be gone.
            QCoro::Task<json::object> running = source->executeConfirmed(action, *confirmation, chosen);
            outcome = co_await std::move(running);
        }
    } catch (const std::exception& error) {
        // An exception from any awaited step lands here with cancelled still false, so its message
        // goes to the page notice.
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (outcome) {
        // Waits for the operator to close the result dialog before the button leaves its busy
        // state.
        co_await showResult(*outcome);
    } else if (!cancelled) {
        try {
            showPageNotice(this, failure);
        } catch (const std::exception& error) {
            // Nobody awaits a press: the failure is reported here, and the
            // button does not stay busy because of it.
            qWarning("Action notice failed: %s", error.what());
        }
    }
    // Checked again because the button may have been destroyed while the result dialog was open.
    if (!self)
        co_return;
    setBusy(false);
    emit settled();
}

QCoro::Task<bool> ActionButton::ask(const QString& question)
{
    auto* dialog = new QMessageBox(QMessageBox::Question, QStringLiteral("Подтверждение"), question,
                                   QMessageBox::NoButton, window(), kDialogWindowFlags);
    dialog->setObjectName("actionQuestionDialog");
    dialog->setTextFormat(Qt::PlainText);
    QPushButton* yes = dialog->addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    QPushButton* no = dialog->addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    // "Нет" is both the default and the escape button, so Enter or Esc without a choice declines.
    dialog->setDefaultButton(no);
    dialog->setEscapeButton(no);
    // Shared between the click handler owned by the dialog and this coroutine; closing without a
    // click leaves it false.
    auto agreed = std::make_shared<bool>(false);
    connect(dialog, &QMessageBox::buttonClicked, dialog,
            [agreed, yes](QAbstractButton* button) { *agreed = button == yes; });
    // The dialog deletes itself once finished, while DialogEnd lives in the coroutine frame.
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    DialogEnd end(dialog);
    // open() shows the box window-modal and returns at once; the coroutine then waits for
    // DialogEnd.
    dialog->open();
    co_await qCoro(&end, &DialogEnd::ended);
    co_return *agreed;
}

QCoro::Task<void> ActionButton::showResult(const json::object& outcome)
{
    // The dialog belongs to the window, so a page rebuilt meanwhile does not
    // take the operator's result away with the button.
    auto* dialog = new QDialog(window(), kDialogWindowFlags);
    dialog->setObjectName("actionResultDialog");
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    dialog->setModal(true);
    const QString title = resultTitle(outcome);
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    auto* heading = new QLabel(title, dialog);
    heading->setObjectName("actionResultTitle");
    heading->setTextFormat(Qt::PlainText);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(20);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    auto* body = new QPlainTextEdit(resultBody(outcome), dialog);
    body->setObjectName("actionResultBody");
    body->setReadOnly(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(body);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    // Starting size of the result dialog, in pixels.
    dialog->resize(480, 280);
    DialogEnd end(dialog);
    dialog->open();
    co_await qCoro(&end, &DialogEnd::ended);
}

} // namespace korvela

#include "action_button.moc"
