/*
 * Polls a Modbus TCP device, writes its points into the tag store, and carries out value and
 * switch writes with a read-back check. readModbusSettings turns a driver description into points.
 * planModbusBlocks groups the points into as few read requests as the limits and gaps allow, and
 * decodeModbusPoint and encodeModbusPoint convert between register words and values. A poll walks
 * blocks_ one request at a time through readNextBlock and blockRead, collecting samples in batch_
 * and failed tags in failed_, and finishPoll hands both to the sink. A lost connection stops the
 * timer, abandons the poll by bumping generation_, and reconnects with a doubling delay.
 */
#include "runtime/sources/modbus_source.h"

#include "core/text_form.h"
#include "scenario/action_kinds.h"

#include <QModbusDataUnit>
#include <QModbusReply>
#include <QModbusTcpClient>
#include <QCoroSignal>
#include <QPointer>
#include <QtGlobal>
#include <QVariant>
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

namespace korvela {
namespace {

// The most one read request covers: 125 registers or 2000 bits, the Modbus limits for a single
// read.
constexpr int kRegisterRunLimit = 125;
constexpr int kBitRunLimit = 2000;

bool bitTable(ModbusPoint::Table table)
{
    return table == ModbusPoint::Table::coil || table == ModbusPoint::Table::discrete;
}

QModbusDataUnit::RegisterType registerType(ModbusPoint::Table table)
{
    switch (table) {
    case ModbusPoint::Table::holding:
        return QModbusDataUnit::HoldingRegisters;
    case ModbusPoint::Table::input:
        return QModbusDataUnit::InputRegisters;
    case ModbusPoint::Table::coil:
        return QModbusDataUnit::Coils;
    case ModbusPoint::Table::discrete:
        return QModbusDataUnit::DiscreteInputs;
    }
    return QModbusDataUnit::HoldingRegisters;
}

ModbusPoint::Table tableNamed(const std::string& name)
{
    if (name == "input")
        return ModbusPoint::Table::input;
    if (name == "coil")
        return ModbusPoint::Table::coil;
    if (name == "discrete")
        return ModbusPoint::Table::discrete;
    // Any other name falls back to holding; readModbusSettings passes only listed choices.
    return ModbusPoint::Table::holding;
}

ModbusPoint::Type typeNamed(const std::string& name)
{
    if (name == "int16")
        return ModbusPoint::Type::int16;
    if (name == "int32")
        return ModbusPoint::Type::int32;
    if (name == "uint32")
        return ModbusPoint::Type::uint32;
    if (name == "float32")
        return ModbusPoint::Type::float32;
    if (name == "bool")
        return ModbusPoint::Type::boolean;
    return ModbusPoint::Type::uint16;
}

const char* tableName(ModbusPoint::Table table)
{
    switch (table) {
    case ModbusPoint::Table::holding:
        return "holding";
    case ModbusPoint::Table::input:
        return "input";
    case ModbusPoint::Table::coil:
        return "coil";
    case ModbusPoint::Table::discrete:
        return "discrete";
    }
    return "holding";
}

// Texts of our own: the client's error strings may carry the address.
std::string failureText(QModbusDevice::Error error)
{
    switch (error) {
    case QModbusDevice::TimeoutError:
        return "Устройство не отвечает";
    case QModbusDevice::ProtocolError:
        return "Устройство отклонило запрос";
    case QModbusDevice::ReplyAbortedError:
        return "Запрос прерван";
    default:
        return "Нет связи с устройством";
    }
}

// The exception code of a device's refusal, read from the reply's one data
// byte: Qt's own accessor loads the function code with its exception bit set
// as an enumeration value it does not have.
std::optional<int> exceptionCode(const QModbusReply& reply)
{
    const QByteArray data = reply.rawResult().data();
    // Only a protocol error with exactly one data byte counts as a device refusal; anything else
    // yields no code.
    if (reply.error() != QModbusDevice::ProtocolError || data.size() != 1)
        return std::nullopt;
    return static_cast<quint8>(data.at(0));
}

bool refusedAddress(const QModbusReply& reply)
{
    return exceptionCode(reply) == QModbusPdu::IllegalDataAddress;
}

std::string replyFailure(const QModbusReply& reply)
{
    const std::optional<int> code = exceptionCode(reply);
    // Without an exception code, the transport error chooses the text through failureText.
    if (!code)
        return failureText(reply.error());
    switch (*code) {
    case QModbusPdu::IllegalDataAddress:
        return "Устройство не знает этих адресов";
    case QModbusPdu::IllegalFunction:
        return "Устройство не поддерживает чтение этой таблицы";
    default:
        return "Устройство отклонило запрос (код " + std::to_string(*code) + ")";
    }
}

// "holding 0–100", or "holding 50" for one register.
std::string blockText(const ModbusBlock& block)
{
    std::string text = std::string(tableName(block.table)) + " " + std::to_string(block.start);
    if (block.count > 1)
        text += "–" + std::to_string(block.start + block.count - 1);
    return text;
}

bool integerType(ModbusPoint::Type type)
{
    return type == ModbusPoint::Type::int16 || type == ModbusPoint::Type::uint16 ||
           type == ModbusPoint::Type::int32 || type == ModbusPoint::Type::uint32;
}

// Every action the driver carries writes a point of it that can be written.
void checkWritableActions(const DriverReader& reader, const DriverConfig& driver, const json::object& scenario,
                          const std::vector<ModbusPoint>& points)
{
    const json::value* actions = scenario.if_contains("actions");
    // Each action id is looked up in the scenario's "actions" object. A missing entry, or a kind
    // other than value.write or switch.set, is refused.
    for (const std::string& id : driver.actions) {
        const json::value* entry = actions && actions->is_object() ? actions->get_object().if_contains(id) : nullptr;
        const json::object* declaration = entry ? entry->if_object() : nullptr;
        const CommandKind kind = declaration ? commandKind(*declaration) : CommandKind::unknown;
        if (kind != CommandKind::valueWrite && kind != CommandKind::switchSet)
            reader.refuse("actions", "may hold only \"value.write\" and \"switch.set\" actions (\"" + id + "\")");
        const std::string target = commandTarget(*declaration);
        const auto point = std::find_if(points.begin(), points.end(),
                                        [&](const ModbusPoint& candidate) { return candidate.tag == target; });
        // value.write may target only a holding-register point, while switch.set may also target a
        // coil. Input and discrete points are never writable.
        const bool writable = point != points.end()
            && (point->table == ModbusPoint::Table::holding
                || (point->table == ModbusPoint::Table::coil && kind == CommandKind::switchSet));
        if (!writable)
            reader.refuse("actions", "action \"" + id + "\" must target a holding register" +
                                         (kind == CommandKind::switchSet ? " or coil" : "") + " point of the driver");
    }
}

// Whether a rounded raw value lies in the range of an integer type.
bool fitsInteger(double raw, ModbusPoint::Type type)
{
    switch (type) {
    case ModbusPoint::Type::int16:
        return raw >= INT16_MIN && raw <= INT16_MAX;
    case ModbusPoint::Type::uint16:
        return raw >= 0 && raw <= UINT16_MAX;
    case ModbusPoint::Type::int32:
        return raw >= INT32_MIN && raw <= INT32_MAX;
    case ModbusPoint::Type::uint32:
        return raw >= 0 && raw <= UINT32_MAX;
    default:
        return false;
    }
}

// The read-back matches what was written within the register's resolution.
bool readBackMatches(const ModbusPoint& point, const json::value& written, const json::value& read)
{
    // If either side is a bool, both are compared as truth values. Written true matches read 1,
    // written 0 matches read false, and a written string never matches.
    if (written.is_bool() || read.is_bool()) {
        const auto truth = [](const json::value& value) {
            return value.is_bool() ? std::optional<bool>(value.get_bool())
                 : value.is_number() ? std::optional<bool>(value.to_number<double>() != 0)
                                     : std::nullopt;
        };
        return truth(written).has_value() && truth(written) == truth(read);
    }
    if (!written.is_number() || !read.is_number())
        return false;
    const double expected = written.to_number<double>();
    // Floats match within a relative 1e-6, with 1e-6 as the minimum. Integers match within half a
    // scale step, the rounding that encodeModbusPoint applies. With scale 0.1, writing 12.34
    // stores raw 123 and reads back 12.3, inside the 0.05 tolerance.
    const double tolerance = point.type == ModbusPoint::Type::float32 ? 1e-6 * std::max(1.0, std::abs(expected))
                                                                      : std::abs(point.scale) / 2 + 1e-9;
    return std::abs(read.to_number<double>() - expected) <= tolerance;
}

} // namespace

int ModbusPoint::width() const
{
    // 32-bit types take two registers; every other type, bool included, takes one.
    return type == Type::int32 || type == Type::uint32 || type == Type::float32 ? 2 : 1;
}

ModbusSettings readModbusSettings(const DriverConfig& driver, const json::object& scenario)
{
    // Keys outside the listed ones are refused. Each integer has a default and an inclusive range,
    // for example unitId 1 within 0 to 255 and pollMs 1000 within 50 to 3600000.
    const DriverReader reader(driver, driver.description);
    reader.allowOnly({"unitId", "pollMs", "maxGap", "points"});
    ModbusSettings settings;
    settings.unitId = static_cast<int>(reader.integer("unitId", 1, 0, 255));
    settings.pollMs = reader.integer("pollMs", 1000, 50, 3'600'000);
    // maxGap defaults to kAnyGap, which lets planModbusBlocks join points however far apart they
    // lie.
    settings.maxGap = static_cast<int>(reader.integer("maxGap", ModbusSettings::kAnyGap, 0, kBitRunLimit));
    for (const auto& [tag, point] : reader.points(scenario)) {
        point.allowOnly({"table", "address", "type", "wordOrder", "scale", "offset"});
        ModbusPoint parsed;
        parsed.tag = tag;
        parsed.table = tableNamed(point.choice("table", {"holding", "input", "coil", "discrete"}, "holding"));
        parsed.address = static_cast<int>(*point.requiredInteger("address", 0, 65535));
        const bool bits = bitTable(parsed.table);
        // Bit tables admit only the bool type; register tables default to uint16.
        parsed.type = typeNamed(bits ? point.choice("type", {"bool"}, "bool")
                                     : point.choice("type", {"int16", "uint16", "int32", "uint32", "float32", "bool"},
                                                    "uint16"));
        parsed.littleWordOrder = point.choice("wordOrder", {"big", "little"}, "big") == "little";
        parsed.scale = point.number("scale", 1);
        parsed.offset = point.number("offset", 0);
        // A 32-bit point at address 65535 would need register 65536 (65535 + 2 > 65536) and is
        // refused; at 65534 it fits exactly.
        if (parsed.address + parsed.width() > 65536)
            point.refuse("address", "leaves no room for the value's registers");
        settings.points.push_back(std::move(parsed));
    }
    checkWritableActions(reader, driver, scenario, settings.points);
    return settings;
}

std::vector<ModbusBlock> planModbusBlocks(const std::vector<ModbusPoint>& points, int maxGap)
{
    // Points are sorted by table and address, but blocks keep indices into the original list. This
    // keeps block.points aligned with settings_.points and tagIds_.
    std::vector<size_t> order(points.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::pair(points[a].table, points[a].address) < std::pair(points[b].table, points[b].address);
    });
    std::vector<ModbusBlock> blocks;
    for (size_t index : order) {
        const ModbusPoint& point = points[index];
        const int limit = bitTable(point.table) ? kBitRunLimit : kRegisterRunLimit;
        const int end = point.address + point.width();
        ModbusBlock* last = blocks.empty() ? nullptr : &blocks.back();
        // With kAnyGap any distance qualifies; otherwise the gap from the block's end to the point
        // must not exceed maxGap. Example with maxGap 2: a holding block at 10 with count 2 ends
        // at 12, so a uint16 point at 14 has gap 2 and joins, making the count 15 - 10 = 5.
        const bool closeEnough = maxGap == ModbusSettings::kAnyGap ||
                                 (last && point.address - (last->start + last->count) <= maxGap);
        // A point also starts a new block when its table differs or when joining would exceed the
        // limit. For example, a holding block from 0 cannot take a point ending at 126, since 126
        // > 125.
        if (last && last->table == point.table && end - last->start <= limit && closeEnough) {
            // max keeps the count when the point already lies inside the block, as with an
            // overlapping or repeated address.
            last->count = std::max(last->count, end - last->start);
            last->points.push_back(index);
            continue;
        }
        blocks.push_back(ModbusBlock{point.table, point.address, point.width(), {index}});
    }
    return blocks;
}

