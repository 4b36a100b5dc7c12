/*
 * Builds the alarm screen: a tab bar over a stacked widget whose page 0 holds the filters, the
 * alarm list, the detail lines and the request buttons, and whose later pages are panels given to
 * addPanel. The four category tabs all show that one page and only switch the model's category,
 * while the combo boxes set its group and priority filters. Around every model reset the screen
 * notes the alarm under the cursor and puts the cursor back on it, then refills the group filter,
 * recounts the tab titles and refreshes the details and buttons. Requests run as detached
 * coroutines, one at a time under busy_, each behind the gate, and a QPointer to the screen guards
 * every step taken after a suspension.
 */
#include "ui/alarms/alarm_screen.h"

#include "core/detached_task.h"
#include "platform/dialog_wait.h"
#include "ui/alarms/alarm_look.h"
#include "ui/alarms/shelve_dialog.h"
#include "ui/base/dialog_parts.h"
#include "ui/base/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>
#include <iterator>

namespace korvela {
namespace {

constexpr int kNavigationClearance = 72;

// The order of the category tabs: tab i below four shows kCategories[i], and tabChosen and
// updateTabTitles rely on that, so panel tabs come after these.
constexpr AlarmCategory kCategories[] = {AlarmCategory::current, AlarmCategory::shelved, AlarmCategory::suppressed,
                                         AlarmCategory::outOfService};

// Returns an empty string for a value outside the four listed categories.
QString categoryTitle(AlarmCategory category)
{
    switch (category) {
    case AlarmCategory::current:
        return QStringLiteral("Текущие");
    case AlarmCategory::shelved:
        return QStringLiteral("Отложенные");
    case AlarmCategory::suppressed:
        return QStringLiteral("Подавленные");
    case AlarmCategory::outOfService:
        return QStringLiteral("Выведенные из работы");
    }
    return {};
}

// The accessible name repeats the caption, so assistive tools read the same words the operator
// sees.
QPushButton* requestButton(const QString& text, const char* name)
{
    QPushButton* button = dialog::actionButton(text, name);
    button->setAccessibleName(text);
    return button;
}

// Turns a caught exception into status text, passing along a generic "request not done" fallback.
QString failureOf(std::exception_ptr failure)
{
    return dialog::failureText(failure, QStringLiteral("Запрос не выполнен"));
}

} // namespace

// model_ is declared before list_ in the class, so the view is built on a model that already
// exists.
AlarmScreen::AlarmScreen(AlarmFeed& feed, Gate gate, QWidget* parent)
    : QWidget(parent),
      feed_(feed),
      gate_(std::move(gate)),
      model_(feed),
      tabs_(new QTabBar),
      stack_(new QStackedWidget),
      listPage_(new QWidget),
      group_(new QComboBox),
      priority_(new QComboBox),
      list_(new AlarmListView(model_)),
      details_(dialog::textLine("alarmDetails", dialog::Tone::Muted)),
      guidance_(dialog::textLine("alarmGuidance")),
      status_(dialog::textLine("alarmStatus")),
      acknowledge_(requestButton(QStringLiteral("Квитировать"), "alarmAcknowledge")),
      acknowledgeAll_(requestButton(QStringLiteral("Квитировать все"), "alarmAcknowledgeAll")),
      shelve_(requestButton(QStringLiteral("Отложить"), "alarmShelve")),
      unshelve_(requestButton(QStringLiteral("Вернуть"), "alarmUnshelve")),
      openPage_(requestButton(QStringLiteral("Открыть страницу"), "alarmOpenPage"))
{
    setObjectName(QStringLiteral("alarmScreen"));
    auto* column = new QVBoxLayout(this);
    // The page navigation lies over the bottom of the content: the buttons stay above it.
    column->setContentsMargins(16, 8, 16, kNavigationClearance);
    column->setSpacing(8);

    tabs_->setObjectName(QStringLiteral("alarmTabs"));
    tabs_->setAccessibleName(QStringLiteral("Разделы тревог"));
    tabs_->setExpanding(false);
    tabs_->setDrawBase(false);
    // Tabs are added in kCategories order, which makes tab index equal to category index.
    for (AlarmCategory category : kCategories)
        tabs_->addTab(categoryTitle(category));
    column->addWidget(tabs_);
    column->addWidget(stack_, 1);

    auto* listColumn = new QVBoxLayout(listPage_);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(8);
    auto* filters = new QHBoxLayout;
    auto* groupCaption = new QLabel(QStringLiteral("Группа"));
    groupCaption->setBuddy(group_);
    group_->setObjectName(QStringLiteral("alarmGroupFilter"));
    group_->setAccessibleName(QStringLiteral("Группа"));
    group_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* priorityCaption = new QLabel(QStringLiteral("Приоритет"));
    priorityCaption->setBuddy(priority_);
    priority_->setObjectName(QStringLiteral("alarmPriorityFilter"));
    priority_->setAccessibleName(QStringLiteral("Приоритет"));
    // The first item carries data 0 for no priority filter; each other item carries its priority
    // number, which the handler below hands to setPriority.
    priority_->addItem(QStringLiteral("Все приоритеты"), 0);
    for (int priority = 1; priority <= 4; ++priority)
        priority_->addItem(QStringLiteral("%1 — %2").arg(priority).arg(alarm_look::priorityName(priority)), priority);
    filters->addWidget(groupCaption);
    filters->addWidget(group_);
    filters->addSpacing(16);
    filters->addWidget(priorityCaption);
    filters->addWidget(priority_);
    filters->addStretch();
    listColumn->addLayout(filters);
    listColumn->addWidget(list_, 1);
    listColumn->addWidget(details_);
    guidance_->setAccessibleName(QStringLiteral("Что делать"));
    listColumn->addWidget(guidance_);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {acknowledge_, acknowledgeAll_, shelve_, unshelve_, openPage_})
        buttons->addWidget(button);
    buttons->addStretch();
    listColumn->addLayout(buttons);
    listColumn->addWidget(status_);
    stack_->addWidget(listPage_);

