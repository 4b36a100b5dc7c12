/*
 * Checks the core crypto wrappers against fixed known-answer vectors: SHA-256, Ed25519 key
 * derivation, signing and verification, and PBKDF2-HMAC-SHA256. It also checks that secure random
 * bytes differ between draws and that constant-time comparison rejects both a changed byte and a
 * different length. Digests, keys and signatures are compared as hex text produced by hex().
 */
#include "core/crypto.h"
#include "core/encoding.h"

#include <gtest/gtest.h>

using namespace korvela;

namespace {
// Dereferences hexDecode's optional result without checking it, so it is used only on literal
// vectors that are well-formed hex.
std::string unhex(std::string_view text)
{
    return *hexDecode(text);
}
} // namespace

TEST(Crypto, Sha256OfTheStandardVector)
{
    EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, Ed25519MatchesRfc8032FirstVector)
{
    const std::string seed = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    const auto pair = ed25519FromSeed(seed);
    EXPECT_EQ(hex(pair.publicKey), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const std::string signature = ed25519Sign(seed, "");
    EXPECT_EQ(hex(signature), "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(ed25519Verify(pair.publicKey, "", signature));

    // Each negative case changes one input: a flipped low bit in the signature's first byte, a
    // different message, a key one byte short, or a signature one byte short. Every one of them
    // must fail verification.
    std::string tampered = signature;
    tampered[0] ^= 1;
    EXPECT_FALSE(ed25519Verify(pair.publicKey, "", tampered));
    EXPECT_FALSE(ed25519Verify(pair.publicKey, "x", signature));
    EXPECT_FALSE(ed25519Verify(pair.publicKey.substr(1), "", signature));
    EXPECT_FALSE(ed25519Verify(pair.publicKey, "", signature.substr(1)));
}

TEST(Crypto, DevelopmentTrustRootIsDerivedFromItsPhrase)
{
    // The seed is the SHA-256 of a fixed phrase. Pinning both the seed and the base64 public key
    // makes any change to the phrase or to the derivation fail here.
    const std::string seed = sha256("korvela development trust root v1");
    EXPECT_EQ(hex(seed), "388c0c372eaf07f8a1f47844904862664dc4f0a3e7141c9b6a30dcc98e9509a2");
    EXPECT_EQ(base64Encode(ed25519FromSeed(seed).publicKey), "dRbgswI1A92hql/8tPkKqKmNdJS6Gknads77KSmPxQY=");
}

TEST(Crypto, Pbkdf2HmacSha256PublishedVector)
{
    // Same password and salt with 1 and then 4096 iterations, each giving a 32-byte key.
    EXPECT_EQ(hex(pbkdf2Sha256("password", "salt", 1, 32)),
              "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    EXPECT_EQ(hex(pbkdf2Sha256("password", "salt", 4096, 32)),
              "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
}

TEST(Crypto, RandomBytesAndConstantTimeComparison)
{
    EXPECT_EQ(secureRandomBytes(16).size(), 16u);
    // Two 16-byte draws would be equal only by a 2^-128 chance.
    EXPECT_NE(secureRandomBytes(16), secureRandomBytes(16));
    EXPECT_TRUE(constantTimeEquals("secret", "secret"));
    EXPECT_FALSE(constantTimeEquals("secret", "secreT"));
    // A string that only adds a trailing byte must still compare unequal.
    EXPECT_FALSE(constantTimeEquals("secret", "secrets"));
}
