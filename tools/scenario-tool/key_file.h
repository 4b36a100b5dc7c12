#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvela::tool {

// Key files hold a 32-byte Ed25519 seed as 64 hexadecimal digits and a line
// break, readable by the owner only.

// The seed in the file, or a UsageError that names the file.
std::string readKeyFile(const std::string& path);

// Writes a new key file with mode 0600; an existing file is never replaced,
// so a key cannot be lost by a repeated command.
void writeKeyFile(const std::string& path, std::string_view seed);

// Whole seconds since the epoch given to an option, or a UsageError.
int64_t secondsOption(const std::string& name, const std::string& text);

} // namespace korvela::tool
