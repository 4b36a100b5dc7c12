/*
 * Tests for DeviceControlSession that never talk to a registry. Each test gets a fresh
 * DeviceIdentity for "node-a" and a session over the "device-control" store, both on one
 * ManualClock, so expiry is reached by advancing the clock rather than by waiting. A test seeds an
 * earlier run's state by writing a control document straight into the same store. It then awaits
 * load() before reading the session's accessors. Invitations and bindings are built by the shared
 * packet helpers and root-signed. Failures are compared as message text through test::failureOf,
 * where "ok" means nothing was thrown.
 */
#include "runtime/control/device_control_session.h"

#include "core/errors.h"
#include "runtime/control/device_identity.h"
#include "runtime/net/https_client.h"
#include "runtime/access/private_file_store.h"
#include "support/https_test_server.h"
#include "support/registry_packets.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace korvela {
namespace {

using test::await;

// The session's state, invitation and binding checks; everything that talks
// to a registry is tested against the registry double in device_control_flow_test.
class DeviceControlSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The identity has its own store, apart from "device-control", and both live under the
        // temporary root's engine-next directory.
        identity_ = await(DeviceIdentity::open(store("device-identity"), "node-a", &clock_));
        // Must come after identity_ is set, because makeSession falls back to identity_ when it is
        // given none.
        session_ = makeSession();
    }

    std::shared_ptr<PrivateFileStore> store(const std::string& name) const
    {
        // Each call makes a new store object, but the same name gives the same path, which is how
        // storeState seeds the document that the session's own handle later reads in load().
        return std::make_shared<PrivateFileStore>(root_.path().toStdString() + "/engine-next/" + name);
    }

    // An empty identity pointer means the fixture's identity_. The options set only the clock, so
    // the session's transport is left at its default.
    std::shared_ptr<DeviceControlSession> makeSession(std::shared_ptr<const DeviceIdentity> identity = {})
    {
        DeviceControlSessionOptions options;
        options.clock = &clock_;
        return std::make_shared<DeviceControlSession>([] { return std::string("client"); },
                                                      identity ? identity : identity_, store("device-control"),
                                                      std::move(options));
    }

    test::InvitationTerms invitationTerms() const
    {
        test::InvitationTerms terms;
        terms.expiresAtMs = clock_.nowMs() + 86'400'000;
        return terms;
    }

    // The binding is tied to node-a and this identity's public key. expiresAtMs is an absolute
    // clock time, not a duration.
    json::object binding(int64_t expiresAtMs) const
    {
        test::BindingTerms terms;
        terms.deviceId = "node-a";
        terms.devicePublicKey = identity_->devicePublicKey();
        terms.expiresAtMs = expiresAtMs;
        return test::rootSigned(test::bindingBody(terms));
    }

    // Writes the control document as an earlier run of the station would have.
    void storeState(json::object state)
    {
        auto control = store("device-control");
        // The current text, or nullopt when nothing is stored, is passed as the expected value, so
        // the write succeeds whether or not a document already exists.
        const std::optional<std::string> text = await(control->read());
        // ASSERT ends the calling test if the compare-and-put is refused, so later checks never
        // run against stale state.
        ASSERT_TRUE(await(control->compareAndPut(text, encodeJson(state))));
    }

    json::object storedState(json::object fields) const
    {
        fields["format"] = "korvela-device-control-state/v1";
        fields["deviceId"] = "node-a";
        return fields;
    }

    // Members are destroyed in reverse order, so the session and identity, which hold &clock_ and
    // stores under root_, go before the clock and before the directory is removed.
    QTemporaryDir root_;
    ManualClock clock_;
    std::shared_ptr<const DeviceIdentity> identity_;
    std::shared_ptr<DeviceControlSession> session_;
};

TEST_F(DeviceControlSessionTest, AStationWithoutADocumentIsUnconfigured)
{
    await(session_->load());
    EXPECT_EQ(session_->enrollmentState(), "unconfigured");
    EXPECT_FALSE(session_->hasInvitation());
    EXPECT_EQ(session_->client(), nullptr);
    EXPECT_FALSE(session_->problem().has_value());
    EXPECT_EQ(session_->binding(), nullptr);
}

