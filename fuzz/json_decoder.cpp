// The bounded JSON decoder: any bytes either fail with a format error or give
// a value whose encoding decodes back to the same value.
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
    const std::string encoded = encodeJson(value);
    if (decodeScenarioJson(encoded) != value || encodeJson(decodeScenarioJson(encoded)) != encoded)
        std::abort();
    return 0;
}
