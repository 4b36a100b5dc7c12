#include "runtime/net/https_client.h"

#include "core/errors.h"
#include "support/https_test_server.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

using namespace korvela;
using namespace std::chrono_literals;
using test::HttpsAnswer;
using test::HttpsTestServer;

namespace {

using Lines = QStringList;

const std::string kTooMuch = "Answer size limit";

HttpsLimits limits(int64_t bytes, std::chrono::milliseconds time = 5000ms)
{
    return {bytes, kTooMuch, time};
}

// The kind and message of a failed exchange, or "ok".
std::string failureOf(HttpsClient& client, const QUrl& url, HttpsLimits bounds = limits(1000))
{
    try {
        test::await(client.get(url, std::move(bounds)));
        return "ok";
    } catch (const TimeoutError& error) {
        return std::string("timeout: ") + error.what();
    } catch (const Error& error) {
        return error.what();
    }
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

class HttpsClientTest : public ::testing::Test {
protected:
    QUrl url(const QString& path) const { return QUrl(server.origin() + path); }

    HttpsTestServer server;
    HttpsClient client{server.caPem().toStdString()};
};

TEST_F(HttpsClientTest, GetsAndPostsWithTheRequestTheServerLogs)
{
    server.answer("/plain", HttpsAnswer::ok("hello", "text/plain"));
    server.answer("/submit", HttpsAnswer::withStatus(403, "{\"refused\":true}"));

    const HttpsResponse got = test::await(client.get(url("/plain"), limits(100)));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "hello");
    EXPECT_EQ(got.header("content-type"), "text/plain");

    // An error status is an answer with its body, not a transport failure.
    const HttpsResponse posted
        = test::await(client.post(url("/submit"), "application/json", "{\"a\":1}", limits(100)));
    EXPECT_EQ(posted.status, 403);
    EXPECT_EQ(posted.body, "{\"refused\":true}");

    ASSERT_EQ(server.requestLines(), Lines({"GET /plain", "POST /submit"}));
    EXPECT_EQ(server.requests()[1].body, "{\"a\":1}");
    EXPECT_EQ(server.requests()[1].header("Content-Type"), "application/json");
}

TEST_F(HttpsClientTest, NeverFollowsARedirect)
{
    for (const int status : {301, 302, 303, 307, 308}) {
        server.clearLog();
        server.answer("/moved", HttpsAnswer::redirect("/target", status));
        server.answer("/target", HttpsAnswer::ok("followed"));
        const HttpsResponse response = test::await(client.get(url("/moved"), limits(100)));
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, "");
        EXPECT_EQ(server.requestLines(), Lines({"GET /moved"})) << status;
    }
}

TEST_F(HttpsClientTest, CountsTheBodyAgainstItsLimitWhileReading)
{
    const QByteArray body(4096, 'x');
    struct Case {
        const char* name;
        HttpsAnswer answer;
        int64_t limit;
        std::string expected;
    };
    HttpsAnswer unannounced = HttpsAnswer::ok(body);
    unannounced.omitLength = true;
    HttpsAnswer understated = HttpsAnswer::ok(body);
    understated.declaredLength = 10;
    // Announces far more than the limit and then stalls: refused at once,
    // without waiting for the time limit.
    HttpsAnswer overstated = HttpsAnswer::ok(body);
    overstated.declaredLength = 1 << 30;
    overstated.stallAfter = 0;
    const Case cases[] = {
        {"exactly the limit", HttpsAnswer::ok(body), 4096, "ok"},
        {"one byte over", HttpsAnswer::ok(body), 4095, kTooMuch},
        {"no length announced, one byte over", unannounced, 4095, kTooMuch},
        {"no length announced, within", unannounced, 4096, "ok"},
        {"declared length past the limit", overstated, 4096, kTooMuch},
    };
    for (const Case& item : cases) {
        server.answer("/body", item.answer);
        HttpsClient fresh(server.caPem().toStdString());
        EXPECT_EQ(failureOf(fresh, url("/body"), limits(item.limit, 3000ms)), item.expected) << item.name;
    }
    // A compressed body is counted as it unpacks: what a client holds.
    HttpsAnswer packed = HttpsAnswer::ok(qCompress(body).mid(4));
    packed.headers.emplace_back("Content-Encoding", "deflate");
    server.answer("/body", packed);
    EXPECT_EQ(failureOf(client, url("/body"), limits(4095)), kTooMuch);
    EXPECT_EQ(test::await(client.get(url("/body"), limits(4096))).body, body.toStdString());

    // A server that sends more than it announced is read as announced.
    server.answer("/body", understated);
    EXPECT_EQ(test::await(client.get(url("/body"), limits(4096))).body, std::string(10, 'x'));
}

TEST_F(HttpsClientTest, LimitsTheWholeExchangeNotJustSilence)
{
    // A byte every 20 ms never falls silent, yet 200 bytes take 4 s.
    HttpsAnswer trickling = HttpsAnswer::ok(QByteArray(200, 't'));
    trickling.trickle = 20ms;
    server.answer("/trickle", trickling);
    HttpsAnswer stalled = HttpsAnswer::ok(QByteArray(200, 's'));
    stalled.stallAfter = 10;
    server.answer("/stall", stalled);

    EXPECT_EQ(failureOf(client, url("/trickle"), limits(1000, 300ms)), "timeout: HTTPS request timed out");
    // The limit never runs out before its time.
    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(failureOf(client, url("/stall"), limits(1000, 300ms)), "timeout: HTTPS request timed out");
    EXPECT_GE(waited.elapsed(), 300);

    // The same trickle in a few larger pieces ends in time and arrives whole.
    trickling.trickleBytes = 50;
    server.answer("/trickle", trickling);
    EXPECT_EQ(test::await(client.get(url("/trickle"), limits(1000, 3000ms))).body, std::string(200, 't'));
}

