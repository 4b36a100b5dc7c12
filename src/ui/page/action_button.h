#pragma once

#include "core/export.h"
#include "core/json.h"

#include <QCoroTask>
#include <QPushButton>
#include <string>

namespace korvela {

class ScenarioDataSource;

// The button of a page element of type "button": it runs its action through
// the page's data source and shows the outcome. It is enabled only when it is
// idle, its element allows it and the source says the action may run now.
class KORVELA_EXPORT ActionButton : public QPushButton {
    Q_OBJECT

public:
    static constexpr const char* kBusyLabel = "Ожидание подтверждения…";

    ActionButton(ScenarioDataSource* source, std::string action, QString label, bool enabled,
                 QWidget* parent = nullptr);

    const std::string& action() const { return action_; }
    bool busy() const { return busy_; }
    void setLabel(const QString& label);
    // Whether the module allows the action now, beside the source's say.
    void setActionEnabled(bool enabled);
    // The operator's value the next press sends (a setpoint, a switch
    // position); null for an action with a declared payload.
    void setChosenValue(json::value value) { chosen_ = std::move(value); }
    const json::value& chosenValue() const { return chosen_; }
    // A question the operator answers with "Да" before anything else
    // happens (a switch changing state); none when empty.
    void setQuestion(QString question) { question_ = std::move(question); }
    // Asks the source again whether the action may run; the page calls it on
    // every rendering so the button follows logins and projections.
    void refresh();

    // The text of the result dialog for an action result map.
    static QString resultTitle(const json::object& result);
    static QString resultBody(const json::object& result);

signals:
    // The press has run its course: dialog closed or failure shown.
    void settled();

private:
    QCoro::Task<void> run();
    QCoro::Task<void> showResult(const json::object& result);
    QCoro::Task<bool> ask(const QString& question);
    void setBusy(bool busy);

    ScenarioDataSource* source_;
    std::string action_;
    QString label_;
    bool enabled_;
    bool busy_ = false;
    json::value chosen_;
    QString question_;
};

} // namespace korvela
