#pragma once

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace korvela::test {

// A home for real stationhost processes: its own data and runtime
// directories, the offscreen platform.
struct StationHome {
    QTemporaryDir base;

    QString dataHome() const { return base.filePath(QStringLiteral("data")); }
    QString runtime() const { return base.filePath(QStringLiteral("runtime")); }
    // The application-support directory the station uses under this home.
    std::string supportDirectory() const { return (dataHome() + QStringLiteral("/korvela/station")).toStdString(); }

    StationHome()
    {
        QDir().mkpath(dataHome());
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // A stationhost on this home, started; stopped (killed) with the object.
    std::unique_ptr<QProcess> start() const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), base.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), base.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(environment);
        process->start(qEnvironmentVariable("KORVELA_BIN") + QStringLiteral("/stationhost"), {});
        process->waitForStarted();
        return process;
    }

    // When the socket a station of this home listens on for later starts was
    // made, in nanoseconds (0: none yet); a new station makes a new one.
    qint64 listening() const
    {
        const QStringList sockets = QDir(runtime()).entryList({QStringLiteral("korvela-station-*")}, QDir::System);
        struct stat status {};
        if (sockets.isEmpty() || ::stat(QDir(runtime()).filePath(sockets.first()).toLocal8Bit().constData(), &status) != 0)
            return 0;
        return qint64(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec;
    }
};

// Ends a station the test started; it must still have been running.
inline void stopStation(QProcess& process)
{
    process.kill();
    process.waitForFinished();
}

} // namespace korvela::test