json::value decodeModbusPoint(const ModbusPoint& point, const uint16_t* words)
{
    const uint32_t first = words[0];
    // In big word order the first word is the high half; in little order the second is. Words
    // 0x0001 and 0x0002 give 0x00010002 big and 0x00020001 little.
    const uint32_t pair = point.width() == 2 ? (point.littleWordOrder ? (uint32_t(words[1]) << 16) | first
                                                                       : (first << 16) | words[1])
                                             : 0;
    int64_t integer = 0;
    switch (point.type) {
    case ModbusPoint::Type::boolean:
        return first != 0;
    case ModbusPoint::Type::int16:
        integer = static_cast<int16_t>(first);
        break;
    case ModbusPoint::Type::uint16:
        integer = first;
        break;
    case ModbusPoint::Type::int32:
        integer = static_cast<int32_t>(pair);
        break;
    case ModbusPoint::Type::uint32:
        integer = pair;
        break;
    case ModbusPoint::Type::float32:
        return static_cast<double>(std::bit_cast<float>(pair)) * point.scale + point.offset;
    }
    // Integer types stay JSON integers only with scale 1 and offset 0. With scale 0.1, raw 250
    // becomes the double 25.0.
    if (integerType(point.type) && point.scale == 1 && point.offset == 0)
        return integer;
    return static_cast<double>(integer) * point.scale + point.offset;
}

