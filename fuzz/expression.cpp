// Expressions as a package brings them: validated first, then evaluated as
// a chain of scenario variables (each may read the ones before it) and as a
// page binding over those variables.
#include "fuzz_support.h"
#include "runtime/tags/tag_store.h"
#include "scenario/expression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace korvela;
    try {
        const json::value input = decodeScenarioJson(fuzz::bytesOf(data, size));
        Expression::validate(input);
        static TagStore tags;
        const json::object scenario{{"variables", json::object{{"a", input}, {"b", input}, {"c", input}}}};
        auto variables = std::make_shared<json::object>(scenarioVariables(&scenario, tags, {}, 0));
        Expression page(variables, [](std::string_view) { return json::value(); });
        page.evaluate(input);
    } catch (const Error&) {
    }
    return 0;
}
