#pragma once

// A Modbus TCP server on 127.0.0.1 for the driver tests and benchmarks: it
// listens on an ephemeral port, holds every table from address 0, and counts
// the read requests it answers.
#include <QModbusTcpServer>
#include <QTcpServer>
#include <QUrl>
#include <stdexcept>

namespace korvela::test {

class ModbusTestServer final : public QModbusTcpServer {
public:
    explicit ModbusTestServer(int registers = 2048)
    {
        QModbusDataUnitMap map;
        map.insert(QModbusDataUnit::HoldingRegisters, {QModbusDataUnit::HoldingRegisters, 0, quint16(registers)});
        map.insert(QModbusDataUnit::InputRegisters, {QModbusDataUnit::InputRegisters, 0, quint16(registers)});
        map.insert(QModbusDataUnit::Coils, {QModbusDataUnit::Coils, 0, quint16(registers)});
        map.insert(QModbusDataUnit::DiscreteInputs, {QModbusDataUnit::DiscreteInputs, 0, quint16(registers)});
        setMap(map);
        setServerAddress(1);
    }
    ~ModbusTestServer() override { disconnectDevice(); }

    // Starts listening; the first start picks a free port, later starts
    // (after stop) reuse it so a client can come back.
    void start()
    {
        setConnectionParameter(QModbusDevice::NetworkAddressParameter, QStringLiteral("127.0.0.1"));
        setConnectionParameter(QModbusDevice::NetworkPortParameter, port_);
        if (!connectDevice())
            throw std::runtime_error("Modbus test server did not start");
        if (port_ == 0) {
            const auto* listener = findChild<QTcpServer*>();
            if (!listener)
                throw std::runtime_error("Modbus test server has no listener");
            port_ = listener->serverPort();
        }
    }
    void stop() { disconnectDevice(); }
    int port() const { return port_; }
    int readRequests() const { return readRequests_; }

    void setHolding(int address, quint16 value) { setData(QModbusDataUnit::HoldingRegisters, quint16(address), value); }
    void setInput(int address, quint16 value) { setData(QModbusDataUnit::InputRegisters, quint16(address), value); }
    void setCoil(int address, bool value) { setData(QModbusDataUnit::Coils, quint16(address), value ? 1 : 0); }

protected:
    QModbusResponse processRequest(const QModbusPdu& request) override
    {
        switch (request.functionCode()) {
        case QModbusPdu::ReadCoils:
        case QModbusPdu::ReadDiscreteInputs:
        case QModbusPdu::ReadHoldingRegisters:
        case QModbusPdu::ReadInputRegisters:
            ++readRequests_;
            break;
        default:
            break;
        }
        return QModbusTcpServer::processRequest(request);
    }

private:
    int port_ = 0;
    int readRequests_ = 0;
};

} // namespace korvela::test
