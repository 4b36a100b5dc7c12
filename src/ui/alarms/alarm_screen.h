#pragma once

// ui/alarms: what the operator sees and hears of the alarms: the banner in
// every header, the alarm list with its tabs and requests, the shelving
// dialog and the tones. Uses ui/base only.

#include "core/export.h"
#include "ui/alarms/alarm_list_model.h"
#include "ui/alarms/alarm_list_view.h"

#include <QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;

namespace korvela {

// "Тревоги": the alarm list with its tabs (current, shelved, suppressed,
// out of service, and panels others add), filters by group and priority,
// the operator's requests, and the selected alarm's guidance. Requests go
// through the login gate first, as every protected action of the station.
class KORVELA_EXPORT AlarmScreen : public QWidget {
    Q_OBJECT

public:
    // True once an operator is logged in (the gate may ask for the password).
    using Gate = std::function<QCoro::Task<bool>()>;

    AlarmScreen(AlarmFeed& feed, Gate gate, QWidget* parent = nullptr);

    AlarmListModel& model() { return model_; }
    AlarmListView* list() const { return list_; }
    // A further tab beside the alarm categories (the alarm report, say).
    void addPanel(const QString& title, QWidget* panel);
    // The alarm under the cursor, if any.
    std::optional<std::string> currentAlarm() const;
    void selectAlarm(const std::string& alarmId);
    QString statusText() const;

    // One request about the current alarm behind the login gate, its outcome
    // shown below the list.
    QCoro::Task<void> requestForCurrent(QCoro::Task<void> (AlarmFeed::*request)(std::string), QString done);
    QCoro::Task<void> acknowledgeCurrent();
    QCoro::Task<void> acknowledgeVisible();
    QCoro::Task<void> shelveCurrent();
    QCoro::Task<void> unshelveCurrent();

signals:
    // The operator wants the alarm's page.
    void pageRequested(std::string pageId);

private:
    void tabChosen(int index);
    void rebuildFilters();
    void modelAboutToReset();
    void modelRebuilt();
    void updateDetails();
    void updateTabTitles();
    void showStatus(const QString& text, bool failure);
    QCoro::Task<bool> pass();

    AlarmFeed& feed_;
    Gate gate_;
    AlarmListModel model_;
    QTabBar* tabs_;
    QStackedWidget* stack_;
    QWidget* listPage_;
    QComboBox* group_;
    QComboBox* priority_;
    AlarmListView* list_;
    QLabel* details_;
    QLabel* guidance_;
    QLabel* status_;
    QPushButton* acknowledge_;
    QPushButton* acknowledgeAll_;
    QPushButton* shelve_;
    QPushButton* unshelve_;
    QPushButton* openPage_;
    std::optional<std::string> keptCurrent_;
    bool busy_ = false;
};

} // namespace korvela