    connect(tabs_, &QTabBar::currentChanged, this, &AlarmScreen::tabChosen);
    connect(group_, &QComboBox::currentIndexChanged, this,
            [this] { model_.setGroup(group_->currentIndex() <= 0 ? QString() : group_->currentText()); });
    connect(priority_, &QComboBox::currentIndexChanged, this,
            [this] { model_.setPriority(priority_->currentData().toInt()); });
    // The current alarm is noted before the reset invalidates every index, so modelRebuilt can
    // look it up again afterwards.
    connect(&model_, &QAbstractItemModel::modelAboutToBeReset, this, &AlarmScreen::modelAboutToReset);
    connect(&model_, &AlarmListModel::rebuilt, this, &AlarmScreen::modelRebuilt);
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, &AlarmScreen::updateDetails);
    // The keyboard request from the list and the button take the same path, so they obey the same
    // busy and gate rules.
    connect(list_, &AlarmListView::acknowledgeRequested, this, [this] { runDetached(acknowledgeCurrent(), "AlarmScreen::acknowledgeCurrent"); });
    connect(acknowledge_, &QPushButton::clicked, this, [this] { runDetached(acknowledgeCurrent(), "AlarmScreen::acknowledgeCurrent"); });
    connect(acknowledgeAll_, &QPushButton::clicked, this, [this] { runDetached(acknowledgeVisible(), "AlarmScreen::acknowledgeVisible"); });
    connect(shelve_, &QPushButton::clicked, this, [this] { runDetached(shelveCurrent(), "AlarmScreen::shelveCurrent"); });
    connect(unshelve_, &QPushButton::clicked, this, [this] { runDetached(unshelveCurrent(), "AlarmScreen::unshelveCurrent"); });
    connect(openPage_, &QPushButton::clicked, this, [this] {
        // The page id is read from the row under the cursor at the moment of the click.
        if (const auto alarm = currentAlarm(); alarm && list_->currentIndex().isValid())
            emit pageRequested(model_.definitionAt(list_->currentIndex().row()).page);
    });
    // Focus given to the screen lands on the list, which takes the keyboard requests.
    setFocusProxy(list_);
    // No rebuild signal has fired for the model's first contents, so this fills the filters, tab
    // titles and details once.
    modelRebuilt();
}

