// certify: the root's certificate that lets a company publish.
#include "command.h"
#include "key_file.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "scenario/publishing.h"

namespace korvela::tool {
namespace {

std::string publicKeyOption(const std::string& text)
{
    // Input that is not Base64 and a key of the wrong length get the same message.
    const auto key = tryBase64Decode(text);
    if (!key || key->size() != kEd25519KeyBytes)
        throw UsageError("--public-key needs a 32-byte Ed25519 public key in Base64");
    return *key;
}

int certify(const Arguments& arguments)
{
    arguments.allowOnly({"root-key", "company", "public-key", "expires", "not-before", "out"});
    // Exactly one of the two must be given. With both, or with neither, the two sides are equal
    // and the command refuses.
    if (arguments.flag("development-root") == arguments.option("root-key").has_value())
        throw UsageError("give either --root-key KEYFILE or --development-root");
    // certify takes no positional arguments.
    if (!arguments.positional().empty())
        throw UsageError("unexpected argument " + arguments.positional().front());
    CertificateTerms terms;
    terms.companyId = arguments.required("company");
    terms.publicKey = publicKeyOption(arguments.required("public-key"));
    terms.expires = secondsOption("expires", arguments.required("expires"));
    // --not-before is optional; when it is absent, notBefore keeps whatever CertificateTerms holds
    // by default.
    if (const auto notBefore = arguments.option("not-before"))
        terms.notBefore = secondsOption("not-before", *notBefore);
    const std::string out = arguments.required("out");
    // required("root-key") here only runs without --development-root, and the check above
    // guarantees that --root-key was given in that case.
    const std::string rootSeed =
        arguments.flag("development-root") ? developmentRootSeed() : readKeyFile(arguments.required("root-key"));
    // The certificate is written as JSON with a trailing newline.
    writeFileBytes(out, encodeJson(companyCertificate(terms, rootSeed)) + "\n");
    return kExitOk;
}

const CommandRegistration registration{Command{
    "certify",
    "подписать сертификат компании корневым ключом",
    "использование: scenario-tool certify --root-key KEYFILE --company ID --public-key B64\n"
    "                             --expires SECONDS [--not-before SECONDS] --out CERT.json\n"
    "\n"
    "Записывает сертификат, разрешающий компании ID публиковать сценарии,\n"
    "подписанные ключом B64 (его открытый ключ Ed25519 в Base64, как его печатает\n"
    "keygen), с подписью корневого ключа. SECONDS - целые секунды от начала эпохи Unix.\n"
    "\n"
    "--development-root подписывает корнем доверия разработки вместо файла корневого\n"
    "ключа; такие сертификаты принимают только сборки для разработки.\n",
    {"development-root"},
    certify,
}};

} // namespace
} // namespace korvela::tool
