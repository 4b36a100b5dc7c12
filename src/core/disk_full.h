#pragma once

#include "core/errors.h"

#include <string>

namespace korvela {

// Whether a system error number means a write found no room: no space left
// on the device, the user's quota used up, or a file at its size limit.
bool meansDiskFull(int systemError);

// What the operator reads when a write into `directory` failed for want of
// room (`systemError` as above): that the disk is full, where, and that
// nothing was written.
DiskFullError diskFullError(int systemError, const std::string& directory);

} // namespace korvela
