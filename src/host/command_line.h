#pragma once

#include <optional>

namespace korvela::host {

// What the command line asks of the station.
struct CommandLine {
    // Set when the program ends before any window exists (help, version, a
    // mistake), so those work without a display.
    std::optional<int> exitCode;
    // "--fullscreen": the main window opens full screen (control-room kiosks).
    bool fullscreen = false;
};

CommandLine readCommandLine(int argc, char** argv);

} // namespace korvela::host
