#pragma once

#include "runtime/sources/live_source.h"

#include <QTimer>
#include <cstdint>
#include <memory>
#include <vector>

class QModbusTcpClient;
class QModbusReply;

namespace korvela {

// Where one tag sits in the device and how its registers become a value.
struct ModbusPoint {
    enum class Table { holding, input, coil, discrete };
    enum class Type { int16, uint16, int32, uint32, float32, boolean };
    std::string tag;
    Table table = Table::holding;
    int address = 0;
    Type type = Type::uint16;
    bool littleWordOrder = false;
    double scale = 1;
    double offset = 0;

    // Registers (or bits) the point occupies.
    int width() const;
};

// One read request: a run of registers (or bits) of one table and the
// points that lie inside it.
struct ModbusBlock {
    ModbusPoint::Table table = ModbusPoint::Table::holding;
    int start = 0;
    int count = 0;
    std::vector<size_t> points;
};

struct ModbusSettings {
    int unitId = 1;
    int64_t pollMs = 1000;
    std::vector<ModbusPoint> points;
};

// Keys: "unitId" (0 to 255), "pollMs" (50 or more), "points" (tag ->
// {"table", "address", "type", "wordOrder", "scale", "offset"}).
ModbusSettings readModbusSettings(const DriverConfig& driver, const json::object& scenario);

// The fewest requests that cover every point: per table, runs of at most
// 125 registers or 2000 bits, gaps included.
std::vector<ModbusBlock> planModbusBlocks(const std::vector<ModbusPoint>& points);

// The value of a point from the words (or bits, one per entry) of its block.
json::value decodeModbusPoint(const ModbusPoint& point, const uint16_t* words);

// The "modbus-tcp" kind over Qt's client: polls every block each period,
// writes one batch per poll, marks the tags of a failed block "bad", and
// reconnects after a lost connection with a growing pause (0.5 s up to 30 s).
class ModbusSource final : public LiveSource {
    Q_OBJECT

public:
    static constexpr int kFirstRetryMs = 500;
    static constexpr int kLongestRetryMs = 30'000;

    ModbusSource(DriverConfig config, SourceSink& sink, ModbusSettings settings, json::object connection);
    ~ModbusSource() override;

    void start() override;

private:
    void connectDevice();
    void deviceStateChanged(int state);
    void poll();
    void blockRead(size_t blockIndex, QModbusReply* reply);
    void finishPoll();
    void markAllBad();
    void scheduleReconnect();

    ModbusSettings settings_;
    std::vector<ModbusBlock> blocks_;
    json::object connection_;
    QModbusTcpClient* client_ = nullptr;
    QTimer pollTimer_;
    QTimer reconnectTimer_;
    int retryMs_ = kFirstRetryMs;
    int outstanding_ = 0;
    std::vector<TagWrite> batch_;
    std::vector<std::string> failed_;
};

} // namespace korvela
