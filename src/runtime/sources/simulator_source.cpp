/*
 * Generates repeatable tag values for the built-in simulator driver and feeds them to the sink on
 * a timer. readSimulatorSettings turns the driver configuration and the scenario's declared tags
 * into one SimulatedTag each. simulatedValue hashes the seed and tag name into periods, phases and
 * offsets, so a value depends only on seed, tag and time. SimulatorSource::tick applies the plant
 * rules (held values, runsWhile, around) on top of that and writes one batch per interval. execute
 * stores operator-chosen values in held_, so later ticks keep reporting them.
 */
#include "runtime/sources/simulator_source.h"

#include "scenario/action_kinds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <unordered_map>

namespace korvela {
namespace {

uint64_t mix(uint64_t value)
{
    // splitmix64's finaliser: well spread bits from neighbouring inputs.
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// Starts from the mixed seed, xors in each byte of the name and multiplies, then mixes once more.
// The same seed and name always give the same hash, and names one character apart give unrelated
// ones.
uint64_t tagHash(uint64_t seed, std::string_view tag)
{
    uint64_t hash = 0xCBF29CE484222325ull ^ mix(seed);
    for (unsigned char c : tag)
        hash = (hash ^ c) * 0x100000001B3ull;
    return mix(hash);
}

// A uniform fraction in [0, 1) from a hash.
double fraction(uint64_t hash)
{
    // Keeps the top 53 bits, which a double holds exactly, and scales them by 2^-53. The largest
    // hash gives 1 - 2^-53, never 1.
    return static_cast<double>(hash >> 11) * 0x1.0p-53;
}

// Position within the period, in [0, 1).
double cyclePosition(int64_t nowMs, int64_t periodMs)
{
    // The double modulo keeps the result non-negative before the epoch: nowMs = -1 with periodMs =
    // 5000 gives -1 + 5000 = 4999, so 0.9998. periodMs must be positive, and every period set in
    // readSimulatorSettings is at least 100.
    const int64_t within = ((nowMs % periodMs) + periodMs) % periodMs;
    return static_cast<double>(within) / static_cast<double>(periodMs);
}

SimulatedTag::Shape waveShape(const std::string& wave)
{
    if (wave == "ramp")
        return SimulatedTag::Shape::ramp;
    if (wave == "square")
        return SimulatedTag::Shape::square;
    if (wave == "random")
        return SimulatedTag::Shape::random;
    return SimulatedTag::Shape::sine;
}

SimulatedTag::Shape defaultShape(std::string_view type)
{
    if (type == "bool" || type == "boolean")
        return SimulatedTag::Shape::toggle;
    if (type == "string" || type == "text")
        return SimulatedTag::Shape::texts;
    return SimulatedTag::Shape::drift;
}

// Returns a level in [0, 1] that simulatedValue scales to min..max. Drift, toggle and texts never
// reach this function from simulatedValue; if they did, they would fall to 0.
double waveLevel(const SimulatedTag& tag, uint64_t seed, int64_t nowMs)
{
    const double position = cyclePosition(nowMs, tag.periodMs);
    switch (tag.shape) {
    case SimulatedTag::Shape::sine:
        // The level is 0 at the start of the period, 1 halfway and 0 again at the end, so the
        // value begins at min.
        return 0.5 - 0.5 * std::cos(2 * std::numbers::pi * position);
    case SimulatedTag::Shape::ramp:
        return position;
    case SimulatedTag::Shape::square:
        return position < 0.5 ? 1.0 : 0.0;
    case SimulatedTag::Shape::random: {
        // Floor division keeps the step number constant for a whole period on both sides of zero.
        // For example, nowMs = -1 with periodMs = 1000 gives step -1, not 0. The level then jumps
        // to a new hashed fraction once per period.
        const int64_t step = nowMs >= 0 ? nowMs / tag.periodMs : (nowMs - tag.periodMs + 1) / tag.periodMs;
        return fraction(mix(tagHash(seed, tag.tag) ^ static_cast<uint64_t>(step)));
    }
    default:
        return 0;
    }
}

// Two slow sines with periods and phases of the tag's own: a smooth wander
// that stays inside 8..92 and moves at most about 1 % per 100 ms.
double drift(const SimulatedTag& tag, uint64_t seed, int64_t nowMs)
{
    // Both periods and the phase come from the tag's hash: the slow period lies in 40 000..90 000
    // ms and the fast one in 15 000..30 000 ms. Tags with different names therefore wander
    // independently, and the same seed repeats the same wander.
    const uint64_t hash = tagHash(seed, tag.tag);
    const double slow = 40'000 + 50'000 * fraction(hash);
    const double fast = 15'000 + 15'000 * fraction(mix(hash));
    const double t = static_cast<double>(nowMs);
    const double phase = 2 * std::numbers::pi * fraction(mix(hash + 1));
    return 50 + 30 * std::sin(2 * std::numbers::pi * t / slow + phase) +
           12 * std::sin(2 * std::numbers::pi * t / fast + 2 * phase);
}

} // namespace

// Tags follow the scenario's declarations in iteration order, and a point entry only adjusts a
// declared tag. Without a point, a tag keeps its type's default shape with a 5 s period, except
// toggles, which get their own. With a point, the shape becomes one of the four waves, even for a
// boolean or text tag, and the period defaults to 10 s.
SimulatorSettings readSimulatorSettings(const DriverConfig& driver, const json::object& scenario)
{
    const DriverReader reader(driver, driver.description);
    reader.allowOnly({"intervalMs", "seed", "points"});
    SimulatorSettings settings;
    settings.intervalMs = reader.integer("intervalMs", 500, 20, 60'000);
    settings.seed = static_cast<uint64_t>(reader.integer("seed", 0, INT64_MIN, INT64_MAX));
    std::unordered_map<std::string, DriverReader> points;
    for (auto& [tag, point] : reader.points(scenario))
        points.emplace(tag, std::move(point));
    const json::object& tags = declaredTags(scenario);
    for (const auto& [name, declaration] : tags) {
        SimulatedTag tag;
        tag.tag = std::string(name);
        const json::value* type = declaration.is_object() ? declaration.get_object().if_contains("type") : nullptr;
        // A declaration that is not an object, or has no string type, gives an empty type name and
        // so the drift default.
        const std::string_view typeName = type && type->is_string() ? std::string_view(type->get_string()) : "";
        tag.boolean = typeName == "bool" || typeName == "boolean";
        tag.shape = defaultShape(typeName);
        const uint64_t hash = tagHash(settings.seed, tag.tag);
        // Toggle periods are even and lie in 6000..13 998 ms, because hash % 4000 adds up to 3999
        // to 3000 before doubling. Boolean tags therefore flip at different rates.
        tag.periodMs = tag.shape == SimulatedTag::Shape::toggle ? 2 * (3'000 + static_cast<int64_t>(hash % 4'000))
                                                                 : 5'000;
        if (const auto point = points.find(tag.tag); point != points.end()) {
            const DriverReader& pointReader = point->second;
            pointReader.allowOnly({"wave", "min", "max", "periodMs", "around", "runsWhile"});
            tag.shape = waveShape(pointReader.choice("wave", {"sine", "ramp", "square", "random"}, "sine"));
            tag.min = pointReader.number("min", 0);
            tag.max = pointReader.number("max", tag.boolean ? 1 : 100);
            tag.periodMs = pointReader.integer("periodMs", 10'000, 100, 86'400'000);
            // plantValue looks these names up on every tick, and an empty name turns the rule off.
            tag.aroundTag = pointReader.declaredTag("around", scenario);
            tag.runsWhileTag = pointReader.declaredTag("runsWhile", scenario);
        }
        settings.tags.push_back(std::move(tag));
    }
    return settings;
}

json::value simulatedValue(const SimulatedTag& tag, uint64_t seed, int64_t nowMs)
{
    static const std::array<const char*, 3> kTexts = {"норма", "проверка", "обслуживание"};
    switch (tag.shape) {
    case SimulatedTag::Shape::drift:
        return drift(tag, seed, nowMs);
    case SimulatedTag::Shape::toggle: {
        // An offset of 0..999 ms, taken from the tag's hash, shifts the phase so boolean tags with
        // equal periods do not flip together. The value is true in the first half of each shifted
        // period.
        const int64_t offset = static_cast<int64_t>(tagHash(seed, tag.tag) % 1'000);
        return cyclePosition(nowMs + offset, tag.periodMs) < 0.5;
    }
    case SimulatedTag::Shape::texts: {
        // Each text lasts one period. For example, nowMs = 12 000 with periodMs = 5000 gives step
        // 2, the third text. Truncating division gives a negative remainder for negative times,
        // which the next line shifts back into 0..2.
        const int64_t step = (nowMs / tag.periodMs) % static_cast<int64_t>(kTexts.size());
        return kTexts[static_cast<size_t>(step < 0 ? step + static_cast<int64_t>(kTexts.size()) : step)];
    }
    default:
        break;
    }
    // For the waves, a boolean tag is true once the level reaches 0.5. Otherwise the level is
    // scaled linearly: min 10, max 30 and level 0.25 give 15.
    const double level = waveLevel(tag, seed, nowMs);
    if (tag.boolean)
        return level >= 0.5;
    return tag.min + (tag.max - tag.min) * level;
}

// tagIds_ is filled in the same order as settings_.tags, so tick can pair index i of both.
// Resolving here, once, lets every write name its tag by id.
SimulatorSource::SimulatorSource(DriverConfig config, SourceSink& sink, SimulatorSettings settings)
    : LiveSource(std::move(config), sink), settings_(std::move(settings))
{
    timer_.setInterval(static_cast<int>(settings_.intervalMs));
    connect(&timer_, &QTimer::timeout, this, &SimulatorSource::tick);
    batch_.reserve(settings_.tags.size());
    for (const SimulatedTag& tag : settings_.tags)
        tagIds_.push_back(sink.resolve(tag.tag));
}

void SimulatorSource::start()
{
    setState(SourceState::connected);
    // Writes the first batch at once, so values appear without waiting a full interval for the
    // first timeout.
    tick();
    timer_.start();
}

json::value SimulatorSource::plainValue(const std::string& name, int64_t nowMs) const
{
    // A held value wins over the wave. Only the named tag's own wave is used, not its around or
    // runsWhile rule, so two tags that name each other cannot recurse. An unknown name gives null,
    // which both plant rules ignore.
    if (const auto held = held_.find(name); held != held_.end())
        return held->second;
    for (const SimulatedTag& tag : settings_.tags)
        if (tag.tag == name)
            return simulatedValue(tag, settings_.seed, nowMs);
    return nullptr;
}

json::value SimulatorSource::plantValue(const SimulatedTag& tag, int64_t nowMs) const
{
    if (const auto held = held_.find(tag.tag); held != held_.end())
        return held->second;
    // An operator-held value, returned above, overrides this rule too. Only an actual false stops
    // the tag; a missing or non-boolean controlling value leaves it running.
    if (!tag.runsWhileTag.empty()) {
        const json::value running = plainValue(tag.runsWhileTag, nowMs);
        if (running.is_bool() && !running.get_bool())
            return tag.boolean ? json::value(false) : json::value(0.0);
    }
    json::value value = simulatedValue(tag, settings_.seed, nowMs);
    // Shifts the wave so its midpoint sits on the other tag's value: min 0, max 10, a wave value
    // of 7 and a centre of 50 give 50 + 7 - 5 = 52. Only double values are shifted, so booleans
    // and texts pass unchanged.
    if (!tag.aroundTag.empty() && value.is_double()) {
        const json::value centre = plainValue(tag.aroundTag, nowMs);
        if (centre.is_number())
            value = centre.to_number<double>() + value.get_double() - (tag.min + tag.max) / 2;
    }
    return value;
}

void SimulatorSource::tick()
{
    // One clock reading stamps every sample in the batch, so all tags share one observation time.
    const int64_t now = clock().nowMs();
    for (size_t index = 0; index < settings_.tags.size(); ++index) {
        const SimulatedTag& tag = settings_.tags[index];
        batch_.push_back({{}, TagSample{plantValue(tag, now), now, "good", driverId()}, tagIds_[index]});
    }
    // SourceSink::write clears the batch, so the next tick starts with it empty.
    sink().write(batch_);
}

QCoro::Task<json::object> SimulatorSource::execute(ActionCommand command)
{
    // The echo action is recognised by name before its declaration is consulted, and it completes
    // with the given value without changing anything.
    const CommandKind kind = command.action == kEchoCommand ? CommandKind::echo : commandKind(command.declaration);
    if (kind == CommandKind::echo)
        co_return completedCommand(command.requestId, command.value);
    if (kind == CommandKind::unknown)
        co_return refusedCommand(command.requestId, "rejected", "Имитатор не знает команду " + command.action, true);
    // The station checked the value already; a plant checks it again.
    if (const std::string problem = chosenValueProblem(command.declaration, command.value); !problem.empty())
        co_return refusedCommand(command.requestId, "rejected", problem, true);
    const std::string target = commandTarget(command.declaration);
    const auto simulated = std::find_if(settings_.tags.begin(), settings_.tags.end(),
                                        [&](const SimulatedTag& tag) { return tag.tag == target; });
    if (simulated == settings_.tags.end())
        co_return refusedCommand(command.requestId, "rejected", "Имитатор не ведёт тег " + target, true);
    // The shown code never removes entries from held_, so the wave does not resume for this tag.
    held_[target] = command.value;
    // Writes at once, so the new value reaches the store before the command completes.
    tick();
    co_return completedCommand(command.requestId, command.value);
}

} // namespace korvela
