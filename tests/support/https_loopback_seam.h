#pragma once

// Where requests really go in the build tree's libApp.so: tests send a fixed
// host to a loopback server and let its run-made CA count as a system root,
// so the code under test keeps its own URLs, host rules and trust choice.
// Linked into that library in place of the station's routing, never into
// the one that is installed.

#include "core/export.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <chrono>
#include <cstdint>

namespace korvela {

class KORVELA_EXPORT HttpsLoopbackSeam {
public:
    // Requests for `host` connect to 127.0.0.1:`port` and check the server's
    // certificate against `certificateName`.
    static void route(const QString& host, uint16_t port, const QString& certificateName = QStringLiteral("localhost"));
    static void addSystemRoots(const QList<QSslCertificate>& roots);
    // Shortens every exchange's time limit to at most `limit`, so a test of a
    // stalled server does not wait out a production limit.
    static void capTimeLimit(std::chrono::milliseconds limit);
    static void reset();
};

} // namespace korvela
