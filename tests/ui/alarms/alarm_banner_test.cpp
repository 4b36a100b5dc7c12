// The banner: counts of unacknowledged alarms per priority, the newest of
// the highest priority, the name a screen reader reads, and a blink that
// runs only while something waits for acknowledgement.
#include "ui/alarms/alarm_banner.h"

#include "alarm_fixture.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace korvela;

namespace {

// Returns "" when the summary has no newest alarm, otherwise the id from that alarm's definition.
std::string newestId(test::AlarmFixture& fixture, const AlarmSummary& summary)
{
    return summary.newest ? fixture.feed().definition(summary.newest->alarm).id : "";
}

} // namespace

TEST(AlarmBanner, CountsUnacknowledgedAlarmsPerPriorityAndNamesItselfForScreenReaders)
{
    test::AlarmFixture fixture;
    AlarmBanner banner(fixture.feed());
    EXPECT_EQ(banner.accessibleName(), QStringLiteral("Тревоги: активных тревог нет"));
    EXPECT_FALSE(banner.blinking());

    // Raised a second apart: level, then pump, then diag. Acknowledging diag leaves two
    // unacknowledged alarms.
    fixture.raise("level");
    fixture.raise("pump");
    fixture.raise("diag");
    fixture.acknowledge("diag");
    // Counts are by priority 1 to 4: level at 2 and pump at 3, while diag is acknowledged.
    EXPECT_EQ(banner.summary().unacknowledged, (std::array<int, 4>{0, 1, 1, 0}));
    // Level is shown even though pump is newer, because level is more urgent.
    EXPECT_EQ(newestId(fixture, banner.summary()), "level");
    EXPECT_EQ(banner.summary().others, 1) << "one more unacknowledged alarm";
    // Only the start and end of the name are checked; the part between the two "·" is not
    // compared.
    const QString name = banner.accessibleName();
    EXPECT_TRUE(name.startsWith(QStringLiteral("Тревоги: не квитировано — 0 срочных, 1 высокая, 1 низкая, "
                                               "0 диагностических. Последняя: приоритет 2, "
                                               "Высокий уровень в резервуаре · ")))
        << name.toStdString();
    // "80" is the value raise() writes to the level tag.
    EXPECT_TRUE(name.endsWith(QStringLiteral(" · 80, не квитирована; ещё 1 тревога"))) << name.toStdString();
}

TEST(AlarmBanner, ShowsTheNewestOfTheMostUrgentUnacknowledgedAlarm)
{
    struct Case {
        const char* name;
        std::vector<std::string> raised; // in this order, a second apart
        std::vector<std::string> acknowledged;
        std::string newest;
    };
    // Each case starts from a fresh fixture. The third case shows that acknowledging the urgent
    // alarm gives way to an unacknowledged lower one. The fourth shows that once all are
    // acknowledged, the most urgent active alarm is shown.
    const Case cases[] = {
        {"urgent before a newer high", {"fire", "level"}, {}, "fire"},
        {"newest of one priority", {"fire", "level", "pump"}, {"fire"}, "level"},
        {"unacknowledged before an acknowledged urgent", {"fire", "pump"}, {"fire"}, "pump"},
        {"the most urgent active once all are acknowledged", {"pump", "fire", "diag"}, {"pump", "fire", "diag"},
         "fire"},
    };
    for (const Case& c : cases) {
        test::AlarmFixture fixture;
        AlarmBanner banner(fixture.feed());
        for (const std::string& alarm : c.raised)
            fixture.raise(alarm);
        for (const std::string& alarm : c.acknowledged)
            fixture.acknowledge(alarm);
        EXPECT_EQ(newestId(fixture, banner.summary()), c.newest) << c.name;
    }
}

TEST(AlarmBanner, BlinksAtOneHertzWhileAnAlarmWaitsForAcknowledgementAndOpensTheList)
{
    test::AlarmFixture fixture;
    AlarmBanner banner(fixture.feed());
    banner.resize(800, 40);
    banner.show();
    fixture.raise("fire");
    ASSERT_TRUE(banner.blinking());
    const bool before = banner.blinkOn();
    // The phase must change within 2 s at least once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return banner.blinkOn() != before; }, 2000)) << "the blink runs";

    fixture.acknowledge("fire");
    EXPECT_EQ(banner.summary().unacknowledged, (std::array<int, 4>{0, 0, 0, 0}));
    // Once acknowledged, the banner stays in its on phase.
    EXPECT_TRUE(banner.blinkOn()) << "an acknowledged alarm shows steady";
    // No off phase may appear within 1.2 s, longer than a half-period at 1 Hz.
    EXPECT_FALSE(QTest::qWaitFor([&] { return !banner.blinkOn(); }, 1200)) << "only unacknowledged alarms blink";

    int opened = 0;
    QObject::connect(&banner, &AlarmBanner::clicked, [&] { ++opened; });
    banner.setFocus();
    // Return and Space each emit clicked once while the banner has focus.
    QTest::keyClick(&banner, Qt::Key_Return);
    QTest::keyClick(&banner, Qt::Key_Space);
    EXPECT_EQ(opened, 2);
}

TEST(AlarmBanner, IsHiddenFromAWindowWithoutALoggedInOperator)
{
    // The feed offers nothing while the window may not show alarms.
    test::AlarmFixture fixture;
    fixture.raise("fire");
    bool shown = false;
    // The last argument decides whether the window may show alarms. The feed reads it on refresh.
    StationAlarmFeed feed(fixture.alarms(), fixture.tags(), fixture.clock(), {}, [&] { return shown; });
    AlarmBanner banner(feed);
    EXPECT_FALSE(banner.summary().newest);
    shown = true;
    // Flipping the flag alone is not relied on; refresh() makes the feed read it again.
    feed.refresh();
    EXPECT_EQ(banner.summary().unacknowledged[0], 1);
}
