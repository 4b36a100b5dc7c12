/*
 * Exercises TagStore, which keeps named tag samples in first-write order and gives a value only
 * while a sample's quality is exactly "good" and its age is within the tag's freshness limit. The
 * fixture builds the store on a ManualClock set to kNow, so tests choose every age and "now" by
 * hand, and it counts the store's change notifications through a listener. Tests write by name and
 * by resolved id, send snapshots to other stores and receive them, configure freshness limits and
 * tag types, clear, and check how faulty samples, malformed snapshots and failing listeners are
 * handled.
 */
#include "core/errors.h"
#include "runtime/tags/tag_store.h"

#include <QString>
#include <QtGlobal>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace korvela {
namespace {

// Fixed "now" in milliseconds for the fixture's clock; samples are stamped kNow - age, so a case's
// age in ms is exactly how old the store sees it.
constexpr int64_t kNow = 1'700'000'000'000;

// Collects what the code under test logs while it lives.
class CapturedWarnings {
public:
    // Installs collect as the Qt message handler for this object's lifetime and keeps the earlier
    // handler to put back.
    CapturedWarnings() { previous_ = qInstallMessageHandler(&CapturedWarnings::collect); }
    // Restores the earlier handler and empties the shared list, so a later test starts with no
    // captured lines.
    ~CapturedWarnings()
    {
        qInstallMessageHandler(previous_);
        lines().clear();
    }
    // The lines sit in a function-local static because a Qt message handler is a plain function
    // pointer with no object to write into; each logged message becomes one entry.
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> collected;
        return collected;
    }

private:
    static void collect(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        lines().push_back(message.toStdString());
    }
    QtMessageHandler previous_;
};

class TagStoreTest : public ::testing::Test {
protected:
    TagStoreTest() : store(clock)
    {
        // Counts each notification the store sends, so tests can check how many notifications a
        // call caused.
        store.notifier().addListener({this, 0}, [this] { ++notifications; });
    }

    // Declared before store because store is built from it, and members are initialised in
    // declaration order.
    ManualClock clock{kNow};
    TagStore store;
    int notifications = 0;
};

TEST_F(TagStoreTest, ValueIsGivenOnlyWhileGoodAndFresh)
{
    // Declares "declared" with a 1000 ms limit; the "undeclared" rows fall back to the default of
    // 5000 ms.
    store.setFreshness("declared", 1000);
    struct Case {
        const char* name;
        int64_t ageMs;
        const char* quality;
        bool usable;
    };
    // Both limits are inclusive: age 1000 passes and 1001 fails for the declared tag, and likewise
    // 5000 and 5001 for the default. A sample stamped 60 s in the future still passes. Quality
    // must equal "good" exactly, so "Good", "bad" and an empty string all fail.
    const Case cases[] = {
        {"declared", 1000, "good", true},
        {"declared", 1001, "good", false},
        {"undeclared", 5000, "good", true},
        {"undeclared", 5001, "good", false},
        {"declared", -60'000, "good", true}, // observed in the future
        {"declared", 0, "Good", false},
        {"declared", 0, "bad", false},
        {"declared", 0, "", false},
    };
    for (const Case& c : cases) {
        store.setSample(c.name, TagSample{json::value(12.5), kNow - c.ageMs, c.quality, ""});
        const json::value value = store.value(c.name, kNow);
        EXPECT_EQ(value.is_null(), !c.usable) << c.name << " age " << c.ageMs << " " << c.quality;
        // usableValue agrees with value, giving a null pointer wherever value gives JSON null.
        EXPECT_EQ(store.usableValue(c.name, kNow) != nullptr, c.usable);
    }
    // A name never written gives null rather than throwing.
    EXPECT_TRUE(store.value("never written", kNow).is_null());
}

TEST_F(TagStoreTest, ValueWithoutTimeReadsTheClock)
{
    store.setSample("t", TagSample{json::value("on"), kNow, "good", "plc"});
    EXPECT_EQ(store.value("t"), json::value("on"));
    clock.advance(5001);
    EXPECT_TRUE(store.value("t").is_null());
}

TEST_F(TagStoreTest, SnapshotRoundTripsInSampleOrder)
{
    store.setSample("b", TagSample{json::array{1, "x"}, kNow, "good", "plc"});
    store.setSample("a", TagSample{json::value(), kNow - 7, "stale", ""});
    // Rewriting b keeps its first-written place ahead of a, so the snapshot lists b then a, with
    // b's new value and time. A null value and an empty origin are still encoded.
    store.setSample("b", TagSample{json::value(2.0), kNow + 1, "good", "plc"}); // replaced in place
    const json::object snapshot = store.snapshot();
    EXPECT_EQ(encodeJson(snapshot),
              R"({"b":{"value":2.0,"observedAt":1700000000001,"quality":"good","origin":"plc"},)"
              R"("a":{"value":null,"observedAt":1699999999993,"quality":"stale","origin":""}})");

    // A store built without a clock can still receive a snapshot, and its own snapshot encodes to
    // the same text, so order and every field survive the trip.
    TagStore mirror;
    mirror.receiveSnapshot(snapshot);
    EXPECT_EQ(encodeJson(mirror.snapshot()), encodeJson(snapshot));
}

TEST_F(TagStoreTest, ReceiveSnapshotReplacesSamplesAndNotifiesOnce)
{
    store.setSample("old", TagSample{json::value(1), kNow, "good", ""});
    // A received snapshot replaces all samples rather than merging with them, so "old" disappears.
    // An origin that is missing or null both become an empty string.
    store.receiveSnapshot(decodeJson(R"({"new":{"value":3,"observedAt":1700000000000,"quality":"good"},
                                          "nullOrigin":{"value":4,"observedAt":0,"quality":"good","origin":null}})")
                              .get_object());
    // One notification for the whole snapshot, not one per sample.
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(store.sample("old"), nullptr);
    EXPECT_EQ(store.sample("new")->origin, "");
    EXPECT_EQ(store.sample("nullOrigin")->origin, "");
    EXPECT_EQ(store.value("new", kNow), json::value(3));

    // An empty snapshot still notifies and leaves no samples.
    store.receiveSnapshot({});
    EXPECT_EQ(notifications, 2);
    EXPECT_TRUE(store.samples().empty());
}