// The panel becomes stack page n and tab 3 + n, where n is its place among added panels counted
// from 1. Page 0 is the shared list page.
void AlarmScreen::addPanel(const QString& title, QWidget* panel)
{
    stack_->addWidget(panel);
    tabs_->addTab(title);
}

// Tabs 0 to 3 share listPage_ and only change the model's category. A panel tab maps past the
// shared page, so tab 4 shows page 1 and tab 5 shows page 2.
void AlarmScreen::tabChosen(int index)
{
    if (index >= 0 && index < static_cast<int>(std::size(kCategories))) {
        stack_->setCurrentWidget(listPage_);
        model_.setCategory(kCategories[index]);
        return;
    }
    stack_->setCurrentIndex(index - static_cast<int>(std::size(kCategories)) + 1);
}

void AlarmScreen::modelAboutToReset()
{
    keptCurrent_ = currentAlarm();
}

// For example, an alarm on row 3 that is on row 1 after the rebuild keeps the cursor; one that has
// left the category gives -1, and the cursor goes to row 0.
void AlarmScreen::modelRebuilt()
{
    // The cursor stays on its alarm across rebuilds; else on the first row.
    const int row = keptCurrent_ ? model_.rowOf(*keptCurrent_) : -1;
    // With no rows the cursor is left unset, and updateDetails shows the empty-section text.
    if (model_.rowCount() > 0)
        list_->setCurrentIndex(model_.index(row >= 0 ? row : 0));
    // Cleared so that a later rebuild without a preceding reset does not return to a stale alarm.
    keptCurrent_.reset();
    rebuildFilters();
    updateTabTitles();
    updateDetails();
}

// Rebuilds the group combo only when its items, after the "all groups" entry, differ from the
// model's groups. This keeps the choice and signals untouched on ordinary rebuilds.
void AlarmScreen::rebuildFilters()
{
    const QStringList groups = model_.groups();
    QStringList shown;
    for (int i = 1; i < group_->count(); ++i)
        shown.push_back(group_->itemText(i));
    // The count check makes the first call fill the combo even when there are no groups and both
    // lists are empty.
    if (group_->count() > 0 && shown == groups)
        return;
    const QString chosen = group_->currentIndex() > 0 ? group_->currentText() : QString();
    // Blocks currentIndexChanged while the items are replaced, so clear and addItems do not push
    // intermediate groups into the model.
    const QSignalBlocker quiet(group_);
    group_->clear();
    group_->addItem(QStringLiteral("Все группы"));
    group_->addItems(groups);
    const int again = group_->findText(chosen);
    // The earlier choice is found again by its text. If it is gone, findText returns -1 and the
    // combo falls back to "all groups"; the model is then cleared directly because the blocked
    // signal did not do it.
    group_->setCurrentIndex(again > 0 ? again : 0);
    if (again <= 0)
        model_.setGroup({});
}

// Titles show each category's count, such as "Текущие (3)". Panel tabs beyond the four are left as
// given.
void AlarmScreen::updateTabTitles()
{
    for (size_t i = 0; i < std::size(kCategories); ++i) {
        const int count = model_.count(kCategories[i]);
        tabs_->setTabText(static_cast<int>(i), QStringLiteral("%1 (%2)").arg(categoryTitle(kCategories[i])).arg(count));
    }
}

std::optional<std::string> AlarmScreen::currentAlarm() const
{
    const QModelIndex index = list_->currentIndex();
    // The row check guards against an index that outlives a shrunk model.
    if (!index.isValid() || index.row() >= model_.rowCount())
        return std::nullopt;
    return model_.definitionAt(index.row()).id;
}

void AlarmScreen::selectAlarm(const std::string& alarmId)
{
    // Does nothing when the alarm is not among the rows of the current category and filters.
    const int row = model_.rowOf(alarmId);
    if (row >= 0)
        list_->setCurrentIndex(model_.index(row));
}

