// registry-double: a company registry on 127.0.0.1 for trying enrollment and
// password recovery by hand. It writes the master's invitation (pinned to a
// certificate authority made for this run) and takes the master's decisions
// from standard input.
#include "https_test_server.h"
#include "registry_double.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <unistd.h>

namespace {

// Printed alone for --help or -h, and after the message for an unknown argument.
const char* const kHelp = R"(Usage: registry-double [--out DIR]

Starts a company registry on https://localhost:<port> (127.0.0.1, a port the
system chooses) with a certificate authority made for this run, and writes the
master's signed invitation to DIR/invitation.json (default: the current
directory). Open that file in the station: Настройки → Подтверждение
устройства мастером → Открыть приглашение.

Every device request must carry a proof signed with the device's enrolled key;
others are refused with 403. Packets are signed with the development trust
root, so only stations built with the default root accept them.

Commands on standard input (one per line):
  approve        approve the newest pending enrollment
  reject         reject the newest pending enrollment
  expire         let the newest pending enrollment expire
  revoke         revoke the newest approved enrollment
  approve-reset  approve the newest pending password reset
  reject-reset   reject the newest pending password reset
  expire-reset   let the newest pending password reset expire
  status         list requests and the proofs seen
  quit           stop the registry
)";

// Truncates any existing invitation.json. Returns false when the file cannot be opened or when
// fewer bytes are written than the text holds.
bool writeInvitation(const QString& directory, const std::string& text)
{
    QFile file(QDir(directory).filePath(QStringLiteral("invitation.json")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString directory = QDir::currentPath();
    // mid(1) drops the program name. A "--out" given as the last argument has no value, so it
    // falls through to the unknown-argument exit with code 2.
    const QStringList arguments = app.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--help") || arguments[i] == QLatin1String("-h")) {
            std::cout << kHelp;
            return 0;
        }
        if (arguments[i] == QLatin1String("--out") && i + 1 < arguments.size()) {
            directory = arguments[++i];
            continue;
        }
        std::cerr << "registry-double: unknown argument " << arguments[i].toStdString() << "\n" << kHelp;
        return 2;
    }

    korvela::test::HttpsTestServer server;
    korvela::test::RegistryDouble registry;
    // The server and the registry live until main returns, so they keep serving for the whole
    // event loop.
    registry.serveOn(server);
    // The origin plus a trailing slash is the base address written into the invitation, together
    // with this run's certificate authority in PEM.
    const std::string origin = server.origin().toStdString() + "/";
    const std::string invitation =
        korvela::encodeJson(registry.invitation(origin, server.caPem().toStdString()));
    // Exits with 1 before reading any command when the invitation cannot be written, because a
    // station would have nothing to open.
    if (!writeInvitation(directory, invitation)) {
        std::cerr << "registry-double: cannot write " << directory.toStdString() << "/invitation.json\n";
        return 1;
    }
    std::cout << "Registry of master " << registry.masterId() << " (company " << registry.companyId() << ") at "
              << origin << "\nInvitation: " << QDir(directory).filePath("invitation.json").toStdString()
              << "\nType a command (status, approve, approve-reset, ..., quit):" << std::endl;

    using Decision = bool (korvela::test::RegistryDouble::*)();
    // Each command maps to a RegistryDouble member function that returns whether there was a
    // request to decide.
    const std::map<std::string, Decision> decisions = {
        {"approve", &korvela::test::RegistryDouble::approveEnrollment},
        {"reject", &korvela::test::RegistryDouble::rejectEnrollment},
        {"expire", &korvela::test::RegistryDouble::expireEnrollment},
        {"revoke", &korvela::test::RegistryDouble::revokeEnrollment},
        {"approve-reset", &korvela::test::RegistryDouble::approveReset},
        {"reject-reset", &korvela::test::RegistryDouble::rejectReset},
        {"expire-reset", &korvela::test::RegistryDouble::expireReset},
    };
    // Watching standard input through the event loop lets commands be read while the server keeps
    // answering requests on the same thread.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        std::string line;
        // End of input, a read error and "quit" all stop the event loop, so closing standard input
        // also stops the registry.
        if (!std::getline(std::cin, line) || line == "quit") {
            app.quit();
            return;
        }
        if (line.empty())
            return;
        if (line == "status") {
            std::cout << registry.describe() << std::flush;
            return;
        }
        const auto decision = decisions.find(line);
        if (decision == decisions.end()) {
            std::cout << "unknown command; try status, approve, reject, expire, revoke, approve-reset, "
                         "reject-reset, expire-reset, quit"
                      << std::endl;
            return;
        }
        // Calls the chosen member on the registry. For example, "approve" with no pending
        // enrollment prints "nothing to decide".
        std::cout << ((registry.*(decision->second))() ? "done" : "nothing to decide") << std::endl;
    });
    return app.exec();
}
