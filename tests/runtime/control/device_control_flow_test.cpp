// Enrollment and password recovery end to end against the registry double
// over TLS, trusted only through the invitation's certificate authorities.
#include "runtime/control/device_control_session.h"

#include "core/errors.h"
#include "runtime/access/access_store.h"
#include "runtime/control/device_control.h"
#include "runtime/control/device_identity.h"
#include "runtime/net/https_client.h"
#include "runtime/access/private_file_store.h"
#include "support/https_test_server.h"
#include "support/registry_double.h"
#include "support/registry_packets.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace korvela {
namespace {

using test::await;

// kFirst and kSecond are set up in SetUp; kNewFirst replaces the first password in the reset
// flows.
const std::string kFirst = "первый-пароль";
const std::string kSecond = "второй-пароль";
const std::string kNewFirst = "новый-первый-пароль";

using test::failureOf;

using test::cheapDerivation;

// The registry double answers on an HTTPS test server; SetUp builds the device identity, the
// control session and the password access, in that order, because each one uses the previous.
class DeviceControlFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry must be serving before any session call sends a request.
        registry_.serveOn(server_);
        // The identity gets node id "node-a" and the fixture's manual clock, so its proofs carry
        // the manual time the registry double checks.
        identity_ = await(DeviceIdentity::open(store("device-identity"), "node-a", &clock_));
        session_ = makeSession();
        // load() reads the session's stored control record before anything else uses it.
        await(session_->load());
        // Role and binding are passed as callbacks, so a later change to role_ or a new binding in
        // the session is seen by the access on its next call.
        access_ = std::make_shared<DeviceAccess>(
            [this] { return role_; }, "node-a", identity_->devicePublicKey(),
            [this] { return session_->binding(); },
            std::make_shared<FileAccessStore>(root_.path().toStdString() + "/engine-next/access", "access"),
            DeviceAccessOptions{&clock_, cheapDerivation});
        // Both passwords are set up so the reset flows have a first password to replace.
        await(access_->setup(kFirst, kSecond));
    }

    std::shared_ptr<PrivateFileStore> store(const std::string& name) const
    {
        // Every store lives under the temporary root, so each test begins with empty records.
        return std::make_shared<PrivateFileStore>(root_.path().toStdString() + "/engine-next/" + name);
    }

    std::shared_ptr<DeviceControlSession> makeSession()
    {
        DeviceControlSessionOptions options;
        options.clock = &clock_;
        // The role callback reads role_ when called, which lets a test switch the role after
        // requests were made.
        return std::make_shared<DeviceControlSession>([this] { return role_; }, identity_, store("device-control"),
                                                      std::move(options));
    }

    json::object invitation() const
    {
        // The invitation names the test server's origin and its CA PEM, so TLS to the registry is
        // trusted only through that CA.
        return registry_.invitation(server_.origin().toStdString() + "/", server_.caPem().toStdString());
    }

    // Enrolls, approves on the double, then refreshes; the binding must exist afterwards.
    void enrollAndApprove()
    {
        await(session_->enroll(invitation()));
        ASSERT_TRUE(registry_.approveEnrollment());
        await(session_->refreshEnrollment());
        ASSERT_NE(session_->binding(), nullptr);
    }

    // Sends the first-password request and lets the master approve it.
    json::value approvedGrant()
    {
        // Begins a first-password reset, approves it on the double and returns the grant from the
        // approved reply.
        await(session_->beginReset(access_, PasswordKind::first));
        EXPECT_TRUE(registry_.approveReset());
        const json::object reply = await(session_->refreshReset());
        EXPECT_EQ(reply.at("state"), "approved");
        return reply.at("grant");
    }

    std::string resetState() const
    {
        const std::optional<json::object> record = session_->pendingReset();
        // Reports "none" when the session holds no pending reset record.
        return record ? std::string(record->at("state").as_string()) : "none";
    }

    QTemporaryDir root_;
    ManualClock clock_;
    std::string role_ = "client";
    test::HttpsTestServer server_;
    // registry_ takes &clock_, so clock_ must be declared above it; members are initialised in
    // declaration order.
    test::RegistryDouble registry_{&clock_};
    std::shared_ptr<const DeviceIdentity> identity_;
    std::shared_ptr<DeviceControlSession> session_;
    std::shared_ptr<DeviceAccess> access_;
};

