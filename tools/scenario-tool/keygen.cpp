// keygen: a new Ed25519 key for a company or a root.
#include "command.h"
#include "key_file.h"

#include "core/crypto.h"
#include "core/encoding.h"

#include <iostream>

namespace korvela::tool {
namespace {

int keygen(const Arguments& arguments)
{
    arguments.allowOnly({"out"});
    if (!arguments.positional().empty())
        throw UsageError("unexpected argument " + arguments.positional().front());
    const std::string out = arguments.required("out");
    const Ed25519KeyPair pair = ed25519FromSeed(secureRandomBytes(kEd25519KeyBytes));
    writeKeyFile(out, pair.seed);
    std::cout << base64Encode(pair.publicKey) << "\n";
    return kExitOk;
}

const CommandRegistration registration{Command{
    "keygen",
    "create a new Ed25519 key file",
    "usage: scenario-tool keygen --out KEYFILE\n"
    "\n"
    "Writes a new Ed25519 seed to KEYFILE as 64 hexadecimal digits, readable by\n"
    "the owner only (mode 0600), and prints the public key in Base64. An existing\n"
    "KEYFILE is never overwritten.\n",
    {},
    keygen,
}};

} // namespace
} // namespace korvela::tool
