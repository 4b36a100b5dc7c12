#pragma once

#include <string>

namespace korvela {

// The per-user application-support directory (not created here).
std::string applicationSupportDirectory();

} // namespace korvela
