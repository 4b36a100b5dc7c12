// The scenario validator behind a valid signature: each input is a scenario
// document, signed for this run by a company certified by the development
// root, so every check after the trust chain sees it.
#include "core/crypto.h"
#include "fuzz_support.h"
#include "scenario/package.h"
#include "scenario/publishing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace korvela;
    static const std::string companySeed = sha256("fuzz company");
    static const json::object certificate = companyCertificate(
        {"fuzz", ed25519FromSeed(companySeed).publicKey, 4'000'000'000, std::nullopt}, developmentRootSeed());
    try {
        ScenarioPackage::openNow(packageBytes(certificate, fuzz::bytesOf(data, size), companySeed));
    } catch (const Error&) {
    }
    return 0;
}
