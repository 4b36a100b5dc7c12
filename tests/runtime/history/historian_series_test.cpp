// Whose rows a history holds: several stations on one PostgreSQL server with
// the least rights, tables of an earlier version brought up to date, and
// what the operator reads when the server says no.
#include "runtime/history/historian.h"
#include "runtime/history/historian_database.h"

#include "core/errors.h"
#include "runtime/tags/tag_store.h"
#include "support/postgres_cluster.h"
#include "support/tool_run.h"
#include "test_support.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvela {
namespace {

using test::await;

constexpr int64_t kStart = 1'700'000'000'000;
// A day in milliseconds, for the retention steps of the shared-server test.
constexpr int64_t kDayMs = 86'400'000;

// A function-local static, started on first use and shared by every test in the program. Each test
// keeps apart by using a database of its own.
test::PostgresCluster& cluster()
{
    static test::PostgresCluster instance;
    return instance;
}

// A database of its own on the shared cluster, with a role that may only log in.
class SharedServer : public testing::Test {
protected:
    void SetUp() override
    {
        // Without initdb and pg_ctl the tests are skipped before serial is counted or anything is
        // created.
        if (!test::PostgresCluster::binaries())
            GTEST_SKIP() << "PostgreSQL server binaries (initdb, pg_ctl) are not installed";
        ASSERT_TRUE(cluster().running()) << "the test cluster did not start";
        // serial counts the SetUp calls that reach this point, so databases are named shared_1,
        // shared_2 and so on.
        static int serial = 0;
        database_ = "shared_" + std::to_string(++serial);
        ASSERT_TRUE(cluster().createDatabase(database_));
        // A role belongs to the whole cluster, and CREATE ROLE fails if it already exists, so it
        // is created only by the first test.
        if (serial == 1)
            ASSERT_TRUE(cluster().execute("postgres", "CREATE ROLE station LOGIN"));
    }

    // The test's own database on the cluster's port, under the given user. The space check is off,
    // as in the SQLite tests.
    HistorianSettings server(const std::string& user) const
    {
        HistorianSettings settings;
        settings.backend = HistorianSettings::Backend::postgresql;
        settings.port = cluster().port();
        settings.database = database_;
        settings.user = user;
        settings.lowSpaceBytes = 0;
        return settings;
    }

    std::string database_;
};

struct Station {
    // clock is declared before historian, so the reference passed here refers to a constructed
    // object.
    Station(const HistorianSettings& settings, const std::string& nodeId) : historian(settings, clock)
    {
        historian.identify(nodeId);
        historian.configure(json::parse(R"({"level":{"type":"number"}})").as_object(), "acme/boiler");
    }

    void record(int64_t value)
    {
        // Unlike the damage tests' Station, the clock does not move here: each sample takes the
        // current clock time.
        tags.setSample("level", TagSample{json::value(value), clock.nowMs(), "good", ""});
        historian.observe(tags);
    }

    std::vector<std::string> values(json::object request)
    {
        request["from"] = 0;
        request["to"] = kStart * 4;
        const json::object answer = await(historian.query(std::move(request)));
        std::vector<std::string> found;
        for (const json::value& row : answer.at("rows").as_array())
            found.emplace_back(row.at(row.as_object().contains("value_json") ? "value_json" : "kind").as_string());
        return found;
    }

    std::vector<std::string> levels(const char* station = nullptr)
    {
        json::object request{{"kind", "history"}, {"tag", "level"}};
        // The station key is sent only when asked for. "" asks for the rows of the empty station
        // left by earlier tables.
        if (station)
            request["station"] = station;
        return values(std::move(request));
    }

    std::vector<std::string> journal() { return values({{"kind", "journal"}}); }

