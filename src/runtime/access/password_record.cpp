/*
 * Builds and checks stored password records. makePasswordRecord draws a fresh salt, derives the
 * key through the derivation it is given and stores the salt and key as Base64.
 * passwordRecordAcceptable is the cheap check that needs no derivation, and passwordRecordMatches
 * re-derives with the stored salt and compares the result. Every derived key is held in a
 * WipedSecret, so it is wiped as soon as it goes out of scope.
 */
#include "runtime/access/password_record.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/utf16.h"

#include <openssl/crypto.h>

namespace korvela {
WipedSecret::~WipedSecret()
{
    // OPENSSL_cleanse zeroes the string's current size() bytes in a way the compiler may not
    // optimise away; it runs for every WipedSecret, including copies.
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

std::string standardPasswordDerivation(std::string_view password, std::string_view salt)
{
    return pbkdf2Sha256(password, salt, kPasswordIterations, kPasswordHashBytes);
}

json::object makePasswordRecord(std::string_view password, const PasswordDerivation& derive)
{
    const std::string salt = secureRandomBytes(kPasswordSaltBytes);
    const WipedSecret key{derive(password, salt)};
    json::object record;
    record["algorithm"] = kPasswordAlgorithm;
    record["salt"] = base64Encode(salt);
    record["hash"] = base64Encode(key.bytes);
    return record;
}

bool passwordRecordAcceptable(std::string_view password, const json::value& record)
{
    // Length is counted in UTF-16 code units, so a password over 1024 units is refused before any
    // costly derivation. The algorithm text must match exactly, so a record with any other name is
    // refused.
    if (utf16Length(password) > kPasswordMaxLength || !record.is_object())
        return false;
    const json::value* algorithm = record.as_object().if_contains("algorithm");
    return algorithm && algorithm->is_string() && algorithm->as_string() == kPasswordAlgorithm;
}

bool passwordRecordMatches(std::string_view password, const json::object& record, const PasswordDerivation& derive)
{
    const json::value* hash = record.if_contains("hash");
    const json::value* salt = record.if_contains("salt");
    if (!hash || !salt || !hash->is_string() || !salt->is_string())
        return false;
    const std::optional<std::string> storedHash = tryBase64Decode(hash->as_string());
    const std::optional<std::string> storedSalt = tryBase64Decode(salt->as_string());
    // The decoded salt and hash must each be exactly 32 bytes before any derivation is run.
    if (!storedHash || !storedSalt || storedHash->size() != kPasswordHashBytes
        || storedSalt->size() != kPasswordSaltBytes)
        return false;
    const WipedSecret key{derive(password, *storedSalt)};
    // The comparison takes the same time wherever the bytes differ.
    return constantTimeEquals(key.bytes, *storedHash);
}

} // namespace korvela
