// The tones: repeated until silenced, silenced apart from acknowledging,
// sounding again for a new alarm, one tone for a flood, and a station
// without an audio device that goes on as if nothing were missing.
#include "ui/alarms/annunciator.h"

#include "alarm_fixture.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <set>
#include <gtest/gtest.h>

using namespace korvela;
using namespace std::chrono_literals;

TEST(Annunciator, RepeatsTheMostUrgentToneUntilSilencedAndSoundsAgainForANewAlarm)
{
    test::AlarmFixture fixture;
    Annunciator annunciator(fixture.feed(), nullptr);
    // A 20 ms repeat lets several repeats happen within the wait below.
    annunciator.setRepeatInterval(20ms);
    EXPECT_FALSE(annunciator.sounding());

    fixture.raise("pump");
    EXPECT_TRUE(annunciator.sounding());
    // The first tone plays during raise itself, before any repeat.
    EXPECT_EQ(annunciator.tones(), 1) << "at once";
    EXPECT_EQ(annunciator.lastPriority(), 3);
    EXPECT_EQ(annunciator.announcement(), QStringLiteral("Новая тревога: Насос остановлен"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return annunciator.tones() >= 3; }, 2000)) << "repeated";

    fixture.raise("level");
    // Raising the priority-2 alarm starts no second sequence; the running repeat takes the more
    // urgent priority.
    EXPECT_TRUE(QTest::qWaitFor([&] { return annunciator.lastPriority() == 2; }, 2000))
        << "the next repeat is the more urgent tone";

    annunciator.silence();
    EXPECT_FALSE(annunciator.sounding());
    const int silenced = annunciator.tones();
    // Three 20 ms intervals pass, so any repeat left running after silencing would have added
    // tones.
    QTest::qWait(60);
    EXPECT_EQ(annunciator.tones(), silenced);
    EXPECT_EQ(fixture.state("pump"), AlarmState::activeUnacknowledged) << "silencing is not acknowledging";

    fixture.write("pump", true); // cleared, still unacknowledged: nothing new
    EXPECT_FALSE(annunciator.sounding());
    fixture.raise("diag");
    EXPECT_TRUE(annunciator.sounding()) << "a new alarm sounds again";
    EXPECT_EQ(annunciator.tones(), silenced + 1);
}

TEST(Annunciator, StopsOnceNothingWaitsForAcknowledgement)
{
    test::AlarmFixture fixture;
    Annunciator annunciator(fixture.feed(), nullptr);
    fixture.raise("fire");
    fixture.raise("diag");
    ASSERT_TRUE(annunciator.sounding());
    fixture.acknowledge("fire");
    // "fire" is acknowledged but "diag" still waits, so the tone goes on.
    EXPECT_TRUE(annunciator.sounding());
    fixture.acknowledge("diag");
    EXPECT_FALSE(annunciator.sounding());
}

TEST(Annunciator, AFloodIsOneToneWithItsCount)
{
    test::AlarmFixture fixture(test::floodOfAlarms(1000, 2));
    Annunciator annunciator(fixture.feed(), nullptr);
    int announcements = 0;
    QObject::connect(&annunciator, &Annunciator::announced, [&] { ++announcements; });
    // One write raises all 1000 alarms in a single pass. The tone and the announced signal each
    // happen once, naming the first alarm and counting the other 999.
    fixture.write("flood", 1000);
    EXPECT_EQ(annunciator.tones(), 1);
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(annunciator.announcement(), QStringLiteral("Новые тревоги: Тревога 0 и ещё 999 тревог"));

    // Arriving over several passes while the tone repeats: still one tone
    // per repeat, the next one counting what came meanwhile.
    test::AlarmFixture spread(test::floodOfAlarms(30, 3));
    Annunciator second(spread.feed(), nullptr);
    // With a 10 s repeat the first write makes the only tone while the loop raises the rest.
    second.setRepeatInterval(10s);
    for (int raised = 1; raised <= 30; ++raised)
        spread.write("flood", raised);
    EXPECT_EQ(second.tones(), 1);
    // Shortening the interval brings the next repeat at once. It announces the 29 alarms raised
    // after the first tone, naming one and counting 28 more.
    second.setRepeatInterval(1ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.tones() == 2; }, 2000));
    EXPECT_EQ(second.announcement(), QStringLiteral("Новые тревоги: Тревога 29 и ещё 28 тревог"));
}

TEST(Annunciator, WithoutAnAudioDeviceTheWindowGoesOn)
{
    test::AlarmFixture fixture;
    ToneOutput output(ToneOutput::Choice::none);
    Annunciator annunciator(fixture.feed(), &output);
    annunciator.setRepeatInterval(5ms);
    fixture.raise("fire");
    // The missing device is found only after tones are asked for, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return output.device() == ToneOutput::Device::missing; }, 5000));
    // The window thread keeps turning while tones are asked for.
    int turns = 0;
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, [&] { ++turns; });
    // A 1 ms timer counts turns of the event loop. More than 20 turns alongside more than 20 tones
    // shows that asking for tones never blocks the loop.
    counter.start(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return annunciator.tones() > 20 && turns > 20; }, 5000));
    // No playback is ever started without a device, yet tones keep being counted.
    EXPECT_EQ(output.started(), 0);
}

TEST(Annunciator, TonesAreMadeByTheProgramOnePatternPerPriority)
{
    ToneFormat format;
    format.sampleRate = 8000;
    std::set<QByteArray> tones;
    for (int priority = 1; priority <= 4; ++priority) {
        const QByteArray tone = alarmTone(priority, format);
        // At 8000 samples per second, with the default one channel of two bytes, 8000 bytes are
        // half a second.
        EXPECT_GT(tone.size(), 8000) << "at least half a second of sound and pause";
        tones.insert(tone);
    }
    // Four distinct byte arrays in the set mean each priority gets its own pattern.
    EXPECT_EQ(tones.size(), 4u);

    ToneFormat stereoFloat = format;
    stereoFloat.channels = 2;
    stereoFloat.sample = ToneFormat::Sample::float32;
    EXPECT_EQ(alarmTone(3, stereoFloat).size(), alarmTone(3, format).size() * 4)
        << "two channels of four bytes against one of two";
}
