/*
 * Tests for DeviceIdentity.open over a PrivateFileStore. The first open creates a document holding
 * a key pair for the device, and later opens read it back and check its format, device id and key
 * consistency. rewrite edits the stored JSON directly, the way an outside editor would, so each
 * damaged form can be opened and refused. The last test checks that proof() extends a body with
 * device id, time and nonce and signs it with the device key.
 */
#include "runtime/control/device_identity.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "runtime/access/private_file_store.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>

namespace korvela {
namespace {

using test::await;

class DeviceIdentityTest : public ::testing::Test {
protected:
    std::shared_ptr<PrivateFileStore> store() const
    {
        // Same path every call, so separate handles reach one document.
        return std::make_shared<PrivateFileStore>(root_.path().toStdString() + "/engine-next/device-identity");
    }

    std::shared_ptr<const DeviceIdentity> open(const std::string& deviceId = "node-a")
    {
        return await(DeviceIdentity::open(store(), deviceId, &clock_));
    }

    // Rewrites the stored document as an editor or another installation would.
    void rewrite(const std::function<void(json::object&)>& change)
    {
        auto other = store();
        const std::optional<std::string> text = await(other->read());
        json::object document = decodeJson(*text).as_object();
        change(document);
        // Compare-and-put against the text just read, so the edit applies only to that exact
        // document.
        ASSERT_TRUE(await(other->compareAndPut(text, encodeJson(document))));
    }

    std::string failureOpening(const std::string& deviceId = "node-a")
    {
        return test::failureOf([&] { open(deviceId); });
    }

    QTemporaryDir root_;
    ManualClock clock_;
};

TEST_F(DeviceIdentityTest, IsCreatedOnceAndReadBackUnchanged)
{
    const auto created = open();
    const auto reopened = open();
    EXPECT_EQ(created->deviceId(), "node-a");
    EXPECT_EQ(created->devicePublicKey(), reopened->devicePublicKey());
    // A stored public key decodes to exactly kEd25519KeyBytes.
    EXPECT_EQ(base64Decode(created->devicePublicKey()).size(), kEd25519KeyBytes);

    const json::object document = decodeJson(*await(store()->read())).as_object();
    std::vector<std::string> keys;
    // Keys are gathered in document order, so the check covers the written order and that no other
    // field is present.
    for (const auto& entry : document)
        keys.emplace_back(entry.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "deviceId", "privateKey", "publicKey"}));
    EXPECT_EQ(document.at("format"), "korvela-device-identity/v1");
}

TEST_F(DeviceIdentityTest, WindowsOpeningAtOnceEndWithOneKeyPair)
{
    // Both opens start before either is awaited, so they race to create the document and must
    // still agree on one key pair.
    auto first = DeviceIdentity::open(store(), "node-a", &clock_);
    auto second = DeviceIdentity::open(store(), "node-a", &clock_);
    const auto a = await(std::move(first));
    const auto b = await(std::move(second));
    EXPECT_EQ(a->devicePublicKey(), b->devicePublicKey());
}

TEST_F(DeviceIdentityTest, DamagedOrForeignDocumentsAreRefused)
{
    // Creates the document that each case rewrites.
    open();
    struct Case {
        const char* name;
        std::function<void(json::object&)> change;
        std::string deviceId;
        std::string expected;
    };
    // A valid public key from a fixed seed, but not the stored key's pair, so only the pair check
    // can catch it.
    const std::string otherKey = base64Encode(ed25519FromSeed(std::string(32, '\x05')).publicKey);
    const std::vector<Case> cases = {
        {"another installation", [](json::object&) {}, "node-b", "Идентичность относится к другой установке"},
        {"another format", [](json::object& d) { d["format"] = "korvela-device-identity/v2"; }, "node-a",
         "Идентичность относится к другой установке"},
        {"edited public key", [&](json::object& d) { d["publicKey"] = otherKey; }, "node-a",
         "Device key pair does not match"},
        {"short private key", [](json::object& d) { d["privateKey"] = base64Encode(std::string(31, 'k')); },
         "node-a", "Invalid device key"},
        {"private key not Base64", [](json::object& d) { d["privateKey"] = "***"; }, "node-a", "Invalid device key"},
    };
    for (const Case& c : cases) {
        // The original text is kept so each case starts from the undamaged document.
        const std::string original = *await(store()->read());
        rewrite(c.change);
        // HasSubstr, because the thrown message may carry more than the expected phrase.
        EXPECT_THAT(failureOpening(c.deviceId), testing::HasSubstr(c.expected)) << c.name;
        // Restores the original over whatever is stored now, so each case starts from the
        // undamaged document.
        ASSERT_TRUE(await(store()->compareAndPut(await(store()->read()), original)));
    }
}

TEST_F(DeviceIdentityTest, ProofSignsTheExtendedBodyWithTheDeviceKey)
{
    const auto identity = open();
    const json::object body{{"format", "korvela-device-enrollment-status/v1"}, {"requestId", "r-1"}};
    const json::object proof = identity->proof(body);
    const json::object& signedBody = proof.at("body").as_object();

    std::vector<std::string> keys;
    for (const auto& entry : signedBody)
        keys.emplace_back(entry.key());
    // proof() appends deviceId, issuedAtMs and proofNonce after the caller's own fields, in that
    // order.
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "requestId", "deviceId", "issuedAtMs", "proofNonce"}));
    EXPECT_EQ(signedBody.at("deviceId"), "node-a");
    EXPECT_EQ(signedBody.at("issuedAtMs").as_int64(), clock_.nowMs());
    // The nonce is exactly 48 lowercase hexadecimal characters.
    EXPECT_TRUE(std::regex_match(std::string(signedBody.at("proofNonce").as_string()), std::regex("[0-9a-f]{48}")));
    // A second proof of the same body gets a fresh nonce.
    EXPECT_NE(identity->proof(body).at("body").at("proofNonce"), signedBody.at("proofNonce"));
    // The signature covers recoverySignedBytes of the extended body, not the caller's original
    // body.
    EXPECT_TRUE(ed25519Verify(base64Decode(identity->devicePublicKey()), recoverySignedBytes(signedBody),
                              base64Decode(proof.at("signature").as_string())));
}

} // namespace
} // namespace korvela
