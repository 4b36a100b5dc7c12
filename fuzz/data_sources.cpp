// Plant data on its way to the screen: an MQTT payload (the first byte even)
// or Modbus registers with a point's scale and offset (odd) go through the
// driver's decoding into the tag store, the historian's recorder, the
// projection the owner sends to view windows and a view's own store. Whatever
// a plant sends, the store holds no non-finite number, the recorder writes
// rows it can read back, the projection encodes, and the view takes it and
// shows what the owner shows.
#include "core/errors.h"
#include "fuzz_support.h"
#include "runtime/history/archive_recorder.h"
#include "runtime/windows/engine_view.h"
#include "runtime/sources/driver_config.h"
#include "runtime/sources/modbus_source.h"
#include "runtime/sources/mqtt_source.h"
#include "runtime/sources/source_sink.h"
#include "runtime/tags/tag_store.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using namespace korvela;

constexpr int64_t kNowMs = 1'800'000'000'000;
constexpr const char* kModbusTypes[] = {"int16", "uint16", "int32", "uint32", "float32", "bool"};

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void requireFinite(const json::value& value)
{
    if (value.is_double())
        require(std::isfinite(value.get_double()));
    else if (const json::array* list = value.if_array())
        for (const json::value& item : *list)
            requireFinite(item);
    else if (const json::object* map = value.if_object())
        for (const auto& entry : *map)
            requireFinite(entry.value());
}

std::vector<MqttPoint> mqttPoints()
{
    return {{"mqtt.whole", "plant/a", {}}, {"mqtt.value", "plant/a", {"value"}}, {"mqtt.nested", "plant/a", {"v", "0"}}};
}

std::vector<std::string> modbusTags()
{
    std::vector<std::string> tags;
    for (const char* type : kModbusTypes)
        for (const char* order : {"big", "little"})
            tags.push_back(std::string("modbus.") + type + "." + order);
    return tags;
}

// A station's tables for the fuzz tags; every other one has an archive rule.
json::object declarations()
{
    json::object tags;
    int index = 0;
    for (const std::vector<std::string>& names : {modbusTags(), std::vector<std::string>{"mqtt.whole", "mqtt.value", "mqtt.nested"}})
        for (const std::string& name : names) {
            json::object declaration{{"type", "number"}};
            if (index++ % 2)
                declaration["archive"] = json::object{{"deadband", 0.5}, {"minIntervalMs", 1000}};
            tags[name] = std::move(declaration);
        }
    return tags;
}

double realAt(std::string_view bytes, size_t offset)
{
    uint64_t bits = 0;
    if (bytes.size() >= offset + sizeof bits)
        std::memcpy(&bits, bytes.data() + offset, sizeof bits);
    double real;
    std::memcpy(&real, &bits, sizeof real);
    return real;
}

std::vector<TagWrite> mqttBatch(std::string_view payload, std::vector<std::string>& failed)
{
    std::vector<TagWrite> batch;
    for (const MqttPoint& point : mqttPoints()) {
        if (std::optional<TagSample> sample = mqttSample(point, payload, kNowMs, "mqtt"))
            batch.push_back({point.tag, std::move(*sample)});
        else
            failed.push_back(point.tag);
    }
    return batch;
}

// Scale and offset as the scenario's driver object carries them (eight bytes
// each, any bit pattern: a decoder may read 1e400 as infinity), then the
// registers of one poll.
std::vector<TagWrite> modbusBatch(std::string_view bytes, const json::object& scenario)
{
    const double scale = realAt(bytes, 0);
    const double offset = realAt(bytes, 8);
    json::object points;
    for (const char* type : kModbusTypes)
        for (const char* order : {"big", "little"})
            points[std::string("modbus.") + type + "." + order]
                = json::object{{"address", 0}, {"type", type}, {"wordOrder", order}, {"scale", scale}, {"offset", offset}};
    DriverConfig driver{"modbus", "modbus-tcp", json::object{{"kind", "modbus-tcp"}, {"points", points}}, {}};
    ModbusSettings settings;
    try {
        settings = readModbusSettings(driver, scenario);
    } catch (const Error&) {
        return {};
    }
    std::vector<uint16_t> words(2, 0);
    const std::string_view registers = bytes.size() > 16 ? bytes.substr(16) : std::string_view();
    if (!registers.empty())
        std::memcpy(words.data(), registers.data(), std::min(registers.size(), words.size() * sizeof(uint16_t)));
    std::vector<TagWrite> batch;
    for (const ModbusPoint& point : settings.points)
        batch.push_back({point.tag, TagSample{decodeModbusPoint(point, words.data()), kNowMs, "good", "modbus"}});
    return batch;
}

json::object projectionOf(const TagStore& tags)
{
    return {{"projectionSerial", 1},  {"dataRevision", 1},         {"authenticated", true},
            {"availableActions", json::array()}, {"scenarioRevision", 1}, {"localNodeId", "fuzz"},
            {"role", "server"},       {"running", true},           {"timelines", json::object()},
            {"tags", tags.snapshot()}, {"freshnessMs", tags.freshnessMs()}, {"tagTypes", tags.tagTypes()},
            {"sourceFacts", tags.sourceFacts()}};
}

void requireRowsReadable(const std::vector<HistoryRow>& rows)
{
    for (const HistoryRow& row : rows)
        requireFinite(decodeJson(row.valueJson));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view bytes = fuzz::bytesOf(data + 1, size - 1);
    const json::object declared = declarations();
    const json::object scenario{{"tags", declared}};

    ManualClock clock(kNowMs);
    TagStore tags(clock);
    for (const auto& entry : declared) {
        tags.setFreshness(entry.key(), TagStore::kDefaultFreshnessMs);
        tags.setTagType(entry.key(), "number");
    }
    SourceSink sink(tags);
    ArchiveRecorder recorder;
    recorder.configure(declared);

    std::vector<std::string> failed;
    std::vector<TagWrite> batch = data[0] % 2 == 0 ? mqttBatch(bytes, failed) : modbusBatch(bytes, scenario);
    sink.write(batch);
    sink.markBad(failed);
    for (const TagStore::Entry& entry : tags.samples())
        requireFinite(entry.sample.value);

    std::vector<HistoryRow> rows;
    try {
        recorder.scan(tags, clock.nowMs(), rows);
        clock.advance(2000);
        recorder.releaseDue(clock.nowMs(), rows);
    } catch (const Error&) {
        std::abort();
    }
    requireRowsReadable(rows);

    std::string encoded;
    try {
        encoded = encodeJson(projectionOf(tags));
    } catch (const Error&) {
        std::abort();
    }
    EngineView view(clock);
    try {
        view.receive(decodeJson(encoded).as_object());
    } catch (const Error&) {
        std::abort();
    }
    require(view.tags().snapshot() == decodeJson(encodeJson(tags.snapshot())).as_object());
    return 0;
}