std::optional<std::vector<uint16_t>> encodeModbusPoint(const ModbusPoint& point, const json::value& value)
{
    // A bool point or a bool value gives one word, 1 for true and 0 for false. A bool point given
    // anything but a bool gets no words.
    if (point.type == ModbusPoint::Type::boolean || value.is_bool()) {
        if (!value.is_bool())
            return std::nullopt;
        return std::vector<uint16_t>{static_cast<uint16_t>(value.get_bool() ? 1 : 0)};
    }
    if (!value.is_number() || point.scale == 0)
        return std::nullopt;
    // Scale and offset are undone before rounding: with scale 0.1 and offset 20, the value 25
    // gives raw (25 - 20) / 0.1 = 50.
    const double raw = (value.to_number<double>() - point.offset) / point.scale;
    if (!std::isfinite(raw))
        return std::nullopt;
    uint32_t bits = 0;
    if (point.type == ModbusPoint::Type::float32) {
        const float single = static_cast<float>(raw);
        if (!std::isfinite(single))
            return std::nullopt;
        bits = std::bit_cast<uint32_t>(single);
    } else {
        const double rounded = std::round(raw);
        // A rounded raw value outside the type's range is refused. uint16 accepts 0 to 65535, so
        // -1 or 65536 give no words.
        if (!fitsInteger(rounded, point.type))
            return std::nullopt;
        // Through int64_t, an int16 of -1 becomes 0xFFFFFFFF, and its low word 0xFFFF is what gets
        // written.
        bits = static_cast<uint32_t>(static_cast<int64_t>(rounded));
    }
    if (point.width() == 1)
        return std::vector<uint16_t>{static_cast<uint16_t>(bits)};
    const auto high = static_cast<uint16_t>(bits >> 16);
    const auto low = static_cast<uint16_t>(bits);
    return point.littleWordOrder ? std::vector<uint16_t>{low, high} : std::vector<uint16_t>{high, low};
}