TEST_F(HttpsClientTest, AConnectionCutInTheBodyIsAFailureNotAShortAnswer)
{
    HttpsAnswer cut = HttpsAnswer::ok(QByteArray(100, 'c'));
    cut.stallAfter = 10;
    cut.closeAfterSending = true;
    server.answer("/cut", cut);
    EXPECT_TRUE(startsWith(failureOf(client, url("/cut")), "HTTPS request failed: "));
}

TEST_F(HttpsClientTest, ARefusedStatusEndsTheExchangeBeforeTheBody)
{
    HttpsAnswer error = HttpsAnswer::withStatus(500, QByteArray(200, 'e'));
    error.stallAfter = 0; // the body never comes: only the status can end this
    server.answer("/error", error);
    const auto only200 = [](int status) {
        if (status != 200)
            throw StateError("status " + std::to_string(status));
    };
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        warnings << text;
    });
    try {
        test::await(client.get(url("/error"), limits(1000, 3000ms), only200));
        ADD_FAILURE() << "a 500 passed the status check";
    } catch (const StateError& failure) {
        EXPECT_STREQ(failure.what(), "status 500");
    }
    // The refused reply is aborted and released without Qt complaining.
    QTest::qWait(50);
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings.filter(QStringLiteral("called once")), QStringList()) << warnings.join('\n').toStdString();
}

TEST_F(HttpsClientTest, TrustsExactlyThePinnedAuthorities)
{
    server.answer("/ok", HttpsAnswer::ok("trusted"));
    const test::TestCertificateAuthority stranger(QStringLiteral("Someone else's CA"));

    // The pinned client first opens (and keeps alive) a connection that its
    // own CA vouches for; a client pinned to another CA must not ride on it.
    EXPECT_EQ(failureOf(client, url("/ok")), "ok");
    HttpsClient otherPin(stranger.pem().toStdString());
    EXPECT_TRUE(startsWith(failureOf(otherPin, url("/ok")), "HTTPS request failed: "));
    // The system's roots do not include the run's CA.
    HttpsClient system;
    EXPECT_TRUE(startsWith(failureOf(system, url("/ok")), "HTTPS request failed: "));
    EXPECT_EQ(server.requestLines(), Lines({"GET /ok"}));

    EXPECT_THROW(HttpsClient("no certificate here"), ArgumentError);
}

TEST_F(HttpsClientTest, APinnedClientIgnoresTheSystemRoots)
{
    server.answer("/ok", HttpsAnswer::ok("trusted"));
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration withRunCa = original;
    withRunCa.addCaCertificate(server.authority().certificate());
    QSslConfiguration::setDefaultConfiguration(withRunCa);

    HttpsClient system;
    EXPECT_EQ(failureOf(system, url("/ok")), "ok");
    const test::TestCertificateAuthority stranger(QStringLiteral("Someone else's CA"));
    HttpsClient otherPin(stranger.pem().toStdString());
    EXPECT_TRUE(startsWith(failureOf(otherPin, url("/ok")), "HTTPS request failed: "));
    QSslConfiguration::setDefaultConfiguration(original);
}

TEST_F(HttpsClientTest, TheSeamRoutesAFixedHostToTheLoopbackServer)
{
    server.answer("/apps/file.json", HttpsAnswer::ok("routed"));
    const QUrl fixed("https://catalog.station.invalid/apps/file.json");
    {
        // Unrouted, the reserved ".invalid" domain is refused at once: no
        // resolver is asked for a name that never resolves.
        HttpsClient system;
        EXPECT_EQ(failureOf(system, fixed), "HTTPS host not configured: catalog.station.invalid");
    }
    server.serveHost(QStringLiteral("Catalog.Station.invalid"));
    HttpsClient system;
    EXPECT_EQ(test::await(system.get(fixed, limits(100))).body, "routed");
    // A client pinned to another CA still refuses the routed server.
    const test::TestCertificateAuthority stranger(QStringLiteral("Someone else's CA"));
    HttpsClient otherPin(stranger.pem().toStdString());
    EXPECT_TRUE(startsWith(failureOf(otherPin, fixed), "HTTPS request failed: "));
    EXPECT_EQ(server.requestLines(), Lines({"GET /apps/file.json"}));
}

TEST_F(HttpsClientTest, ClosingEndsRunningExchangesAndRefusesNewOnes)
{
    HttpsAnswer stalled = HttpsAnswer::ok(QByteArray(100, 's'));
    stalled.stallAfter = 1;
    server.answer("/stall", stalled);
    QCoro::Task<HttpsResponse> running = client.get(url("/stall"), limits(1000, 10000ms));
    // Once the server has the request, the exchange is waiting on the body.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests().empty(); }, 5000));
    client.close();
    EXPECT_TRUE(client.closed());
    try {
        test::await(std::move(running));
        ADD_FAILURE() << "a closed client's exchange completed";
    } catch (const StateError& failure) {
        EXPECT_STREQ(failure.what(), "HTTPS client closed");
    }
    EXPECT_EQ(failureOf(client, url("/stall")), "HTTPS client closed");
}

} // namespace
