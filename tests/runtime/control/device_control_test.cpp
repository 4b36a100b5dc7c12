/*
 * Tests for DeviceControlClient against a local HTTPS test server whose certificate authority the
 * client pins. Each client is built from a transport, the node-a identity, an origin URL, a
 * registry signing key (an empty string here) and the manual clock. The constructor alone checks
 * the origin and key, so those cases need no transport. Other tests answer server paths with
 * canned replies and check the recorded requests and the message each outcome maps to. failureOf
 * turns the exception kinds into comparable strings, and TearDown undoes any time limit a test
 * capped on the loopback seam.
 */
#include "runtime/control/device_control.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "runtime/control/device_identity.h"
#include "runtime/net/https_client.h"
#include "runtime/access/private_file_store.h"
#include "support/https_test_server.h"
#include "support/registry_packets.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace korvela {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::HttpsAnswer;

// Timeouts and connection failures get a prefix, so the expected text shows which kind was thrown.
// Exceptions of any other type are not caught and fail the test.
std::string failureOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const TimeoutError& error) {
        return std::string("timeout: ") + error.what();
    } catch (const Error& error) {
        return error.message();
    } catch (const RegistryConnectionError& error) {
        return std::string("unreachable: ") + error.what();
    }
    // Reached only when run returns without throwing.
    return "ok";
}

class DeviceControlClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        identity_ = await(DeviceIdentity::open(
            std::make_shared<PrivateFileStore>(root_.path().toStdString() + "/identity"), "node-a", &clock_));
    }
    // capTimeLimit is set in one test, and without this reset it would carry over to the tests
    // after it.
    void TearDown() override { HttpsLoopbackSeam::reset(); }

    std::shared_ptr<DeviceControlClient> client(const QString& path = QStringLiteral("/"))
    {
        // The transport trusts only the test server's authority. The origin is the server's origin
        // plus path, and an empty key string is accepted by the constructor.
        return std::make_shared<DeviceControlClient>(std::make_unique<HttpsClient>(server_.caPem().toStdString()),
                                                     identity_, QUrl(server_.origin() + path), std::string(), &clock_);
    }

    std::string callFailure(std::shared_ptr<DeviceControlClient> control, const std::string& path = "/v1/device/x",
                            json::object body = {})
    {
        return failureOf([&] { await(control->call(path, std::move(body))); });
    }

    QTemporaryDir root_;
    ManualClock clock_;
    std::shared_ptr<const DeviceIdentity> identity_;
    test::HttpsTestServer server_;
};

TEST_F(DeviceControlClientTest, OnlyAFixedHttpsOriginAndA32ByteRootAreAccepted)
{
    const std::string required = "A fixed HTTPS registry origin is required";
    // A trailing slash is optional, and a port and a path with "_" and "-" are allowed. Refused
    // are plain http, a query (even an empty "?"), a fragment, user info, an empty host, an empty
    // path segment, a dot in the path and a percent escape.
    const std::vector<std::pair<const char*, std::string>> origins = {
        {"https://registry.test", "ok"},
        {"https://registry.test/", "ok"},
        {"https://registry.test:8443/base/v_1-x/", "ok"},
        {"http://registry.test/", required},
        {"https://registry.test/?q=1", required},
        {"https://registry.test/?", required},
        {"https://registry.test/#part", required},
        {"https://user@registry.test/", required},
        {"https:///path", required},
        {"https://registry.test//", required},
        {"https://registry.test/a.b", required},
        {"https://registry.test/a%20b", required},
    };
    for (const auto& [origin, expected] : origins)
        EXPECT_EQ(failureOf([&] {
                      // A null transport is enough, since only construction is checked and no
                      // request is made.
                      DeviceControlClient(nullptr, identity_, QUrl(QString::fromLatin1(origin)), std::string(),
                                          &clock_);
                  }),
                  expected)
            << origin;
    EXPECT_EQ(failureOf([&] {
                  // "short" encodes 5 bytes, not the 32 a signing key needs.
                  DeviceControlClient(nullptr, identity_, QUrl("https://registry.test/"), base64Encode("short"),
                                      &clock_);
              }),
              "A pinned registry signing key is required");
}

TEST_F(DeviceControlClientTest, PostsASignedProofToTheOperationBelowTheOriginPath)
{
    // The origin's "/base/" path is kept, and the operation path is appended below it.
    server_.answer("/base/v1/device/enrollment/status", HttpsAnswer::ok(R"({"state":"pending"})"));
    const json::object reply = await(client(QStringLiteral("/base/"))->enrollmentStatus("enrollment-1"));
    EXPECT_EQ(reply.at("state"), "pending");

    ASSERT_EQ(server_.requests().size(), 1u);
    const test::ReceivedRequest& request = server_.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/base/v1/device/enrollment/status");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // The request body is a proof object holding the signed "body" and a Base64 "signature".
    const json::value proof = decodeJson(request.body.toStdString());
    const json::object& body = proof.at("body").as_object();
    EXPECT_EQ(body.at("format"), "korvela-device-enrollment-status/v1");
    EXPECT_EQ(body.at("requestId"), "enrollment-1");
    EXPECT_EQ(body.at("deviceId"), "node-a");
    // The signature must verify with the identity's public key over recoverySignedBytes of the
    // body exactly as sent.
    EXPECT_TRUE(ed25519Verify(identity_->publicKeyBytes(), recoverySignedBytes(body),
                              base64Decode(proof.at("signature").as_string())));
}

