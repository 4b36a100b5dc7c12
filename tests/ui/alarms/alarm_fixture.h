#pragma once

// A station's alarms without a station: a tag store, the alarm set that
// follows it, and the feed the screens read, with requests going straight
// to the alarm set as the engine's do once the login is checked.

#include "core/json.h"
#include "platform/clock.h"
#include "runtime/alarms/alarm_set.h"
#include "runtime/tags/tag_store.h"
#include "ui/alarms/alarm_feed.h"

#include <map>
#include <string>
#include <vector>

namespace korvela::test {

// Four alarms, one per priority, on their own tags: "fire" (1), "level" (2,
// shelvable), "pump" (3), "diag" (4), in two groups.
inline const char* kFourAlarms = R"({
    "fire": {"condition": {"op": "eq", "args": [{"tag": "fire"}, true]}, "priority": 1,
             "message": "Пожар в цехе", "group": "Цех", "page": "overview",
             "guidance": "Объявите эвакуацию."},
    "level": {"condition": {"op": "gt", "args": [{"tag": "level"}, 70]}, "priority": 2,
              "message": "Высокий уровень в резервуаре", "tag": "level", "group": "Резервуар",
              "guidance": "Уменьшите подачу.", "shelving": {"allowed": true, "maxMs": 3600000}},
    "pump": {"condition": {"op": "eq", "args": [{"tag": "pump"}, false]}, "priority": 3,
             "message": "Насос остановлен", "group": "Резервуар"},
    "diag": {"condition": {"op": "eq", "args": [{"tag": "diag"}, true]}, "priority": 4,
             "message": "Датчик требует поверки", "group": "Цех"}})";

class AlarmFixture {
public:
    explicit AlarmFixture(const std::string& alarms = kFourAlarms)
        : scenario_{{"alarms", decodeJson(alarms)}},
          set_(tags_, clock_),
          feed_(set_, tags_, clock_,
                {[this](std::string id) -> QCoro::Task<void> {
                     set_.acknowledge(id, "station-1");
                     co_return;
                 },
                 [this](std::string id, int64_t ms, std::string reason) -> QCoro::Task<void> {
                     set_.shelve(id, ms, reason, "station-1");
                     co_return;
                 },
                 [this](std::string id) -> QCoro::Task<void> {
                     set_.unshelve(id, "station-1");
                     co_return;
                 }},
                {})
    {
        tags_.notifier().addListener({this}, [this] { set_.advance(); });
        set_.configure({&scenario_, true, {}});
        feed_.refresh();
    }

    ~AlarmFixture() { tags_.notifier().removeListener({this}); }

    // Writes a value now, a second after the last one, and lets the feed see it.
    void write(const std::string& tag, json::value value)
    {
        clock_.advance(1000);
        tags_.setSample(tag, TagSample{std::move(value), clock_.nowMs(), "good", ""});
        tags_.notifyListeners();
        feed_.refresh();
    }
    void raise(const std::string& alarm)
    {
        static const std::map<std::string, std::pair<std::string, json::value>> kRaising{
            {"fire", {"fire", true}}, {"level", {"level", 80}}, {"pump", {"pump", false}}, {"diag", {"diag", true}}};
        const auto& [tag, value] = kRaising.at(alarm);
        write(tag, value);
    }
    void acknowledge(const std::string& alarm)
    {
        set_.acknowledge(alarm, "station-1");
        feed_.refresh();
    }

    ManualClock& clock() { return clock_; }
    TagStore& tags() { return tags_; }
    AlarmSet& alarms() { return set_; }
    StationAlarmFeed& feed() { return feed_; }
    AlarmState state(const std::string& alarm) const
    {
        return set_.alarms().machine(*set_.alarms().find(alarm)).state();
    }

private:
    ManualClock clock_;
    TagStore tags_{clock_};
    json::object scenario_;
    AlarmSet set_;
    StationAlarmFeed feed_;
};

// `count` alarms of the given priority on one tag "flood" (> 0 raises them all).
inline std::string floodOfAlarms(int count, int priority = 3)
{
    json::object alarms;
    for (int i = 0; i < count; ++i)
        alarms[("flood-" + std::to_string(i))] = json::object{
            {"condition", json::object{{"op", "gt"}, {"args", json::array{json::object{{"tag", "flood"}}, i}}}},
            {"priority", priority},
            {"message", "Тревога " + std::to_string(i)},
            {"group", i % 2 ? "Нечётные" : "Чётные"}};
    return encodeJson(alarms);
}

} // namespace korvela::test
