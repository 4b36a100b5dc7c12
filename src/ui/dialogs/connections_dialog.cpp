/*
 * Lists where each driver of the applied scenario connects, lets the operator edit and save those
 * settings, and keeps each row's state line current. build() reads the engine's package, live
 * sources and saved station connections, and makes one group box per driver, plus one for the live
 * endpoint on a server. rows_ maps each row id to its labels and field editors. Any change notice
 * from the tag store runs refreshStates. save() gathers a row's fields and may first ask about
 * sending a password unencrypted. It then calls Engine::saveConnection and, on success, tears down
 * and rebuilds every row.
 */
#include "ui/dialogs/connections_dialog.h"

#include "core/detached_task.h"
#include "platform/dialog_frame.h"
#include "runtime/engine/engine.h"
#include "runtime/sources/live_sources.h"
#include "runtime/sources/station_connections.h"
#include "runtime/tags/tag_store.h"
#include "scenario/package.h"
#include "platform/dialog_wait.h"
#include "ui/base/alert_label.h"
#include "ui/base/content_scroll_area.h"
#include "ui/base/core_listenable.h"
#include "ui/base/dialog_parts.h"
#include "ui/base/driver_texts.h"
#include "ui/base/failure_explanation.h"
#include "ui/base/message_dialog.h"
#include "ui/base/theme.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

namespace korvela {
namespace {

// The row of the station's own shared values; driver identifiers never
// start with a hyphen.
const std::string kLiveEndpointRow = "-live";

// Loopback names and addresses: what never leaves this machine.
bool isThisMachine(const QString& host)
{
    const QString name = host.trimmed().toLower();
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    QString address = name;
    if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']')))
        address = address.mid(1, address.size() - 2);
    const QHostAddress parsed(address);
    return !parsed.isNull() && parsed.isLoopback();
}

// Only string facts count. A missing or non-string fact yields empty text, which reaches
// sourceStateText as is.
QString factText(const TagStore& tags, const std::string& key)
{
    const json::value* fact = tags.sourceFacts().if_contains(key);
    return fact && fact->is_string() ? QString::fromUtf8(fact->get_string().data(), fact->get_string().size())
                                     : QString();
}

} // namespace

// build() already calls refreshStates once. The connection below keeps the state lines following
// every later tag change for as long as the dialog lives.
ConnectionsDialog::ConnectionsDialog(Engine& engine, QWidget* parent)
    : QDialog(parent, kDialogWindowFlags), engine_(engine)
{
    setObjectName(QStringLiteral("connections"));
    setWindowTitle(QStringLiteral("Подключения"));
    setModal(true);
    auto* column = dialog::frameLayout(this);
    column->setSpacing(12);
    // The heading stays in view while a long list of drivers scrolls.
    column->addWidget(theme::dialogHeading(windowTitle()));
    auto* content = new QWidget;
    content->setFixedWidth(kContentWidth);
    rowsLayout_ = new QVBoxLayout(content);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new ContentScrollArea(content), 1);
    auto* actions = new QDialogButtonBox;
    QPushButton* close = actions->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close"));
    connect(actions, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(actions);

    build();
    connect(CoreUiListenable::listenable(engine_.tags().notifier()), &CoreListenableAdapter::changed, this,
            &ConnectionsDialog::refreshStates);
}

void ConnectionsDialog::build()
{
    const ScenarioPackage* package = engine_.package();
    LiveSources* sources = engine_.liveSources();
    // With no applied scenario or no live sources, only a notice is shown. rows_ stays empty, so
    // refreshStates does nothing and save() finds no row.
    if (!package || !sources) {
        rowsLayout_->addWidget(new QLabel(QStringLiteral("Сценарий не применён")));
        ContentScrollArea::fitDialog(this);
        return;
    }
    const StationConnections* connections = engine_.connections();
    // If station connections are unavailable, the problem line goes above the rows. The rows are
    // still built, with no saved values, so their fields start empty.
    if (!connections) {
        QLabel* problem = dialog::textLine("connectionsProblem", dialog::Tone::Error);
        const std::string& reason = engine_.connectionsProblem();
        problem->setText(reason.empty() ? QStringLiteral("Подключения станции недоступны")
                                        : QString::fromStdString(reason));
        rowsLayout_->addWidget(problem);
    }
    const std::string companyId = package->companyId();
    const std::string scenarioId = scenarioIdOf(*package);
    for (const auto& source : sources->sources()) {
        const DriverConfig& driver = source->config();
        addRow(driver.id, driver.kind, driverTitle(driver.id, driver.kind),
               connections ? connections->driver(companyId, scenarioId, driver.id) : nullptr);
    }
    // The live endpoint gets a row only on a server. Its key "-live" cannot clash with a driver
    // id, and save() sends an empty id for it.
    if (engine_.role() == NodeRole::server)
        addRow(kLiveEndpointRow, std::string(kLiveEndpointKind), QStringLiteral("Публикация для других станций"),
               connections ? connections->liveEndpoint(companyId, scenarioId) : nullptr);
    rowsLayout_->addStretch(1);
    refreshStates();
    ContentScrollArea::fitDialog(this);
}

