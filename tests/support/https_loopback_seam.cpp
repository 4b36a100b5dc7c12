/*
 * Holds process-wide HTTPS routing overrides for tests. One function-local static Seam keeps host
 * routes, extra trust roots and an optional time cap behind a single mutex. The HttpsLoopbackSeam
 * setters fill it, and httpsRouteFor, httpsExtraRoots and httpsTimeLimit read it. Hosts are
 * lowercased both when stored and when looked up, so matching ignores case.
 */
#include "https_loopback_seam.h"

#include "runtime/net/https_routing.h"

#include <QMutex>
#include <algorithm>
#include <map>

namespace korvela {

namespace {

struct Seam {
    QMutex mutex;
    std::map<QString, HttpsRoute> routes;
    QList<QSslCertificate> roots;
    std::optional<std::chrono::milliseconds> timeCap;
};

Seam& seam()
{
    // The instance is built on first use and shared by every caller in the process.
    static Seam instance;
    return instance;
}

} // namespace

std::optional<HttpsRoute> httpsRouteFor(const QString& host)
{
    QMutexLocker lock(&seam().mutex);
    const auto found = seam().routes.find(host.toLower());
    if (found == seam().routes.end())
        return std::nullopt;
    return found->second;
}

QList<QSslCertificate> httpsExtraRoots()
{
    QMutexLocker lock(&seam().mutex);
    return seam().roots;
}

std::chrono::milliseconds httpsTimeLimit(std::chrono::milliseconds limit)
{
    QMutexLocker lock(&seam().mutex);
    // A limit of 30000 ms with a 500 ms cap yields 500 ms; with no cap the limit passes through
    // unchanged.
    return seam().timeCap ? std::min(limit, *seam().timeCap) : limit;
}

void HttpsLoopbackSeam::route(const QString& host, uint16_t port, const QString& certificateName)
{
    QMutexLocker lock(&seam().mutex);
    // A later route for the same host replaces the earlier one.
    seam().routes[host.toLower()] = HttpsRoute{port, certificateName};
}

void HttpsLoopbackSeam::addSystemRoots(const QList<QSslCertificate>& roots)
{
    QMutexLocker lock(&seam().mutex);
    // Roots accumulate, duplicates included, until reset() clears them.
    seam().roots.append(roots);
}

void HttpsLoopbackSeam::capTimeLimit(std::chrono::milliseconds limit)
{
    QMutexLocker lock(&seam().mutex);
    seam().timeCap = limit;
}

void HttpsLoopbackSeam::reset()
{
    QMutexLocker lock(&seam().mutex);
    seam().routes.clear();
    seam().roots.clear();
    seam().timeCap.reset();
}

} // namespace korvela
