#pragma once

#include "core/export.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvela {

inline constexpr size_t kEd25519KeyBytes = 32;
inline constexpr size_t kEd25519SignatureBytes = 64;

// Raw SHA-256 digest (32 bytes).
KORVELA_EXPORT std::string sha256(std::string_view bytes);

struct Ed25519KeyPair {
    std::string seed;      // 32-byte private seed (RFC 8032)
    std::string publicKey; // 32 bytes
};

KORVELA_EXPORT Ed25519KeyPair ed25519FromSeed(std::string_view seed);
KORVELA_EXPORT std::string ed25519Sign(std::string_view seed, std::string_view message);
// False for a key or signature of the wrong length or any mismatch.
KORVELA_EXPORT bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

KORVELA_EXPORT std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, size_t length);

KORVELA_EXPORT std::string secureRandomBytes(size_t count);

// Compares secrets without stopping at the first difference.
KORVELA_EXPORT bool constantTimeEquals(std::string_view a, std::string_view b);

} // namespace korvela
