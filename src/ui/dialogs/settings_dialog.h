#pragma once

#include "core/export.h"
#include "scenario/node_role.h"

#include <QCoroTask>
#include <QDialog>

class QAbstractButton;
class QLabel;
class QPushButton;

namespace korvela {

class Engine;
class FilePicker;

// The protected settings, opened only behind the first-password gate: the
// station's role, the way to a master's confirmation, the scenario sources,
// and what the station currently runs.
class KORVELA_EXPORT SettingsDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kContentWidth = 540;
    // What this build lacks for a control room: a catalogue host, a trust
    // root of its own; empty when it lacks nothing.
    static QString buildNotice(bool catalogConfigured, bool developmentRoot);
    // The role and what the station runs in it: its data sources, and for a
    // server whether it publishes its values to other stations.
    static QString roleStateLine(const Engine& engine);

    // Without a picker the station's file dialog is used.
    explicit SettingsDialog(Engine& engine, QWidget* parent = nullptr, FilePicker* picker = nullptr);

    // Shows the engine's present state.
    void refresh();
    QCoro::Task<void> chooseRole(NodeRole role);
    // "Подтверждение устройства мастером".
    QCoro::Task<void> deviceControl();

signals:
    // "Загрузить сценарий из файла": the dialog has closed; the shell imports.
    void importChosen();
    // "Каталог сценариев": the dialog has closed; the shell opens the catalogue.
    void catalogChosen();
    // "Забыл второй пароль": the dialog has closed; the shell starts the
    // recovery through the master, as for the first password.
    void secondPasswordForgotten();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The sources change state far more often than anything else here.
    void refreshRoleLine();

    Engine& engine_;
    FilePicker* picker_;
    bool choosingRole_ = false;
    NodeRole pendingRole_ = NodeRole::client;
    QString roleError_;

    QPushButton* client_;
    QPushButton* server_;
    QPushButton* deviceControl_;
    QPushButton* catalog_;
    QLabel* notice_;
    QLabel* roleLine_;
    QLabel* roleErrorLine_;
    QLabel* controlError_;
    QLabel* scenarioError_;
    QLabel* scenario_;
    QLabel* deviceId_;
};

} // namespace korvela
