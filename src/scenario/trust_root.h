#pragma once

#include "core/export.h"

#include <string>

namespace korvela {

// The compiled-in Ed25519 public key (32 bytes) that signs company
// certificates, publication receipts, the catalogue and the registry's
// packets. Release builds set it with -DKORVELA_TRUST_ROOT=<Base64>; the
// default is the development root.
KORVELA_EXPORT const std::string& trustRootKey();

} // namespace korvela