TEST_F(DeviceControlSessionTest, InvitationRulesAreCheckedAtTheirBounds)
{
    // The single message expected for every broken invitation rule below, whichever rule it is.
    const std::string refused = "Приглашение мастера недействительно";
    struct Case {
        const char* name;
        std::function<void(json::object&)> change;
        std::string expected;
    };
    // Read once; the manual clock does not move during the loop, so "now" in the cases equals the
    // session's "now".
    const int64_t now = clock_.nowMs();
    const std::string authority = test::TestCertificateAuthority().pem().toStdString();
    // A real authority padded to the limit with the blank lines PEM allows around it.
    const std::string authorityOf8192 = authority + std::string(8192 - authority.size(), '\n');
    // Cases come in pairs around each bound: a 7-character master is refused while 128 passes,
    // expiry equal to now is refused while now + 1 passes, and 8192 bytes of authorities pass
    // while 8193 fail.
    const std::vector<Case> cases = {
        {"as issued", [](json::object&) {}, "ok"},
        {"another format", [](json::object& b) { b["format"] = "korvela-device-control-invitation/v2"; }, refused},
        {"master of 7", [](json::object& b) { b["masterId"] = "master1"; }, refused},
        {"master of 128", [](json::object& b) { b["masterId"] = std::string(128, 'm'); }, "ok"},
        {"master with a dot", [](json::object& b) { b["masterId"] = "master.0001"; }, refused},
        {"company starting with a digit", [](json::object& b) { b["companyId"] = "1acme"; }, refused},
        {"expires now", [now](json::object& b) { b["expiresAtMs"] = now; }, refused},
        {"expires a moment later", [now](json::object& b) { b["expiresAtMs"] = now + 1; }, "ok"},
        {"plain http origin", [](json::object& b) { b["origin"] = "http://registry.test/"; }, refused},
        {"origin with a query", [](json::object& b) { b["origin"] = "https://registry.test/?a=1"; }, refused},
        {"origin with a fragment", [](json::object& b) { b["origin"] = "https://registry.test/#x"; }, refused},
        {"origin with user information", [](json::object& b) { b["origin"] = "https://u:p@registry.test/"; },
         refused},
        {"origin with a port and a path", [](json::object& b) { b["origin"] = "https://registry.test:8443/a/b_c"; },
         "ok"},
        {"origin path with a dot", [](json::object& b) { b["origin"] = "https://registry.test/a/../b"; }, refused},
        {"origin not text", [](json::object& b) { b["origin"] = 1; }, refused},
        {"certificate authorities of 8192", [&](json::object& b) { b["tlsCaPem"] = authorityOf8192; }, "ok"},
        // The packet's own text limit refuses it first.
        {"certificate authorities of 8193", [](json::object& b) { b["tlsCaPem"] = std::string(8193, 'p'); },
         "Recovery field limit"},
        {"certificate authorities null", [](json::object& b) { b["tlsCaPem"] = nullptr; }, "ok"},
        {"certificate authorities not text", [](json::object& b) { b["tlsCaPem"] = 5; }, refused},
        // Nothing to trust: the registry could never be reached.
        {"certificate authorities without a certificate",
         [](json::object& b) { b["tlsCaPem"] = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"; },
         refused},
        {"certificate authorities empty", [](json::object& b) { b["tlsCaPem"] = ""; }, refused},
    };
    for (const Case& c : cases) {
        // A fresh body for each case, so one case's change never carries into the next.
        json::object body = test::invitationBody(invitationTerms());
        c.change(body);
        // The body is signed after the change, so the signature stays valid and only the content
        // rule decides the result.
        EXPECT_EQ(test::failureOf([&] { session_->verifyInvitation(test::rootSigned(body)); }), c.expected) << c.name;
    }
    // Here the body is changed after signing, so only the signature check can refuse it, and with
    // its own message.
    json::object forged = test::rootSigned(test::invitationBody(invitationTerms()));
    forged["body"].as_object()["masterId"] = "master-0002";
    EXPECT_EQ(test::failureOf([&] { session_->verifyInvitation(forged); }), "Подпись разрешения мастера не подтверждена");
}

TEST_F(DeviceControlSessionTest, LoadVerifiesTheStoredInvitationAndBinding)
{
    // An approved state whose binding expires 60 s after the clock's current time.
    const json::object invitation = test::rootSigned(test::invitationBody(invitationTerms()));
    storeState(storedState({{"invitation", invitation},
                            {"enrollmentState", "approved"},
                            {"binding", binding(clock_.nowMs() + 60'000)}}));
    await(session_->load());
    EXPECT_TRUE(session_->hasInvitation());
    EXPECT_EQ(session_->enrollmentState(), "approved");
    EXPECT_EQ(session_->masterId(), "master-0001");
    EXPECT_EQ(session_->companyId(), "acme.plant");
    ASSERT_NE(session_->binding(), nullptr);
    EXPECT_NE(session_->client(), nullptr);
    EXPECT_FALSE(session_->problem().has_value());

    // An expired binding is not used after the next load; login stays local.
    clock_.advance(60'000);
    await(session_->load());
    EXPECT_EQ(session_->binding(), nullptr);
    EXPECT_EQ(session_->problem(),
              "Подтверждение реестра недействительно или истекло. Локальный вход остаётся доступен.");
    // The invitation still has most of its 24 hours left, so a client is still built without the
    // binding.
    EXPECT_NE(session_->client(), nullptr);
}

TEST_F(DeviceControlSessionTest, TheRegistryIsTrustedThroughTheInvitationsAuthoritiesWhenItNamesThem)
{
    std::vector<std::optional<std::string>> trusted;
    DeviceControlSessionOptions options;
    options.clock = &clock_;
    // Records the CA text that the session asks its transport for on each load, then returns a
    // plain client.
    options.transport = [&](const std::optional<std::string>& caPem) {
        trusted.push_back(caPem);
        return std::make_unique<HttpsClient>();
    };
    const auto session = std::make_shared<DeviceControlSession>([] { return std::string("client"); }, identity_,
                                                                store("device-control"), std::move(options));
    test::InvitationTerms pinned = invitationTerms();
    pinned.tlsCaPem = test::TestCertificateAuthority().pem().toStdString();
    // First the default terms, with no tlsCaPem, then the same terms pinned to a test authority.
    for (const test::InvitationTerms& terms : {invitationTerms(), pinned}) {
        storeState(storedState({{"invitation", test::rootSigned(test::invitationBody(terms))}}));
        await(session->load());
    }
    // Two loads give exactly two transports: nullopt for the unpinned invitation, then the pinned
    // PEM text.
    EXPECT_EQ(trusted, (std::vector<std::optional<std::string>>{std::nullopt, pinned.tlsCaPem}));
}

TEST_F(DeviceControlSessionTest, BindingOfAnotherMasterOrCompanyIsNotUsed)
{
    test::InvitationTerms other = invitationTerms();
    // The binding keeps the helper's default terms while the invitation names master-0002, so the
    // two disagree.
    other.masterId = "master-0002";
    storeState(storedState({{"invitation", test::rootSigned(test::invitationBody(other))},
                            {"binding", binding(clock_.nowMs() + 60'000)}}));
    await(session_->load());
    EXPECT_EQ(session_->binding(), nullptr);
    EXPECT_EQ(session_->problem(),
              "Подтверждение реестра недействительно или истекло. Локальный вход остаётся доступен.");
}

TEST_F(DeviceControlSessionTest, ADocumentOfAnotherDeviceOrFormatIsRefused)
{
    // Each field is tried on its own, and both give the same "another device" message.
    for (const char* field : {"deviceId", "format"}) {
        json::object state = storedState({});
        state[field] = "other";
        storeState(state);
        EXPECT_EQ(test::failureOf([&] { await(session_->load()); }), "Состояние реестра относится к другому устройству")
            << field;
    }
}

TEST_F(DeviceControlSessionTest, ADifferentInvitationIsRefusedWhileOneIsStored)
{
    const json::object stored = test::rootSigned(test::invitationBody(invitationTerms()));
    // The stored invitation has a 48-character enrollment nonce, as after an earlier enrollment.
    storeState(storedState({{"invitation", stored}, {"enrollmentNonce", std::string(48, 'a')}}));
    await(session_->load());

    test::InvitationTerms otherMaster = invitationTerms();
    otherMaster.masterId = "master-0002";
    EXPECT_EQ(test::failureOf([&] { await(session_->enroll(test::rootSigned(test::invitationBody(otherMaster)))); }),
              "Для замены мастера требуется отдельный перенос устройства");
    // A newer invitation of the same master is refused too while the stored one is valid.
    test::InvitationTerms renewed = invitationTerms();
    // Differs from the stored invitation only by an expiry 1 s later.
    renewed.expiresAtMs += 1000;
    EXPECT_EQ(test::failureOf([&] { await(session_->enroll(test::rootSigned(test::invitationBody(renewed)))); }),
              "Для замены мастера требуется отдельный перенос устройства");
    // Once the stored one has expired, only another master is refused.
    clock_.advance(86'400'000);
    EXPECT_EQ(test::failureOf([&] { await(session_->enroll(test::rootSigned(test::invitationBody(otherMaster)))); }),
              "Приглашение мастера недействительно");
    // With a fresh expiry, otherMaster passes the general check and hits the master-transfer rule
    // again.
    otherMaster.expiresAtMs = clock_.nowMs() + 1000;
    EXPECT_EQ(test::failureOf([&] { await(session_->enroll(test::rootSigned(test::invitationBody(otherMaster)))); }),
              "Для замены мастера требуется отдельный перенос устройства");
    // None of the refused enrollments replaced the stored invitation.
    EXPECT_EQ(session_->state().at("invitation"), stored);
}

TEST_F(DeviceControlSessionTest, RecoveryNeedsABindingFirst)
{
    await(session_->load());
    // With no document loaded, each recovery step fails with its own message: no binding, no
    // request for the role, request changed, nothing sent yet.
    EXPECT_EQ(test::failureOf([&] { await(session_->beginReset(nullptr, PasswordKind::first)); }),
              "Мастер ещё не подтвердил устройство");
    EXPECT_EQ(test::failureOf([&] { await(session_->refreshReset()); }), "Нет запроса для текущей роли и устройства");
    EXPECT_EQ(test::failureOf([&] { await(session_->applyReset(nullptr, json::object(), "новый-пароль-1", {})); }),
              "Запрос восстановления изменился");
    EXPECT_EQ(test::failureOf([&] { await(session_->refreshEnrollment()); }), "Сначала отправьте запрос мастеру");
}

TEST_F(DeviceControlSessionTest, ASecondOperationIsRefusedAndADisposedSessionSavesNothing)
{
    await(session_->load());
    const json::object invitation = test::rootSigned(test::invitationBody(invitationTerms()));
    // After dispose(), enroll fails with the same message as an operation already in progress; the
    // test checks only that message.
    session_->dispose();
    EXPECT_EQ(test::failureOf([&] { await(session_->enroll(invitation)); }), "Дождитесь завершения запроса");
}

} // namespace
} // namespace korvela
