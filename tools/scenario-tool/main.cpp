// scenario-tool: the companion of scenario authors and publishers. It links
// the station's own code, so it accepts and refuses exactly as the station.
#include "command.h"

#include "core/errors.h"

#include <QCoreApplication>
#include <algorithm>
#include <iostream>

using namespace korvela::tool;

namespace {

void printOverview()
{
    std::cout << "usage: scenario-tool <command> [options]\n\ncommands:\n";
    for (const auto& [name, command] : commands())
        std::cout << "  " << name << std::string(name.size() < 10 ? 10 - name.size() : 1, ' ') << command.summary
                  << "\n";
    std::cout << "\nscenario-tool <command> --help shows a command's options.\n";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        printOverview();
        return words.empty() ? kExitUsage : kExitOk;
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
