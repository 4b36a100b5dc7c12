/*
 * Builds the modal historian dialog: a read-only state box refreshed once a second from the
 * historian's status, and a settings form seeded from stored preferences. The backend combo
 * decides, through showBackend, which rows are shown or enabled, and showStatus renders describe()
 * of the current status into the state line. Saving gathers the trimmed field text into a
 * HistorianSettingsForm and hands it to store(). The outcome line beside the buttons then shows
 * either success or whatever store() threw. Nothing here changes the running historian; the texts
 * tell the operator to restart the station.
 */
#include "ui/dialogs/historian_dialog.h"

#include "core/errors.h"
#include "platform/dialog_frame.h"
#include "platform/preferences.h"
#include "runtime/history/historian.h"
#include "ui/base/content_scroll_area.h"
#include "ui/base/dialog_parts.h"
#include "ui/base/theme.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvela {
namespace {

// Reads the std::string as UTF-8; status texts, file names and stored settings all reach widgets
// through here.
QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

// The state as a few lines: where rows go, or why they do not, and what was
// set aside or given up since the station started.
QString describe(const HistorianStatus& status)
{
    // With no problem the first line names where rows are written; with a problem, the problem
    // text replaces it and a second line gives the rows waiting for another try.
    QStringList lines;
    if (status.problem.empty())
        lines << QStringLiteral("Записывается: %1").arg(qt(status.location));
    else
        lines << qt(status.problem)
              << QStringLiteral("Ожидают повторной записи: %1").arg(status.waitingRows);
    // Only a positive count adds a line, so a station that has lost nothing shows no overflow
    // line.
    if (status.droppedRows > 0)
        lines << QStringLiteral("Не записано из-за переполнения очереди: %1").arg(status.droppedRows);
    // One line per set-aside file, in the order the status lists them.
    for (const std::string& file : status.setAside)
        lines << QStringLiteral("Повреждённый файл отложен: %1; начат новый файл").arg(qt(file));
    // The lines are joined with newlines, so the state label shows each on its own line, e.g. one
    // location, 3 dropped rows and one set-aside file give three lines.
    return lines.join('\n');
}

} // namespace

HistorianDialog::HistorianDialog(Preferences& preferences, const Historian* historian, QWidget* parent)
    : QDialog(parent, kDialogWindowFlags), preferences_(preferences), historian_(historian)
{
    setObjectName(QStringLiteral("historian"));
    setWindowTitle(QStringLiteral("Архив и журнал"));
    setModal(true);
    auto* column = dialog::frameLayout(this);
    column->setSpacing(12);
    column->addWidget(theme::dialogHeading(windowTitle()));

    auto* content = new QWidget;
    // The content keeps this fixed width (kContentWidth, 520) whatever size the dialog has.
    content->setFixedWidth(kContentWidth);
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);

    auto* stateBox = new QGroupBox(QStringLiteral("Состояние"));
    auto* stateColumn = new QVBoxLayout(stateBox);
    state_ = dialog::textLine("historianState");
    // Selectable so the operator can copy a location or problem text out of the dialog.
    state_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notice_ = dialog::textLine("historianNotice", dialog::Tone::Warning);
    stateColumn->addWidget(state_);
    stateColumn->addWidget(notice_);
    rows->addWidget(stateBox);

    // Stored values are read once here; the form is not reloaded later, so preferences changed
    // elsewhere while the dialog is open do not show up.
    const HistorianSettingsForm stored = HistorianSettingsForm::fromPreferences(preferences_);
    auto* settingsBox = new QGroupBox(QStringLiteral("Настройки станции"));
    auto* form = new QFormLayout(settingsBox);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    backend_ = new QComboBox;
    backend_->setObjectName(QStringLiteral("backend"));
    // The item data is the stored backend key, and the visible label is only for the operator;
    // findData below maps the stored key back to an item.
    backend_->addItem(QStringLiteral("SQLite на станции"), QStringLiteral("sqlite"));
    backend_->addItem(QStringLiteral("PostgreSQL, общий сервер"), QStringLiteral("postgresql"));
    backend_->addItem(QStringLiteral("Выключен"), QStringLiteral("off"));
    // A stored backend matching none of the three keys makes findData return -1, leaving no item
    // selected; formValues then reads an invalid currentData and yields an empty backend string.
    backend_->setCurrentIndex(backend_->findData(qt(stored.backend)));
    backend_->setAccessibleName(QStringLiteral("Хранилище"));
    form->addRow(QStringLiteral("Хранилище"), backend_);
    retentionDays_ = addField(form, QStringLiteral("Хранить, дней"), "retentionDays", stored.retentionDays);
    sizeCap_ = addField(form, QStringLiteral("Предел размера файла, МБ"), "sizeCapMegabytes", stored.sizeCapMegabytes);
    lowSpace_ = addField(form, QStringLiteral("Предупреждать, если свободно меньше, МБ"), "lowSpaceMegabytes",
                         stored.lowSpaceMegabytes);

    // The server rows exist for every backend; showBackend hides them unless PostgreSQL is chosen.
    host_ = addField(form, QStringLiteral("Сервер"), "host", stored.host);
    port_ = addField(form, QStringLiteral("Порт"), "port", stored.port);
    database_ = addField(form, QStringLiteral("База данных"), "database", stored.database);
    user_ = addField(form, QStringLiteral("Роль"), "user", stored.user);
    passwordNote_ = dialog::textLine("passwordNote", dialog::Tone::Muted);
    passwordNote_->setText(QStringLiteral("Пароль роли берётся из файла паролей учётной записи (~/.pgpass), "
                                          "не из настроек. Таблицы на сервере создаёт владелец базы командой "
                                          "«scenario-tool historian-init»."));
    form->addRow(passwordNote_);
    // Kept so showBackend can hide whole rows, label and field together, with setRowVisible.
    form_ = form;
    rows->addWidget(settingsBox);

    auto* restart = dialog::textLine("restartNote", dialog::Tone::Muted);
    restart->setText(QStringLiteral("Изменения вступают в силу после перезапуска станции."));
    rows->addWidget(restart);
    rows->addStretch(1);
    // Stretch factor 1 gives the scroll area all spare height, keeping the outcome line and
    // buttons at the bottom.
    column->addWidget(new ContentScrollArea(content), 1);
    // Beside the buttons, in view however far the form is scrolled.
    outcome_ = dialog::textLine("outcome");
    // Hidden until the first save, which is why outcomeText returns an empty string before then.
    outcome_->hide();
    column->addWidget(outcome_);

    auto* actions = new QDialogButtonBox;
    QPushButton* saveButton = dialog::actionButton(QStringLiteral("Сохранить"), "save");
    actions->addButton(saveButton, QDialogButtonBox::AcceptRole);
    QPushButton* close = actions->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close"));
    // The result of save() is dropped here and the dialog stays open, so the operator reads the
    // outcome and closes it separately.
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    connect(actions, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(actions);

    connect(backend_, &QComboBox::currentIndexChanged, this, [this] { showBackend(); });
    // Run once by hand because currentIndexChanged fires only on later changes, not for the index
    // set above.
    showBackend();
    // Filled at once so the state box is not empty for the first second before the timer fires.
    showStatus();
    // The state changes on the historian's own thread; a second is soon enough.
    refresh_.setInterval(1000);
    refresh_.callOnTimeout(this, &HistorianDialog::showStatus);
    refresh_.start();
    ContentScrollArea::fitDialog(this);
    backend_->setFocus(Qt::OtherFocusReason);
}

