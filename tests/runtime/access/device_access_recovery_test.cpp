/*
 * Tests password recovery in DeviceAccess through a root-signed grant. The fixture's DeviceAccess
 * reads the role and the binding through lambdas over fixture fields, and time through a
 * ManualClock. A case can therefore change role_, binding_ or the clock, and the access object
 * sees the change on its next check. State goes to access.json in a temporary directory, which
 * document() reads back. The flow is: setup sets two passwords, recordRecovery stores a pending
 * request for one password kind, and replaceApproved matches a grant to that request. It then runs
 * an optional suspend callback, checks the conditions again, replaces the password and raises the
 * generation. pruneConsumed is tested on its own.
 */
#include "runtime/access/device_access.h"

#include "core/errors.h"
#include "runtime/access/access_store.h"
#include "runtime/access/recovery_binding.h"
#include "support/registry_packets.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>

namespace korvela {
namespace {

using test::await;

const std::string kFirst = "первый-пароль";
const std::string kSecond = "второй-пароль";
const std::string kNewFirst = "новый-первый-пароль";
// The device key handed to the access object and, by default, named in the binding. A binding
// naming a different key is refused.
const std::string kKey = "S2V5LW9mLXRoZS1kZXZpY2UtMDEyMzQ1Njc4OTAxMjM=";
// Twelve characters; the recording case shows that a seven-character id and a slash are refused.
const std::string kRequest = "request-0001";
// Eighteen characters; the cases show that 15 is refused and 128 is accepted.
const std::string kNonce = "nonce-000000000001";

using test::cheapDerivation;

class DeviceAccessRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each case starts with both passwords set and a client binding valid for one hour
        // (3,600,000 ms).
        access_ = makeAccess();
        await(access_->setup(kFirst, kSecond));
        binding_ = bindingFor({"client"}, clock_.nowMs() + 3'600'000);
    }

    std::string directory() const { return root_.path().toStdString() + "/engine-next/access"; }

    // Builds an instance over the same store directory, so a second copy sees the first one's
    // writes after load().
    std::shared_ptr<DeviceAccess> makeAccess(std::optional<std::string> key = kKey)
    {
        return std::make_shared<DeviceAccess>([this] { return role_; }, "node-a", std::move(key),
                                              [this] { return binding_; },
                                              std::make_shared<FileAccessStore>(directory(), "access"),
                                              DeviceAccessOptions{&clock_, cheapDerivation});
    }

    // Verifies signed binding terms for "node-a" at the current manual time. The key argument lets
    // a case name another device key.
    std::shared_ptr<const VerifiedRecoveryBinding> bindingFor(std::vector<std::string> roles, int64_t expiresAtMs,
                                                              std::string key = kKey)
    {
        test::BindingTerms terms;
        terms.deviceId = "node-a";
        terms.devicePublicKey = std::move(key);
        terms.roles = std::move(roles);
        terms.expiresAtMs = expiresAtMs;
        return std::make_shared<const VerifiedRecoveryBinding>(VerifiedRecoveryBinding::verify(
            test::rootSigned(test::bindingBody(terms)), "node-a", terms.devicePublicKey, clock_.nowMs()));
    }

    // Fills in the default request id and nonce, and an expiry ten minutes (600,000 ms) from now,
    // before signing the grant for the current binding.
    json::object grant(test::GrantTerms terms = {}) const
    {
        if (terms.requestId.empty())
            terms.requestId = kRequest;
        if (terms.nonce.empty())
            terms.nonce = kNonce;
        if (!terms.expiresAtMs)
            terms.expiresAtMs = clock_.nowMs() + 600'000;
        return test::rootSigned(test::grantBody(*binding_, terms));
    }

    // Attempts to replace the first password, returning "ok" or the failure message.
    std::string replace(const json::object& packet, const std::string& password = kNewFirst,
                        DeviceAccess::SuspendCallback suspend = {})
    {
        return test::failureOf(access_->replaceApproved(PasswordKind::first, packet, password, std::move(suspend)));
    }

    // Reads the stored JSON straight from disk, bypassing the access object.
    json::object document() const
    {
        std::ifstream in(directory() + "/access.json", std::ios::binary);
        return decodeJson(std::string(std::istreambuf_iterator<char>(in), {})).as_object();
    }

    QTemporaryDir root_;
    ManualClock clock_;
    std::string role_ = "client";
    std::shared_ptr<const VerifiedRecoveryBinding> binding_;
    std::shared_ptr<DeviceAccess> access_;
};

