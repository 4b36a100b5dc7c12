// The package opener on arbitrary file bytes: refused with the station's own
// errors, never crashing, whatever the container holds.
#include "fuzz_support.h"
#include "scenario/package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace korvela;
    try {
        ScenarioPackage::openNow(std::string(fuzz::bytesOf(data, size)));
    } catch (const Error&) {
    }
    return 0;
}
