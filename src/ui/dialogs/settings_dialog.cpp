/*
 * Builds the protected settings dialog and keeps it in step with the engine: role segments, role
 * and source status, scenario error, scenario name and version, build notice and device ID.
 * refresh() redraws all of it on each Engine::changed, while refreshRoleLine() alone follows the
 * tag store's notifications, which carry source states. Role changes and the device confirmation
 * run as detached coroutines started from button clicks; each guards the dialog with a QPointer
 * because the dialog may close while they await. The catalogue, import and forgotten-password
 * buttons close the dialog first and then emit their signal for the shell.
 */
#include "ui/dialogs/settings_dialog.h"

#include "core/detached_task.h"
#include "platform/dialog_frame.h"
#include "runtime/engine/engine.h"
#include "runtime/sources/live_sources.h"
#include "runtime/tags/tag_store.h"
#include "scenario/build_identity.h"
#include "scenario/catalog.h"
#include "scenario/package.h"
#include "ui/base/content_scroll_area.h"
#include "ui/base/core_listenable.h"
#include "ui/dialogs/device_control_dialog.h"
#include "ui/base/dialog_parts.h"
#include "ui/base/failure_explanation.h"
#include "ui/base/theme.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace korvela {

namespace {

using dialog::textLine;
using dialog::Tone;

// Counts connected sources against all of them; a null source set reads as none. For example, 2 of
// 3 connected gives "источники данных запущены, подключено 2 из 3 (см. «Подключения»).", while 3
// of 3 gives the "работают" wording.
QString sourcesText(const LiveSources* sources)
{
    const qsizetype total = sources ? static_cast<qsizetype>(sources->sources().size()) : 0;
    if (total == 0)
        return QStringLiteral("в сценарии нет источников данных для этой роли.");
    const auto connected = std::count_if(sources->sources().begin(), sources->sources().end(),
                                         [](const auto& source) { return source->state() == SourceState::connected; });
    const QString counts = QStringLiteral("подключено %1 из %2").arg(connected).arg(total);
    if (connected == total)
        return QStringLiteral("источники данных работают, ") + counts + QLatin1Char('.');
    return QStringLiteral("источники данных запущены, ") + counts + QStringLiteral(" (см. «Подключения»).");
}

// An empty optional means publishing is not configured; false means it is configured but the
// broker cannot be reached.
QString sharingText(std::optional<bool> sharing)
{
    if (!sharing)
        return QStringLiteral("Публикация для других станций не настроена.");
    return *sharing ? QStringLiteral("Значения публикуются для других станций.")
                    : QStringLiteral("Публикация для других станций: нет связи с брокером.");
}

// A missing key or a non-string value gives an empty string, so a manifest without a version still
// yields a line.
QString manifestText(const json::object& manifest, std::string_view key)
{
    const json::value* value = manifest.if_contains(key);
    return value && value->is_string() ? QString::fromUtf8(value->as_string().c_str()) : QString();
}

} // namespace

// Joins one sentence per missing piece with a space; when nothing is missing the result is empty,
// and refresh() then hides the label.
QString SettingsDialog::buildNotice(bool catalogConfigured, bool developmentRoot)
{
    QStringList lacks;
    if (developmentRoot)
        lacks << QStringLiteral("Проверочная сборка: пакеты проверяются ключом разработки, а не ключом издателя.");
    if (!catalogConfigured)
        lacks << QStringLiteral("Каталог сценариев в этой сборке не настроен; загружайте сценарии из файла.");
    return lacks.join(QLatin1Char(' '));
}

QString SettingsDialog::roleStateLine(const Engine& engine)
{
    // Without an applied package the sources are not reported at all; only a server gets the
    // sharing sentence after its sources.
    const bool server = engine.role() == NodeRole::server;
    const QString role = server ? QStringLiteral("Сервер: ") : QStringLiteral("Клиент: ");
    if (!engine.package())
        return role + QStringLiteral("сценарий не применён, источники данных не запущены.");
    QString line = role + sourcesText(engine.liveSources());
    if (server)
        line += QLatin1Char(' ') + sharingText(engine.sharingConnected());
    return line;
}