QString AlarmScreen::statusText() const
{
    return status_->text();
}

// Derives every button state from the row under the cursor. While a request runs or the feed
// cannot take requests, all request buttons are off; opening the page depends only on the row
// having one. Shelving needs the definition to allow it and the alarm to be neither out of service
// nor already shelved, and only a shelved alarm can be returned.
void AlarmScreen::updateDetails()
{
    const QModelIndex index = list_->currentIndex();
    const bool any = index.isValid() && index.row() < model_.rowCount();
    const bool mayAsk = feed_.canRequest() && !busy_;
    acknowledge_->setEnabled(mayAsk && any && model_.rowAt(index.row()).needsAcknowledgement());
    acknowledgeAll_->setEnabled(mayAsk && model_.hasUnacknowledged());
    shelve_->setEnabled(mayAsk && any && model_.definitionAt(index.row()).shelvingAllowed
                        && model_.rowAt(index.row()).status.state != AlarmState::outOfService
                        && model_.rowAt(index.row()).status.state != AlarmState::shelved);
    unshelve_->setEnabled(mayAsk && any && model_.rowAt(index.row()).status.state == AlarmState::shelved);
    openPage_->setEnabled(any && !model_.definitionAt(index.row()).page.empty());
    if (!any) {
        // The empty-section text appears only when the list has no rows; rows without a cursor
        // leave the line blank.
        details_->setText(model_.rowCount() == 0 ? QStringLiteral("Тревог в этом разделе нет") : QString());
        guidance_->clear();
        return;
    }
    const AlarmRow& row = model_.rowAt(index.row());
    const AlarmDefinition& definition = model_.definitionAt(index.row());
    // The first arg fills %1 with the number. The three-string arg then fills %2 to %4 in one
    // pass, so a '%' inside those texts is not read as a marker.
    QString details = QStringLiteral("Приоритет %1 (%2) · %3 · с %4")
                          .arg(definition.priority)
                          .arg(alarm_look::priorityName(definition.priority),
                               alarm_look::stateText(row.status.state, row.status.acknowledged),
                               alarm_look::timeText(row.raisedAtMs, feed_.nowMs()));
    if (row.status.shelvedUntil)
        details += QStringLiteral(" · отложена до ") + alarm_look::timeText(*row.status.shelvedUntil, feed_.nowMs());
    if (!definition.group.empty())
        details += QStringLiteral(" · ") + QString::fromStdString(definition.group);
    details_->setText(details);
    guidance_->setText(definition.guidance.empty()
                           ? QString()
                           : QStringLiteral("Что делать: ") + QString::fromStdString(definition.guidance));
}

void AlarmScreen::showStatus(const QString& text, bool failure)
{
    status_->setStyleSheet(dialog::toneStyle(failure ? dialog::Tone::Error : dialog::Tone::Muted));
    status_->setText(text);
}

// Without a gate every request is granted. An exception from the gate's task reaches the caller's
// try block.
QCoro::Task<bool> AlarmScreen::pass()
{
    if (!gate_) {
        co_return true;
    }
    QCoro::Task<bool> asking = gate_();
    const bool granted = co_await std::move(asking);
    co_return granted;
}

// The alarm id is taken before any suspension, so the request goes to the alarm selected at the
// click even if the cursor moves while the gate asks. done is held by value in the coroutine
// frame. After each co_await, the screen may have been deleted; self is checked before touching
// members, and busy_ is cleared only while the screen still exists.
QCoro::Task<void> AlarmScreen::requestForCurrent(QCoro::Task<void> (AlarmFeed::*request)(std::string), QString done)
{
    const std::optional<std::string> alarm = currentAlarm();
    if (busy_ || !alarm || !feed_.canRequest())
        co_return;
    QPointer<AlarmScreen> self(this);
    busy_ = true;
    try {
        const bool granted = co_await pass();
        if (granted && self) {
            QCoro::Task<void> asking = (feed_.*request)(*alarm);
            co_await std::move(asking);
            if (self)
                showStatus(done, false);
        }
    } catch (...) {
        if (self)
            showStatus(failureOf(std::current_exception()), true);
    }
    if (!self)
        co_return;
    busy_ = false;
    updateDetails();
}

