#include "runtime/history/archive_recorder.h"

#include "core/errors.h"
#include "runtime/tags/tag_store.h"
#include "test_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>

namespace korvela {
namespace {

constexpr int64_t kStart = 1'700'000'000'000;

// Writes samples into a store and collects what the recorder keeps of them.
struct Recording {
    ManualClock clock{kStart};
    TagStore tags{clock};
    ArchiveRecorder recorder;
    std::vector<HistoryRow> rows;

    explicit Recording(const char* declarations) { recorder.configure(json::parse(declarations).as_object()); }

    void at(int64_t offsetMs, const char* tag, json::value value, const char* quality = "good")
    {
        clock.set(kStart + offsetMs);
        tags.setSample(tag, TagSample{std::move(value), clock.nowMs(), quality, ""});
        recorder.scan(tags, clock.nowMs(), rows);
    }

    // "value@offset" for each recorded row, "quality" appended when not good.
    std::vector<std::string> kept() const
    {
        std::vector<std::string> texts;
        for (const HistoryRow& row : rows) {
            std::string text = row.tag + "=" + row.valueJson + "@" + std::to_string(row.observedMs - kStart);
            if (row.quality != "good")
                text += " " + row.quality;
            texts.push_back(text);
        }
        return texts;
    }
};

TEST(ArchiveRecorderTest, KeepsEveryChangeOfDeclaredTagsWithoutARule)
{
    Recording recording(R"({"level":{"type":"number"},"text":{}})");
    recording.at(0, "level", 1);
    recording.at(10, "level", 1);   // same value, new time: no change
    recording.at(20, "level", 1.0); // a real where an integer was: the value changed
    recording.at(30, "level", 1.0, "bad");
    recording.at(40, "other", 5); // not declared
    recording.at(50, "text", "a");
    EXPECT_EQ(recording.kept(), (std::vector<std::string>{"level=1@0", "level=1.0@20", "level=1.0@30 bad", "text=\"a\"@50"}));
}

TEST(ArchiveRecorderTest, DeadbandAndMinimumIntervalThinOutChanges)
{
    Recording recording(R"({"level":{"archive":{"deadband":0.5}},
                            "flow":{"archive":{"minIntervalMs":1000}}})");
    recording.at(0, "level", 10);
    recording.at(1, "level", 10.3);  // within the band of the last recorded value
    recording.at(2, "level", 10.5);  // on its edge
    recording.at(3, "level", 10.6);
    recording.at(4, "level", 10.6, "uncertain"); // quality always counts
    recording.at(5, "level", "text");            // no number: any change counts