TEST_F(TagStoreTest, MalformedSnapshotEntryKeepsEarlierSamplesAndDoesNotNotify)
{
    struct Case {
        const char* entry;
        ErrorKind kind;
    };
    // Each row is placed between two good entries. observedAt must be present and integral,
    // quality must be a string, origin must be a string when given, and the entry must be an
    // object. Times that are too large or too small give Range instead of Type.
    const Case cases[] = {
        {R"({"value":1,"quality":"good"})", ErrorKind::Type},
        {R"({"value":1,"observedAt":1.5,"quality":"good"})", ErrorKind::Type},
        {R"({"value":1,"observedAt":"1","quality":"good"})", ErrorKind::Type},
        {R"({"value":1,"observedAt":1,"quality":1})", ErrorKind::Type},
        {R"({"value":1,"observedAt":1})", ErrorKind::Type},
        {R"({"value":1,"observedAt":1,"quality":"good","origin":5})", ErrorKind::Type},
        {R"([1])", ErrorKind::Type},
        {R"({"value":1,"observedAt":8640000000000001,"quality":"good"})", ErrorKind::Range},
        {R"({"value":1,"observedAt":-9223372036854775808,"quality":"good"})", ErrorKind::Range},
    };
    for (const Case& c : cases) {
        store.setSample("previous", TagSample{json::value(0), kNow, "good", ""});
        const std::string snapshot = std::string(R"({"first":{"value":1,"observedAt":5,"quality":"good"},"bad":)") +
                                     c.entry + R"(,"last":{"value":1,"observedAt":5,"quality":"good"}})";
        try {
            store.receiveSnapshot(decodeJson(snapshot).get_object());
            ADD_FAILURE() << "accepted " << c.entry;
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.entry;
        }
        // After the throw, first remains while previous, bad and last are gone: the old samples
        // are dropped before entries are read, and reading stops at the bad entry.
        EXPECT_NE(store.sample("first"), nullptr) << c.entry;
        EXPECT_EQ(store.sample("previous"), nullptr) << c.entry;
        EXPECT_EQ(store.sample("bad"), nullptr) << c.entry;
        EXPECT_EQ(store.sample("last"), nullptr) << c.entry;
    }
    // None of the failed receives notified, even though each one changed the samples.
    EXPECT_EQ(notifications, 0);
}

TEST_F(TagStoreTest, ClearKeepsTheConfiguration)
{
    store.setFreshness("t", 100);
    store.setTagType("t", "analog");
    store.sourceFacts()["driver"] = "sim";
    store.setSample("t", TagSample{json::value(1), kNow, "good", ""});
    // clear drops the samples and source facts and notifies once, but the freshness limit and tag
    // type set for t stay.
    store.clear();
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(store.samples().empty());
    EXPECT_TRUE(store.sourceFacts().empty());
    EXPECT_EQ(store.freshnessLimit("t"), 100);
    EXPECT_EQ(store.tagTypes().at("t"), json::value("analog"));
}

