#include "host/command_line.h"

#include "scenario/build_identity.h"

#include <iostream>
#include <string_view>

namespace korvela::host {

namespace {

constexpr int kExitUsage = 2;

// The manual page is made from this text: its "word:" lines open sections.
constexpr std::string_view kHelp =
    "usage: stationhost [--fullscreen]\n"
    "       stationhost --help\n"
    "       stationhost --version\n"
    "\n"
    "The KORVELA SCADA operator station. It opens signed scenario packages,\n"
    "verifies their whole trust chain before using any of it, and shows the\n"
    "operator pages of its role. Everything else is set up inside the station,\n"
    "behind its two device passwords.\n"
    "\n"
    "options:\n"
    "  --fullscreen  open the main window full screen (control-room kiosks);\n"
    "                the preference host.mainWindow.fullscreen = true does the same\n"
    "  --help        show this text and exit\n"
    "  --version     show the version, the compiled-in trust root and the\n"
    "                catalogue host, and exit\n"
    "\n"
    "exit status:\n"
    "  0  the station ended, or this text or the version was shown\n"
    "  2  an unknown option\n"
    "\n"
    "files:\n"
    "  ~/.local/share/korvela/station/preferences.sqlite\n"
    "      preferences: node identifier, role, current and previous scenario,\n"
    "      windows, historian and main-window settings\n"
    "  ~/.local/share/korvela/station/engine-next/\n"
    "      private documents (owner only): device access, device identity,\n"
    "      device control, driver connections\n"
    "  ~/.local/share/korvela/station/connections.json\n"
    "      driver connections left by an installer; taken over and deleted at start\n"
    "  ~/.local/share/korvela/station/historian/history.sqlite\n"
    "      recorded tag history and the journal\n"
    "  ~/.local/share/korvela/station/KORVELA SCADA Engine/com.korvela.scada.station/Client Vault/\n"
    "      the client vault: vault.key, vault.enc, vault.lock\n";

} // namespace

CommandLine readCommandLine(int argc, char** argv)
{
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--fullscreen") {
            line.fullscreen = true;
            continue;
        }
        if (option == "--help" || option == "-h") {
            std::cout << kHelp;
            line.exitCode = 0;
            return line;
        }
        if (option == "--version") {
            std::cout << buildIdentityText("stationhost");
            line.exitCode = 0;
            return line;
        }
        std::cerr << "stationhost: unknown option " << option << "\n"
                  << "stationhost --help lists the options.\n";
        line.exitCode = kExitUsage;
        return line;
    }
    return line;
}

} // namespace korvela::host
