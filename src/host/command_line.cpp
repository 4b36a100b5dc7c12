/*
 * Turns the program's arguments into a CommandLine before any window or display exists.
 * "--fullscreen" only sets a flag, while help, version or an unknown option print their text and
 * set exitCode so that the caller ends at once.
 */
#include "host/command_line.h"

#include "scenario/build_identity.h"

#include <iostream>
#include <string_view>

namespace korvela::host {

namespace {

// Exit status for an unrecognised option, matching the exit-code section of the help text.
constexpr int kExitUsage = 2;

// The manual page is made from this text: its "слово:" lines open sections
// (cmake/ManPage.cmake knows them).
constexpr std::string_view kHelp =
    "использование: stationhost [--fullscreen]\n"
    "               stationhost --help\n"
    "               stationhost --version\n"
    "\n"
    "Станция оператора KORVELA SCADA. Открывает подписанные пакеты сценариев,\n"
    "проверяет всю цепочку доверия, прежде чем что-либо из них использовать,\n"
    "и показывает страницы оператора своей роли. Всё остальное настраивается\n"
    "в самой станции, за двумя паролями устройства.\n"
    "\n"
    "параметры:\n"
    "  --fullscreen  открыть главное окно во весь экран (киоски диспетчерских);\n"
    "                то же делает настройка host.mainWindow.fullscreen = true\n"
    "  --help        показать этот текст и завершить работу\n"
    "  --version     показать версию, встроенный корень доверия и адрес\n"
    "                каталога и завершить работу\n"
    "\n"
    "коды выхода:\n"
    "  0  станция завершила работу или показан этот текст либо версия\n"
    "  2  неизвестный параметр\n"
    "\n"
    "файлы:\n"
    "  ~/.local/share/korvela/station/preferences.sqlite\n"
    "      настройки: идентификатор узла, роль, текущий и предыдущий сценарий,\n"
    "      окна, архив, подтверждение команд и главное окно\n"
    "  ~/.local/share/korvela/station/engine-next/\n"
    "      закрытые документы (только для владельца): доступ к устройству,\n"
    "      идентичность и подтверждение устройства, подключения источников\n"
    "  ~/.local/share/korvela/station/connections.json\n"
    "      подключения источников от установщика; забираются при запуске и удаляются\n"
    "  ~/.local/share/korvela/station/historian/history.sqlite\n"
    "      записанная история тегов и журнал\n"
    "  ~/.local/share/korvela/station/KORVELA SCADA Engine/com.korvela.scada.station/Client Vault/\n"
    "      хранилище клиента: vault.key, vault.enc, vault.lock\n";

} // namespace

CommandLine readCommandLine(int argc, char** argv)
{
    CommandLine line;
    // Arguments are read left to right after the program name, and the first help, version or
    // unknown one ends the scan. For example, "--fullscreen --bogus --help" returns 2 and never
    // prints the help.
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--fullscreen") {
            line.fullscreen = true;
            continue;
        }
        // "-h" is accepted as well, though the help text lists only "--help".
        if (option == "--help" || option == "-h") {
            std::cout << kHelp;
            line.exitCode = 0;
            return line;
        }
        if (option == "--version") {
            // Version output goes to standard output with status 0, just like help.
            std::cout << buildIdentityText("stationhost");
            line.exitCode = 0;
            return line;
        }
        // The complaint goes to standard error, so standard output carries only help or version
        // text.
        std::cerr << "stationhost: неизвестный параметр " << option << "\n"
                  << "Список параметров: stationhost --help\n";
        line.exitCode = kExitUsage;
        return line;
    }
    // With no arguments, or only "--fullscreen", exitCode stays empty and the station goes on to
    // start.
    return line;
}

} // namespace korvela::host