// The object name lets the field be found by name; the label doubles as its accessible name.
QLineEdit* HistorianDialog::addField(QFormLayout* form, const QString& label, const char* name,
                                     const std::string& value)
{
    auto* edit = new QLineEdit(qt(value));
    edit->setObjectName(QString::fromLatin1(name));
    edit->setAccessibleName(label);
    form->addRow(label, edit);
    return edit;
}

// Example: "postgresql" shows the server rows, disables the size cap and enables retention and
// low-space; "off" hides the server rows and disables all three. Disabled and hidden fields keep
// their text, and formValues still reads them.
void HistorianDialog::showBackend()
{
    const QString backend = backend_->currentData().toString();
    const bool server = backend == QLatin1String("postgresql");
    for (QWidget* row : {static_cast<QWidget*>(host_), static_cast<QWidget*>(port_),
                         static_cast<QWidget*>(database_), static_cast<QWidget*>(user_),
                         static_cast<QWidget*>(passwordNote_)})
        form_->setRowVisible(row, server);
    sizeCap_->setEnabled(backend == QLatin1String("sqlite"));
    const bool on = backend != QLatin1String("off");
    retentionDays_->setEnabled(on);
    lowSpace_->setEnabled(on);
}

// A null historian gives a fixed text and no notice; otherwise the state is read from the
// historian on each timer tick.
void HistorianDialog::showStatus()
{
    if (!historian_) {
        state_->setText(QStringLiteral("Архив выключен: изменения тегов и журнал не записываются."));
        notice_->hide();
        return;
    }
    const HistorianStatus status = historian_->status();
    state_->setText(describe(status));
    // Error tone whenever a problem text is present, plain tone otherwise.
    state_->setStyleSheet(dialog::toneStyle(status.problem.empty() ? dialog::Tone::Plain : dialog::Tone::Error));
    notice_->setText(qt(status.spaceNotice));
    // The space notice is shown only while it has text.
    notice_->setVisible(!status.spaceNotice.empty());
}

// Each field is trimmed and copied, including disabled and hidden ones; the backend comes from the
// item data, not the visible label.
HistorianSettingsForm HistorianDialog::formValues() const
{
    HistorianSettingsForm form;
    form.backend = backend_->currentData().toString().toStdString();
    form.retentionDays = retentionDays_->text().trimmed().toStdString();
    form.sizeCapMegabytes = sizeCap_->text().trimmed().toStdString();
    form.lowSpaceMegabytes = lowSpace_->text().trimmed().toStdString();
    form.host = host_->text().trimmed().toStdString();
    form.port = port_->text().trimmed().toStdString();
    form.database = database_->text().trimmed().toStdString();
    form.user = user_->text().trimmed().toStdString();
    return form;
}

// Returns true only when store() returned without throwing; any std::exception becomes the outcome
// text, prefixed with "Не сохранено.", in the error tone.
bool HistorianDialog::save()
{
    bool saved = false;
    try {
        formValues().store(preferences_);
        outcome_->setText(QStringLiteral("Сохранено. Перезапустите станцию, чтобы архив работал с новыми "
                                         "настройками."));
        outcome_->setStyleSheet(dialog::toneStyle(dialog::Tone::Plain));
        saved = true;
    } catch (const std::exception& error) {
        outcome_->setText(QStringLiteral("Не сохранено. ") + QString::fromUtf8(error.what()));
        outcome_->setStyleSheet(dialog::toneStyle(dialog::Tone::Error));
    }
    outcome_->show();
    return saved;
}

// Empty until the first save, afterwards the text of the last save attempt.
QString HistorianDialog::outcomeText() const
{
    return outcome_->isHidden() ? QString() : outcome_->text();
}

QString HistorianDialog::stateText() const
{
    return state_->text();
}

} // namespace korvela
