/*
 * Builds the variables an expression can read. Source facts are stored under a "source." prefix
 * and animation values are copied next. Each declared scenario variable is then evaluated in
 * declaration order against tag values at nowMs. The evaluator is handed the same shared map that
 * each result is written into, and a declared name replaces any earlier entry of the same key.
 */
#include "runtime/tags/tag_store.h"
#include "scenario/expression.h"

namespace korvela {

// Declared with the expression language; defined here because it reads the
// tag store, which lives above the scenario layer.
json::object scenarioVariables(const json::object* scenario, const TagStore& tags,
                               const json::object& animationValues, int64_t nowMs)
{
    auto variables = std::make_shared<json::object>();
    for (const auto& fact : tags.sourceFacts())
        (*variables)[std::string("source.") + std::string(fact.key())] = fact.value();
    for (const auto& animation : animationValues)
        (*variables)[animation.key()] = animation.value();

    // Without a scenario, or with "variables" missing or not an object, only the source facts and
    // animation values are returned.
    const json::value* declared = scenario ? scenario->if_contains("variables") : nullptr;
    if (declared && declared->is_object()) {
        Expression evaluator(variables, [&tags, nowMs](std::string_view name) { return tags.value(name, nowMs); });
        for (const auto& entry : declared->get_object()) {
            json::value result = evaluator.evaluate(entry.value());
            (*variables)[entry.key()] = std::move(result);
        }
    }
    // The object is moved out of the shared map, so nothing else keeps a reference to it.
    return std::move(*variables);
}

} // namespace korvela