    ManualClock clock{kStart};
    TagStore tags{clock};
    Historian historian;
};

using Values = std::vector<std::string>;

TEST_F(SharedServer, TwoStationsWithSelectAndInsertKeepTheirOwnSeries)
{
    // The owner role "korvela" creates the tables and grants to "station". With false, as in the
    // next test, the station cannot delete, so true evidently grants deleting too.
    HistorianDatabase::prepareSharedSchema(server("korvela"), {"station"}, true);
    Station a(server("station"), "node-a");
    Station b(server("station"), "node-b");
    a.record(1);
    b.record(2);
    a.historian.journal({0, "login", "access", "info", "", {}});
    b.historian.journal({0, "logout", "access", "info", "", {}});
    await(a.historian.flush());
    await(b.historian.flush());

    EXPECT_EQ(a.levels(), Values{"1"});
    EXPECT_EQ(b.levels(), Values{"2"});
    // By default a station sees only its own series, but naming another station returns that
    // station's rows.
    EXPECT_EQ(a.levels("node-b"), Values{"2"}) << "a page may ask for another station's rows";
    EXPECT_EQ(a.journal(), Values{"login"});
    EXPECT_EQ(b.journal(), Values{"logout"});

    // Each station prunes by its own retention, and only its own rows.
    b.clock.advance(10 * kDayMs);
    b.record(3);
    await(b.historian.flush());
    a.clock.advance(31 * kDayMs);
    await(a.historian.prune());
    EXPECT_EQ(a.levels(), Values{});
    EXPECT_EQ(a.journal(), Values{});
    // Rows come newest first.
    EXPECT_EQ(b.levels(), (Values{"3", "2"}));
    EXPECT_EQ(b.journal(), Values{"logout"});
}

TEST_F(SharedServer, WithoutTheRightToDeleteAStationStillRecords)
{
    HistorianDatabase::prepareSharedSchema(server("korvela"), {"station"}, false);
    Station a(server("station"), "node-a");
    a.record(1);
    await(a.historian.flush());
    a.clock.advance(31 * kDayMs);
    // Without the right to delete, prune does not make the test fail, and the station records on
    // afterwards.
    await(a.historian.prune());
    a.record(2);
    await(a.historian.flush());
    // The 31-day-old row "1" remains because this station cannot delete it.
    EXPECT_EQ(a.levels(), (Values{"2", "1"})) << "the owner prunes";
}

// Tables of the version before series: the owner's tool upgrades them, and
// their rows stay readable under the empty station.
TEST_F(SharedServer, HistorianInitUpgradesEarlierTablesKeepingTheirRows)
{
    // Tables without a station column, as in the earlier version: history refers to tags through
    // archive_tags ids.
    ASSERT_TRUE(cluster().execute(
        database_, "CREATE TABLE archive_tags (id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
                   "name TEXT NOT NULL UNIQUE);"
                   "CREATE TABLE history (id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, tag_ref BIGINT "
                   "NOT NULL, observed_ms BIGINT NOT NULL, quality TEXT NOT NULL, value_json TEXT NOT NULL);"
                   "CREATE TABLE journal (id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, occurred_ms "
                   "BIGINT NOT NULL, kind TEXT NOT NULL, topic TEXT NOT NULL, severity TEXT NOT NULL, direction "
                   "TEXT NOT NULL, detail_json TEXT);"
                   "INSERT INTO archive_tags (name) VALUES ('level');"
                   "INSERT INTO history (tag_ref, observed_ms, quality, value_json) VALUES (1, 1700000000000, "
                   "'good', '7');"
                   "INSERT INTO journal (occurred_ms, kind, topic, severity, direction) VALUES (1700000000000, "
                   "'login', 'access', 'info', '')"));
    const QStringList arguments{"historian-init", "--port", QString::number(cluster().port()), "--database",
                                QString::fromStdString(database_), "--user", "korvela", "--grant", "station"};
    const test::ToolRun run = test::runTool(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // A second run must succeed as well.
    EXPECT_EQ(test::runTool(arguments).exitCode, 0) << "running it again changes nothing";

    Station a(server("station"), "node-a");
    a.record(8);
    await(a.historian.flush());
    EXPECT_EQ(a.levels(), Values{"8"});
    // The earlier row 7 reads back only under the empty station, and node-a's default query sees
    // just its new row.
    EXPECT_EQ(a.levels(""), Values{"7"});
    EXPECT_EQ(a.values({{"kind", "journal"}, {"station", ""}}), Values{"login"});
}

// What the archive page shows when the server refuses: a Russian reason,
// the server's own words in parentheses.
TEST_F(SharedServer, RefusalsOfTheServerAreExplainedInRussian)
{
    // Bound but not listening: connections are refused, and no other
    // process can take the port while the cases run.
    const int refusing = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 on loopback lets the kernel pick a free port, read back by getsockname.
    // With no listen, connecting to it is refused.
    ASSERT_GE(refusing, 0);
    // The custom deleter closes the socket when the test ends, including an early return from a
    // failed ASSERT.
    const std::unique_ptr<const int, void (*)(const int*)> closing(&refusing, [](const int* socket) { ::close(*socket); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int closedPort = ntohs(address.sin_port);

    struct Case {
        const char* name;
        std::function<void(HistorianSettings&)> change;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"no server", [closedPort](HistorianSettings& s) { s.port = closedPort; }, "нет связи с сервером PostgreSQL"},
        {"no database", [](HistorianSettings& s) { s.database = "missing"; }, "нет базы"},
        {"unknown role", [](HistorianSettings& s) { s.user = "nobody"; }, "не принял роль nobody"},
        {"no tables, no rights", [](HistorianSettings&) {}, "historian-init"},
    };
    for (const Case& c : cases) {
        HistorianSettings settings = server("station");
        c.change(settings);
        Station station(settings, "node-a");
        const std::string message = test::failureOf(
            [&] { await(station.historian.query({{"kind", "journal"}, {"from", 0}, {"to", kStart}})); });
        // rfind at position 0 checks that the message starts with this prefix.
        EXPECT_EQ(message.rfind("Архив недоступен: ", 0), 0u) << c.name << ": " << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find(" ("), std::string::npos) << c.name << ": the server's words are kept: " << message;
    }
}

// A file of the version before series: every row is this station's.
TEST(HistorianSeries, AnEarlierSqliteFileIsUpgradedInPlaceKeepingEveryRow)
{
    QTemporaryDir directory;
    const QString path = directory.filePath("history.sqlite");
    {
        // db lives in this block so that it is gone before removeDatabase below.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "earlier");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        // The tag has id 5 rather than 1. After the upgrade its row still reads back under
        // "level".
        for (const char* sql :
             {"CREATE TABLE archive_tags (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)",
              "CREATE TABLE history (id INTEGER PRIMARY KEY, tag_ref BIGINT NOT NULL, observed_ms BIGINT NOT NULL, "
              "quality TEXT NOT NULL, value_json TEXT NOT NULL)",
              "CREATE TABLE journal (id INTEGER PRIMARY KEY, occurred_ms BIGINT NOT NULL, kind TEXT NOT NULL, "
              "topic TEXT NOT NULL, severity TEXT NOT NULL, direction TEXT NOT NULL, detail_json TEXT)",
              "INSERT INTO archive_tags (id, name) VALUES (5, 'level')",
              "INSERT INTO history (tag_ref, observed_ms, quality, value_json) VALUES (5, 1700000000000, 'good', '7')",
              "INSERT INTO journal (occurred_ms, kind, topic, severity, direction) VALUES (1700000000000, 'login', "
              "'access', 'info', '')"})
            ASSERT_TRUE(QSqlQuery(db).exec(sql)) << sql;
    }
    QSqlDatabase::removeDatabase("earlier");

    HistorianSettings settings;
    settings.sqlitePath = path.toStdString();
    settings.lowSpaceBytes = 0;
    Station station(settings, "node-a");
    // Moving the clock makes the new row later than the earlier one at kStart, so newest-first
    // order gives "8" before "7".
    station.clock.advance(1000);
    station.record(8);
    await(station.historian.flush());
    // In a SQLite file the earlier rows become this station's, unlike the shared server, where
    // they stay under the empty station.
    EXPECT_EQ(station.levels(), (Values{"8", "7"}));
    EXPECT_EQ(station.journal(), Values{"login"});
    EXPECT_EQ(station.levels("node-b"), Values{});
}

} // namespace
} // namespace korvela