void ConnectionsDialog::addRow(const std::string& driverId, const std::string& kind, const QString& title,
                               const json::object* saved)
{
    auto* box = new QGroupBox(title);
    // The "row:<driverId>" object name lets the box be found by driver id.
    box->setObjectName(QString::fromStdString("row:" + driverId));
    auto* form = new QFormLayout(box);
    Row row;
    row.kind = kind;
    row.state = dialog::textLine("state");
    form->addRow(QStringLiteral("Состояние"), row.state);
    // connectionFields decides the editors. A simulator with no fields gets an explanatory note.
    // Any other kind without fields shows only its state line and gets no save button.
    const auto fields = connectionFields(kind);
    if (fields.empty() && kind == "simulator")
        form->addRow(new QLabel(QStringLiteral("Встроенный источник: подключение не требуется")));
    for (const ConnectionField& field : fields) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QString::fromUtf8(field.key.data(), static_cast<int>(field.key.size())));
        const json::value* value = saved ? saved->if_contains(field.key) : nullptr;
        // Secret fields never receive the stored text. passwordSaved records that a non-empty
        // string is stored, while the placeholder appears whenever any value exists under the key.
        if (field.type == ConnectionField::Type::secret) {
            edit->setEchoMode(QLineEdit::Password);
            row.passwordSaved = value && value->is_string() && !value->get_string().empty();
            if (value)
                edit->setPlaceholderText(QStringLiteral("сохранён; пустое поле оставляет его"));
        } else if (value && value->is_string()) {
            edit->setText(QString::fromUtf8(value->get_string().data(), static_cast<int>(value->get_string().size())));
        } else if (value && value->is_int64()) {
            edit->setText(QString::number(value->get_int64()));
        }
        if (field.type == ConnectionField::Type::port)
            edit->setValidator(new QIntValidator(1, 65535, edit));
        form->addRow(QString::fromUtf8(field.label.data(), static_cast<int>(field.label.size())), edit);
        row.fields[std::string(field.key)] = edit;
    }
    if (!fields.empty()) {
        // Across both columns: a long message wraps under the fields instead
        // of widening the labels and squeezing the fields.
        row.outcome = new AlertLabel;
        row.outcome->setObjectName(QStringLiteral("outcome"));
        row.outcome->setWordWrap(true);
        row.outcome->setTextFormat(Qt::PlainText);
        row.outcome->hide();
        form->addRow(row.outcome);
        auto* save = new QPushButton(QStringLiteral("Сохранить"));
        save->setObjectName(QStringLiteral("save"));
        // driverId is captured by value, since it is the key used to find the row again. save()
        // runs detached so the click handler returns at once.
        connect(save, &QPushButton::clicked, this, [this, driverId] { runDetached(this->save(driverId), "ConnectionsDialog::save"); });
        auto* actions = new QHBoxLayout;
        actions->addStretch();
        actions->addWidget(save);
        form->addRow(actions);
    }
    rowsLayout_->addWidget(box);
    rows_[driverId] = std::move(row);
}

void ConnectionsDialog::refreshStates()
{
    // The live row maps sharingConnected(): no value gives "unconfigured", true gives "connected",
    // and false gives "connecting". A driver "plc1" reads the facts "plc1.state" and "plc1.error".
    for (auto& [driverId, row] : rows_) {
        if (driverId == kLiveEndpointRow) {
            const std::optional<bool> sharing = engine_.sharingConnected();
            row.state->setText(sourceStateText(!sharing ? "unconfigured" : *sharing ? "connected" : "connecting", {}));
            continue;
        }
        const QString error = factText(engine_.tags(), driverId + ".error");
        row.state->setText(sourceStateText(factText(engine_.tags(), driverId + ".state").toStdString(), error));
    }
}

QString ConnectionsDialog::stateText(const std::string& driverId) const
{
    const auto row = rows_.find(driverId);
    return row == rows_.end() ? QString() : row->second.state->text();
}

QLineEdit* ConnectionsDialog::field(const std::string& driverId, const std::string& key) const
{
    // Returns nullptr when either the driver or the key is unknown.
    const auto row = rows_.find(driverId);
    if (row == rows_.end())
        return nullptr;
    const auto edit = row->second.fields.find(key);
    return edit == row->second.fields.end() ? nullptr : edit->second;
}

// "port" becomes a number, so "1883" gives 1883 and an empty field gives null; text that fails to
// parse becomes 0. "password" is kept untrimmed, so its spaces count. Every other key is trimmed.
json::object ConnectionsDialog::fieldsOf(const Row& row) const
{
    json::object fields;
    for (const auto& [key, edit] : row.fields) {
        const std::string text = edit->text().trimmed().toStdString();
        if (key == "port")
            fields[key] = text.empty() ? json::value(nullptr) : json::value(edit->text().toLongLong());
        else
            fields[key] = key == "password" ? edit->text().toStdString() : text;
    }
    return fields;
}

