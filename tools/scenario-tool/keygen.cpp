// keygen: a new Ed25519 key for a company or a root.
#include "command.h"
#include "key_file.h"

#include "core/crypto.h"
#include "core/encoding.h"

#include <iostream>

namespace korvela::tool {
namespace {

// A fresh random seed of kEd25519KeyBytes bytes is expanded into a key pair; the seed goes to
// --out and the public key is printed as Base64. The file is written first, so when --out already
// exists nothing is printed and the exit is 2.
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
    "создать новый файл ключа Ed25519",
    "использование: scenario-tool keygen --out KEYFILE\n"
    "\n"
    "Записывает новое зерно Ed25519 в KEYFILE как 64 шестнадцатеричные цифры,\n"
    "доступные только владельцу (режим 0600), и печатает открытый ключ в Base64.\n"
    "Существующий KEYFILE никогда не перезаписывается.\n",
    {},
    keygen,
}};

} // namespace
} // namespace korvela::tool