ModbusSource::ModbusSource(DriverConfig config, SourceSink& sink, ModbusSettings settings, json::object connection)
    : LiveSource(std::move(config), sink), settings_(std::move(settings)),
      blocks_(planModbusBlocks(settings_.points, settings_.maxGap)),
      connection_(std::move(connection))
{
    // tagIds_ is filled in point order, so tagIds_[i] belongs to settings_.points[i] for the life
    // of the source.
    for (const ModbusPoint& point : settings_.points)
        tagIds_.push_back(sink.resolve(point.tag));
    pollTimer_.setInterval(static_cast<int>(settings_.pollMs));
    connect(&pollTimer_, &QTimer::timeout, this, &ModbusSource::poll);
    // Reconnects are single-shot; scheduleReconnect arms the timer again after each failure with a
    // longer delay.
    reconnectTimer_.setSingleShot(true);
    connect(&reconnectTimer_, &QTimer::timeout, this, &ModbusSource::connectDevice);
}

ModbusSource::~ModbusSource()
{
    // The client's signals are cut before it disconnects, so its state change cannot reach a
    // source that is being destroyed.
    if (client_) {
        client_->disconnect(this);
        client_->disconnectDevice();
    }
}

void ModbusSource::start()
{
    client_ = new QModbusTcpClient(this);
    // The connection object is read for a string "host". The port defaults to 502, the standard
    // Modbus TCP port, when it is absent or not an integer.
    client_->setConnectionParameter(QModbusDevice::NetworkAddressParameter,
                                    QString::fromStdString(std::string(connection_.at("host").as_string())));
    const json::value* port = connection_.if_contains("port");
    client_->setConnectionParameter(QModbusDevice::NetworkPortParameter,
                                    port && port->is_int64() ? static_cast<int>(port->get_int64()) : 502);
    // Requests go one at a time, so a slow device still gets to answer: only
    // a silent one costs this long per request.
    client_->setTimeout(static_cast<int>(std::clamp<int64_t>(settings_.pollMs * 2, 1000, 5000)));
    // No client retries: a failed block is simply read again on the next poll.
    client_->setNumberOfRetries(0);
    connect(client_, &QModbusDevice::stateChanged, this,
            [this](QModbusDevice::State state) { deviceStateChanged(state); });
    connectDevice();
}

