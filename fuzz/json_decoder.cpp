// The bounded JSON decoder: any bytes either fail with a format error or give
// a value whose encoding decodes back to the same value. (A number too large
// for a real decodes as infinity, which the encoder refuses: JSON has no
// text for it.)
#include "core/json.h"
#include "fuzz_support.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace korvela;
    json::value value;
    try {
        value = decodeScenarioJson(fuzz::bytesOf(data, size));
    } catch (const Error&) {
        return 0;
    }
    std::string encoded;
    try {
        encoded = encodeJson(value);
    } catch (const Error&) {
        return 0;
    }
    if (decodeScenarioJson(encoded) != value || encodeJson(decodeScenarioJson(encoded)) != encoded)
        std::abort();
    return 0;
}