void ConnectionsDialog::showOutcome(const std::string& driverId, const QString& text, bool failed)
{
    // Rows built without fields have no outcome label, so nothing is shown for them. Empty text
    // hides the label, and the tone is reset on every call.
    const auto row = rows_.find(driverId);
    if (row == rows_.end() || !row->second.outcome)
        return;
    QLabel* outcome = row->second.outcome;
    outcome->setStyleSheet(dialog::toneStyle(failed ? dialog::Tone::Error : dialog::Tone::Plain));
    outcome->setText(text);
    outcome->setVisible(!text.isEmpty());
    ContentScrollArea::fitDialog(this);
}

bool ConnectionsDialog::passwordInClear(const Row& row) const
{
    const auto field = [&row](const char* key) {
        const auto found = row.fields.find(key);
        return found == row.fields.end() ? QString() : found->second->text();
    };
    if (!row.fields.contains("password") || !row.fields.contains("caFile"))
        return false;
    const bool password = !field("password").isEmpty() || row.passwordSaved;
    const QString host = field("host").trimmed();
    return password && field("caFile").trimmed().isEmpty() && !host.isEmpty() && !isThisMachine(host);
}

// The box deletes itself on close. Only the Accept action returns true; any other way of closing
// counts as a refusal.
QCoro::Task<bool> ConnectionsDialog::confirmPasswordInClear(QString host)
{
    QPointer<MessageDialog> box = new MessageDialog(
        QStringLiteral("Пароль уйдёт по сети открытым текстом"),
        QStringLiteral("Брокер «%1» находится не на этой машине, а файл сертификата УЦ не указан: пароль и все "
                       "данные подключения будут переданы без шифрования и могут быть перехвачены.\n\n"
                       "Укажите файл сертификата УЦ (TLS). Сохраняйте без шифрования, только если сеть до брокера "
                       "защищена иначе.")
            .arg(host),
        this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("passwordInClear"));
    // Enter and Escape keep the safe answer.
    box->addAction(QStringLiteral("Отмена"), MessageDialog::Answer::Reject, MessageDialog::Look::Emphasised)
        ->setObjectName(QStringLiteral("no"));
    box->addAction(QStringLiteral("Сохранить без шифрования"), MessageDialog::Answer::Accept)
        ->setObjectName(QStringLiteral("yes"));
    QCoro::Task<int> answering = dialogResult(box);
    const int answer = co_await std::move(answering);
    co_return answer == QDialog::Accepted;
}

QCoro::Task<void> ConnectionsDialog::save(std::string driverId)
{
    const auto found = rows_.find(driverId);
    if (found == rows_.end())
        co_return;
    // kind and fields are copied out before any await. Another save's rebuild can clear rows_
    // meanwhile, so nothing after a suspension may rely on the iterator.
    const std::string kind = found->second.kind;
    json::object fields = fieldsOf(found->second);
    QPointer<ConnectionsDialog> self(this);
    if (passwordInClear(found->second)) {
        // at("host") cannot throw here. Without a host field, passwordInClear sees an empty host
        // and returns false.
        const QString host = found->second.fields.at("host")->text().trimmed();
        QCoro::Task<bool> asking = confirmPasswordInClear(host);
        const bool confirmed = co_await std::move(asking);
        if (!self)
            co_return;
        // Nothing is sent on refusal. The row shows why, and saved() still reports the outcome.
        if (!confirmed) {
            const QString outcome = QStringLiteral("Не сохранено: укажите файл сертификата УЦ или брокер на этой машине.");
            showOutcome(driverId, outcome, true);
            emit saved(outcome);
            co_return;
        }
    }
    showOutcome(driverId, QStringLiteral("Сохранение…"), false);
    Engine& engine = engine_;
    std::optional<QString> failure;
    try {
        // The live endpoint row is saved under an empty driver id.
        std::string savedId = driverId == kLiveEndpointRow ? std::string() : driverId;
        co_await engine.saveConnection(std::move(savedId), kind, std::move(fields));
    } catch (const std::exception& error) {
        // Only std::exception failures are caught. Their message is reworded by explainedFailure
        // and left on the row next to the unchanged input.
        failure = explainedFailure(error.what());
    }
    if (!self)
        co_return;
    if (failure) {
        // The operator's input stays for correcting.
        showOutcome(driverId, *failure, true);
        emit saved(*failure);
        co_return;
    }
    const QString outcome = QStringLiteral("Сохранено");
    // The drivers restarted: the rows are built afresh over the new sources,
    // and the password field is empty again.
    QLayoutItem* item;
    // Each box is deleted together with its children. rows_ must then be cleared, because its
    // label and editor pointers belonged to those boxes. build() then reads the new sources and
    // saved values, so secret fields come back empty with the placeholder.
    while ((item = rowsLayout_->takeAt(0))) {
        delete item->widget();
        delete item;
    }
    rows_.clear();
    build();
    // Shown on the rebuilt row under the same id, if that row still has fields.
    showOutcome(driverId, outcome, false);
    emit saved(outcome);
}

} // namespace korvela