// A writer names its tags by resolved id; whatever happens to the samples
// and the configuration between its writes, an id lands on the same sample
// as its name, and only a declared tag counts as declared.
TEST_F(TagStoreTest, AResolvedNameWritesWhereItsNameWouldAcrossClearsSnapshotsAndConfigurations)
{
    // resolve returns the same id for the same name and a different one for each name, even before
    // any sample exists; nameOf maps an id back to its name.
    const TagStore::TagId a = store.resolve("a");
    const TagStore::TagId b = store.resolve("b");
    EXPECT_NE(a, b);
    EXPECT_EQ(store.resolve("a"), a);
    EXPECT_EQ(store.nameOf(b), "b");
    EXPECT_EQ(store.sample(a), nullptr);
    EXPECT_FALSE(store.declared(a));

    // Giving a a freshness limit is what declares it; b, with none, stays undeclared.
    store.setFreshness("a", 1000);
    EXPECT_TRUE(store.declared(a));
    EXPECT_FALSE(store.declared(b));

    // Written by name first, then by id: the same entry, in its place.
    store.setSample("b", TagSample{json::value(1), kNow, "good", ""});
    store.setSample(a, TagSample{json::value(2), kNow, "good", ""});
    store.setSample(b, TagSample{json::value(3), kNow, "good", ""});
    // Two entries in first-write order: b, written by name first, then a, even though a's id was
    // resolved first.
    ASSERT_EQ(store.samples().size(), 2u);
    EXPECT_EQ(store.samples()[0].name, "b");
    EXPECT_EQ(store.samples()[1].name, "a");
    EXPECT_EQ(store.value("b"), json::value(3));
    EXPECT_EQ(store.value("a"), json::value(2));
    EXPECT_EQ(store.sample(a), store.sample("a"));

    // A snapshot puts the samples in another order; the ids follow.
    store.receiveSnapshot(decodeJson(R"({"c":{"value":7,"observedAt":1,"quality":"good"},)"
                                     R"("a":{"value":8,"observedAt":1,"quality":"good"}})")
                              .get_object());
    // b is not in the received snapshot, so its id finds nothing. a now sits second, after c, and
    // its id still reaches it.
    EXPECT_EQ(store.sample(b), nullptr);
    ASSERT_NE(store.sample(a), nullptr);
    EXPECT_EQ(store.sample(a)->value, json::value(8));
    store.setSample(a, TagSample{json::value(9), kNow, "good", ""});
    // The write by a's id updates position 1, where a now sits behind c.
    EXPECT_EQ(store.samples()[1].sample.value, json::value(9));

    store.clear();
    // After clear, a write by b's id creates b again, while a, not rewritten, stays absent.
    store.setSample(b, TagSample{json::value(4), kNow, "good", ""});
    EXPECT_EQ(store.sample("b")->value, json::value(4));
    EXPECT_EQ(store.sample(a), nullptr);

    // replaceConfiguration takes the tag types and then the freshness limits. Declaring only b
    // makes a undeclared, although a was declared earlier; clearConfiguration then removes b's
    // declaration too.
    store.replaceConfiguration(json::object{}, decodeJson(R"({"b":10})").get_object());
    EXPECT_FALSE(store.declared(a));
    EXPECT_TRUE(store.declared(b));
    store.clearConfiguration();
    EXPECT_FALSE(store.declared(b));
}

// The checks of every write hold for a write by id too.
TEST_F(TagStoreTest, AFaultySampleWrittenByIdIsKeptBad)
{
    const TagStore::TagId id = store.resolve("t");
    // A NaN value is stored anyway, with quality bad and a null value, and the fault is returned
    // rather than thrown.
    EXPECT_EQ(store.setSample(id, TagSample{json::value(std::nan("")), kNow, "good", "plc"}),
              SampleFault::nonFiniteValue);
    EXPECT_EQ(store.sample(id)->quality, "bad");
    EXPECT_TRUE(store.sample(id)->value.is_null());
    clock.advance(5);
    // With the clock 5 ms on, a time outside the accepted range is replaced by the clock's now,
    // kNow + 5. The origin is kept.
    EXPECT_EQ(store.setSample(id, TagSample{json::value(1), TagStore::kObservedAtLimitMs + 1, "good", "plc"}),
              SampleFault::observedAtOutOfRange);
    EXPECT_EQ(store.sample(id)->observedAt, kNow + 5);
    EXPECT_EQ(store.sample(id)->origin, "plc");
}

