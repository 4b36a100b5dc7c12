// A trend's query: the buckets keep every column's extremes exactly, bad
// samples and texts come back as gaps, a zoomed-in period comes back sample
// by sample with its neighbours outside, and malformed requests are refused.
#include "runtime/history/historian.h"
#include "runtime/history/historian_database.h"

#include "core/errors.h"
#include "platform/clock.h"
#include "support/postgres_cluster.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <map>

namespace korvela {
namespace {

// Base time in epoch milliseconds; series rows are placed relative to it.
constexpr int64_t kStart = 1'700'000'000'000;
// The station and scenario under which rows are written and trends read; the zoom test shows that
// a scenario separates series of the same tag.
const ArchiveScope kScope{"station-a", "acme/boiler"};

HistorianSettings sqliteAt(const QTemporaryDir& dir)
{
    HistorianSettings settings;
    settings.sqlitePath = dir.filePath("history.sqlite").toStdString();
    settings.lowSpaceBytes = 0;
    return settings;
}

HistoryRow row(int64_t ms, std::string valueJson, std::string quality = "good")
{
    return HistoryRow{"level", ms, std::move(quality), std::move(valueJson)};
}

json::object trendRequest(int64_t from, int64_t to, int columns)
{
    return json::object{{"kind", "trend"}, {"tag", "level"}, {"from", from}, {"to", to}, {"columns", columns}};
}

// The reference values of one bucket. min and max start at +inf and -inf so that the first
// drawable value sets both, and -1 marks a time not yet seen.
struct Expected {
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    int64_t firstGood = -1, lastGood = -1, firstBad = -1, lastBad = -1;
};

// Maps the -1 sentinel to JSON null, the form the answer uses for an absent time.
json::value timeOrNull(int64_t ms)
{
    return ms < 0 ? json::value() : json::value(ms);
}

// Writes a jagged series and holds every bucket of the answer to the
// extremes and times computed here from the same rows.
void expectExactBuckets(HistorianDatabase& database)
{
    // A jagged series: spikes a mean would hide, a bad stretch, texts and
    // booleans among the numbers, and a row of another tag that must not mix in.
    std::vector<HistoryRow> rows;
    uint32_t seed = 7;
    const int count = 20'000;
    for (int i = 0; i < count; ++i) {
        // A linear congruential step from a fixed seed makes the series the same on every run;
        // uint32_t arithmetic wraps modulo 2^32.
        seed = seed * 1'103'515'245u + 12'345u;
        // Rows are 37 ms apart plus a jitter of 0 to 15 ms from the top four bits. The jitter is
        // smaller than the step, so times keep increasing.
        const int64_t ms = kStart + i * 37 + (seed >> 28);
        // Values run from -5000 up to 99'999 / 7 - 5000, about 9285.6.
        const double value = static_cast<double>((seed >> 8) % 100'000) / 7.0 - 5000.0;
        // Every 997th row is a huge spike, rows 8000 to 8299 are bad, every 501st is a text and
        // every 733rd a boolean. Where these overlap, the earlier condition wins.
        if (i % 997 == 0)
            rows.push_back(row(ms, "1e+21"));
        else if (i >= 8000 && i < 8300)
            rows.push_back(row(ms, "12.5", "bad"));
        else if (i % 501 == 0)
            rows.push_back(row(ms, "\"offline\""));
        else if (i % 733 == 0)
            rows.push_back(row(ms, i % 2 ? "true" : "false"));
        else
            rows.push_back(row(ms, encodeJson(json::value(value))));
    }
    // A different tag with an even larger value inside the period; it must not reach any level
    // bucket.
    rows.push_back(HistoryRow{"other", kStart + 500, "good", "1e+30"});
    database.write(kScope, rows, {});

    const int64_t from = kStart + 1000;
    const int64_t to = kStart + count * 37 - 5000;
    const int columns = 613;
    TrendQuery query;
    query.fromMs = from;
    query.toMs = to;
    query.columns = columns;
    query.tag = "level";
    const json::object answer = database.trend(query, kScope.scenario);
    ASSERT_EQ(answer.at("mode"), "buckets");
    // bucketMs is derived by the query from its period and column count; the check below allows at
    // most columns buckets across the period.
    const int64_t bucketMs = query.bucketMs();
    EXPECT_EQ(answer.at("bucketMs"), bucketMs);
    EXPECT_LE((to - from) / bucketMs, columns - 1);

    std::map<int64_t, Expected> expected;
    for (const HistoryRow& sample : rows) {
        if (sample.tag != "level" || sample.observedMs < from || sample.observedMs > to)
            continue;
        // The bucket index is the offset from the period start divided by the bucket width: with
        // 1200 ms buckets, a row 2500 ms after from lands in bucket 2.
        Expected& bucket = expected[(sample.observedMs - from) / bucketMs];
        const json::value value = decodeJson(sample.valueJson);
        // Only good numbers and booleans are drawable, with booleans as 1 or 0. Bad rows and good
        // texts only mark where a gap begins and ends.
        const bool drawable = sample.quality == "good" && (value.is_number() || value.is_bool());
        int64_t& first = drawable ? bucket.firstGood : bucket.firstBad;
        int64_t& last = drawable ? bucket.lastGood : bucket.lastBad;
        if (first < 0)
            first = sample.observedMs;
        last = sample.observedMs;
        if (drawable) {
            const double number = value.is_bool() ? (value.get_bool() ? 1.0 : 0.0) : value.to_number<double>();
            bucket.min = std::min(bucket.min, number);
            bucket.max = std::max(bucket.max, number);
        }
    }
    // Only buckets that hold rows appear, in index order, each as [index, min, max, firstGood,
    // lastGood, firstBad, lastBad].
    const json::array& buckets = answer.at("buckets").as_array();
    ASSERT_EQ(buckets.size(), expected.size());
    size_t i = 0;
    for (const auto& [index, bucket] : expected) {
        SCOPED_TRACE(index);
        const json::array& got = buckets[i++].as_array();
        EXPECT_EQ(got[0], index);
        if (bucket.firstGood >= 0) {
            // Exact equality requires the true extremes of the bucket, not a mean or a sampled
            // value.
            EXPECT_EQ(got[1].as_double(), bucket.min);
            EXPECT_EQ(got[2].as_double(), bucket.max);
        } else {
            EXPECT_TRUE(got[1].is_null());
            EXPECT_TRUE(got[2].is_null());
        }
        EXPECT_EQ(got[3], timeOrNull(bucket.firstGood));
        EXPECT_EQ(got[4], timeOrNull(bucket.lastGood));
        EXPECT_EQ(got[5], timeOrNull(bucket.firstBad));
        EXPECT_EQ(got[6], timeOrNull(bucket.lastBad));
    }
    // The stretch of bad rows fills whole buckets with nothing to draw.
    EXPECT_TRUE(std::any_of(buckets.begin(), buckets.end(), [](const json::value& b) {
        return b.as_array()[1].is_null() && !b.as_array()[5].is_null();
    }));
}

TEST(HistorianTrendTest, BucketsKeepTheExtremesOfEveryColumnAndWhereGapsBegin)
{
    QTemporaryDir dir;
    HistorianDatabase database(sqliteAt(dir), kScope.station);
    expectExactBuckets(database);
}

// Holds PostgreSQL to exactly the same buckets as SQLite. The cluster is a static local of this
// test, separate from the other test file's cluster.
TEST(HistorianTrendTest, PostgreSqlComputesTheSameBuckets)
{
    if (!test::PostgresCluster::binaries())
        GTEST_SKIP() << "PostgreSQL server binaries (initdb, pg_ctl) are not installed";
    static test::PostgresCluster cluster;
    ASSERT_TRUE(cluster.running()) << "the test cluster did not start";
    ASSERT_TRUE(cluster.createDatabase("trend"));
    HistorianSettings settings;
    settings.backend = HistorianSettings::Backend::postgresql;
    settings.port = cluster.port();
    settings.database = "trend";
    settings.user = "korvela";
    settings.lowSpaceBytes = 0;
    HistorianDatabase database(settings, kScope.station);
    expectExactBuckets(database);
}

// A narrow period comes back sample by sample: bad rows and texts become null values, true becomes
// 1, and the nearest rows outside the period are returned as before and after.
TEST(HistorianTrendTest, AZoomedInPeriodComesSampleBySampleWithItsNeighbours)
{
    QTemporaryDir dir;
    Historian historian(sqliteAt(dir));
    historian.identify(kScope.station);
    historian.configure(json::parse(R"({"level":{"type":"number"}})").as_object(), kScope.scenario);
    {
        // A second object on the same file writes the rows directly. The row of the other scenario
        // at +150 must not appear in the answers.
        HistorianDatabase database(sqliteAt(dir), kScope.station);
        database.write(kScope,
                       {row(kStart, "1"), row(kStart + 100, "2"), row(kStart + 200, "3", "bad"),
                        row(kStart + 300, "\"text\""), row(kStart + 400, "true"), row(kStart + 500, "6")},
                       {});
        // The same tag under another scenario is another series.
        database.write(ArchiveScope{kScope.station, "acme/other"}, {row(kStart + 150, "99")}, {});
    }
    struct Case {
        const char* name;
        json::object request;
        const char* samples;
        const char* before;
        const char* after;
    };
    // From +50 to +450 over 3 columns holds four rows, fewer than two per column. A period before
    // every row has no before neighbour. The raw request is cut at 2 rows and returns no
    // neighbours.
    const Case cases[] = {
        {"fewer samples than two per column", trendRequest(kStart + 50, kStart + 450, 3),
         "[[1700000000100,2E0],[1700000000200,null],[1700000000300,null],[1700000000400,1E0]]",
         "[1700000000000,1E0]", "[1700000000500,6E0]"},
        {"a period before every row", trendRequest(kStart - 100, kStart - 1, 10), "[]", "null",
         "[1700000000000,1E0]"},
        {"raw for an export, cut at its limit",
         json::object{{"kind", "trend"}, {"tag", "level"}, {"from", kStart}, {"to", kStart + 500}, {"mode", "raw"},
                      {"limit", 2}},
         "[[1700000000000,1E0],[1700000000100,2E0]]", "null", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json::object answer = test::await(historian.query(c.request));
        EXPECT_EQ(answer.at("mode"), "samples");
        EXPECT_EQ(json::serialize(answer.at("samples")), c.samples);
        EXPECT_EQ(json::serialize(answer.at("before")), c.before);
        EXPECT_EQ(json::serialize(answer.at("after")), c.after);
    }
    // The cut answer is flagged as truncated.
    const json::object cut = test::await(historian.query(cases[2].request));
    EXPECT_EQ(cut.at("truncated"), true);
}

TEST(HistorianTrendTest, MalformedRequestsNameTheirKey)
{
    const struct {
        json::object request;
        const char* message;
    } cases[] = {
        {json::object{{"kind", "trend"}, {"tag", "level"}, {"from", 10}, {"to", 5}, {"columns", 4}},
         "Invalid archive request: to"},
        {json::object{{"kind", "trend"}, {"tag", ""}, {"from", 0}, {"to", 5}, {"columns", 4}},
         "Invalid archive request: tag"},
        {json::object{{"kind", "trend"}, {"tag", "level"}, {"from", 0}, {"to", 5}, {"columns", 0}},
         "Invalid archive request: columns"},
        {json::object{{"kind", "trend"}, {"tag", "level"}, {"from", 0}, {"to", 5}, {"columns", 20'000}},
         "Invalid archive request: columns"},
        {json::object{{"kind", "trend"}, {"tag", "level"}, {"from", 0}, {"to", 5}, {"mode", "raw"}, {"limit", 0}},
         "Invalid archive request: limit"},
        {json::object{{"kind", "trend"}, {"tag", "level"}, {"from", -9'000'000'000'000'000}, {"to", 5},
                      {"columns", 4}},
         "Invalid archive request: from"},
    };
    // parseHistorianRequest is called directly, so these checks need no database. Refused are to
    // before from, an empty tag, 0 and 20'000 columns, a raw limit of 0, and a from too far in the
    // past.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            parseHistorianRequest(c.request);
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

} // namespace
} // namespace korvela
