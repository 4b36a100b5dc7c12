#pragma once

#include "core/export.h"
#include "runtime/commands/command_confirmation.h"

#include <QCoroTask>
#include <QDialog>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace korvela {

class ScenarioDataSource;

// Shows what a command will send and where, and takes the second password
// for it. The password is checked by the source's owner, which counts wrong
// entries and blocks them as it does for the first password; a wrong one
// leaves the dialog open for another try. On success the dialog closes with
// the confirmation the command must carry.
class KORVELA_EXPORT CommandConfirmationDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kContentWidth = 440;

    CommandConfirmationDialog(ScenarioDataSource& source, CommandPreview preview, QWidget* parent = nullptr);

    bool busy() const { return busy_; }
    QString errorText() const;
    // The confirmation issued for the command; empty until the password held.
    const std::string& confirmation() const { return confirmation_; }

    // The lines that say what goes where: action, value, source, destination.
    static QStringList detailLines(const CommandPreview& preview);

    QCoro::Task<void> submit();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setBusy(bool busy);
    void setError(const QString& text);

    ScenarioDataSource& source_;
    CommandPreview preview_;
    std::string confirmation_;
    bool busy_ = false;

    QLineEdit* password_ = nullptr;
    QLabel* error_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* send_ = nullptr;
};

// Asks for the command's confirmation where one is needed: the confirmation
// to carry, an empty text when the owner needs none now, or nothing when the
// operator cancelled. The dialog belongs to `window`; `chosen` is the
// operator's value for a command that takes one.
QCoro::Task<std::optional<std::string>> confirmCommandWith(QWidget* window, ScenarioDataSource& source,
                                                           std::string actionId, json::value chosen = nullptr);

} // namespace korvela