TEST_F(DeviceControlClientTest, StatusesAndRepliesMapToTheirMessages)
{
    struct Case {
        const char* name;
        HttpsAnswer answer;
        std::string expected;
    };
    // The wrapper {"a":"…"} adds 8 bytes around the run of 'x', so the two replies are exactly
    // 65536 and 65537 bytes, on either side of the limit.
    const std::vector<Case> cases = {
        {"an object", HttpsAnswer::ok("{}"), "ok"},
        {"reply of 65536 bytes", HttpsAnswer::ok("{\"a\":\"" + QByteArray(65'536 - 8, 'x') + "\"}"), "ok"},
        {"reply of 65537 bytes", HttpsAnswer::ok("{\"a\":\"" + QByteArray(65'537 - 8, 'x') + "\"}"),
         "Registry response limit"},
        {"a list", HttpsAnswer::ok("[]"), "Invalid registry reply"},
        {"not JSON", HttpsAnswer::ok("<html>"), "Invalid JSON"},
        {"forbidden", HttpsAnswer::withStatus(403), "Реестр отклонил доступ или подтверждение"},
        {"too many requests", HttpsAnswer::withStatus(429), "Лимит запросов. Повторите позже"},
        {"redirect", HttpsAnswer::redirect("https://elsewhere.test/"), "Реестр недоступен (302)"},
        {"server error", HttpsAnswer::withStatus(500), "Реестр недоступен (500)"},
    };
    // Re-answering the same path replaces the previous reply, and each case uses a new client.
    for (const Case& c : cases) {
        server_.answer("/v1/device/x", c.answer);
        EXPECT_EQ(callFailure(client()), c.expected) << c.name;
    }
}

TEST_F(DeviceControlClientTest, RequestsAreBoundedAndLimitedToDeviceOperations)
{
    server_.answer("/v1/device/x", HttpsAnswer::ok("{}"));
    const auto control = client();
    // The path must be lowercase and lie below /v1/device/, and ".." is refused even when the
    // result would resolve back inside it.
    EXPECT_EQ(callFailure(control, "/v1/other"), "Device operations only");
    EXPECT_EQ(callFailure(control, "/v1/device/X"), "Device operations only");
    EXPECT_EQ(callFailure(control, "/v1/device/../x"), "Device operations only");
    // 16'000 padding bytes fit while 16'384 do not, so the size limit lies between them once the
    // proof fields are added.
    EXPECT_EQ(callFailure(control, "/v1/device/x", {{"pad", std::string(16'000, 'p')}}), "ok");
    EXPECT_EQ(callFailure(control, "/v1/device/x", {{"pad", std::string(16'384, 'p')}}), "Control size limit");
    EXPECT_EQ(failureOf([&] {
                  // A null binding with the operation "delete" is refused before anything is sent.
                  const auto binding = std::shared_ptr<const VerifiedRecoveryBinding>();
                  await(control->resetOperation(binding, "nonce", "delete", "request-1"));
              }),
              "Invalid recovery operation");
    // Only the 16'000-byte call reached the server; every refusal above happened locally.
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(DeviceControlClientTest, ClosingEndsRunningAndLaterCalls)
{
    HttpsAnswer stalled = HttpsAnswer::ok("{}");
    // The server holds back its answer, so the call stays running until close().
    stalled.stallAfter = 0;
    server_.answer("/v1/device/x", stalled);
    const auto control = client();
    QCoro::Task<json::object> running = control->call("/v1/device/x", {});
    // Waits until the server has the request, so close() meets a call that is really in progress.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server_.requests().empty(); }));
    control->close();
    EXPECT_EQ(failureOf([&] { await(std::move(running)); }), "Соединение с реестром закрыто");
    EXPECT_EQ(callFailure(control), "Соединение с реестром закрыто");
}

TEST_F(DeviceControlClientTest, ASilentOrUnreachableRegistryIsNotARefusal)
{
    HttpsAnswer stalled = HttpsAnswer::ok("{}");
    stalled.stallAfter = 1;
    server_.answer("/v1/device/x", stalled);
    // Shortens the request time limit to 200 ms so the timeout comes quickly; TearDown restores
    // it.
    HttpsLoopbackSeam::capTimeLimit(200ms);
    EXPECT_EQ(callFailure(client()), "timeout: HTTPS request timed out");

    // Pinned to another authority, the registry's certificate is not trusted.
    test::TestCertificateAuthority other;
    // The server's certificate is not signed by the pinned authority, so the TLS handshake fails.
    const auto foreign = std::make_shared<DeviceControlClient>(
        std::make_unique<HttpsClient>(other.pem().toStdString()), identity_, QUrl(server_.origin()), std::string(),
        &clock_);
    // Only the "unreachable: " prefix is checked, since the connection error's own text may vary.
    EXPECT_EQ(callFailure(foreign).rfind("unreachable: ", 0), 0u);
}

} // namespace
} // namespace korvela
