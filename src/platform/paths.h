#pragma once

#include "core/export.h"

#include <string>

namespace korvela {

// The per-user application-support directory (not created here).
KORVELA_EXPORT std::string applicationSupportDirectory();

} // namespace korvela
