// scenario-tool: the companion of scenario authors and publishers. It links
// the station's own code, so it accepts and refuses exactly as the station.
#include "command.h"

#include "core/errors.h"
#include "scenario/build_identity.h"

#include <QApplication>
#include <algorithm>
#include <iostream>
#include <memory>
#include <string_view>

using namespace korvela::tool;

namespace {

// The manual page is made from this text: its "word:" lines open sections.
void printOverview()
{
    std::cout << "usage: scenario-tool <command> [options]\n"
                 "       scenario-tool <command> --help\n"
                 "       scenario-tool --version\n"
                 "\n"
                 "The companion of scenario authors and publishers: keys, certificates, signed\n"
                 "packages and catalogues, and the station's own checks, expressions, pages and\n"
                 "scenes from the command line. It links the station's code, so it accepts and\n"
                 "refuses exactly as the station does.\n"
                 "\n"
                 "commands:\n";
    for (const auto& [name, command] : commands())
        std::cout << "  " << name << std::string(name.size() < 10 ? 10 - name.size() : 1, ' ') << command.summary
                  << "\n";
    std::cout << "\n"
                 "exit status:\n"
                 "  " << kExitOk << "  done\n"
                 "  " << kExitRefused << "  refused by the station's checks; the refusal is the last line of the error output\n"
                 "  " << kExitUsage << "  the tool's own error: usage, a missing or unreadable file, a bad key\n";
}

// Commands that draw (pages, scenes with text) need a graphical application;
// they render offscreen unless a platform is chosen. The others stay console
// programs, so nothing but their own messages reaches standard error.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv)
{
    const bool draws = argc > 1 && (std::string_view(argv[1]) == "page" || std::string_view(argv[1]) == "render");
    if (!draws)
        return std::make_unique<QCoreApplication>(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
}

} // namespace

int main(int argc, char** argv)
{
    const auto application = makeApplication(argc, argv);
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        printOverview();
        return words.empty() ? kExitUsage : kExitOk;
    }
    if (words[0] == "--version") {
        std::cout << korvela::buildIdentityText("scenario-tool");
        return kExitOk;
    }
    const auto it = commands().find(words[0]);
    if (it == commands().end()) {
        std::cerr << "scenario-tool: unknown command " << words[0] << "\n";
        return kExitUsage;
    }
    const Command& command = it->second;
    words.erase(words.begin());
    if (std::find(words.begin(), words.end(), "--help") != words.end()) {
        std::cout << command.usage;
        return kExitOk;
    }
    try {
        return command.run(Arguments(words, command.switches));
    } catch (const UsageError& error) {
        std::cerr << "scenario-tool " << command.name << ": " << error.what() << "\n";
        return kExitUsage;
    } catch (const std::exception& error) {
        // The station's refusal: its message verbatim as the last line.
        std::cerr << error.what() << "\n";
        return kExitRefused;
    }
}
