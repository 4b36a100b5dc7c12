#pragma once

// A throwaway PostgreSQL cluster for tests and benchmarks: initdb in a
// temporary directory, a server on a free loopback port with trust
// authentication, stopped and removed with the object. The server refuses to
// run as root, so under root it runs as the package's "postgres" account.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <optional>
#include <string>
#include <unistd.h>

namespace korvela::test {

class PostgresCluster {
public:
    // The directory of initdb and pg_ctl, or none where the server is not installed.
    static std::optional<QString> binaries()
    {
        const QDir root(QStringLiteral("/usr/lib/postgresql"));
        for (const QString& version : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed)) {
            const QString bin = root.filePath(version + QStringLiteral("/bin"));
            if (QFileInfo::exists(bin + "/initdb") && QFileInfo::exists(bin + "/pg_ctl"))
                return bin;
        }
        return std::nullopt;
    }

    PostgresCluster()
    {
        const std::optional<QString> bin = binaries();
        if (!bin || !directory_.isValid())
            return;
        bin_ = *bin;
        data_ = directory_.path() + "/data";
        if (geteuid() == 0)
            QProcess::execute(QStringLiteral("chown"), {QStringLiteral("postgres"), directory_.path()});
        if (!run(bin_ + "/initdb", {"-D", data_, "-A", "trust", "-U", "korvela", "--no-sync", "-E", "UTF8"}))
            return;
        // The server cannot be told to pick a port itself and say which, so a
        // free one is chosen; should another process take it before the
        // server binds it, the server is started again on another.
        for (int attempt = 0; attempt < kStartAttempts && !started_; ++attempt) {
            port_ = freePort();
            started_ = start();
            if (!started_ && !portWasTaken())
                return;
        }
    }

    ~PostgresCluster()
    {
        if (started_)
            run(bin_ + "/pg_ctl", {"-D", data_, "-m", "immediate", "-w", "stop"});
    }

    bool running() const { return started_; }
    int port() const { return port_; }

    // A fresh database on the cluster.
    bool createDatabase(const std::string& name) { return execute("postgres", "CREATE DATABASE " + name); }

    // Runs SQL as the cluster's owner; false when psql reports an error.
    bool execute(const std::string& database, const std::string& sql)
    {
        return QProcess::execute(QStringLiteral("psql"),
                                 {"-h", "127.0.0.1", "-p", QString::number(port_), "-U", "korvela", "-d",
                                  QString::fromStdString(database), "-q", "-v", "ON_ERROR_STOP=1", "-c",
                                  QString::fromStdString(sql)})
               == 0;
    }

private:
    static constexpr int kStartAttempts = 5;

    static int freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    QString logPath() const { return directory_.path() + "/server.log"; }

    bool start()
    {
        const QString options = QStringLiteral("-p %1 -h 127.0.0.1 -k %2 -c fsync=off -c full_page_writes=off")
                                    .arg(port_)
                                    .arg(directory_.path());
        QFile::remove(logPath());
        return run(bin_ + "/pg_ctl", {"-D", data_, "-o", options, "-l", logPath(), "-w", "start"});
    }

    // Whether the last start failed because its port was in use.
    bool portWasTaken() const
    {
        QFile log(logPath());
        return log.open(QIODevice::ReadOnly) && log.readAll().contains("Address already in use");
    }

    bool run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (geteuid() == 0)
            process.start(QStringLiteral("runuser"), QStringList{"-u", "postgres", "--", program} + arguments);
        else
            process.start(program, arguments);
        process.waitForFinished(60'000);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            qWarning("%s failed: %s", qPrintable(program), process.readAll().constData());
            return false;
        }
        return true;
    }

    QTemporaryDir directory_;
    QString bin_;
    QString data_;
    int port_ = 0;
    bool started_ = false;
};

} // namespace korvela::test
