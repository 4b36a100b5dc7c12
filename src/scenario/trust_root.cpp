#include "scenario/trust_root.h"

#include "core/crypto.h"
#include "core/encoding.h"

#include <stdexcept>

namespace korvela {

namespace {

std::string decodeCompiledRoot()
{
    auto key = tryBase64Decode(KORVELA_TRUST_ROOT);
    // The build refuses a text of the wrong length; a text that does not
    // decode to a key is a broken build, not something a user can fix.
    if (!key || key->size() != kEd25519KeyBytes)
        throw std::logic_error("KORVELA_TRUST_ROOT is not a Base64 Ed25519 public key");
    return std::move(*key);
}

} // namespace

const std::string& trustRootKey()
{
    static const std::string key = decodeCompiledRoot();
    return key;
}

} // namespace korvela
