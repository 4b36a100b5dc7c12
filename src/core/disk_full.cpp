/*
 * Treats ENOSPC, EDQUOT and EFBIG as a write that found no room and builds the operator's message.
 * EFBIG gets its own text, about a file at its size limit rather than a full disk.
 */
#include "core/disk_full.h"

#include <cerrno>

namespace korvela {

bool meansDiskFull(int systemError)
{
    return systemError == ENOSPC || systemError == EDQUOT || systemError == EFBIG;
}

DiskFullError diskFullError(int systemError, const std::string& directory)
{
    if (systemError == EFBIG)
        return DiskFullError("Нет места: файл в папке " + directory
                             + " достиг предельного размера, данные не записаны.");
    return DiskFullError("Диск заполнен: в папке " + directory
                         + " нет места, данные не записаны. Освободите место на диске.");
}

} // namespace korvela
