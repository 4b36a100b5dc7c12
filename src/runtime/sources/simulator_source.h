#pragma once

#include "core/export.h"
#include "runtime/sources/live_source.h"

#include <QTimer>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvela {

// How the simulator moves one tag: a wave between min and max with the
// given period, or the default for the tag's declared type.
struct SimulatedTag {
    enum class Shape { sine, ramp, square, random, drift, toggle, texts };
    std::string tag;
    Shape shape = Shape::drift;
    double min = 0;
    double max = 100;
    int64_t periodMs = 10'000;
    bool boolean = false;
    // A plant of two lines: the wave swings around the present value of
    // another tag (a level around its setpoint), and stays at 0 (false)
    // while a boolean tag is false (a flow while the pump is off).
    std::string aroundTag;
    std::string runsWhileTag;
};

struct SimulatorSettings {
    int64_t intervalMs = 500;
    uint64_t seed = 0;
    std::vector<SimulatedTag> tags;
};

// Keys: "intervalMs" (20 to 60000), "seed" (integer), "points" (tag ->
// {"wave", "min", "max", "periodMs", "around", "runsWhile"}); every declared
// tag is simulated.
KORVELA_EXPORT SimulatorSettings readSimulatorSettings(const DriverConfig& driver, const json::object& scenario);

// The simulated value at `nowMs`: a function of the seed, the tag and the
// time alone, so a test with a manual clock knows what to expect.
KORVELA_EXPORT json::value simulatedValue(const SimulatedTag& tag, uint64_t seed, int64_t nowMs);

// The built-in "simulator" kind: needs no connection, writes every declared
// tag each interval and answers "test.echo" at once with the declared value.
// A "value.write" or "switch.set" within the declaration's bounds sets its
// target tag, which from then on holds the value the operator chose.
class KORVELA_EXPORT SimulatorSource final : public LiveSource {
    Q_OBJECT

public:
    SimulatorSource(DriverConfig config, SourceSink& sink, SimulatorSettings settings);

    void start() override;
    QCoro::Task<json::object> execute(ActionCommand command) override;
    // Writes one batch at the clock's present time.
    void tick();

private:
    // The value of a tag before its own plant rule: a held value, else its wave.
    json::value plainValue(const std::string& tag, int64_t nowMs) const;
    json::value plantValue(const SimulatedTag& tag, int64_t nowMs) const;

    SimulatorSettings settings_;
    QTimer timer_;
    std::vector<TagStore::TagId> tagIds_; // per simulated tag
    std::vector<TagWrite> batch_;
    std::unordered_map<std::string, json::value> held_;
};

} // namespace korvela
