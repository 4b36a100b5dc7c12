// stationhost: the program the operator starts. It owns the process's window
// facility, gives every window its App instance and ends with the main window.
#include "host/command_line.h"
#include "host/host_window.h"
#include "main.h"
#include "platform/window_hub.h"

#include <QApplication>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    // Nothing this process creates may be readable by group or others.
    ::umask(077);
    const korvela::host::CommandLine commandLine = korvela::host::readCommandLine(argc, argv);
    if (commandLine.exitCode)
        return *commandLine.exitCode;
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("korvela"));
    QApplication::setApplicationName(QStringLiteral("station"));

    // The main window's App and the host share one preferences store.
    const korvela::EngineEnvironment environment = korvela::stationEnvironment();
    const bool fullscreenSetting = environment.preferences->get(korvela::host::kFullscreenKey) == "true";

    // The station decides when to quit: a hidden main window still holds the engine.
    QApplication::setQuitOnLastWindowClosed(false);
    korvela::WindowHub hub;
    korvela::host::HostOptions options;
    options.environment = [environment] { return environment; };
    korvela::host::equipWindows(hub, options);
    const std::string mainWindow = hub.createWindow("");
    auto* window = qobject_cast<korvela::host::HostWindow*>(hub.widget(mainWindow));
    QObject::connect(window, &QObject::destroyed, &application, &QApplication::quit);
    window->showMain(commandLine.fullscreen || fullscreenSetting);
    return QApplication::exec();
}
