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

// The manual page is made from this text: its "слово:" lines open sections
// (cmake/ManPage.cmake knows them).
void printOverview()
{
    std::cout << "использование: scenario-tool <команда> [параметры]\n"
                 "               scenario-tool <команда> --help\n"
                 "               scenario-tool --version\n"
                 "\n"
                 "Спутник авторов и издателей сценариев: ключи, сертификаты, подписанные\n"
                 "пакеты и каталоги, а также проверки, выражения, страницы и сцены станции\n"
                 "из командной строки. Инструмент собран из кода станции, поэтому принимает\n"
                 "и отклоняет ровно то же, что и станция.\n"
                 "\n"
                 "команды:\n";
    for (const auto& [name, command] : commands())
        std::cout << "  " << name << std::string(name.size() < 10 ? 10 - name.size() : 1, ' ') << command.summary
                  << "\n";
    std::cout << "\n"
                 "коды выхода:\n"
                 "  " << kExitOk << "  выполнено\n"
                 "  " << kExitRefused << "  отклонено проверками станции; отказ - последняя строка вывода ошибок\n"
                 "  " << kExitUsage << "  ошибка самого инструмента: вызов, отсутствующий или нечитаемый файл, неверный ключ\n";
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
        std::cerr << "scenario-tool: неизвестная команда " << words[0] << "\n";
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
