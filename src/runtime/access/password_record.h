#pragma once

#include "core/export.h"
#include "core/json.h"

#include <functional>
#include <string>
#include <string_view>

namespace korvela {

// Stored form of a device password: {"algorithm", "salt", "hash"}, the hash
// being PBKDF2-HMAC-SHA-256 over the password's UTF-8 bytes.
inline constexpr std::string_view kPasswordAlgorithm = "pbkdf2-sha256-600000";
inline constexpr int kPasswordIterations = 600'000;
inline constexpr size_t kPasswordSaltBytes = 32;
inline constexpr size_t kPasswordHashBytes = 32;
// Longest password (UTF-16 code units) that is ever derived.
inline constexpr size_t kPasswordMaxLength = 1024;

// Derives the 32-byte key of a password and a salt. Called on background
// workers, so it must be safe to call from any thread.
using PasswordDerivation = std::function<std::string(std::string_view password, std::string_view salt)>;

// A password or derived key, wiped from memory when it goes away (copies too).
struct WipedSecret {
    std::string bytes;
    ~WipedSecret();
};

// PBKDF2-HMAC-SHA-256 with 600 000 iterations, the derivation of every record.
KORVELA_EXPORT std::string standardPasswordDerivation(std::string_view password, std::string_view salt);

// Builds a new record with a fresh random salt. Blocking: run it on a worker.
KORVELA_EXPORT json::object makePasswordRecord(std::string_view password, const PasswordDerivation& derive);

// The cheap checks that need no derivation: the password's length and the
// record's shape and algorithm.
bool passwordRecordAcceptable(std::string_view password, const json::value& record);

// Derives with the record's salt and compares all 32 bytes in constant time.
// False for a salt or hash that is not Base64 text of exactly 32 bytes.
// Blocking: run it on a worker.
KORVELA_EXPORT bool passwordRecordMatches(std::string_view password, const json::object& record, const PasswordDerivation& derive);

} // namespace korvela
