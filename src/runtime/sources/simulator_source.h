#pragma once

#include "core/export.h"
#include "runtime/sources/live_source.h"

#include <QTimer>
#include <cstdint>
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
};

struct SimulatorSettings {
    int64_t intervalMs = 500;
    uint64_t seed = 0;
    std::vector<SimulatedTag> tags;
};

// Keys: "intervalMs" (20 to 60000), "seed" (integer), "points" (tag ->
// {"wave", "min", "max", "periodMs"}); every declared tag is simulated.
KORVELA_EXPORT SimulatorSettings readSimulatorSettings(const DriverConfig& driver, const json::object& scenario);

// The simulated value at `nowMs`: a function of the seed, the tag and the
// time alone, so a test with a manual clock knows what to expect.
KORVELA_EXPORT json::value simulatedValue(const SimulatedTag& tag, uint64_t seed, int64_t nowMs);

// The built-in "simulator" kind: needs no connection, writes every declared
// tag each interval and answers "test.echo" at once with the declared value.
class KORVELA_EXPORT SimulatorSource final : public LiveSource {
    Q_OBJECT

public:
    SimulatorSource(DriverConfig config, SourceSink& sink, SimulatorSettings settings);

    void start() override;
    QCoro::Task<json::object> execute(ActionCommand command) override;
    // Writes one batch at the clock's present time.
    void tick();

private:
    SimulatorSettings settings_;
    QTimer timer_;
    std::vector<TagWrite> batch_;
};

} // namespace korvela
