/*
 * Tests verifying a root-signed device binding, and what the verified binding then allows. Each
 * table case builds a body from fixed terms and changes one field. It is root-signed and verified
 * against the same device, key and clock, and the test compares the text from test::failureOf with
 * "ok" or the expected refusal. Later tests use a verified binding to check its digest, role
 * access by time, and reset grants through verifyReset. kNow, kDevice and kKey feed both the body
 * and the verifier's arguments, so changing only one side produces a mismatch.
 */
#include "runtime/access/recovery_binding.h"

#include "core/errors.h"
#include "support/registry_packets.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace korvela {
namespace {

// Fixed clock in milliseconds; every expiry below is an offset from it, so each boundary case
// lands exactly on or next to the limit.
constexpr int64_t kNow = 1'700'000'000'000;
const std::string kDevice = "node-a";
// Passed both inside the body and to verify as an opaque value; the test never interprets it.
const std::string kKey = "S2V5LW9mLXRoZS1kZXZpY2UtMDEyMzQ1Njc4OTAxMjM=";

// Terms for a binding that covers both roles and expires 60000 ms after kNow; clientOnly and the
// grant tests start from it.
test::BindingTerms terms()
{
    test::BindingTerms t;
    t.deviceId = kDevice;
    t.devicePublicKey = kKey;
    t.roles = {"client", "server"};
    t.expiresAtMs = kNow + 60'000;
    return t;
}

// Verifies with the device, key and time every test expects, and throws on refusal, which
// failureOf turns into its message.
VerifiedRecoveryBinding verified(const json::object& body)
{
    return VerifiedRecoveryBinding::verify(test::rootSigned(body), kDevice, kKey, kNow);
}

TEST(RecoveryBindingTest, EveryRuleOfTheBindingIsChecked)
{
    // One refusal text covers every rejected case, so the table shows only that a field is
    // refused, not which check caught it.
    const std::string refused = "Подтверждение устройства предназначено другой установке или роли";
    struct Case {
        const char* name;
        std::function<void(json::object&)> change;
        std::string expected;
    };
    // Bounds shown here: the epoch length is accepted from 16 through 128 and refused at 15 and
    // 129. Roles must be non-empty, distinct and known, and three entries are refused. Expiry must
    // be an integer strictly after now, so kNow is refused, kNow+1 is accepted and the double
    // 1.7e12 is refused.
    const std::vector<Case> cases = {
        {"as issued", [](json::object&) {}, "ok"},
        {"one role", [](json::object& b) { b["roles"] = json::array{"server"}; }, "ok"},
        {"another format", [](json::object& b) { b["format"] = "korvela-device-enrollment/v2"; }, refused},
        {"another device", [](json::object& b) { b["deviceId"] = "node-b"; }, refused},
        {"another key", [](json::object& b) { b["devicePublicKey"] = "AAAA"; }, refused},
        {"another profile", [](json::object& b) { b["profileId"] = "node-b"; }, refused},
        {"empty master", [](json::object& b) { b["masterId"] = ""; }, refused},
        {"company not text", [](json::object& b) { b["companyId"] = 5; }, refused},
        {"epoch of 15", [](json::object& b) { b["bindingEpoch"] = std::string(15, 'e'); }, refused},
        {"epoch of 16", [](json::object& b) { b["bindingEpoch"] = std::string(16, 'e'); }, "ok"},
        {"epoch of 128", [](json::object& b) { b["bindingEpoch"] = std::string(128, 'e'); }, "ok"},
        {"epoch of 129", [](json::object& b) { b["bindingEpoch"] = std::string(129, 'e'); }, refused},
        {"no roles", [](json::object& b) { b["roles"] = json::array(); }, refused},
        {"three roles", [](json::object& b) { b["roles"] = json::array{"client", "server", "client"}; }, refused},
        {"duplicate roles", [](json::object& b) { b["roles"] = json::array{"client", "client"}; }, refused},
        {"unknown role", [](json::object& b) { b["roles"] = json::array{"operator"}; }, refused},
        {"expires now", [](json::object& b) { b["expiresAtMs"] = kNow; }, refused},
        {"expires a moment later", [](json::object& b) { b["expiresAtMs"] = kNow + 1; }, "ok"},
        {"expiry not an integer", [](json::object& b) { b["expiresAtMs"] = 1.7e12; }, refused},
    };
    for (const Case& c : cases) {
        // A fresh body for each case keeps one case's mutation from leaking into the next.
        json::object body = test::bindingBody(terms());
        c.change(body);
        EXPECT_EQ(test::failureOf([&] { verified(body); }), c.expected) << c.name;
    }
}

TEST(RecoveryBindingTest, DigestCoversTheCanonicalBody)
{
    // The digest has 64 characters for the unchanged body.
    const VerifiedRecoveryBinding binding = verified(test::bindingBody(terms()));
    EXPECT_EQ(binding.digest().size(), 64u);
    json::object changed = test::bindingBody(terms());
    // A one-millisecond change in expiry changes the digest, so expiry is part of what the digest
    // covers.
    changed["expiresAtMs"] = kNow + 60'001;
    EXPECT_NE(verified(changed).digest(), binding.digest());
}

TEST(RecoveryBindingTest, RoleMustBeBoundAndUnexpired)
{
    test::BindingTerms clientOnly = terms();
    clientOnly.roles = {"client"};
    // This binding allows only "client" and expires at kNow+60000.
    const VerifiedRecoveryBinding binding = verified(test::bindingBody(clientOnly));
    const std::string refused = "Подтверждение мастера для этой роли недоступно";
    // The role is allowed at kNow+59999 and refused at exactly kNow+60000, so the expiry is
    // exclusive. "server" is refused even at kNow because clientOnly never bound it.
    EXPECT_EQ(test::failureOf([&] { binding.requireRole("client", kNow + 59'999); }), "ok");
    EXPECT_EQ(test::failureOf([&] { binding.requireRole("client", kNow + 60'000); }), refused);
    EXPECT_EQ(test::failureOf([&] { binding.requireRole("server", kNow); }), refused);
}

TEST(RecoveryBindingTest, GrantMustMatchRequestDeviceMasterAndTime)
{
    const VerifiedRecoveryBinding binding = verified(test::bindingBody(terms()));
    // The fields are kind, role, request id, nonce and expiry; the expiry kNow+1800000 is exactly
    // 30 minutes ahead.
    const test::GrantTerms request{"first", "client", "request-0001", "nonce-000000000001", kNow + 1'800'000};
    const auto check = [&](const json::object& body) {
        return test::failureOf([&] {
            // The arguments are the packet, kind, nonce, now, request id and role. Each expected
            // value is fixed here, so every table case differs from the request in exactly one
            // field.
            binding.verifyReset(test::rootSigned(body), "first", "nonce-000000000001", kNow, "request-0001", "client");
        });
    };
    const std::string refused = "Разрешение не соответствует запросу, устройству, мастеру или сроку";
    struct Case {
        const char* name;
        std::function<void(json::object&)> change;
        std::string expected;
    };
    // Grant expiry must be after now and at most 1800000 ms later: kNow+1800000 and kNow+1 pass,
    // kNow+1800001 and kNow are refused. Master, device, key, epoch and digest are compared
    // against the binding.
    const std::vector<Case> cases = {
        {"valid for 30 minutes", [](json::object&) {}, "ok"},
        {"valid for 30 minutes and a moment", [](json::object& g) { g["expiresAtMs"] = kNow + 1'800'001; }, refused},
        {"valid for 31 minutes", [](json::object& g) { g["expiresAtMs"] = kNow + 1'860'000; }, refused},
        {"expired now", [](json::object& g) { g["expiresAtMs"] = kNow; }, refused},
        {"valid a moment longer", [](json::object& g) { g["expiresAtMs"] = kNow + 1; }, "ok"},
        {"other kind", [](json::object& g) { g["kind"] = "second"; }, refused},
        {"other nonce", [](json::object& g) { g["nonce"] = "nonce-000000000002"; }, refused},
        {"other request", [](json::object& g) { g["requestId"] = "request-0002"; }, refused},
        {"other role", [](json::object& g) { g["role"] = "server"; }, refused},
        {"other master", [](json::object& g) { g["masterId"] = "master-0002"; }, refused},
        {"other device", [](json::object& g) { g["deviceId"] = "node-b"; }, refused},
        {"other key", [](json::object& g) { g["devicePublicKey"] = "AAAA"; }, refused},
        {"other epoch", [](json::object& g) { g["bindingEpoch"] = "epoch-0000000002"; }, refused},
        {"other binding", [](json::object& g) { g["bindingDigest"] = std::string(64, '0'); }, refused},
        {"other format", [](json::object& g) { g["format"] = "korvela-device-reset/v2"; }, refused},
    };
    for (const Case& c : cases) {
        // grantBody copies the device, master, epoch and digest fields from the binding itself, so
        // unchanged grants match it.
        json::object body = test::grantBody(binding, request);
        c.change(body);
        EXPECT_EQ(check(body), c.expected) << c.name;
    }

    // A root signature taken over a different object: it is made by the right key but does not
    // cover this body, so the refusal is the signature message, not the mismatch one.
    json::object unsigned_ = test::rootSigned(test::grantBody(binding, request));
    unsigned_["signature"] = test::rootSigned(json::object{{"x", 1}}).at("signature");
    EXPECT_EQ(test::failureOf([&] {
                  binding.verifyReset(unsigned_, "first", "nonce-000000000001", kNow, "request-0001", "client");
              }),
              "Подпись разрешения мастера не подтверждена");
    // The binding's own expiry is checked before the grant.
    EXPECT_EQ(test::failureOf([&] {
                  // At kNow+60000 the grant, valid until kNow+1800000, is still within its term,
                  // so the role refusal can only come from the binding's expiry.
                  binding.verifyReset(test::rootSigned(test::grantBody(binding, request)), "first",
                                      "nonce-000000000001", kNow + 60'000, "request-0001", "client");
              }),
              "Подтверждение мастера для этой роли недоступно");
}

} // namespace
} // namespace korvela