void ModbusSource::connectDevice()
{
    // The current error is kept while connecting, so the last failure's reason stays visible
    // during the retry.
    setState(SourceState::connecting, error());
    if (!client_->connectDevice())
        scheduleReconnect();
}

void ModbusSource::deviceStateChanged(int state)
{
    // On connecting, the backoff resets, one poll runs at once and the timer takes over. On losing
    // the connection, the timer stops and the running poll is abandoned before a reconnect is
    // scheduled.
    if (state == QModbusDevice::ConnectedState) {
        retryMs_ = kFirstRetryMs;
        setState(SourceState::connected);
        poll();
        pollTimer_.start();
    } else if (state == QModbusDevice::UnconnectedState) {
        pollTimer_.stop();
        abandonPoll();
        scheduleReconnect();
    }
}

void ModbusSource::scheduleReconnect()
{
    // An armed timer means a retry is already due, so a second failure report neither restarts it
    // nor doubles the delay again. Without a recorded client error, a generic connection failure
    // is reported.
    if (reconnectTimer_.isActive())
        return;
    setState(SourceState::offline, failureText(client_->error() == QModbusDevice::NoError
                                                   ? QModbusDevice::ConnectionError
                                                   : client_->error()));
    markAllBad();
    reconnectTimer_.start(retryMs_);
    // Delays double from kFirstRetryMs up to kLongestRetryMs, and the wait just armed used the
    // value before doubling.
    retryMs_ = std::min(retryMs_ * 2, kLongestRetryMs);
}

void ModbusSource::markAllBad()
{
    std::vector<std::string> tags;
    for (const ModbusPoint& point : settings_.points)
        tags.push_back(point.tag);
    sink().markBad(tags);
}

void ModbusSource::poll()
{
    // A poll still under way is not overtaken: the next one follows as soon
    // as it ends.
    if (polling_) {
        // One flag however many ticks were missed: finishPoll starts a single extra poll right
        // after.
        pollDue_ = true;
        return;
    }
    if (client_->state() != QModbusDevice::ConnectedState)
        return;
    polling_ = true;
    pollDue_ = false;
    nextBlock_ = 0;
    pollProblem_.clear();
    // pollClock_ times the whole poll, and finishPoll compares it with pollMs.
    pollClock_.start();
    readNextBlock();
}

void ModbusSource::readNextBlock()
{
    // Only one request is outstanding at a time. The loop continues only past blocks whose request
    // could not be sent; any reply ends the loop, and blockRead resumes it.
    while (nextBlock_ < blocks_.size()) {
        const ModbusBlock& block = blocks_[nextBlock_];
        QModbusReply* reply = client_->sendReadRequest(
            QModbusDataUnit(registerType(block.table), block.start, static_cast<quint16>(block.count)),
            settings_.unitId);
        if (!reply) {
            blockFailed(block, failureText(client_->error()));
            ++nextBlock_;
            continue;
        }
        // A reply that is already finished is handled directly rather than waiting for a finished
        // signal.
        if (reply->isFinished()) {
            blockRead(reply);
            return;
        }
        // generation captures the poll the request belongs to. Once abandonPoll bumps generation_,
        // a late reply is only freed and cannot advance a newer poll.
        connect(reply, &QModbusReply::finished, this, [this, reply, generation = generation_] {
            if (generation == generation_)
                blockRead(reply);
            else
                reply->deleteLater();
        });
        return;
    }
    finishPoll();
}

