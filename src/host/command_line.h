#pragma once

#include <optional>

namespace korvela::host {

// Answers the options that end the program before any window exists (help,
// version, a mistake), so they work without a display. Returns the exit code
// in that case, nothing when the station should start.
std::optional<int> answerCommandLine(int argc, char** argv);

} // namespace korvela::host