TEST_F(DeviceAccessRecoveryTest, RecordingARequestNeedsThisDevicesBindingForTheRole)
{
    // Each case makes one change, then expects recordRecovery for the first password to give the
    // named result.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string nonce;
        std::string requestId;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no binding", [this] { binding_.reset(); }, kNonce, kRequest,
         "Восстановление через подтверждённого мастера не настроено"},
        {"another device key", [this] { binding_ = bindingFor({"client"}, clock_.nowMs() + 1000, "QUFBQQ=="); },
         kNonce, kRequest, "Foreign recovery authority"},
        {"role not bound", [this] { role_ = "server"; }, kNonce, kRequest,
         "Подтверждение мастера для этой роли недоступно"},
        {"binding expired", [this] { clock_.advance(3'600'000); }, kNonce, kRequest,
         "Подтверждение мастера для этой роли недоступно"},
        {"request id of 7", [] {}, kNonce, "request", "Invalid recovery request"},
        {"request id with a slash", [] {}, kNonce, "request/0001", "Invalid recovery request"},
        {"nonce of 15", [] {}, std::string(15, 'n'), kRequest, "Invalid recovery request"},
        {"nonce of 128", [] {}, std::string(128, 'n'), kRequest, "ok"},
    };
    // Binding, role and clock are restored before each arrange, so every case differs from a valid
    // request in one way only.
    const auto original = binding_;
    const int64_t start = clock_.nowMs();
    for (const Case& c : cases) {
        binding_ = original;
        role_ = "client";
        // The expired case advances exactly 3,600,000 ms, onto the binding's expiry, which must
        // already count as unavailable.
        clock_.set(start);
        c.arrange();
        EXPECT_EQ(test::failureOf(access_->recordRecovery(PasswordKind::first, c.nonce, c.requestId)), c.expected)
            << c.name;
    }
    // Only the last case succeeds, so the pending first request holds kRequest at generation 0 for
    // the client role, tied to the current binding's digest.
    const json::object pending = document().at("pending").at("first").as_object();
    EXPECT_EQ(pending.at("requestId"), json::value(kRequest));
    EXPECT_EQ(pending.at("generation"), 0);
    EXPECT_EQ(pending.at("role"), "client");
    EXPECT_EQ(pending.at("bindingDigest"), json::value(binding_->digest()));
}

TEST_F(DeviceAccessRecoveryTest, AnApprovedGrantReplacesThePasswordAndEndsEveryLogin)
{
    await(access_->login(kFirst));
    await(access_->recordRecovery(PasswordKind::second, "nonce-000000000002", "request-0002"));
    await(access_->recordRecovery(PasswordKind::first, kNonce, kRequest));
    ASSERT_TRUE(access_->authenticated());
    // A second instance on the same store, logged in separately.
    auto otherCopy = makeAccess();
    await(otherCopy->login(kFirst));

    int suspended = 0;
    // The suspend callback runs once during the replacement, before the password is changed.
    EXPECT_EQ(replace(grant(), kNewFirst, [&]() -> QCoro::Task<void> {
                  ++suspended;
                  co_return;
              }),
              "ok");
    EXPECT_EQ(suspended, 1);
    EXPECT_FALSE(access_->authenticated());
    // The generation rises from 0 to 1, which ends this instance's login.
    EXPECT_EQ(access_->generation(), 1);
    // After reloading the store, the other copy sees the new generation and is logged out as well.
    await(otherCopy->load());
    EXPECT_FALSE(otherCopy->authenticated());

    const json::object stored = document();
    // The pending requests of both kinds are cleared, including the second kind's.
    EXPECT_EQ(stored.at("pending").as_object().size(), 0u);
    EXPECT_EQ(stored.at("consumed"), (json::array{json::value(kRequest)}));
    // Failed attempts for the first password are reset.
    EXPECT_FALSE(stored.at("attempts").as_object().contains("first"));
    const json::object& last = stored.at("lastReset").as_object();
    EXPECT_EQ(last.at("kind"), "first");
    EXPECT_EQ(last.at("requestId"), json::value(kRequest));
    EXPECT_EQ(last.at("masterId"), "master-0001");
    EXPECT_EQ(last.at("role"), "client");
    // The reset time is the manual clock's current value.
    EXPECT_EQ(last.at("atMs").as_int64(), clock_.nowMs());
    EXPECT_TRUE(access_->consumedReset(kRequest));

    EXPECT_EQ(test::failureOf(access_->login(kFirst)), "Неверный первый пароль");
    EXPECT_EQ(test::failureOf(access_->login(kNewFirst)), "ok");

    // The registry cannot make the station take the same grant twice.
    await(access_->recordRecovery(PasswordKind::first, kNonce, kRequest));
    // Recording the same request again succeeds, but the grant is refused as already used, so a
    // grant can be consumed only once.
    EXPECT_EQ(replace(grant(), "третий-пароль-1"), "Разрешение уже использовано");
}