TEST_F(DeviceControlFlowTest, EnrollmentGoesFromPendingToAVerifiedBinding)
{
    const json::object packet = invitation();
    await(session_->enroll(packet));
    EXPECT_EQ(session_->enrollmentState(), "pending");
    // The nonce is kept so a repeated enrollment can be shown to reuse it.
    const std::string nonce(session_->state().at("enrollmentNonce").as_string());
    // The requested roles come from role_, which is "client" here.
    EXPECT_EQ(session_->state().at("requestedRoles"), (json::array{"client"}));

    // Before approval a refresh keeps the request pending and leaves no binding.
    await(session_->refreshEnrollment());
    EXPECT_EQ(session_->enrollmentState(), "pending");
    EXPECT_EQ(session_->binding(), nullptr);

    ASSERT_TRUE(registry_.approveEnrollment());
    await(session_->refreshEnrollment());
    EXPECT_EQ(session_->enrollmentState(), "approved");
    ASSERT_NE(session_->binding(), nullptr);
    // The binding names the double's master and this device's public key.
    EXPECT_EQ(session_->binding()->masterId(), "master-0001");
    EXPECT_EQ(session_->binding()->devicePublicKey(), identity_->devicePublicKey());

    // Another window loads the same approval; the same invitation again
    // reuses the nonce.
    auto other = makeSession();
    // A second session loading the same store sees the approved binding without enrolling itself.
    await(other->load());
    EXPECT_NE(other->binding(), nullptr);
    await(session_->enroll(packet));
    EXPECT_EQ(session_->state().at("enrollmentNonce"), json::value(nonce));

    // Every proof sent in this test was verified by the double and none was refused.
    EXPECT_EQ(registry_.proofsRefused(), 0);
    EXPECT_EQ(registry_.proofsVerified(), 4);
}

TEST_F(DeviceControlFlowTest, AnyStateButApprovedRemovesTheBinding)
{
    enrollAndApprove();
    // Revoking after approval removes the stored binding on the next refresh.
    ASSERT_TRUE(registry_.revokeEnrollment());
    await(session_->refreshEnrollment());
    EXPECT_EQ(session_->enrollmentState(), "revoked");
    EXPECT_TRUE(session_->state().at("binding").is_null());
    EXPECT_EQ(session_->binding(), nullptr);
    // With no binding, recording a recovery fails because recovery through a confirmed master is
    // not set up.
    EXPECT_EQ(failureOf(access_->recordRecovery(PasswordKind::first, std::string(48, 'a'), "request-0001")),
              "Восстановление через подтверждённого мастера не настроено");
}

TEST_F(DeviceControlFlowTest, AnExpiredInvitationMayBeReplacedByTheSameMastersNewOne)
{
    await(session_->enroll(invitation()));
    const json::value nonce = session_->state().at("enrollmentNonce");
    // 24 hours later the stored invitation has expired; load() reads the record again at the new
    // time.
    clock_.advance(24 * 3'600'000);
    await(session_->load());
    const json::object renewed = invitation();
    // failureOf yields "ok" when the request succeeds; the renewed invitation from the same master
    // replaces the old one and keeps the nonce.
    EXPECT_EQ(failureOf(session_->enroll(renewed)), "ok");
    EXPECT_EQ(session_->state().at("invitation"), json::value(renewed));
    EXPECT_EQ(session_->state().at("enrollmentNonce"), nonce);
}

TEST_F(DeviceControlFlowTest, RepliesWithUnknownStatesOrForeignRequestsAreNotStored)
{
    await(session_->enroll(invitation()));
    // The server's answer overrides the double for this path; an unknown state is refused and the
    // stored state stays pending.
    server_.answer("/v1/device/enrollment/status", test::HttpsAnswer::ok(R"({"state":"approved-ish"})"));
    EXPECT_EQ(failureOf(session_->refreshEnrollment()), "Unknown registry state");
    EXPECT_EQ(session_->enrollmentState(), "pending");

    server_.answer("/v1/device/enrollment/status", test::HttpsAnswer::ok(R"({"state":"approved"})"));
    // "approved" with nothing else in the reply is refused as an invalid packet, so nothing is
    // stored.
    EXPECT_EQ(failureOf(session_->refreshEnrollment()), "Invalid recovery packet");
    EXPECT_EQ(session_->enrollmentState(), "pending");
}