void ModbusSource::blockRead(QModbusReply* reply)
{
    // deleteLater keeps the reply valid until control returns to the event loop, so it can still
    // be read below.
    reply->deleteLater();
    const ModbusBlock& block = blocks_[nextBlock_];
    const QModbusDataUnit unit = reply->result();
    if (refusedAddress(*reply) && block.points.size() > 1) {
        // A device without some registers inside the block refuses all of
        // it; read its points one by one from now on.
        qInfo("Modbus driver %s: %s refused for a missing address, its points are read one by one",
              driverId().c_str(), blockText(block).c_str());
        // After the split, nextBlock_ points at the first single block, so reading resumes there.
        // A single-point block that is refused goes through blockFailed instead.
        splitBlock(nextBlock_);
        readNextBlock();
        return;
    }
    if (reply->error() != QModbusDevice::NoError) {
        blockFailed(block, replyFailure(*reply));
    } else if (static_cast<int>(unit.valueCount()) < block.count) {
        blockFailed(block, "Устройство вернуло меньше значений, чем запрошено");
    } else {
        const int64_t now = clock().nowMs();
        const QList<quint16> values = unit.values();
        for (size_t index : block.points) {
            const ModbusPoint& point = settings_.points[index];
            // A block from 100 and a point at 103 read word 3 of the answer, plus word 4 for
            // 32-bit types.
            const uint16_t* words = values.constData() + (point.address - block.start);
            json::value value = decodeModbusPoint(point, words);
            lastRead_[point.tag] = value;
            // lastRead_ keeps each tag's latest decoded value for execute's read-back check.
            batch_.push_back({{}, TagSample{std::move(value), now, "good", driverId()}, tagIds_[index]});
        }
    }
    ++nextBlock_;
    readNextBlock();
}

void ModbusSource::blockFailed(const ModbusBlock& block, const std::string& reason)
{
    for (size_t point : block.points)
        failed_.push_back(settings_.points[point].tag);
    // Only the first failing block of a poll names itself in the problem, but the tags of every
    // failing block are marked bad.
    if (pollProblem_.empty())
        pollProblem_ = "Чтение " + blockText(block) + " не удалось: " + reason;
}

void ModbusSource::splitBlock(size_t index)
{
    // The block is copied because erasing it from blocks_ would leave a reference dangling.
    const ModbusBlock block = blocks_[index];
    std::vector<ModbusBlock> singles;
    for (size_t point : block.points)
        singles.push_back(
            ModbusBlock{block.table, settings_.points[point].address, settings_.points[point].width(), {point}});
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index));
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(index), singles.begin(), singles.end());
}

void ModbusSource::finishPoll()
{
    polling_ = false;
    ++pollsCompleted_;
    // Samples from the good blocks go to the sink in one write; the failed tags are then marked
    // bad.
    sink().write(batch_);
    if (!failed_.empty()) {
        sink().markBad(failed_);
        failed_.clear();
    }
    const qint64 tookMs = pollClock_.elapsed();
    // A poll with no read error that takes longer than its period becomes the problem: 1500 ms
    // against a 1000 ms period is reported.
    if (pollProblem_.empty() && tookMs > settings_.pollMs)
        pollProblem_ = "Опрос длится дольше периода: " + std::to_string(tookMs) + " мс при периоде " +
                       std::to_string(settings_.pollMs) + " мс";
    if (!pollProblem_.empty())
        reportProblem(std::exchange(pollProblem_, {}));
    else
        readSucceeded();
    // A poll asked for while this one ran starts on a later event-loop turn, not inside this call.
    if (pollDue_)
        QTimer::singleShot(0, this, &ModbusSource::poll);
    // execute counts these signals to know when a read-back has happened.
    emit pollCompleted();
}