TEST_F(DeviceAccessRecoveryTest, ReplacementsThatDoNotFitTheRequestOrThePasswordsAreRefused)
{
    await(access_->recordRecovery(PasswordKind::first, kNonce, kRequest));
    const json::object valid = grant();
    // A grant for the second kind, or with another nonce, does not match the pending first
    // request.
    EXPECT_EQ(replace(grant({.kind = "second"})), "Разрешение не соответствует запросу, устройству, мастеру или сроку");
    EXPECT_EQ(replace(grant({.nonce = "nonce-000000000009"})),
              "Разрешение не соответствует запросу, устройству, мастеру или сроку");
    // "короткий" has 8 characters, below the 10-character minimum.
    EXPECT_EQ(replace(valid, "короткий"), "Пароль: от 10 до 1024 символов");
    EXPECT_EQ(replace(valid, kSecond), "Первый и второй пароли должны различаться");
    EXPECT_EQ(replace(valid, kFirst), "Новый пароль должен отличаться от прежнего");
    // The pending request is for the first kind, so a valid grant presented for the second kind
    // finds nothing to match.
    EXPECT_EQ(test::failureOf(access_->replaceApproved(PasswordKind::second, valid, kNewFirst, {})),
              "Нет соответствующего локального запроса восстановления");
    role_ = "server";
    // A binding that covers both roles still does not help: the pending request was recorded for
    // the client role.
    binding_ = bindingFor({"client", "server"}, clock_.nowMs() + 3'600'000);
    EXPECT_EQ(replace(valid), "Нет соответствующего локального запроса восстановления");
    // None of the refusals changed the generation.
    EXPECT_EQ(access_->generation(), 0);
}

TEST_F(DeviceAccessRecoveryTest, ChangesWhileSuspendedStopTheReplacement)
{
    await(access_->recordRecovery(PasswordKind::first, kNonce, kRequest));
    // The stored hash is captured to show afterwards that no case changed the password.
    const std::string before = document().at("first").at("hash").as_string().c_str();
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string expected;
    };
    // Each change happens inside suspend, after the first checks have passed. The grant-expired
    // case advances exactly its 600,000 ms lifetime.
    const std::vector<Case> cases = {
        {"role changed", [this] { role_ = "server"; }, "Условия восстановления изменились"},
        {"binding replaced",
         [this] { binding_ = bindingFor({"client"}, clock_.nowMs() + 7'200'000); },
         "Условия восстановления изменились"},
        {"binding withdrawn", [this] { binding_.reset(); }, "Условия восстановления изменились"},
        {"grant expired", [this] { clock_.advance(600'000); }, "Условия восстановления изменились"},
        {"dialog closed", [this] { access_->cancelPending(); }, "Проверка доступа отменена"},
    };
    const auto original = binding_;
    const int64_t start = clock_.nowMs();
    for (const Case& c : cases) {
        binding_ = original;
        role_ = "client";
        clock_.set(start);
        // Signed anew each case, because the clock and the binding have been reset.
        const json::object packet = grant();
        EXPECT_EQ(replace(packet, kNewFirst,
                          [&]() -> QCoro::Task<void> {
                              c.change();
                              co_return;
                          }),
                  c.expected)
            << c.name;
    }
    // Every stopped replacement leaves the hash and the generation untouched.
    EXPECT_EQ(document().at("first").at("hash").as_string(), before);
    EXPECT_EQ(access_->generation(), 0);
}

TEST_F(DeviceAccessRecoveryTest, CancellingDropsOnlyThatKindsRequest)
{
    await(access_->recordRecovery(PasswordKind::first, kNonce, kRequest));
    await(access_->recordRecovery(PasswordKind::second, "nonce-000000000002", "request-0002"));
    await(access_->cancelRecovery(PasswordKind::first));
    // Cancelling a second time does not throw.
    await(access_->cancelRecovery(PasswordKind::first));
    const json::object pending = document().at("pending").as_object();
    EXPECT_FALSE(pending.contains("first"));
    EXPECT_TRUE(pending.contains("second"));
}

TEST(ConsumedGrantsTest, KeepsUnexpiredAndRecentIdentifiersWithinTheCap)
{
    // 400 consumed ids; i % 10 == 0 leaves ids 0, 10 and so on up to 390 unexpired, 40 of them.
    constexpr int64_t now = 1000;
    json::array consumed;
    json::object expiries;
    for (int i = 0; i < 400; ++i) {
        const std::string id = "request-" + std::to_string(i);
        consumed.push_back(json::value(id));
        // Every tenth grant is still valid, the rest have expired.
        expiries[id] = i % 10 == 0 ? now + 1 : now;
    }
    json::object keptExpiries = expiries;
    // pruneConsumed also trims keptExpiries in place, leaving one entry per kept id.
    const json::array kept = pruneConsumed(consumed, keptExpiries, now);

    // 40 still valid ones and the 32 most recent (three of which are also valid).
    EXPECT_EQ(kept.size(), 40u + 32u - 3u);
    EXPECT_EQ(kept.front(), "request-0");
    EXPECT_EQ(kept.back(), "request-399");
    EXPECT_EQ(keptExpiries.size(), kept.size());

    json::object allValid;
    for (const json::value& id : consumed)
        allValid[id.as_string()] = now + 1;
    // When every id is unexpired, the list is capped at kConsumedLimit and still ends with the
    // newest id.
    EXPECT_EQ(pruneConsumed(consumed, allValid, now).size(), DeviceAccess::kConsumedLimit);
    EXPECT_EQ(pruneConsumed(consumed, allValid, now).back(), "request-399");
}

} // namespace
} // namespace korvela
