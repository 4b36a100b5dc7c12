/*
 * Tests verifyRecoveryPacket, which accepts a packet made of a body and a signature and throws on
 * any breach; verdict reduces that to "ok" or the message. Helpers build bodies that sit exactly
 * on each limit: value count, nesting depth, text length in UTF-16 units, object entries, key
 * length, list length and encoded size. Other tests show that only a two-member object signed by
 * the trust root passes, and that signing is independent of key order and whitespace.
 */
#include "runtime/access/registry_packet.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "scenario/publishing.h"
#include "support/registry_packets.h"
#include "support/test_support.h"

#include <cmath>
#include <gtest/gtest.h>

namespace korvela {
namespace {

std::string verdict(const json::value& packet)
{
    return test::outcome([&] { verifyRecoveryPacket(packet); });
}

// n arrays nested in one another, the innermost empty.
json::value nested(int n)
{
    // nested(1) is a single empty array; each loop pass wraps it once more, so nested(n) holds n
    // arrays.
    json::value value = json::array();
    for (int i = 1; i < n; ++i)
        value = json::array{value};
    return value;
}

json::array numbers(size_t count)
{
    return json::array(count, json::value(0));
}

std::string utf16Text(size_t units)
{
    // "я" is one UTF-16 unit but two UTF-8 bytes, so these cases show the limit counts UTF-16
    // units, not bytes.
    std::string text;
    for (size_t i = 0; i < units; ++i)
        text += "я";
    return text;
}

// A body whose packet visits exactly `values` values: the packet, its body
// and its signature are three, each array costs one plus its elements.
json::object bodyOfValues(size_t values)
{
    // Example for 4096: left is 4093, and each key spends up to 128 values, one for its array and
    // take-1 for zeros. 4093 = 31×128 + 125, giving 32 keys, the last holding 124 zeros. Each list
    // stays within 127 elements and the key count stays under 64.
    size_t left = values - 3;
    json::object body;
    for (int key = 0; left > 0; ++key) {
        const size_t take = std::min<size_t>(left, 128);
        body["k" + std::to_string(key)] = numbers(take - 1);
        left -= take;
    }
    return body;
}

// A body whose signed packet encodes to exactly `bytes` bytes.
json::object bodyOfBytes(size_t bytes)
{
    // Four 8000-character strings bring the packet close to the size limit while each stays under
    // the text limit. "e" then pads by bytes - base, since each added 'x' adds one encoded byte.
    json::object body{{"a", std::string(8000, 'x')}, {"b", std::string(8000, 'x')},
                      {"c", std::string(8000, 'x')}, {"d", std::string(8000, 'x')}, {"e", ""}};
    const size_t base = encodeJson(test::rootSigned(body)).size();
    body["e"] = std::string(bytes - base, 'x');
    return body;
}

TEST(RecoveryPacketTest, LimitsAreCheckedAtTheirExactBounds)
{
    struct Case {
        const char* name;
        json::object body;
        std::string expected;
    };
    json::object wide;
    // Keys k0 through k63 make 64 entries; tooWide adds a 65th.
    for (int i = 0; i < 64; ++i)
        wide["k" + std::to_string(i)] = i;
    json::object tooWide = wide;
    tooWide["k64"] = 64;
    // The accepted limits are 4096 values, 16 levels below the packet (body object plus
    // nested(15)), 8192 UTF-16 units, 64 entries, 128-character keys, 128 list elements and 32768
    // encoded bytes.
    const std::vector<Case> cases = {
        {"4096 values", bodyOfValues(4096), "ok"},
        {"4097 values", bodyOfValues(4097), "Recovery packet complexity limit"},
        {"16 levels below the packet", {{"x", nested(15)}}, "ok"},
        {"17 levels below the packet", {{"x", nested(16)}}, "Recovery packet complexity limit"},
        {"text of 8192 UTF-16 units", {{"x", utf16Text(8192)}}, "ok"},
        {"text of 8193 UTF-16 units", {{"x", utf16Text(8193)}}, "Recovery field limit"},
        {"64 entries", wide, "ok"},
        {"65 entries", tooWide, "Invalid recovery object"},
        {"key of 128 characters", {{std::string(128, 'k'), 1}}, "ok"},
        {"key of 129 characters", {{std::string(129, 'k'), 1}}, "Invalid recovery object"},
        {"list of 128", {{"x", numbers(128)}}, "ok"},
        {"list of 129", {{"x", numbers(129)}}, "Recovery list limit"},
        {"packet of 32768 bytes", bodyOfBytes(32'768), "ok"},
        {"packet of 32769 bytes", bodyOfBytes(32'769), "Invalid recovery packet"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(verdict(test::rootSigned(c.body)), c.expected) << c.name;
    // Cannot be signed at all; the walk refuses it before the signature.
    const json::object infinite{{"body", json::object{{"x", INFINITY}}}, {"signature", "AAAA"}};
    // The number message, rather than a signature refusal, shows that non-finite numbers are
    // rejected during the walk.
    EXPECT_EQ(verdict(infinite), "Invalid recovery number");
}

TEST(RecoveryPacketTest, OnlyABodyAndASignatureByTheTrustRootAreAccepted)
{
    const json::object body{{"format", "korvela-device-reset/v1"}, {"requestId", "request-1"}};
    const json::object packet = test::rootSigned(body);
    const std::string signature(packet.at("signature").as_string());

    json::object third = packet;
    third["extra"] = 1;
    json::object tampered = packet;
    tampered["body"].as_object()["requestId"] = "request-2";
    // Validly signed, but with a fixed 32-byte key that is not the trust root.
    const json::object otherSigner = signedPacket(body, std::string(32, '\x07'));
    const json::object shortSignature{{"body", body}, {"signature", base64Encode(std::string(63, 'x'))}};
    const json::object notBase64{{"body", body}, {"signature", "not base64!"}};
    const json::object bodyNotObject{{"body", json::array()}, {"signature", signature}};
    const json::object signatureNotText{{"body", body}, {"signature", 5}};

    EXPECT_EQ(verdict(packet), "ok");
    EXPECT_EQ(verdict(third), "Invalid recovery packet");
    EXPECT_EQ(verdict(bodyNotObject), "Invalid recovery packet");
    EXPECT_EQ(verdict(signatureNotText), "Invalid recovery packet");
    // A packet wrapped in an array is refused as a packet shape, not checked for a signature.
    EXPECT_EQ(verdict(json::array{packet}), "Invalid recovery packet");
    // Each of these has a valid shape, so each reaches the signature check and gets the signature
    // refusal rather than the packet message.
    for (const json::object* refused : std::initializer_list<const json::object*>{&tampered, &otherSigner, &shortSignature, &notBase64})
        EXPECT_EQ(verdict(*refused), "Подпись разрешения мастера не подтверждена");
}

TEST(RecoveryPacketTest, KeyOrderAndWhiteSpaceDoNotMatter)
{
    const json::object body{{"b", 1}, {"a", json::object{{"y", 2}, {"x", "текст"}}}};
    const json::object packet = test::rootSigned(body);
    // Hand-written text with the signature first, inner keys reversed and extra spaces; it
    // verifies only if the signed bytes are recomputed from a canonical form.
    const std::string reordered = R"({ "signature": ")" + std::string(packet.at("signature").as_string())
                                  + R"(", "body": { "a": { "x": "текст", "y": 2 }, "b": 1 } })";
    const json::object verified = verifyRecoveryPacket(decodeScenarioJson(reordered));
    // The object returned by verification gives the same signed bytes as the body originally
    // signed.
    EXPECT_EQ(recoverySignedBytes(verified), recoverySignedBytes(body));
}

} // namespace
} // namespace korvela