    recording.at(0, "flow", 1);
    recording.at(200, "flow", 2);  // held
    recording.at(400, "flow", 3);  // replaces the held one
    recording.recorder.releaseDue(kStart + 999, recording.rows);
    EXPECT_EQ(recording.kept().size(), 5u) << "nothing released before the interval";
    recording.recorder.releaseDue(kStart + 1000, recording.rows);
    recording.at(1100, "flow", 4, "bad"); // a quality change does not wait
    EXPECT_EQ(recording.kept(),
              (std::vector<std::string>{"level=10@0", "level=10.6@3", "level=10.6@4 uncertain", "level=\"text\"@5",
                                        "flow=1@0", "flow=3@400", "flow=4@1100 bad"}));
}

TEST(ArchiveRecorderTest, EverySampleOfABurstIsRecordedNotOnlyTheLastOfItsBatch)
{
    Recording recording(R"({"level":{},"flow":{"archive":{"deadband":1}}})");
    recording.tags.notifier().addListener({&recording}, [&] {
        recording.recorder.scan(recording.tags, recording.clock.nowMs(), recording.rows);
    });
    // One batch, as a driver writes a burst of messages: one notification.
    for (int i = 0; i < 1000; ++i)
        recording.tags.setSample("level", TagSample{json::value(i), kStart + i, "good", ""});
    for (const double flow : {0.0, 0.5, 2.0, 2.5, 2.4, 4.0})
        recording.tags.setSample("flow", TagSample{json::value(flow), kStart, "good", ""});
    recording.tags.notifyListeners();

    std::vector<std::string> expected;
    for (int i = 0; i < 1000; ++i)
        expected.push_back("level=" + std::to_string(i) + "@" + std::to_string(i));
    for (const char* flow : {"0.0", "2.0", "4.0"})
        expected.push_back(std::string("flow=") + flow + "@0");
    std::vector<std::string> kept = recording.kept();
    // Each tag's rows in the order they were written.
    std::stable_partition(kept.begin(), kept.end(), [](const std::string& row) { return row.starts_with("level"); });
    EXPECT_EQ(kept, expected);

    // A scan of its own before the next notification takes nothing twice.
    recording.recorder.scan(recording.tags, recording.clock.nowMs(), recording.rows);
    EXPECT_EQ(recording.rows.size(), expected.size());
}

TEST(ArchiveRecorderTest, ExtremeTimesNeitherOverflowNorReleaseTooEarly)
{
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kEdge = TagStore::kObservedAtLimitMs;
    struct Case {
        int64_t recordedAt; // the first, recorded sample
        int64_t changedAt;  // a change of value within the same quality
        int64_t releaseAt;  // when held changes are looked at
        bool changeRecorded;
    };
    const Case cases[] = {
        {kEdge, -kEdge, kMin, false},     // back in time: held, and the far past releases nothing
        {kEdge, -kEdge, kMax, true},      // ... the far future releases it
        {-kEdge, kEdge, kMin, true},      // far ahead: recorded at once
        {-kEdge, -kEdge + 10, kMax, true},
        {-kEdge, -kEdge + 10, kMin, false},
    };
    for (const Case& c : cases) {
        ArchiveRecorder recorder;
        recorder.configure(json::parse(R"({"t":{"archive":{"minIntervalMs":1000}}})").as_object());
        TagStore tags;
        std::vector<HistoryRow> rows;
        tags.setSample("t", TagSample{json::value(1), c.recordedAt, "good", ""});
        recorder.scan(tags, c.recordedAt, rows);
        tags.setSample("t", TagSample{json::value(2), c.changedAt, "good", ""});
        recorder.scan(tags, c.releaseAt, rows);
        recorder.releaseDue(c.releaseAt, rows);
        ASSERT_GE(rows.size(), 1u);
        EXPECT_EQ(rows.size() == 2, c.changeRecorded) << c.recordedAt << " " << c.changedAt << " " << c.releaseAt;
    }
}

TEST(ArchiveRecorderTest, MalformedRulesNameTheTagAndKey)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"({"t":{"archive":true}})", "Invalid archive rule of tag t: archive"},
        {R"({"t":{"archive":{"minIntervalMs":-1}}})", "Invalid archive rule of tag t: minIntervalMs"},
        {R"({"t":{"archive":{"minIntervalMs":"5"}}})", "Invalid archive rule of tag t: minIntervalMs"},
        {R"({"t":{"archive":{"deadband":-0.1}}})", "Invalid archive rule of tag t: deadband"},
    };
    for (const auto& [declarations, message] : cases) {
        ArchiveRecorder recorder;
        EXPECT_EQ(test::outcome([&] { recorder.configure(json::parse(declarations).as_object()); }), message)
            << declarations;
    }
}

TEST(ArchiveRecorderTest, JournalsStatesAndAConnectedSourceStartingOrStoppingToFail)
{
    // (state, error) facts one after the other, and the journal entry each
    // should make: "from>to severity", empty for none.
    const std::tuple<const char*, const char*, const char*> steps[] = {
        {"connecting", "", ">connecting info"},
        {"connected", "", "connecting>connected info"},
        {"connected", "Чтение holding 0–100 не удалось: Устройство не отвечает", "connected>connected warning"},
        {"connected", "Сообщения приходят быстрее, чем обрабатываются: пропущено 10", ""},
        {"connected", "Сообщения приходят быстрее, чем обрабатываются: пропущено 20", ""},
        {"connected", "", "connected>connected info"},
        {"offline", "Нет связи с устройством", "connected>offline warning"},
        {"connecting", "Нет связи с устройством", "offline>connecting info"},
    };
    ArchiveRecorder recorder;
    json::object facts;
    for (const auto& [state, error, expected] : steps) {
        facts["plc.state"] = state;
        facts["plc.error"] = error;
        std::vector<JournalEvent> events;
        recorder.scanSourceStates(facts, kStart, events);
        std::string made;
        for (const JournalEvent& event : events)
            made += std::string(event.detail.at("from").as_string()) + ">" +
                    std::string(event.detail.at("to").as_string()) + " " + event.severity;
        EXPECT_EQ(made, expected) << state << " " << error;
        if (!events.empty())
            EXPECT_EQ(events.front().detail.at("error"), json::value(error));
    }
}

} // namespace
} // namespace korvela
