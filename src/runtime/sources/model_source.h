#pragma once

#include "core/export.h"
#include "runtime/sources/live_source.h"

#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvela {

// A model document of the scenario, ready to run: its state entries with
// their initial values, its transitions and its outputs, in document order.
struct ModelSettings {
    int64_t intervalMs = 1'000;
    json::object initial;
    std::vector<std::pair<std::string, json::value>> step;    // state name, expression
    std::vector<std::pair<std::string, json::value>> outputs; // tag, expression
};

// Keys: "asset" (a model asset of the scenario) and "intervalMs" (20 to
// 60000). Every output must name a declared tag. Refusals are format errors
// naming the driver and the key.
KORVELA_EXPORT ModelSettings readModelSettings(const DriverConfig& driver, const json::object& scenario);

// The "model" kind: runs a model document as a deterministic plant. Each
// tick evaluates the transitions in order, each seeing the state as the
// earlier ones left it and "dt", the seconds since the previous tick; then
// writes every output to the tag of its name. A tick whose transition fails
// changes no state and marks every output "bad"; a failing output marks only
// its tag; either way the driver's error says why and the station runs on.
class KORVELA_EXPORT ModelSource final : public LiveSource {
    Q_OBJECT

public:
    ModelSource(DriverConfig config, SourceSink& sink, ModelSettings settings);

    void start() override;
    // One step of the plant at the clock's present time.
    void tick();
    const json::object& plantState() const { return *state_; }

private:
    // Runs the transitions on a copy of the state, which replaces the state
    // (with "dt" in it until the outputs are written) only when all of them
    // succeed; empty on success, else why not.
    std::string advance(double dt);
    void writeOutputs(int64_t nowMs);

    ModelSettings settings_;
    // What the expressions read with "var": the state and "dt".
    std::shared_ptr<json::object> state_;
    QTimer timer_;
    int64_t lastTickMs_ = 0;
    bool started_ = false;
    std::vector<TagWrite> batch_;
    std::vector<std::string> failed_;
};

} // namespace korvela
