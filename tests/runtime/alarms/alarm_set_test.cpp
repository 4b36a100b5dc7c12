// The alarm set's own timer: a shelf that runs out while no tag changes
// still ends, is journalled, and tells the store's listeners (the pages)
// so that they read the new state.
#include "runtime/alarms/alarm_set.h"

#include "runtime/tags/tag_store.h"

#include <QTest>
#include <gtest/gtest.h>

namespace korvela {
namespace {

TEST(AlarmSet, AShelfThatRunsOutWithoutAnyTagChangeStillEnds)
{
    ManualClock clock;
    TagStore tags(clock);
    const json::object scenario{{"alarms", decodeJson(R"({"hot": {
        "condition": {"op": "gt", "args": [{"tag": "t"}, 1]}, "priority": 2, "message": "Горячо",
        "shelving": {"allowed": true, "maxMs": 60000}}})")}};
    AlarmSet alarms(tags, clock);
    std::vector<std::string> journal;
    alarms.setJournal([&journal](JournalEvent event) { journal.push_back(event.kind); });
    int refreshes = 0;
    alarms.setChangedOutsideTags([&refreshes] { ++refreshes; });
    alarms.configure({&scenario, true, {}});
    tags.setSample("t", TagSample{5, clock.nowMs(), "good", ""});
    alarms.advance();

    alarms.shelve("hot", 1, "проверка", "station-1");
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(alarms.variables().at("alarm.hot.shelved"), true);
    clock.advance(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshes == 2; }, 5000));
    EXPECT_EQ(alarms.variables().at("alarm.hot.state"), "activeUnacknowledged");
    EXPECT_EQ(journal, (std::vector<std::string>{"alarm.raised", "alarm.shelved", "alarm.unshelved"}));
}

} // namespace
} // namespace korvela
