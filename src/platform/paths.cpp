/*
 * Asks Qt for the per-user writable application-data location, and throws StateError instead of
 * returning an empty path.
 */
#include "platform/paths.h"

#include "core/errors.h"

#include <QStandardPaths>

namespace korvela {

std::string applicationSupportDirectory()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty())
        throw StateError("Application support directory unavailable");
    return path.toStdString();
}

} // namespace korvela
