/*
 * Checks a model document's shape before it is used. The order is fixed: the format tag, then the
 * initial state, then the step transitions, then the outputs. Each rule fails through
 * ScenarioValidator::check, or through requireObject and requireArray, with the message of the
 * first rule that breaks. The initial state is read first because every transition's "set" must
 * name one of its keys. Expressions in transitions and outputs go to Expression::validate.
 */
#include "scenario/model.h"

#include "scenario/expression.h"
#include "scenario/json_types.h"
#include "scenario/pattern.h"
#include "scenario/validator.h"

namespace korvela {
namespace {

constexpr size_t kStateLimit = 1024;
constexpr size_t kStepLimit = 4096;
constexpr size_t kOutputLimit = 16'384;

bool isStateValue(const json::value& value)
{
    return value.is_bool() || isFiniteNumber(value);
}

// A transition may carry only "set" and "value", and any extra key rejects it. "set" must be a
// string naming an existing state entry. For example, {"set": "speed", "value": ...} passes only
// if initial has "speed".
bool isTransitionShape(const json::object& transition, const json::object& initial)
{
    for (const auto& entry : transition) {
        const std::string_view key = entry.key();
        if (key != "set" && key != "value")
            return false;
    }
    const auto* target = field(transition, "set").if_string();
    return target && initial.contains(*target);
}

} // namespace

void ScenarioModel::validate(const json::value& model)
{
    const json::object& document = requireObject(model, "Model document");
    const auto* format = field(document, "format").if_string();
    ScenarioValidator::check(format && view(*format) == "korvela-model/v1", "Unsupported model format");

    const json::object& initial = requireObject(field(document, "initial"), "initial");
    // An empty state fails here, as does one with more than 1024 entries.
    ScenarioValidator::check(!initial.empty() && initial.size() <= kStateLimit, "Model state limit");
    ScenarioValidator::check(!initial.contains("dt"), "dt is a reserved model input");
    for (const auto& entry : initial) {
        ScenarioValidator::check(isModelStateName(entry.key()) && isStateValue(entry.value()),
                                 "Model state must contain finite numbers or booleans");
    }

    const json::array& step = requireArray(field(document, "step"), "step");
    ScenarioValidator::check(step.size() <= kStepLimit, "Model step limit");
    for (const auto& item : step) {
        const json::object& transition = requireObject(item, "Model transition");
        ScenarioValidator::check(isTransitionShape(transition, initial), "Invalid model state transition");
        Expression::validate(field(transition, "value"));
    }

    const json::object& outputs = requireObject(field(document, "outputs"), "outputs");
    ScenarioValidator::check(outputs.size() <= kOutputLimit, "Model output limit");
    for (const auto& entry : outputs)
        Expression::validate(entry.value());
}

} // namespace korvela