TEST_F(TagStoreTest, ViewTakesTheOwnersTablesWhole)
{
    store.setFreshness("gone", 1);
    // The new limits replace the whole freshness table, so gone loses its 1 ms limit and returns
    // to the default. The fractional 1500.9 is kept as 1500.
    store.replaceConfiguration(decodeJson(R"({"t":"analog"})").get_object(),
                               decodeJson(R"({"t":250,"u":1500.9})").get_object());
    EXPECT_EQ(encodeJson(store.freshnessMs()), R"({"t":250,"u":1500})");
    EXPECT_EQ(store.freshnessLimit("gone"), TagStore::kDefaultFreshnessMs);

    // Each pair throws TypeError: a type that is not a string, a limit given as text, and the
    // limit 1e300. After each failure t still has 250 ms, so a refused configuration changes
    // nothing.
    const std::pair<const char*, const char*> malformed[] = {
        {R"({"t":1})", "{}"},
        {"{}", R"({"t":"250"})"},
        {"{}", R"({"t":1e300})"},
    };
    for (const auto& [types, limits] : malformed) {
        EXPECT_THROW(store.replaceConfiguration(decodeJson(types).get_object(), decodeJson(limits).get_object()),
                     TypeError)
            << types << " " << limits;
        EXPECT_EQ(store.freshnessLimit("t"), 250);
    }
}

TEST_F(TagStoreTest, ANonFiniteNumberAnywhereInTheValueMakesABadSampleWithoutValue)
{
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        json::value value;
        bool refused;
    };
    // Any infinity or NaN refuses the value, whether at top level or nested in arrays or objects;
    // decoded 1e400 and -1e999 count as non-finite too. The largest finite double, negative zero,
    // the text "Infinity" and the largest uint64 are all accepted.
    const Case cases[] = {
        {"decoded 1e400", decodeJson("1e400"), true},
        {"minus infinity", json::value(-infinity), true},
        {"NaN", json::value(std::nan("")), true},
        {"inside a list", json::array{1, json::array{2.0, infinity}}, true},
        {"inside an object", decodeJson(R"({"a": {"b": -1e999}})"), true},
        {"largest real", json::value(std::numeric_limits<double>::max()), false},
        {"negative zero", json::value(-0.0), false},
        {"text", json::value("Infinity"), false},
        {"largest unsigned", json::value(std::numeric_limits<uint64_t>::max()), false},
    };
    for (const Case& c : cases) {
        const SampleFault fault = store.setSample("t", TagSample{c.value, kNow - 10, "good", "plc"});
        const TagSample& kept = *store.sample("t");
        EXPECT_EQ(fault == SampleFault::nonFiniteValue, c.refused) << c.name;
        EXPECT_EQ(kept.quality, c.refused ? "bad" : "good") << c.name;
        EXPECT_EQ(kept.value.is_null(), c.refused) << c.name;
        // Refused or not, the time and origin are kept; only quality and value change.
        EXPECT_EQ(kept.observedAt, kNow - 10) << c.name;
        EXPECT_EQ(kept.origin, "plc") << c.name;
        // Whatever was written, the snapshot encodes.
        EXPECT_NO_THROW(encodeJson(store.snapshot())) << c.name;
    }
}

TEST_F(TagStoreTest, AnObservationTimeOutOfTheDateRangeMakesABadSampleObservedNow)
{
    // The limit is inclusive for both signs. One past it, or either int64 extreme, is out of
    // range; such a time is replaced by the clock's now, and the sample's quality becomes bad.
    const std::pair<int64_t, SampleFault> cases[] = {
        {TagStore::kObservedAtLimitMs, SampleFault::none},
        {-TagStore::kObservedAtLimitMs, SampleFault::none},
        {TagStore::kObservedAtLimitMs + 1, SampleFault::observedAtOutOfRange},
        {std::numeric_limits<int64_t>::max(), SampleFault::observedAtOutOfRange},
        {std::numeric_limits<int64_t>::min(), SampleFault::observedAtOutOfRange},
    };
    for (const auto& [observedAt, expected] : cases) {
        EXPECT_EQ(store.setSample("t", TagSample{json::value(1), observedAt, "good", "plc"}), expected) << observedAt;
        const TagSample& kept = *store.sample("t");
        EXPECT_EQ(kept.observedAt, expected == SampleFault::none ? observedAt : kNow) << observedAt;
        EXPECT_EQ(kept.quality, expected == SampleFault::none ? "good" : "bad") << observedAt;
        // A view takes whatever the owner's store holds.
        TagStore view;
        // Because the store replaced the bad time, its snapshot never holds a time that
        // receiveSnapshot would refuse with Range.
        EXPECT_NO_THROW(view.receiveSnapshot(store.snapshot())) << observedAt;
    }
}