SettingsDialog::SettingsDialog(Engine& engine, QWidget* parent, FilePicker* picker)
    : QDialog(parent, kDialogWindowFlags),
      engine_(engine),
      picker_(picker),
      client_(dialog::segmentButton(QStringLiteral("Клиент"), "roleClient")),
      server_(dialog::segmentButton(QStringLiteral("Сервер"), "roleServer"))
{
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(QStringLiteral("Настройки"));
    setModal(true);

    auto* content = new QWidget;
    // The column keeps kContentWidth whatever the text length; longer texts wrap instead of
    // widening the dialog.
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
    // Each click starts chooseRole detached; chooseRole itself refuses a second change while one
    // is pending, so repeated clicks only redraw.
    connect(client_, &QPushButton::clicked, this, [this] { runDetached(chooseRole(NodeRole::client), "SettingsDialog::chooseRole"); });
    connect(server_, &QPushButton::clicked, this, [this] { runDetached(chooseRole(NodeRole::server), "SettingsDialog::chooseRole"); });

    roleLine_ = textLine("roleLine");
    column->addWidget(roleLine_);
    roleErrorLine_ = textLine("roleError", Tone::Error);
    column->addWidget(roleErrorLine_);

    deviceControl_ = new QPushButton(QStringLiteral("Подтверждение устройства мастером"));
    deviceControl_->setObjectName(QStringLiteral("deviceControl"));
    // A failure to get the control session is shown in controlError_, which stays hidden until
    // then.
    connect(deviceControl_, &QPushButton::clicked, this, [this] { runDetached(deviceControl(), "SettingsDialog::deviceControl"); });
    column->addWidget(deviceControl_);
    controlError_ = textLine("controlError", Tone::Error);
    controlError_->hide();
    column->addWidget(controlError_);
    catalog_ = new QPushButton(QStringLiteral("Каталог сценариев"));
    catalog_->setObjectName(QStringLiteral("catalog"));
    column->addWidget(catalog_);
    connect(catalog_, &QPushButton::clicked, this, [this] {
        // accept() closes the dialog before the signal, so the shell handles the catalogue with
        // the settings already closed.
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

    // Commands need the second password; without it the master's reset is the way back.
    auto* forgotSecond = new QPushButton(QStringLiteral("Забыл второй пароль"));
    forgotSecond->setObjectName(QStringLiteral("forgotSecond"));
    forgotSecond->setFlat(true);
    // With autoDefault off, this flat button does not become the default button when it takes
    // focus.
    forgotSecond->setAutoDefault(false);
    column->addWidget(forgotSecond, 0, Qt::AlignLeft);
    connect(forgotSecond, &QPushButton::clicked, this, [this] {
        accept();
        emit secondPasswordForgotten();
    });

    scenarioError_ = textLine("scenarioError", Tone::Warning);
    column->addWidget(scenarioError_);
    // The name comes from the scenario's author.
    scenario_ = textLine("scenario");
    column->addWidget(scenario_);
    notice_ = textLine("buildNotice", Tone::Warning);
    column->addWidget(notice_);
    deviceId_ = textLine("deviceId", Tone::Muted);
    // Appends to whatever stylesheet textLine gave the Muted label instead of replacing it.
    deviceId_->setStyleSheet(deviceId_->styleSheet() + QStringLiteral(" font-size: 12px;"));
    deviceId_->setWordWrap(false);
    // No wrapping, plus mouse selection, keeps the whole ID on one line where it can be copied.
    deviceId_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(deviceId_);
    column->addStretch();

    auto* outer = dialog::frameLayout(this);
    outer->setSpacing(12);
    outer->addWidget(new ContentScrollArea(content), 1);
    auto* actions = new QDialogButtonBox;
    QPushButton* close = actions->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close"));
    connect(actions, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(actions);

    connect(&engine_, &Engine::changed, this, &SettingsDialog::refresh);
    // Source states arrive with the samples, as facts of the tag store.
    connect(CoreUiListenable::listenable(engine_.tags().notifier()), &CoreListenableAdapter::changed, this,
            &SettingsDialog::refreshRoleLine);
    // refresh() runs once here so the dialog shows the current state before any change signal;
    // focus then goes to the segment of the current role.
    refresh();
    (engine_.role() == NodeRole::server ? server_ : client_)->setFocus(Qt::OtherFocusReason);
}

void SettingsDialog::keyPressEvent(QKeyEvent* event)
{
    // Enter on a role segment does nothing: the dialog would hand it to its
    // default button, "Подтверждение устройства мастером" (Qt makes the first
    // button the default), and open that dialog.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (client_->hasFocus() || server_->hasFocus())) {
        event->accept();
        return;
    }
    // Every other key, including Enter outside the segments, keeps the dialog's default handling.
    QDialog::keyPressEvent(event);
}

void SettingsDialog::refresh()
{
    const NodeRole role = engine_.role();
    // The checked marks are set by hand because the segments share no exclusive group.
    client_->setChecked(role == NodeRole::client);
    server_->setChecked(role == NodeRole::server);
    // The segment being chosen stays enabled and keeps the keyboard focus: a
    // disabled one would hand it on to the next button, which Enter would press.
    client_->setEnabled(!choosingRole_ || pendingRole_ == NodeRole::client);
    // For example, while a switch to server is pending, client is disabled and server stays
    // enabled; with nothing pending both are enabled.
    server_->setEnabled(!choosingRole_ || pendingRole_ == NodeRole::server);
    refreshRoleLine();
    roleErrorLine_->setText(roleError_);
    roleErrorLine_->setVisible(!roleError_.isEmpty());

    const auto& error = engine_.scenarioError();
    // Without a scenario error the label is emptied and hidden.
    scenarioError_->setText(error ? explainedFailure(*error) : QString());
    scenarioError_->setVisible(error.has_value());

    const ScenarioPackage* package = engine_.package();
    if (package) {
        const json::object& manifest = package->manifest();
        // Name and version are joined with a bullet; a missing field leaves its side empty.
        scenario_->setText(manifestText(manifest, "name") + QStringLiteral(" • ") + manifestText(manifest, "version"));
    }
    scenario_->setVisible(package != nullptr);
    deviceId_->setText(QStringLiteral("ID устройства: ") + QString::fromStdString(engine_.localNodeId()));
    notice_->setText(buildNotice(catalogHostConfigured(), developmentTrustRoot()));
    notice_->setVisible(!notice_->text().isEmpty());
    // Any refresh may change which labels are visible, so the dialog is fitted again.
    ContentScrollArea::fitDialog(this);
}

void SettingsDialog::refreshRoleLine()
{
    const QString line = roleStateLine(engine_);
    // Equal text skips both the update and the refit, since tag store notifications arrive with
    // every sample.
    if (roleLine_->text() == line)
        return;
    roleLine_->setText(line);
    ContentScrollArea::fitDialog(this);
}

QCoro::Task<void> SettingsDialog::chooseRole(NodeRole role)
{
    // A click on the current role, or during another switch, only redraws, which resets the
    // segments' checked marks to the engine's role.
    if (choosingRole_ || role == engine_.role()) {
        refresh();
        co_return;
    }
    // The dialog may be closed while the engine switches roles.
    QPointer<SettingsDialog> self(this);
    choosingRole_ = true;
    pendingRole_ = role;
    roleError_.clear();
    refresh();
    QString failure;
    try {
        co_await engine_.chooseRole(role);
    } catch (const std::exception& error) {
        // Only std::exception failures are caught; their message becomes the text of
        // roleErrorLine_.
        failure = explainedFailure(error.what());
    }
    if (!self)
        co_return;
    // choosingRole_ is cleared only while the dialog exists; the next refresh enables both
    // segments again and shows the error, or hides it when empty.
    choosingRole_ = false;
    roleError_ = failure;
    refresh();
}

QCoro::Task<void> SettingsDialog::deviceControl()
{
    QPointer<SettingsDialog> self(this);
    std::shared_ptr<DeviceControlSession> session;
    try {
        session = co_await engine_.control();
    } catch (const std::exception& error) {
        // Without an identity there is nothing to confirm; say why.
        if (self) {
            controlError_->setText(explainedFailure(error.what()));
            controlError_->show();
        }
        co_return;
    }
    // If the dialog was closed or hidden while the session was fetched, the confirmation is not
    // shown.
    if (!self || !isVisible())
        co_return;
    controlError_->hide();
    const ScenarioPackage* package = engine_.package();
    // The company ID comes from the applied package; without a package nullopt is passed on.
    std::optional<std::string> companyId = package ? std::optional<std::string>(package->companyId()) : std::nullopt;
    // Awaits showDeviceControl, which receives this dialog, the session, the company ID and the
    // picker.
    QCoro::Task<void> showing = showDeviceControl(this, std::move(session), std::move(companyId), picker_);
    co_await std::move(showing);
    // The redraw happens only if the dialog is still present and shown, so that it reflects
    // whatever the confirmation changed.
    if (self && isVisible())
        refresh();
}

} // namespace korvela
