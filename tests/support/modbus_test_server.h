#pragma once

// A Modbus TCP server on 127.0.0.1 for the driver tests and benchmarks: it
// listens on an ephemeral port, holds every table from address 0, and counts
// the read requests it answers. It can play a slow device (each answer takes
// a while; run it on a thread of its own with ModbusServerThread) or one
// without some registers (reads touching them are refused with "illegal data
// address").
#include <QModbusTcpServer>
#include <QTcpServer>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <functional>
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

    // Answers take this long; blocks the server's thread meanwhile, as a
    // device working through one request at a time would.
    void setResponseDelayMs(int milliseconds) { responseDelayMs_ = milliseconds; }
    // Reads of any register from `first` to `last` are refused.
    void setMissingRegisters(int first, int last)
    {
        missingFirst_ = first;
        missingLast_ = last;
    }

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
        case QModbusPdu::ReadInputRegisters: {
            ++readRequests_;
            if (responseDelayMs_ > 0)
                QThread::msleep(static_cast<unsigned long>(responseDelayMs_));
            quint16 start = 0;
            quint16 count = 0;
            request.decodeData(&start, &count);
            if (missingFirst_ >= 0 && start <= missingLast_ && start + count - 1 >= missingFirst_)
                return QModbusExceptionResponse(request.functionCode(), QModbusExceptionResponse::IllegalDataAddress);
            break;
        }
        default:
            break;
        }
        return QModbusTcpServer::processRequest(request);
    }

private:
    int port_ = 0;
    std::atomic<int> readRequests_ = 0;
    int responseDelayMs_ = 0;
    int missingFirst_ = -1;
    int missingLast_ = -1;
};

// The server on a thread of its own, as a device would be: a slow server
// then blocks only itself. Everything that touches the server goes through
// run(), on its thread.
class ModbusServerThread {
public:
    explicit ModbusServerThread(const std::function<void(ModbusTestServer&)>& setUp = {}, int registers = 2048)
    {
        server_ = new ModbusTestServer(registers);
        server_->moveToThread(&thread_);
        thread_.start();
        run([&](ModbusTestServer& server) {
            if (setUp)
                setUp(server);
            server.start();
        });
    }
    ~ModbusServerThread()
    {
        run([](ModbusTestServer& server) { delete &server; });
        thread_.quit();
        thread_.wait();
    }
    ModbusServerThread(const ModbusServerThread&) = delete;
    ModbusServerThread& operator=(const ModbusServerThread&) = delete;

    int port() const { return server_->port(); }
    int readRequests() const { return server_->readRequests(); }
    void run(const std::function<void(ModbusTestServer&)>& work)
    {
        QMetaObject::invokeMethod(server_, [&] { work(*server_); }, Qt::BlockingQueuedConnection);
    }

private:
    QThread thread_;
    ModbusTestServer* server_;
};

} // namespace korvela::test
