#pragma once

#include "core/export.h"
#include "core/json.h"

#include <QCoroTask>
#include <QDialog>
#include <QString>
#include <map>
#include <string>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korvela {

class Engine;

// "Подключения": where each driver of the applied scenario connects, with
// its kind and present state, and — on a server — where the station shares
// its values. Only a logged-in operator gets here. A saved password is never
// put back into a field: an empty password field keeps it.
class KORVELA_EXPORT ConnectionsDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kContentWidth = 520;

    explicit ConnectionsDialog(Engine& engine, QWidget* parent = nullptr);

    // The state line of a driver, as shown ("" when it has no row).
    QString stateText(const std::string& driverId) const;
    // The fields of a row by their keys, for the tests and the save.
    QLineEdit* field(const std::string& driverId, const std::string& key) const;
    QCoro::Task<void> save(std::string driverId);

signals:
    // A save finished, well or not; the text is what the row shows.
    void saved(const QString& outcome);

private:
    struct Row {
        std::string kind;
        QLabel* state = nullptr;
        // What the last save did, across the whole row; an error in its tone.
        QLabel* outcome = nullptr;
        std::map<std::string, QLineEdit*> fields;
        bool passwordSaved = false;
    };

    void build();
    void addRow(const std::string& driverId, const std::string& kind, const QString& title,
                const json::object* saved);
    void refreshStates();
    json::object fieldsOf(const Row& row) const;
    void showOutcome(const std::string& driverId, const QString& text, bool failed);
    // Whether saving the row would send a password in clear to a broker on
    // another machine: a password, no CA file, a host that is not loopback.
    bool passwordInClear(const Row& row) const;
    QCoro::Task<bool> confirmPasswordInClear(QString host);

    Engine& engine_;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::map<std::string, Row> rows_;
};

} // namespace korvela
