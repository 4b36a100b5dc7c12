/*
 * Routes no host elsewhere, adds no trusted roots and leaves each caller's time limit as set.
 */
#include "runtime/net/https_routing.h"

namespace korvela {

std::optional<HttpsRoute> httpsRouteFor(const QString&)
{
    return std::nullopt;
}

QList<QSslCertificate> httpsExtraRoots()
{
    return {};
}

std::chrono::milliseconds httpsTimeLimit(std::chrono::milliseconds limit)
{
    return limit;
}

} // namespace korvela
