/*
 * Wraps OpenSSL's EVP interface for SHA-256, Ed25519 keys from a 32-byte seed, signing and
 * verifying, PBKDF2-HMAC-SHA256, random bytes and constant-time comparison. Keys and contexts sit
 * in unique_ptrs with OpenSSL's free functions, so they are released on every throw path.
 * Functions that produce output throw StateError when OpenSSL fails (ArgumentError for a seed of
 * the wrong length); verification returns false instead.
 */
#include "core/crypto.h"

#include "core/errors.h"

#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace korvela {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// OpenSSL takes unsigned char pointers; these only reinterpret the same bytes.
const unsigned char* bytesOf(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* bytesOf(std::string& text)
{
    return reinterpret_cast<unsigned char*>(text.data());
}

PKey privateKeyFromSeed(std::string_view seed)
{
    // Checked before OpenSSL is called, so a wrong length gives ArgumentError rather than a failed
    // key.
    if (seed.size() != kEd25519KeyBytes)
        throw ArgumentError("Ed25519 seed must be 32 bytes");
    PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytesOf(seed), seed.size()), EVP_PKEY_free);
    if (!key)
        throw StateError("Ed25519 key could not be created");
    return key;
}

} // namespace

std::string sha256(std::string_view bytes)
{
    std::string digest(32, '\0');
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), bytesOf(digest), &length, EVP_sha256(), nullptr))
        throw StateError("SHA-256 failed");
    return digest;
}

Ed25519KeyPair ed25519FromSeed(std::string_view seed)
{
    const PKey key = privateKeyFromSeed(seed);
    std::string publicKey(kEd25519KeyBytes, '\0');
    size_t length = publicKey.size();
    if (!EVP_PKEY_get_raw_public_key(key.get(), bytesOf(publicKey), &length))
        throw StateError("Ed25519 public key could not be derived");
    // Returns the seed it was given, together with the derived 32-byte public key.
    return {std::string(seed), publicKey};
}

std::string ed25519Sign(std::string_view seed, std::string_view message)
{
    const PKey key = privateKeyFromSeed(seed);
    MdContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string signature(kEd25519SignatureBytes, '\0');
    size_t length = signature.size();
    // Ed25519 takes no digest (null) and must sign in one shot with EVP_DigestSign; update and
    // final calls are not supported for it.
    if (!context || !EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get())
        || !EVP_DigestSign(context.get(), bytesOf(signature), &length, bytesOf(message), message.size()))
        throw StateError("Ed25519 signing failed");
    return signature;
}

bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature)
{
    // A wrong length gives false before any OpenSSL object is made.
    if (publicKey.size() != kEd25519KeyBytes || signature.size() != kEd25519SignatureBytes)
        return false;
    const PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), publicKey.size()),
                   EVP_PKEY_free);
    MdContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!key || !context || !EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()))
        return false;
    // Compared with 1 because EVP_DigestVerify may return a negative value on error, which must
    // not count as a match.
    return EVP_DigestVerify(context.get(), bytesOf(signature), signature.size(), bytesOf(message), message.size()) == 1;
}

std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, size_t length)
{
    std::string key(length, '\0');
    // OpenSSL takes int lengths, so every size is cast to int here.
    if (!PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytesOf(salt),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(length),
                           bytesOf(key)))
        throw StateError("PBKDF2 failed");
    return key;
}

std::string secureRandomBytes(size_t count)
{
    std::string bytes(count, '\0');
    if (RAND_bytes(bytesOf(bytes), static_cast<int>(count)) != 1)
        throw StateError("Secure random source failed");
    return bytes;
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // CRYPTO_memcmp takes the same time for any content of a given length; the size check above
    // returns early, so only the length can be told from timing.
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace korvela
