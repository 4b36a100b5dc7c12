/*
 * Builds the modal settings dialog: two role segments, device confirmation, catalogue and file
 * import, and lines for the scenario, its error, a build notice and the device ID. refresh()
 * rewrites every line and button state from the Engine, and it runs again on each Engine::changed.
 * Choosing a role or opening device confirmation is a coroutine that awaits the engine. Each one
 * holds a QPointer to the dialog and touches members afterwards only if the dialog still exists.
 * The catalogue and import buttons first close the dialog with accept() and then emit their signal
 * for the shell.
 */
#include "ui/settings_dialog.h"

#include "runtime/engine.h"
#include "scenario/package.h"
#include "ui/content_scroll_area.h"
#include "ui/device_control_dialog.h"
#include "ui/dialog_parts.h"
#include "ui/theme.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvela {

namespace {

using dialog::textLine;
using dialog::Tone;

QString roleLine(NodeRole role)
{
    // Any role other than server gets the client wording.
    return role == NodeRole::server ? QStringLiteral("Сервер: локальные службы ещё не запущены.")
                                    : QStringLiteral("Клиент: доступ к станции пока не выдан.");
}

QString manifestText(const json::object& manifest, std::string_view key)
{
    const json::value* value = manifest.if_contains(key);
    // A missing or non-string key gives an empty string, so a manifest without "version" still
    // shows its name followed by the separator.
    return value && value->is_string() ? QString::fromUtf8(value->as_string().c_str()) : QString();
}

} // namespace

QString SettingsDialog::buildNotice(bool catalog, bool deviceControl)
{
    // Says only what this build really offers: a disabled button is not "connected".
    QString connected;
    // Covers all four on/off combinations of the two buttons, so the notice never names a disabled
    // feature as connected.
    if (catalog && deviceControl)
        connected = QStringLiteral("Каталог и подтверждение устройства подключены");
    else if (catalog)
        connected = QStringLiteral("Каталог подключён, подтверждение устройства ещё не подключено");
    else if (deviceControl)
        connected = QStringLiteral("Подтверждение устройства подключено, каталог ещё не подключён");
    else
        connected = QStringLiteral("Каталог и подтверждение устройства ещё не подключены");
    // The closing sentence is added in every case, whatever the combination.
    return QStringLiteral("Проверочная сборка. ") + connected
           + QStringLiteral("; запуск служб и выдача доступа к данным станции ещё не завершены.");
}

SettingsDialog::SettingsDialog(Engine& engine, QWidget* parent, FilePicker* picker)
    : QDialog(parent),
      engine_(engine),
      picker_(picker),
      client_(dialog::segmentButton(QStringLiteral("Клиент"), "roleClient")),
      server_(dialog::segmentButton(QStringLiteral("Сервер"), "roleServer"))
{
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(QStringLiteral("Настройки"));
    setModal(true);

    auto* content = new QWidget;
    content->setFixedWidth(kContentWidth);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(10);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(theme::dialogHeading(windowTitle()));

    // No exclusive button group: in one, an arrow key on the chosen segment
    // would click the other and switch the role. refresh() marks the role.
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    segments->addWidget(client_);
    segments->addWidget(server_);
    segments->addStretch();
    column->addLayout(segments);
    // Each segment asks chooseRole(); the checked marks are set only by refresh() from the
    // engine's actual role, not by the click itself.
    connect(client_, &QPushButton::clicked, this, [this] { chooseRole(NodeRole::client); });
    connect(server_, &QPushButton::clicked, this, [this] { chooseRole(NodeRole::server); });

    roleLine_ = textLine("roleLine");
    column->addWidget(roleLine_);
    roleErrorLine_ = textLine("roleError", Tone::Error);
    column->addWidget(roleErrorLine_);

    deviceControl_ = new QPushButton(QStringLiteral("Подтверждение устройства мастером"));
    deviceControl_->setObjectName(QStringLiteral("deviceControl"));
    connect(deviceControl_, &QPushButton::clicked, this, [this] { deviceControl(); });
    column->addWidget(deviceControl_);
    controlError_ = textLine("controlError", Tone::Error);
    controlError_->hide();
    column->addWidget(controlError_);
    catalog_ = new QPushButton(QStringLiteral("Каталог сценариев"));
    catalog_->setObjectName(QStringLiteral("catalog"));
    column->addWidget(catalog_);
    connect(catalog_, &QPushButton::clicked, this, [this] {
        // Closing comes before the signal, so the shell handles catalogue or import with the
        // settings dialog already closed.
        accept();
        emit catalogChosen();
    });
    auto* importFile = new QPushButton(QStringLiteral("Загрузить сценарий из файла"));
    importFile->setObjectName(QStringLiteral("importFile"));
    column->addWidget(importFile);
    connect(importFile, &QPushButton::clicked, this, [this] {
        accept();
        emit importChosen();
    });

    scenarioError_ = textLine("scenarioError", Tone::Warning);
    column->addWidget(scenarioError_);
    // The name comes from the scenario's author.
    scenario_ = textLine("scenario");
    column->addWidget(scenario_);
    notice_ = textLine("buildNotice", Tone::Warning);
    column->addWidget(notice_);
    deviceId_ = textLine("deviceId", Tone::Muted);
    // Adds the font size on top of the style textLine gave the label, rather than replacing it.
    deviceId_->setStyleSheet(deviceId_->styleSheet() + QStringLiteral(" font-size: 12px;"));
    deviceId_->setWordWrap(false);
    // The ID can be selected with the mouse for copying, but it takes no keyboard focus.
    deviceId_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(deviceId_);
    column->addStretch();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 18, 20, 16);
    outer->setSpacing(12);
    outer->addWidget(new ContentScrollArea(content), 1);
    auto* actions = new QDialogButtonBox;
    QPushButton* close = actions->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close"));
    connect(actions, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(actions);

    // Engine changes redraw the dialog while it is open, including role changes made elsewhere.
    connect(&engine_, &Engine::changed, this, &SettingsDialog::refresh);
    refresh();
    (engine_.role() == NodeRole::server ? server_ : client_)->setFocus(Qt::OtherFocusReason);
}

