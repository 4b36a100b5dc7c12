#pragma once

#include "core/export.h"
#include "runtime/sources/live_source.h"

#include <QElapsedTimer>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QModbusTcpClient;
class QModbusReply;

namespace korvela {

// Where one tag sits in the device and how its registers become a value.
struct KORVELA_EXPORT ModbusPoint {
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
    static constexpr int kAnyGap = -1;
    int unitId = 1;
    int64_t pollMs = 1000;
    // The most unused registers (or bits) a request may read between two
    // points; kAnyGap leaves it to the protocol's limits.
    int maxGap = kAnyGap;
    std::vector<ModbusPoint> points;
};

// Keys: "unitId" (0 to 255), "pollMs" (50 or more), "maxGap" (0 to 2000),
// "points" (tag -> {"table", "address", "type", "wordOrder", "scale",
// "offset"}). The driver's "actions" must be "value.write" actions whose
// target is a holding-register point, or "switch.set" actions whose target
// is a coil or holding-register point of the driver.
KORVELA_EXPORT ModbusSettings readModbusSettings(const DriverConfig& driver, const json::object& scenario);

// The fewest requests that cover every point: per table, runs of at most
// 125 registers or 2000 bits, gaps of up to `maxGap` included.
KORVELA_EXPORT std::vector<ModbusBlock> planModbusBlocks(const std::vector<ModbusPoint>& points,
                                          int maxGap = ModbusSettings::kAnyGap);

// The value of a point from the words (or bits, one per entry) of its block:
// an integer for an integer type read as it is (scale 1, offset 0), else a
// real.
KORVELA_EXPORT json::value decodeModbusPoint(const ModbusPoint& point, const uint16_t* words);

// The reverse: the registers (one entry per bit for a coil) that hold `value`
// at the point, its scale and offset undone, rounded to an integer type and
// in its word order. Nothing where the value does not fit the type.
KORVELA_EXPORT std::optional<std::vector<uint16_t>> encodeModbusPoint(const ModbusPoint& point, const json::value& value);

// The "modbus-tcp" kind over Qt's client: polls every block each period, one
// request at a time, so a slow device never has more than one of our
// requests waiting; a poll that outlasts its period is reported and the next
// one follows at once. Writes one batch per poll, marks the tags of a failed
// block "bad" and says in the error what failed. A block the device refuses
// for an address it does not have is split into its points for good. A lost
// connection is retried with a growing pause (0.5 s up to 30 s).
class KORVELA_EXPORT ModbusSource final : public LiveSource {
    Q_OBJECT

public:
    static constexpr int kFirstRetryMs = 500;
    static constexpr int kLongestRetryMs = 30'000;

    ModbusSource(DriverConfig config, SourceSink& sink, ModbusSettings settings, json::object connection);
    ~ModbusSource() override;

    void start() override;
    // A value write or a switch: the value is checked against the
    // declaration, written to the target's point; the device's reply is the
    // acknowledgement, and the next poll's read-back the result.
    QCoro::Task<json::object> execute(ActionCommand command) override;

signals:
    void pollCompleted();

private:
    const ModbusPoint* pointOf(const std::string& tag) const;
    void connectDevice();
    void deviceStateChanged(int state);
    void poll();
    void readNextBlock();
    void blockRead(QModbusReply* reply);
    void blockFailed(const ModbusBlock& block, const std::string& reason);
    void splitBlock(size_t index);
    void finishPoll();
    void abandonPoll();
    void markAllBad();
    void scheduleReconnect();

    ModbusSettings settings_;
    std::vector<ModbusBlock> blocks_;
    json::object connection_;
    QModbusTcpClient* client_ = nullptr;
    QTimer pollTimer_;
    QTimer reconnectTimer_;
    int retryMs_ = kFirstRetryMs;
    // The poll under way: the block being read, and whether a period passed
    // meanwhile. Replies of an abandoned poll (a lost connection) carry an
    // older generation and are ignored.
    bool polling_ = false;
    bool pollDue_ = false;
    size_t nextBlock_ = 0;
    uint64_t generation_ = 0;
    QElapsedTimer pollClock_;
    std::string pollProblem_;
    std::vector<TagStore::TagId> tagIds_; // per point
    std::vector<TagWrite> batch_;
    std::vector<std::string> failed_;
    // What the last poll read of each tag; the read-back of a write.
    std::unordered_map<std::string, json::value> lastRead_;
    int pollsCompleted_ = 0;
};

} // namespace korvela
