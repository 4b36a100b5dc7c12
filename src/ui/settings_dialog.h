#pragma once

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
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kContentWidth = 540;
    // The build notice for what the dialog's buttons offer.
    static QString buildNotice(bool catalog, bool deviceControl);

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

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* addLine(const char* name, const QString& style);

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
