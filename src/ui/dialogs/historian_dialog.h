#pragma once

#include "core/export.h"
#include "runtime/history/historian_settings.h"

#include <QDialog>
#include <QTimer>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QWidget;

namespace korvela {

class Historian;
class Preferences;

// "Архив и журнал": what the historian is doing now (where it writes, why it
// does not, what it set aside or gave up, a disk short of space) and its
// station-local settings, which take effect when the station starts again.
// Only a logged-in operator gets here.
class KORVELA_EXPORT HistorianDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kContentWidth = 520;

    // `historian` is null while the historian is switched off.
    HistorianDialog(Preferences& preferences, const Historian* historian, QWidget* parent = nullptr);

    // Checks and stores the form; the outcome line says what happened.
    bool save();
    QString outcomeText() const;
    QString stateText() const;

private:
    QLineEdit* addField(QFormLayout* form, const QString& label, const char* name, const std::string& value);
    void showStatus();
    void showBackend();
    HistorianSettingsForm formValues() const;

    Preferences& preferences_;
    const Historian* historian_;
    QLabel* state_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* outcome_ = nullptr;
    QComboBox* backend_ = nullptr;
    QLineEdit* retentionDays_ = nullptr;
    QLineEdit* sizeCap_ = nullptr;
    QLineEdit* lowSpace_ = nullptr;
    QFormLayout* form_ = nullptr;
    QLabel* passwordNote_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* database_ = nullptr;
    QLineEdit* user_ = nullptr;
    QTimer refresh_;
};

} // namespace korvela