// The registry registered the request even when its answer names a state the
// station does not know: the request's id stays, so the next check asks again.
TEST_F(DeviceControlFlowTest, AnEnrollmentAnsweredWithAnUnknownStateKeepsItsRequest)
{
    // The registry's answer names an unknown state but carries an id; the id is kept so the next
    // status check can ask about it.
    server_.answer("/v1/device/enrollment/request", test::HttpsAnswer::ok(R"({"id":"enrollment-9","state":"queued"})"));
    EXPECT_EQ(failureOf(session_->enroll(invitation())), "Unknown registry state");
    EXPECT_EQ(session_->enrollmentState(), "pending");
    EXPECT_EQ(session_->state().at("enrollmentRequestId"), "enrollment-9");

    server_.answer("/v1/device/enrollment/status", test::HttpsAnswer::ok(R"({"state":"rejected"})"));
    // "rejected" is a known state and is stored.
    EXPECT_EQ(failureOf(session_->refreshEnrollment()), "ok");
    EXPECT_EQ(session_->enrollmentState(), "rejected");
}

// The double checks what a real registry checks, so a station that reused a
// proof or sent one with a wrong time would fail the tests above.
TEST_F(DeviceControlFlowTest, TheRegistryRefusesAReplayedOrStaleProof)
{
    const std::string path = "/v1/device/enrollment/request";
    // Builds a signed enrollment request by hand and sends it to the double directly, without the
    // session.
    const auto request = [&](const DeviceIdentity& device) {
        const json::object body{{"format", "korvela-device-enrollment-request/v1"}, {"allowRecovery", true},
                                {"devicePublicKey", device.devicePublicKey()},    {"masterId", registry_.masterId()},
                                {"companyId", registry_.companyId()},            {"roles", json::array{"client"}},
                                {"nonce", controlNonce()}};
        return encodeJson(device.proof(body));
    };
    const std::string proof = request(*identity_);
    EXPECT_EQ(registry_.handle(path, proof).status, 200);
    // The double answered the first send with 200, so the identical proof sent again is refused as
    // a replay.
    EXPECT_EQ(registry_.handle(path, proof).status, 403) << "the same proof twice";

    struct Case {
        const char* name;
        int64_t issuedAtMs;
        int status;
    };
    const int64_t now = clock_.nowMs();
    // Issue times within four minutes of now pass and those six minutes off fail; each case uses a
    // fresh nonce from controlNonce(), so only the time differs.
    const Case cases[] = {
        {"in the year 2000", 946'684'800'000, 403},
        {"six minutes old", now - 360'000, 403},
        {"six minutes ahead", now + 360'000, 403},
        {"four minutes old", now - 240'000, 200},
        {"four minutes ahead", now + 240'000, 200},
    };
    // The keys are derived from a fixed seed, so node-b's keys are the same in every run.
    const Ed25519KeyPair keys = ed25519FromSeed(sha256("another station"));
    for (const Case& c : cases) {
        // Each device gets its own clock set to the case's time, which stamps its proof.
        ManualClock then(c.issuedAtMs);
        const DeviceIdentity device("node-b", keys, &then);
        EXPECT_EQ(registry_.handle(path, request(device)).status, c.status) << c.name;
    }
}

TEST_F(DeviceControlFlowTest, AResetAnsweredWithAnUnknownStateKeepsItsRequest)
{
    enrollAndApprove();
    // The first send fails with 503, but the pending record and its nonce remain for the retry.
    registry_.refuseNext("/v1/device/reset/request", 503);
    EXPECT_EQ(failureOf(session_->beginReset(access_, PasswordKind::first)), "Реестр недоступен (503)");
    const std::string nonce(session_->pendingReset()->at("nonce").as_string());
    // The reply echoes the kept nonce, so it matches the request; only its state is unknown.
    const json::object reply{{"id", "reset-0009"}, {"kind", "first"}, {"role", "client"}, {"nonce", nonce}, {"state", "queued"}};
    server_.answer("/v1/device/reset/request", test::HttpsAnswer::ok(QByteArray::fromStdString(encodeJson(reply))));
    EXPECT_EQ(failureOf(session_->beginReset(access_, PasswordKind::first)), "Unknown registry state");
    // The id from the reply is stored and the local record stays pending.
    EXPECT_EQ(session_->pendingReset()->at("id"), "reset-0009");
    EXPECT_EQ(resetState(), "pending");
}

// An invitation that cannot be used changes nothing the station keeps or shows.
TEST_F(DeviceControlFlowTest, AnInvitationWithoutAuthoritiesChangesNothing)
{
    // The CA text is not a certificate, so the invitation is unusable: nothing is stored, no
    // client exists and the registry never saw an enrollment.
    const json::object empty = registry_.invitation(server_.origin().toStdString() + "/", std::string("no certificate"));
    EXPECT_EQ(failureOf(session_->enroll(empty)), "Приглашение мастера недействительно");
    EXPECT_FALSE(session_->hasInvitation());
    EXPECT_EQ(session_->masterId(), std::nullopt);
    EXPECT_EQ(session_->client(), nullptr);
    EXPECT_EQ(await(store("device-control")->read()), std::nullopt);
    EXPECT_FALSE(registry_.enrollmentState());
}

TEST_F(DeviceControlFlowTest, AFailedSendKeepsTheInvitationAndThePendingState)
{
    const json::object packet = invitation();
    // A 503 on the enrollment request still leaves the invitation and the pending state stored.
    server_.answer("/v1/device/enrollment/request", test::HttpsAnswer::withStatus(503));
    EXPECT_EQ(failureOf(session_->enroll(packet)), "Реестр недоступен (503)");
    EXPECT_TRUE(session_->hasInvitation());
    EXPECT_EQ(session_->enrollmentState(), "pending");
}

TEST_F(DeviceControlFlowTest, AnApprovedGrantReplacesTheFirstPasswordOnce)
{
    enrollAndApprove();
    // Logged in first, so the test can see the reset log the operator out.
    await(access_->login(kFirst));
    const json::value grant = approvedGrant();
    EXPECT_EQ(resetState(), "approved");
    const std::string requestId(session_->pendingReset()->at("id").as_string());

    int suspended = 0;
    // Counts the calls; the reset must call it exactly once.
    DeviceAccess::SuspendCallback suspend = [&]() -> QCoro::Task<void> {
        ++suspended;
        co_return;
    };
    // Applying the grant logs out, moves the access to generation 1, marks the request consumed
    // locally and on the registry, and removes the pending record.
    EXPECT_EQ(failureOf(session_->applyReset(access_, grant, kNewFirst, suspend)), "ok");
    EXPECT_EQ(suspended, 1);
    EXPECT_FALSE(access_->authenticated());
    EXPECT_EQ(access_->generation(), 1);
    EXPECT_TRUE(access_->consumedReset(requestId));
    EXPECT_EQ(registry_.resetState(), "consumed");
    EXPECT_EQ(resetState(), "none");
    EXPECT_EQ(failureOf(access_->login(kNewFirst)), "ok");

    // The same grant once more: nothing is replaced and nothing reports success.
    EXPECT_NE(failureOf(session_->applyReset(access_, grant, "ещё-один-пароль", suspend)), "ok");
    EXPECT_EQ(access_->generation(), 1);
    EXPECT_EQ(registry_.proofsRefused(), 0);
}

TEST_F(DeviceControlFlowTest, ARefusedAcknowledgementIsSentAgainByTheNextFlow)
{
    enrollAndApprove();
    const json::value grant = approvedGrant();
    // Refusing the consume call with 503 still lets the local replacement succeed.
    registry_.refuseNext("/v1/device/reset/consume", 503);
    EXPECT_EQ(failureOf(session_->applyReset(access_, grant, kNewFirst, {})), "ok");
    // The record is kept as locally-consumed while the registry still has the grant approved.
    EXPECT_EQ(resetState(), "locally-consumed");
    EXPECT_EQ(registry_.resetState(), "approved");

    // Reconciling sends the consume again, which lets both records be removed.
    await(session_->reconcileRecovery(access_));
    EXPECT_EQ(resetState(), "none");
    EXPECT_EQ(registry_.resetState(), "consumed");
}

TEST_F(DeviceControlFlowTest, ReconcilingMarksAReplacementTheControlRecordMissed)
{
    enrollAndApprove();
    const json::value grant = approvedGrant();
    // The password is replaced directly, as if the window closed before the
    // control record was updated.
    await(access_->replaceApproved(PasswordKind::first, grant, kNewFirst, {}));
    EXPECT_EQ(resetState(), "approved");
    await(session_->reconcileRecovery(access_));
    EXPECT_EQ(resetState(), "none");
    EXPECT_EQ(registry_.resetState(), "consumed");
}

TEST_F(DeviceControlFlowTest, ARequestMustMatchKindRoleAndBinding)
{
    role_ = "client";
    enrollAndApprove();
    await(session_->beginReset(access_, PasswordKind::first));
    // A second request is refused while the first one is still pending.
    EXPECT_EQ(failureOf(session_->beginReset(access_, PasswordKind::second)),
              "Сначала завершите или отмените предыдущий запрос");

    ASSERT_TRUE(registry_.approveReset());
    const json::value grant = await(session_->refreshReset()).at("grant");
    // After switching role, the approved grant no longer matches the current role.
    role_ = "server";
    EXPECT_EQ(failureOf(session_->applyReset(access_, grant, kNewFirst, {})), "Запрос восстановления изменился");
    // The coroutine only awaits refreshReset and discards its reply, so the failure can be
    // checked.
    EXPECT_EQ(failureOf([](std::shared_ptr<DeviceControlSession> session) -> QCoro::Task<void> {
                  co_await session->refreshReset();
              }(session_)),
              "Нет запроса для текущей роли и устройства");
}

TEST_F(DeviceControlFlowTest, AReplyForAnotherRequestIsRefused)
{
    enrollAndApprove();
    // The reply names kind second for a first-password request and is refused as foreign.
    server_.answer("/v1/device/reset/request",
                   test::HttpsAnswer::ok(R"({"id":"reset-0001","kind":"second","role":"client","nonce":"x","state":"pending"})"));
    EXPECT_EQ(failureOf(session_->beginReset(access_, PasswordKind::first)), "Foreign reset request");
    // The refused reply leaves no pending first-password record in the access.
    EXPECT_FALSE(access_->state().at("pending").as_object().contains("first"));
}

TEST_F(DeviceControlFlowTest, CancellingAPendingRequestRemovesBothRecords)
{
    enrollAndApprove();
    await(session_->beginReset(access_, PasswordKind::first));
    // Cancelling removes the local record, the access's pending entry and the registry's request.
    await(session_->cancelReset(access_));
    EXPECT_EQ(resetState(), "none");
    EXPECT_EQ(registry_.resetState(), "cancelled");
    EXPECT_FALSE(access_->state().at("pending").as_object().contains("first"));
}

TEST_F(DeviceControlFlowTest, CancellingAFinishedOrUnknownRequestStillRemovesTheLocalRecords)
{
    enrollAndApprove();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string expected;
        bool removed;
    };
    // The cases share one session; a new request is begun only when the previous case removed its
    // records.
    const std::vector<Case> cases = {
        // The registry refuses to cancel a rejected request and reports it finished.
        {"rejected", [this] { registry_.rejectReset(); }, "ok", true},
        {"unknown to the registry", [this] { registry_.refuseNext("/v1/device/reset/cancel", 404); }, "ok", true},
        {"registry refuses, state unknown",
         [this] {
             // Both cancel and status are refused, so the request's fate is unknown and the
             // records stay.
             registry_.refuseNext("/v1/device/reset/cancel", 409);
             registry_.refuseNext("/v1/device/reset/status", 503);
         },
         "Реестр недоступен (409)", false},
        {"still pending but refused", [this] { registry_.refuseNext("/v1/device/reset/cancel", 429); },
         "Лимит запросов. Повторите позже", false},
    };
    for (const Case& c : cases) {
        if (resetState() == "none")
            await(session_->beginReset(access_, PasswordKind::first));
        // Each case's arrangement is applied just before the cancel it affects.
        c.arrange();
        EXPECT_EQ(failureOf(session_->cancelReset(access_)), c.expected) << c.name;
        EXPECT_EQ(resetState() == "none", c.removed) << c.name;
        EXPECT_EQ(!access_->state().at("pending").as_object().contains("first"), c.removed) << c.name;
    }
}

TEST_F(DeviceControlFlowTest, ANetworkFailureWhileCancellingChangesNothing)
{
    enrollAndApprove();
    await(session_->beginReset(access_, PasswordKind::first));
    test::HttpsAnswer silent = test::HttpsAnswer::ok("{}");
    // stallAfter = 0 makes the server send nothing, so the request can only time out.
    silent.stallAfter = 0;
    server_.answer("/v1/device/reset/cancel", silent);
    // The time limit is capped at 200 ms for this request and restored afterwards.
    HttpsLoopbackSeam::capTimeLimit(std::chrono::milliseconds(200));
    EXPECT_NE(failureOf(session_->cancelReset(access_)), "ok");
    HttpsLoopbackSeam::reset();
    // After the network failure both records are still present.
    EXPECT_EQ(resetState(), "pending");
    EXPECT_TRUE(access_->state().at("pending").as_object().contains("first"));
}

TEST_F(DeviceControlFlowTest, InvitationsAreDownloadedFromTheCatalogueHostByCompany)
{
    test::HttpsTestServer catalogue;
    // A second HTTPS server stands in for the catalogue host.
    catalogue.serveHost(QStringLiteral("catalog.test"));
    DeviceControlSessionOptions options;
    options.clock = &clock_;
    options.catalogHost = "catalog.test";
    const auto session = std::make_shared<DeviceControlSession>([] { return std::string("client"); }, identity_,
                                                                store("device-control"), std::move(options));
    // The path the session is expected to fetch for the company acme.plant.
    const QByteArray path = "/apps/scada/control/companies/acme.plant/invitation.json";
    // Returns "ok" when the download succeeds and its verified company matches, otherwise the
    // error's message.
    const auto download = [&](const std::string& companyId) {
        std::string outcome = "ok";
        try {
            const json::object packet = await(session->downloadInvitation(companyId));
            EXPECT_EQ(session->verifyInvitation(packet).at("companyId"), json::value(companyId));
        } catch (const Error& error) {
            outcome = error.message();
        }
        return outcome;
    };
    const std::string valid = encodeJson(invitation());
    struct Case {
        const char* name;
        test::HttpsAnswer answer;
        std::string expected;
    };
    // Signed by the test root like a valid invitation, but issued for another company.
    test::InvitationTerms otherCompany;
    otherCompany.companyId = "other.plant";
    otherCompany.expiresAtMs = clock_.nowMs() + 60'000;
    const std::vector<Case> cases = {
        {"served", test::HttpsAnswer::ok(QByteArray::fromStdString(valid)), "ok"},
        {"not yet published", test::HttpsAnswer::withStatus(404), "Приглашение этой компании пока недоступно"},
        {"moved", test::HttpsAnswer::redirect("https://elsewhere.test/"), "Приглашение этой компании пока недоступно"},
        {"32769 bytes", test::HttpsAnswer::ok(QByteArray(32'769, ' ')), "Invitation response limit"},
        {"a list", test::HttpsAnswer::ok("[]"), "Invalid invitation"},
        {"not JSON", test::HttpsAnswer::ok("<html>invitation</html>"), "Invalid invitation"},
        {"another company's",
         test::HttpsAnswer::ok(QByteArray::fromStdString(encodeJson(test::rootSigned(test::invitationBody(otherCompany))))),
         "Приглашение другой компании"},
    };
    for (const Case& c : cases) {
        catalogue.answer(path, c.answer);
        EXPECT_EQ(download("acme.plant"), c.expected) << c.name;
    }
    // An id that fails validation is refused with "Invalid company identifier".
    EXPECT_EQ(download("1acme"), "Invalid company identifier");
    // The first request the catalogue saw was a GET of the company's invitation path.
    EXPECT_EQ(catalogue.requestLines().front(), QStringLiteral("GET ") + path);
}

} // namespace
} // namespace korvela