const ModbusPoint* ModbusSource::pointOf(const std::string& tag) const
{
    for (const ModbusPoint& point : settings_.points)
        if (point.tag == tag)
            return &point;
    return nullptr;
}

QCoro::Task<json::object> ModbusSource::execute(ActionCommand command)
{
    const std::string id = command.requestId;
    const CommandKind kind = commandKind(command.declaration);
    if (kind != CommandKind::valueWrite && kind != CommandKind::switchSet)
        co_return refusedCommand(id, "rejected", "Источник Modbus не выполняет команду " + command.action);
    // The station checked the value already; the driver checks it again.
    if (const std::string problem = chosenValueProblem(command.declaration, command.value); !problem.empty())
        co_return refusedCommand(id, "rejected", problem);
    const ModbusPoint* found = pointOf(commandTarget(command.declaration));
    if (!found)
        co_return refusedCommand(id, "rejected", "Тег команды не связан с регистром этого источника");
    // The point is copied because the source may be destroyed during the waits below.
    const ModbusPoint point = *found;
    const std::optional<std::vector<uint16_t>> words = encodeModbusPoint(point, command.value);
    if (!words)
        co_return refusedCommand(id, "rejected", "Значение не помещается в регистр " + std::to_string(point.address));
    // Value checks come before the connection check, so a bad value is "rejected" even while the
    // device is down.
    if (!client_ || client_->state() != QModbusDevice::ConnectedState)
        co_return refusedCommand(id, "unavailable", "Нет связи с устройством Modbus");

    const bool coil = point.table == ModbusPoint::Table::coil;
    QModbusDataUnit unit(coil ? QModbusDataUnit::Coils : QModbusDataUnit::HoldingRegisters, point.address,
                         QList<quint16>(words->begin(), words->end()));
    QPointer<ModbusSource> self(this);
    QModbusReply* reply = client_->sendWriteRequest(unit, settings_.unitId);
    if (!reply)
        co_return refusedCommand(id, "failed", failureText(client_->error()));
    if (!reply->isFinished())
        co_await qCoro(reply, &QModbusReply::finished);
    // The reply stays readable until control returns to the event loop after deleteLater is
    // queued.
    reply->deleteLater();
    if (reply->error() != QModbusDevice::NoError)
        co_return refusedCommand(id, "failed", "Запись в регистр " + std::to_string(point.address) +
                                                   " не удалась: " + replyFailure(*reply));
    // Acknowledged; the result is what the device holds after the next poll.
    if (!self)
        co_return refusedCommand(id, "failed", "Источник остановлен", true);
    // A poll under way may have read the point before the write landed: the
    // read-back is the first poll that began after it.
    const int needed = pollsCompleted_ + (polling_ ? 2 : 1);
    // With 4 polls completed and one running, needed is 6: poll 5 may have read before the write,
    // so poll 6 is the read-back. Each wait lasts at most the time left until the command's
    // deadline.
    while (self && pollsCompleted_ < needed) {
        const int64_t leftMs = std::max<int64_t>(0, command.deadlineMs - clock().nowMs());
        auto waited = qCoro(this, &ModbusSource::pollCompleted, std::chrono::milliseconds(leftMs));
        const auto completed = co_await std::move(waited);
        // No pollCompleted before the deadline ends the wait, and the check below then reports
        // "timeout".
        if (!completed.has_value())
            break;
    }
    if (!self || pollsCompleted_ < needed)
        co_return refusedCommand(id, "timeout", "Значение не прочитано обратно до срока команды", true);
    // A tag that was never read gives null, which matches no written value.
    const auto read = lastRead_.find(point.tag);
    const json::value readBack = read == lastRead_.end() ? json::value() : read->second;
    if (!readBackMatches(point, command.value, readBack))
        co_return refusedCommand(id, "mismatch",
                                 "Записано " + textForm(command.value) + ", прочитано " + textForm(readBack), true);
    co_return completedCommand(id, readBack);
}

void ModbusSource::abandonPoll()
{
    // Bumping generation_ makes in-flight replies discard themselves. The abandoned poll's
    // samples, failures and problem are dropped, not written.
    ++generation_;
    polling_ = false;
    pollDue_ = false;
    batch_.clear();
    failed_.clear();
    pollProblem_.clear();
}

} // namespace korvela
