#pragma once

// ui/alarms: what the operator sees and hears of the station's alarms: the
// banner in every window's header, the alarm list, and the tones that call
// attention to new alarms. Uses ui/base.

#include "core/export.h"
#include "core/json.h"
#include "runtime/alarms/alarm_definition.h"
#include "runtime/alarms/alarm_machine.h"
#include "runtime/alarms/alarm_projection.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvela {

class AlarmSet;
class Clock;
class EngineView;
class TagStore;

// Where one alarm stands, as the screens read it.
struct AlarmStatus {
    AlarmState state = AlarmState::normal;
    bool active = false;
    bool acknowledged = true;
    int64_t sinceMs = 0;
    std::optional<int64_t> shelvedUntil;

    bool operator==(const AlarmStatus&) const = default;
};

// One alarm that is not normal: what the list shows a row of.
struct AlarmRow {
    uint32_t alarm = 0; // its place among the feed's definitions
    AlarmStatus status;
    // When it last became active (when it entered its state, for one that
    // never was active while watched).
    int64_t raisedAtMs = 0;

    bool needsAcknowledgement() const
    {
        return status.state == AlarmState::activeUnacknowledged || status.state == AlarmState::clearedUnacknowledged
               || (status.state == AlarmState::latched && !status.acknowledged);
    }
};

// The alarms of one window, whoever evaluates them: scanned after every
// change of the data behind them (coalesced to one scan per turn of the
// event loop, so a flood of changes costs one pass), with changed() fired
// only when some alarm moved. The scan compares each alarm's state with the
// last one seen, without allocating, so 10,000 quiet alarms cost little.
class KORVELA_EXPORT AlarmFeed : public QObject {
    Q_OBJECT

public:
    ~AlarmFeed() override;

    // Whether this window shows alarms at all: a scenario and a logged-in operator.
    virtual bool available() const = 0;
    virtual size_t size() const = 0;
    // How many alarms the station has, normal ones included.
    virtual size_t defined() const { return size(); }
    virtual const AlarmDefinition& definition(size_t alarm) const = 0;
    virtual AlarmStatus status(size_t alarm) const = 0;
    // The present value of the alarm's tag as text; empty without a tag or a usable value.
    virtual QString valueText(size_t alarm) const = 0;
    virtual int64_t nowMs() const = 0;
    // False where this window only mirrors another's alarms and cannot ask.
    virtual bool canRequest() const = 0;
    // The operator's requests; each fails with the message the operator reads.
    virtual QCoro::Task<void> acknowledge(std::string alarmId) = 0;
    virtual QCoro::Task<void> shelve(std::string alarmId, int64_t durationMs, std::string reason) = 0;
    virtual QCoro::Task<void> unshelve(std::string alarmId) = 0;

    // Every alarm that is not normal, in the order of the definitions.
    const std::vector<AlarmRow>& rows() const { return rows_; }
    // Grows by one with every change the screens must show.
    uint64_t revision() const { return revision_; }
    // Grows when the definitions themselves may have changed (a new scenario
    // or role), so that what is derived from all of them is made again only then.
    uint64_t definitionsRevision() const { return definitionsRevision_; }
    // The station applied a scenario or changed its role: scans at once.
    void definitionsReplaced();
    // Scans now; fires changed() when anything moved.
    void refresh();
    // Scans at the next turn of the event loop; repeated calls before it coalesce.
    void scheduleRefresh();

signals:
    // Before the rows or the alarms behind them change, then after.
    void aboutToChange();
    void changed();

protected:
    explicit AlarmFeed(QObject* parent = nullptr);
    // Takes in what arrived since the last scan, where the alarms are a copy
    // kept by the feed; true when they changed. Called between
    // aboutToChange() and changed(), so nobody reads them half-taken.
    virtual bool arrived() const { return false; }
    virtual void takeArrived() {}

private:
    std::vector<AlarmStatus> seen_;
    std::vector<int64_t> raisedAt_;
    std::vector<AlarmRow> rows_;
    bool wasAvailable_ = false;
    bool rowsStale_ = false;
    bool pending_ = false;
    uint64_t revision_ = 0;
    uint64_t definitionsRevision_ = 0;
};

// The alarms this station evaluates, with the operator's requests going to
// whoever guards them (the engine, which checks the login).
class KORVELA_EXPORT StationAlarmFeed final : public AlarmFeed {
    Q_OBJECT

public:
    struct Requests {
        std::function<QCoro::Task<void>(std::string)> acknowledge;
        std::function<QCoro::Task<void>(std::string, int64_t, std::string)> shelve;
        std::function<QCoro::Task<void>(std::string)> unshelve;
    };

    // Follows the store's notifications; `available` says whether alarms are shown now.
    StationAlarmFeed(const AlarmSet& alarms, TagStore& tags, const Clock& clock, Requests requests,
                     std::function<bool()> available, QObject* parent = nullptr);

    bool available() const override;
    size_t size() const override;
    const AlarmDefinition& definition(size_t alarm) const override;
    AlarmStatus status(size_t alarm) const override;
    QString valueText(size_t alarm) const override;
    int64_t nowMs() const override;
    bool canRequest() const override { return true; }
    QCoro::Task<void> acknowledge(std::string alarmId) override;
    QCoro::Task<void> shelve(std::string alarmId, int64_t durationMs, std::string reason) override;
    QCoro::Task<void> unshelve(std::string alarmId) override;

private:
    const AlarmSet& alarms_;
    TagStore& tags_;
    const Clock& clock_;
    Requests requests_;
    std::function<bool()> available_;
};

// A view window's mirror of its owner's alarms, from the owner's projection.
// The requests stay with the main window, where the operator logs in.
class KORVELA_EXPORT ViewAlarmFeed final : public AlarmFeed {
    Q_OBJECT

public:
    explicit ViewAlarmFeed(EngineView& view, QObject* parent = nullptr);

    bool available() const override;
    size_t size() const override;
    size_t defined() const override;
    const AlarmDefinition& definition(size_t alarm) const override;
    AlarmStatus status(size_t alarm) const override;
    QString valueText(size_t alarm) const override;
    int64_t nowMs() const override;
    bool canRequest() const override { return false; }
    QCoro::Task<void> acknowledge(std::string alarmId) override;
    QCoro::Task<void> shelve(std::string alarmId, int64_t durationMs, std::string reason) override;
    QCoro::Task<void> unshelve(std::string alarmId) override;

private:
    bool arrived() const override;
    void takeArrived() override;

    EngineView& view_;
    MirroredAlarms alarms_;
};

// The present value of a tag as the list shows it.
QString alarmValueText(const TagStore& tags, const std::string& tag, int64_t nowMs);

} // namespace korvela
