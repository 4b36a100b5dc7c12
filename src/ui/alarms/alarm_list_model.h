#pragma once

#include "core/export.h"
#include "ui/alarms/alarm_feed.h"

#include <QAbstractListModel>
#include <QStringList>
#include <array>
#include <string>
#include <vector>

namespace korvela {

// Which alarms a tab of the list holds: those that call for the operator
// (active, or cleared but not acknowledged, or latched), and those set aside.
enum class AlarmCategory { current, shelved, suppressed, outOfService };

KORVELA_EXPORT AlarmCategory alarmCategory(AlarmState state);

// The alarms of one category that pass the group and priority filters,
// sorted by priority, then newest first. Rebuilt when the feed changes.
class KORVELA_EXPORT AlarmListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { PriorityRole = Qt::UserRole + 1, StateRole, NeedsAcknowledgementRole, IdRole };

    explicit AlarmListModel(AlarmFeed& feed, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    // The display and accessible text is the row read aloud:
    // "Приоритет 1, Высокий уровень в резервуаре, не квитирована".
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void setCategory(AlarmCategory category);
    AlarmCategory category() const { return category_; }
    // Empty: every group.
    void setGroup(const QString& group);
    // 0: every priority.
    void setPriority(int priority);

    AlarmFeed& feed() const { return feed_; }
    const AlarmRow& rowAt(int row) const { return rows_[static_cast<size_t>(row)]; }
    const AlarmDefinition& definitionAt(int row) const { return feed_.definition(rowAt(row).alarm); }
    // The row of an alarm, or -1 when it is not listed.
    int rowOf(const std::string& alarmId) const;
    // How many alarms each category holds, filters aside.
    int count(AlarmCategory category) const { return counts_[static_cast<size_t>(category)]; }
    // The groups of every alarm of the feed, sorted.
    QStringList groups() const { return groups_; }
    // The listed alarms that wait for acknowledgement.
    std::vector<std::string> unacknowledgedIds() const;
    bool hasUnacknowledged() const;

signals:
    // After every rebuild, once the rows are in place.
    void rebuilt();

private:
    void feedAboutToChange();
    void rebuild();
    bool passes(const AlarmRow& row) const;

    AlarmFeed& feed_;
    AlarmCategory category_ = AlarmCategory::current;
    QString group_;
    std::string groupUtf8_;
    int priority_ = 0;
    std::vector<AlarmRow> rows_;
    std::array<int, 4> counts_{};
    QStringList groups_;
    uint64_t groupsOfRevision_ = UINT64_MAX;
    bool resetting_ = false;
};

} // namespace korvela