void SettingsDialog::keyPressEvent(QKeyEvent* event)
{
    // Enter on a role segment does nothing: the dialog would hand it to its
    // default button, "Подтверждение устройства мастером" (Qt makes the first
    // button the default), and open that dialog.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on any other widget still goes to QDialog's default handling.
    if (enter && (client_->hasFocus() || server_->hasFocus())) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SettingsDialog::refresh()
{
    const NodeRole role = engine_.role();
    client_->setChecked(role == NodeRole::client);
    server_->setChecked(role == NodeRole::server);
    // The segment being chosen stays enabled and keeps the keyboard focus: a
    // disabled one would hand it on to the next button, which Enter would press.
    client_->setEnabled(!choosingRole_ || pendingRole_ == NodeRole::client);
    server_->setEnabled(!choosingRole_ || pendingRole_ == NodeRole::server);
    roleLine_->setText(roleLine(role));
    roleErrorLine_->setText(roleError_);
    roleErrorLine_->setVisible(!roleError_.isEmpty());

    // The error label is hidden when the engine reports no scenario error, and an empty error
    // string still shows the label.
    const auto& error = engine_.scenarioError();
    scenarioError_->setText(error ? QString::fromStdString(*error) : QString());
    scenarioError_->setVisible(error.has_value());

    const ScenarioPackage* package = engine_.package();
    if (package) {
        const json::object& manifest = package->manifest();
        // Name and version are joined with " • "; with no package the line is hidden and its old
        // text is left in place.
        scenario_->setText(manifestText(manifest, "name") + QStringLiteral(" • ") + manifestText(manifest, "version"));
    }
    scenario_->setVisible(package != nullptr);
    deviceId_->setText(QStringLiteral("ID устройства: ") + QString::fromStdString(engine_.localNodeId()));
    // The notice reads the buttons' enabled state, so it follows whatever enabling is applied to
    // them.
    notice_->setText(buildNotice(catalog_->isEnabled(), deviceControl_->isEnabled()));
    // Called last so the dialog's size fits the text that was just set.
    ContentScrollArea::fitDialog(this);
}

QCoro::Task<void> SettingsDialog::chooseRole(NodeRole role)
{
    // A click during a pending change, or on the role already active, changes nothing but still
    // calls refresh() to redraw the segments.
    if (choosingRole_ || role == engine_.role()) {
        refresh();
        co_return;
    }
    // The dialog may be destroyed while the engine switches roles; the guard is checked before any
    // member is touched again.
    QPointer<SettingsDialog> self(this);
    choosingRole_ = true;
    pendingRole_ = role;
    roleError_.clear();
    // The refresh before the await disables the other segment and clears the previous error on
    // screen.
    refresh();
    QString failure;
    try {
        co_await engine_.chooseRole(role);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    choosingRole_ = false;
    // An empty failure on success clears the error line.
    roleError_ = failure;
    refresh();
}

QCoro::Task<void> SettingsDialog::deviceControl()
{
    QPointer<SettingsDialog> self(this);
    std::shared_ptr<DeviceControlSession> session;
    try {
        // Any exception here, for example a missing identity, is shown in the dialog instead of
        // opening the confirmation window.
        session = co_await engine_.control();
    } catch (const std::exception& error) {
        // Without an identity there is nothing to confirm; say why.
        if (self) {
            controlError_->setText(QString::fromUtf8(error.what()));
            controlError_->show();
        }
        co_return;
    }
    // A dialog closed during the await opens nothing, and the session is released when the
    // coroutine ends.
    if (!self || !isVisible())
        co_return;
    controlError_->hide();
    const ScenarioPackage* package = engine_.package();
    // The company ID is passed only when a scenario package is loaded; otherwise nullopt.
    std::optional<std::string> companyId = package ? std::optional<std::string>(package->companyId()) : std::nullopt;
    QCoro::Task<void> showing = showDeviceControl(this, std::move(session), std::move(companyId), picker_);
    co_await std::move(showing);
    // Refreshes after the confirmation window closes, since it may have changed what the engine
    // reports.
    if (self && isVisible())
        refresh();
}

} // namespace korvela
