#pragma once

// A mosquitto broker for the MQTT tests: started on 127.0.0.1 with a
// generated configuration on an ephemeral port, optionally with TLS from a
// certificate authority made for the run and a password file; stopped (and
// restartable on the same port) by the test. Mosquitto cannot report a port
// it chose itself, so a free port is picked and, should another process take
// it before the broker binds it, the broker starts again on another.
#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>
#include <string>
#include <pwd.h>
#include <unistd.h>

namespace korvela::test {

struct MosquittoOptions {
    bool tls = false;
    std::string username;
    std::string password;
};

class MosquittoBroker {
public:
    using Options = MosquittoOptions;

    explicit MosquittoBroker(Options options = {}) : options_(std::move(options))
    {
        if (options_.tls)
            makeCertificates();
        if (!options_.username.empty())
            run("mosquitto_passwd", {"-b", "-c", path("passwords"), QString::fromStdString(options_.username),
                                     QString::fromStdString(options_.password)});
        for (int attempt = 1;; ++attempt) {
            port_ = freePort();
            writeConfiguration();
            if (tryStart())
                return;
            if (attempt == 5)
                throw std::runtime_error("mosquitto found no free port: " + output_);
        }
    }
    ~MosquittoBroker() { stop(); }

    int port() const { return port_; }
    // The run's CA certificate, for the clients.
    std::string caFile() const { return path("ca.pem").toStdString(); }
    // Starts the broker again on its port (after stop()).
    void start()
    {
        if (!tryStart())
            throw std::runtime_error("mosquitto could not listen on its port again: " + output_);
    }

    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }

private:
    QString path(const char* name) const { return directory_.filePath(QString::fromLatin1(name)); }

    static int freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    // True once the broker says it listens on port_; false when it ended
    // because the port was taken. Anything else is a failure.
    bool tryStart()
    {
        output_.clear();
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start("mosquitto", {"-c", path("mosquitto.conf")});
        if (!process_.waitForStarted(5000))
            throw std::runtime_error("mosquitto did not start");
        // It names the port before binding it and says "running" once bound
        // (on stderr, which is not buffered).
        const std::string listening = "listen socket on port " + std::to_string(port_);
        const bool ready = QTest::qWaitFor(
            [&] {
                output_ += process_.readAll().toStdString();
                const bool bound = output_.find(listening) != std::string::npos
                                   && output_.find(" running") != std::string::npos;
                return bound || process_.state() == QProcess::NotRunning;
            },
            5000);
        output_ += process_.readAll().toStdString();
        if (ready && process_.state() != QProcess::NotRunning)
            return true;
        if (process_.state() == QProcess::NotRunning && output_.find("Address already in use") != std::string::npos)
            return false;
        stop();
        throw std::runtime_error("mosquitto is not listening: " + output_);
    }

    static void run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(20000) || process.exitCode() != 0)
            throw std::runtime_error(program.toStdString() + " failed: " + process.readAll().toStdString());
    }

    void makeCertificates()
    {
        run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
                        "2", "-subj", "/CN=Test CA", "-keyout", path("ca.key"), "-out", path("ca.pem")});
        run("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
                        "/CN=127.0.0.1", "-keyout", path("server.key"), "-out", path("server.csr")});
        QFile extensions(path("server.ext"));
        extensions.open(QIODevice::WriteOnly);
        extensions.write("subjectAltName=IP:127.0.0.1\n");
        extensions.close();
        run("openssl", {"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
                        "-CAcreateserial", "-days", "2", "-extfile", path("server.ext"), "-out", path("server.pem")});
    }

    void writeConfiguration()
    {
        QFile file(path("mosquitto.conf"));
        file.open(QIODevice::WriteOnly);
        // Run as whoever runs the tests: as root mosquitto would otherwise
        // switch to its own user, who cannot read the private test files.
        const passwd* user = ::getpwuid(::getuid());
        QString text = QStringLiteral("persistence false\nlog_dest stderr\nuser %1\nlistener %2 127.0.0.1\n")
                           .arg(QString::fromLocal8Bit(user ? user->pw_name : "root"))
                           .arg(port_);
        if (options_.tls)
            text += QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\n")
                        .arg(path("ca.pem"), path("server.pem"), path("server.key"));
        if (options_.username.empty())
            text += QStringLiteral("allow_anonymous true\n");
        else
            text += QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(path("passwords"));
        file.write(text.toUtf8());
    }

    Options options_;
    QTemporaryDir directory_;
    QProcess process_;
    std::string output_;
    int port_ = 0;
};

} // namespace korvela::test