TEST_F(TagStoreTest, ASnapshotWithANonFiniteValueKeepsTheOtherSamplesAndNamesTheRefusedOnes)
{
    const std::vector<std::string> refused = store.receiveSnapshot(
        decodeJson(R"({"before":{"value":1,"observedAt":5,"quality":"good"},
                       "huge":{"value":1e400,"observedAt":5,"quality":"good"},
                       "after":{"value":[1,-1e400],"observedAt":5,"quality":"good"},
                       "last":{"value":2,"observedAt":5,"quality":"good"}})")
            .get_object());
    // A non-finite value does not stop the read. That entry is kept as a bad sample, its name is
    // returned in snapshot order, and later entries are still read. A malformed entry, by
    // contrast, throws.
    EXPECT_EQ(refused, (std::vector<std::string>{"huge", "after"}));
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(store.value("before", 5), json::value(1));
    EXPECT_EQ(store.value("last", 5), json::value(2));
    EXPECT_EQ(store.sample("huge")->quality, "bad");
    EXPECT_TRUE(store.value("huge", 5).is_null());
}

TEST_F(TagStoreTest, SamplesReplacedBeforeTheListenersHeardAreKeptForThemInOrder)
{
    std::vector<std::string> heard;
    // During a notification, replacedSamples lists each overwritten sample as it was before the
    // write, with its position in samples(). The entry holds only the position, so the name is
    // read from samples().
    store.notifier().addListener({this, 1}, [&] {
        for (const TagStore::Replaced& replaced : store.replacedSamples())
            heard.push_back(store.samples()[replaced.position].name + "=" + encodeJson(replaced.sample.value));
    });
    store.setSample("a", TagSample{json::value(1), kNow, "good", ""});
    store.notifyListeners();
    EXPECT_TRUE(heard.empty()) << "the first sample replaced nothing";

    store.setSample("a", TagSample{json::value(2), kNow, "good", ""}); // replaces one already heard
    store.setSample("b", TagSample{json::value(10), kNow, "good", ""});
    store.setSample("a", TagSample{json::value(3), kNow, "good", ""});
    store.setSample("b", TagSample{json::value(11), kNow, "good", ""});
    store.setSample("a", TagSample{json::value(4), kNow, "good", ""});
    store.notifyListeners();
    // Trace: a=2 replaces a=1, which the listeners already heard, so nothing is kept. b=10 is new.
    // Then a=3, b=11 and a=4 replace a=2, b=10 and a=3, which are kept in write order. The list is
    // emptied once the listeners have run.
    EXPECT_EQ(heard, (std::vector<std::string>{"a=2", "b=10", "a=3"}));
    EXPECT_TRUE(store.replacedSamples().empty());

    store.setSample("a", TagSample{json::value(5), kNow, "good", ""});
    store.setSample("a", TagSample{json::value(6), kNow, "good", ""});
    // clear discards the kept a=5, so the listener hears nothing more.
    store.clear();
    EXPECT_EQ(heard.size(), 3u) << "a clear drops what it replaced";
}

TEST_F(TagStoreTest, AFailingListenerIsLoggedWithTheTagsAndSilencesNobody)
{
    // Captures Qt messages for this test only; the destructor restores the handler and empties the
    // list.
    const CapturedWarnings warnings;
    int before = 0;
    int after = 0;
    int failing = 0;
    store.notifier().addListener({this, 1}, [&] { ++before; });
    store.notifier().addListener({this, 2}, [&] {
        ++failing;
        // This middle listener throws on every notification. The listeners before and after it,
        // and the fixture's counter, still run each time.
        throw FormatError("Non-finite number");
    });
    store.notifier().addListener({this, 3}, [&] { ++after; });

    store.setSample("tank.level", TagSample{json::value(1), kNow, "good", ""});
    store.notifyListeners();
    for (int i = 0; i < 7; ++i)
        store.setSample("t" + std::to_string(i), TagSample{json::value(i), kNow, "good", ""});
    store.notifyListeners();
    store.clear();

    EXPECT_EQ(before, 3);
    EXPECT_EQ(failing, 3);
    EXPECT_EQ(after, 3);
    EXPECT_EQ(notifications, 3);
    // Each failure is logged once with the tags written since the last notification. One tag is
    // named alone; of seven, the first five are named and the other two counted; for clear the log
    // says no tags were written.
    EXPECT_EQ(CapturedWarnings::lines(),
              (std::vector<std::string>{"Listener failed (tags tank.level): Non-finite number",
                                        "Listener failed (tags t0, t1, t2, t3, t4 and 2 more): Non-finite number",
                                        "Listener failed (no tags written): Non-finite number"}));
}

} // namespace
} // namespace korvela