QCoro::Task<void> AlarmScreen::acknowledgeCurrent()
{
    return requestForCurrent(&AlarmFeed::acknowledge, QStringLiteral("Тревога квитирована"));
}

// Works on a snapshot of the unacknowledged ids taken at the start, behind one gate pass for all
// of them. Each acknowledgement is awaited in turn, only the last failure text is kept, and the
// loop stops if the gate refused or the screen is gone.
QCoro::Task<void> AlarmScreen::acknowledgeVisible()
{
    const std::vector<std::string> alarms = model_.unacknowledgedIds();
    if (busy_ || alarms.empty() || !feed_.canRequest())
        co_return;
    QPointer<AlarmScreen> self(this);
    busy_ = true;
    size_t done = 0;
    QString failure;
    try {
        const bool granted = co_await pass();
        for (size_t i = 0; granted && self && i < alarms.size(); ++i) {
            try {
                QCoro::Task<void> asking = feed_.acknowledge(alarms[i]);
                co_await std::move(asking);
                ++done;
            } catch (...) {
                // One that cleared or was acknowledged elsewhere meanwhile
                // does not stop the others.
                failure = failureOf(std::current_exception());
            }
        }
    } catch (...) {
        failure = failureOf(std::current_exception());
    }
    if (!self)
        co_return;
    busy_ = false;
    // Suppose three ids: two succeed and one fails. The count 2 is shown first and then replaced
    // by "…: 2. <failure>" in the error tone. A refused gate leaves done at 0 and no failure,
    // which shows a count of 0 as an ordinary status.
    if (done > 0 || failure.isEmpty())
        showStatus(QStringLiteral("Квитировано тревог: %1").arg(done), false);
    if (!failure.isEmpty())
        showStatus(done > 0 ? QStringLiteral("Квитировано тревог: %1. %2").arg(done).arg(failure) : failure, true);
    updateDetails();
}

QCoro::Task<void> AlarmScreen::shelveCurrent()
{
    const QModelIndex index = list_->currentIndex();
    if (busy_ || !index.isValid() || !feed_.canRequest())
        co_return;
    // Copied by value, so the message, limit and id stay valid while the model may rebuild during
    // the gate and the dialog.
    const AlarmDefinition definition = model_.definitionAt(index.row());
    if (!definition.shelvingAllowed)
        co_return;
    QPointer<AlarmScreen> self(this);
    busy_ = true;
    try {
        const bool granted = co_await pass();
        if (granted && self) {
            // The dialog is parented to the window and held by a QPointer, because it can be
            // destroyed while its result is awaited. A vanished dialog yields 0 and an empty
            // reason.
            QPointer<ShelveDialog> dialog
                = new ShelveDialog(QString::fromStdString(definition.message), definition.shelvingMaxMs, window());
            const int answer = co_await dialogResult(dialog);
            // The answer is read before the dialog goes.
            const int64_t durationMs = dialog ? dialog->durationMs() : 0;
            const std::string reason = dialog ? dialog->reason().toStdString() : std::string();
            if (dialog)
                dialog->deleteLater();
            if (self && answer == QDialog::Accepted) {
                QCoro::Task<void> asking = feed_.shelve(definition.id, durationMs, reason);
                co_await std::move(asking);
                if (self)
                    showStatus(QStringLiteral("Тревога отложена"), false);
            }
        }
    } catch (...) {
        if (self)
            showStatus(failureOf(std::current_exception()), true);
    }
    if (!self)
        co_return;
    busy_ = false;
    updateDetails();
    // Returns focus to the list after the dialog took it.
    list_->setFocus();
}

QCoro::Task<void> AlarmScreen::unshelveCurrent()
{
    return requestForCurrent(&AlarmFeed::unshelve, QStringLiteral("Тревога возвращена"));
}

} // namespace korvela
