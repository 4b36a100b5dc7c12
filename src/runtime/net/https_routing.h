#pragma once

// Where an HTTPS request really goes and what it trusts besides the system's
// roots. The station's own answers (https_routing.cpp, the libApp.so that is
// installed): every host is reached under its own name, the system's roots
// are all, a time limit is what its caller set. The build tree's libApp.so
// links the tests' loopback routes in their place (tests/support).

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

namespace korvela {

// A host served on 127.0.0.1:port under a certificate for `certificateName`.
struct HttpsRoute {
    uint16_t port = 0;
    QString certificateName;
};

std::optional<HttpsRoute> httpsRouteFor(const QString& host);
QList<QSslCertificate> httpsExtraRoots();
std::chrono::milliseconds httpsTimeLimit(std::chrono::milliseconds limit);

} // namespace korvela
