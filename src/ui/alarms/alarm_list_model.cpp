/*
 * Turns a feed's rows into one filtered, sorted tab of the alarm list. Each feed change is wrapped
 * in a single model reset: aboutToChange begins it, and changed runs rebuild, which ends it. The
 * filter setters reset on their own. rebuild also counts every row per category before filtering,
 * and it remakes the sorted group names only when the feed's definitionsRevision moves.
 */
#include "ui/alarms/alarm_list_model.h"

#include "ui/alarms/alarm_look.h"

#include <algorithm>
#include <set>

namespace korvela {

AlarmCategory alarmCategory(AlarmState state)
{
    switch (state) {
    case AlarmState::shelved:
        return AlarmCategory::shelved;
    case AlarmState::suppressed:
        return AlarmCategory::suppressed;
    case AlarmState::outOfService:
        return AlarmCategory::outOfService;
    // Every other state, normal included, is current; the feed's rows never hold normal ones.
    default:
        return AlarmCategory::current;
    }
}

AlarmListModel::AlarmListModel(AlarmFeed& feed, QObject* parent) : QAbstractListModel(parent), feed_(feed)
{
    // The rows name alarms by their place in the feed: the reset spans the
    // feed's change, so nothing reads a row whose alarm moved.
    connect(&feed_, &AlarmFeed::aboutToChange, this, &AlarmListModel::feedAboutToChange);
    connect(&feed_, &AlarmFeed::changed, this, &AlarmListModel::rebuild);
    rebuild();
}

int AlarmListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant AlarmListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const AlarmRow& row = rowAt(index.row());
    const AlarmDefinition& definition = feed_.definition(row.alarm);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // The two-argument arg fills %2 and %3 in one pass, so a percent sign inside a message is
        // not taken as a placeholder.
        return QStringLiteral("Приоритет %1, %2, %3")
            .arg(definition.priority)
            .arg(QString::fromStdString(definition.message),
                 alarm_look::stateText(row.status.state, row.status.acknowledged));
    case PriorityRole:
        return definition.priority;
    case StateRole:
        return static_cast<int>(row.status.state);
    case NeedsAcknowledgementRole:
        return row.needsAcknowledgement();
    case IdRole:
        return QString::fromStdString(definition.id);
    default:
        return {};
    }
}

void AlarmListModel::setCategory(AlarmCategory category)
{
    if (category_ == category)
        return;
    category_ = category;
    rebuild();
}

void AlarmListModel::setGroup(const QString& group)
{
    if (group_ == group)
        return;
    group_ = group;
    groupUtf8_ = group.toStdString();
    rebuild();
}

void AlarmListModel::setPriority(int priority)
{
    if (priority_ == priority)
        return;
    priority_ = priority;
    rebuild();
}

bool AlarmListModel::passes(const AlarmRow& row) const
{
    const AlarmDefinition& definition = feed_.definition(row.alarm);
    return alarmCategory(row.status.state) == category_ && (priority_ == 0 || definition.priority == priority_)
           && (groupUtf8_.empty() || definition.group == groupUtf8_);
}

void AlarmListModel::feedAboutToChange()
{
    // A second aboutToChange before changed would nest resets; the flag keeps one begin for each
    // end.
    if (resetting_)
        return;
    beginResetModel();
    resetting_ = true;
}

void AlarmListModel::rebuild()
{
    // When rebuild is called from a setter or the constructor, no reset is open yet, so one is
    // begun here to pair with endResetModel below.
    if (!resetting_)
        beginResetModel();
    resetting_ = false;
    rows_.clear();
    counts_ = {};
    for (const AlarmRow& row : feed_.rows()) {
        // Counted before filtering, so the tab counts stay whole whatever group or priority is
        // chosen.
        ++counts_[static_cast<size_t>(alarmCategory(row.status.state))];
        if (passes(row))
            rows_.push_back(row);
    }
    // Priority 1 sorts first, within a priority the latest raisedAtMs comes first, and the feed
    // index breaks ties. Example: 2@5000, 1@3000, 2@7000 list as 1@3000, 2@7000, 2@5000.
    std::sort(rows_.begin(), rows_.end(), [this](const AlarmRow& a, const AlarmRow& b) {
        const int pa = feed_.definition(a.alarm).priority;
        const int pb = feed_.definition(b.alarm).priority;
        if (pa != pb)
            return pa < pb;
        if (a.raisedAtMs != b.raisedAtMs)
            return a.raisedAtMs > b.raisedAtMs;
        return a.alarm < b.alarm;
    });
    // The groups change only with the definitions.
    if (feed_.definitionsRevision() != groupsOfRevision_) {
        // groupsOfRevision_ starts at UINT64_MAX so the first rebuild fills groups_; the set drops
        // duplicate names and sorts them.
        std::set<std::string> names;
        for (size_t alarm = 0; alarm < feed_.size(); ++alarm)
            if (!feed_.definition(alarm).group.empty())
                names.insert(feed_.definition(alarm).group);
        groups_.clear();
        for (const std::string& name : names)
            groups_.push_back(QString::fromStdString(name));
        groupsOfRevision_ = feed_.definitionsRevision();
    }
    endResetModel();
    emit rebuilt();
}

// Linear scan over the filtered rows, so an alarm hidden by the filters gives -1.
int AlarmListModel::rowOf(const std::string& alarmId) const
{
    for (size_t i = 0; i < rows_.size(); ++i)
        if (feed_.definition(rows_[i].alarm).id == alarmId)
            return static_cast<int>(i);
    return -1;
}

std::vector<std::string> AlarmListModel::unacknowledgedIds() const
{
    std::vector<std::string> ids;
    for (const AlarmRow& row : rows_)
        if (row.needsAcknowledgement())
            ids.push_back(feed_.definition(row.alarm).id);
    return ids;
}

} // namespace korvela

namespace korvela {

bool AlarmListModel::hasUnacknowledged() const
{
    return std::any_of(rows_.begin(), rows_.end(), [](const AlarmRow& row) { return row.needsAcknowledgement(); });
}

} // namespace korvela
