/*
 * Turns a model asset of the scenario into settings and runs it as a timed plant.
 * `readModelSettings` decodes and validates the asset's base64 JSON, then checks that every output
 * names a declared tag. `start` ticks once and then on the timer. Each tick computes "dt", runs
 * the transitions through `advance` on a copy of the state, and only if all succeed does
 * `writeOutputs` evaluate the outputs against the new state and write them to the sink.
 */
#include "runtime/sources/model_source.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "scenario/expression.h"
#include "scenario/model.h"
#include "scenario/publishing.h"

#include <cmath>

namespace korvela {
namespace {

// The decoded model document an asset of the scenario holds.
json::value modelDocument(const DriverReader& reader, const json::object& scenario, const std::string& assetName)
{
    const json::value* assets = scenario.if_contains("assets");
    const json::value* asset = assets && assets->is_object() ? assets->get_object().if_contains(assetName) : nullptr;
    if (!asset || !asset->is_object())
        reader.refuse("asset", "names no asset of the scenario");
    const json::value* mime = asset->get_object().if_contains("mime");
    const json::value* data = asset->get_object().if_contains("data");
    if (!mime || !mime->is_string() || mime->get_string() != kModelMime || !data || !data->is_string())
        reader.refuse("asset", "is not a model document");
    // A payload that is not valid base64 gets the same refusal as a wrong mime type.
    const std::optional<std::string> bytes = tryBase64Decode(data->get_string());
    if (!bytes)
        reader.refuse("asset", "is not a model document");
    // Errors from decoding or validation become a refusal of "asset" that carries the error's
    // text.
    try {
        json::value model = decodeScenarioJson(*bytes);
        ScenarioModel::validate(model);
        return model;
    } catch (const std::exception& error) {
        reader.refuse("asset", std::string("is not a valid model: ") + error.what());
    }
}

bool isStateValue(const json::value& value)
{
    // NaN and infinities are refused as well as strings and null, so a transition such as 1/0
    // fails rather than storing inf.
    return value.is_bool() || (value.is_number() && std::isfinite(value.to_number<double>()));
}

std::string failureText(std::string_view what, std::string_view name, std::string_view why)
{
    return std::string(what) + " «" + std::string(name) + "»: " + std::string(why);
}

} // namespace

ModelSettings readModelSettings(const DriverConfig& driver, const json::object& scenario)
{
    const DriverReader reader(driver, driver.description);
    reader.allowOnly({"asset", "intervalMs"});
    ModelSettings settings;
    settings.intervalMs = reader.integer("intervalMs", 1'000, 20, 60'000);
    const json::value model = modelDocument(reader, scenario, reader.requiredText("asset"));
    const json::object& document = model.get_object();
    // `at` and `get_object` rely on `ScenarioModel::validate` having accepted the document's
    // shape.
    settings.initial = document.at("initial").get_object();
    if (const json::value* step = document.if_contains("step"))
        for (const json::value& transition : step->get_array())
            settings.step.emplace_back(std::string(transition.at("set").get_string()), transition.at("value"));
    const json::object& tags = declaredTags(scenario);
    if (const json::value* outputs = document.if_contains("outputs"))
        for (const auto& [name, expression] : outputs->get_object()) {
            if (!tags.contains(name))
                reader.refuse("asset", "writes \"" + std::string(name) + "\", which is no declared tag");
            settings.outputs.emplace_back(std::string(name), expression);
        }
    return settings;
}

ModelSource::ModelSource(DriverConfig config, SourceSink& sink, ModelSettings settings)
    : LiveSource(std::move(config), sink), settings_(std::move(settings)),
      state_(std::make_shared<json::object>(settings_.initial))
{
    // The cast cannot overflow because `readModelSettings` keeps the interval between 20 and
    // 60000.
    timer_.setInterval(static_cast<int>(settings_.intervalMs));
    connect(&timer_, &QTimer::timeout, this, &ModelSource::tick);
    batch_.reserve(settings_.outputs.size());
}

void ModelSource::start()
{
    setState(SourceState::connected);
    // The immediate tick publishes the initial state without waiting one full period.
    tick();
    timer_.start();
}

void ModelSource::tick()
{
    const int64_t now = clock().nowMs();
    // The first tick shows the initial state; a clock set back counts as no time.
    const double dt = started_ ? std::max<int64_t>(now - lastTickMs_, 0) / 1000.0 : 0.0;
    started_ = true;
    lastTickMs_ = now;
    // `advance` did not replace `state_` on failure, so the plant keeps its previous state and no
    // output is written.
    if (std::string failure = advance(dt); !failure.empty()) {
        failed_.clear();
        for (const auto& [tag, expression] : settings_.outputs)
            failed_.push_back(tag);
        sink().markBad(failed_);
        reportProblem(std::move(failure));
        return;
    }
    writeOutputs(now);
    // On this path `state_` is the copy `advance` built with "dt", so removing it keeps "dt" out
    // of `plantState`.
    state_->erase("dt");
}

std::string ModelSource::advance(double dt)
{
    // Transitions write into a copy, so a failure partway through leaves `state_` untouched.
    auto next = std::make_shared<json::object>(*state_);
    (*next)["dt"] = dt;
    const TagStore& tags = sink().tags();
    // This reads the time `tick` stored just before calling, so the two must stay in that order.
    const int64_t now = lastTickMs_;
    Expression evaluator(next, [&tags, now](std::string_view name) { return tags.value(name, now); });
    for (const auto& [name, expression] : settings_.step) {
        evaluator.renew();
        json::value value;
        try {
            value = evaluator.evaluate(expression);
        } catch (const std::exception& error) {
            return failureText("Переход", name, error.what());
        }
        if (!isStateValue(value))
            return failureText("Переход", name, "значение не число и не логическое");
        (*next)[name] = std::move(value);
    }
    state_ = std::move(next);
    return {};
}

void ModelSource::writeOutputs(int64_t nowMs)
{
    const TagStore& tags = sink().tags();
    // `state_` still holds "dt" here, so outputs can use it.
    Expression evaluator(state_, [&tags, nowMs](std::string_view name) { return tags.value(name, nowMs); });
    failed_.clear();
    std::string problem;
    for (const auto& [tag, expression] : settings_.outputs) {
        evaluator.renew();
        try {
            batch_.push_back({tag, TagSample{evaluator.evaluate(expression), nowMs, "good", driverId()}});
        } catch (const std::exception& error) {
            failed_.push_back(tag);
            // Only the first failing output's text is reported, though every failing tag is marked
            // bad.
            if (problem.empty())
                problem = failureText("Выход", tag, error.what());
        }
    }
    // Outputs that evaluated are written even when others failed.
    sink().write(batch_);
    if (!failed_.empty()) {
        sink().markBad(failed_);
        reportProblem(std::move(problem));
    } else {
        readSucceeded();
    }
}

} // namespace korvela
