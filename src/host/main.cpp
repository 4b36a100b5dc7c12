// stationhost: the program the operator starts. It owns the process's window
// facility, gives every window its App instance and ends with the main window.
#include "host/host_window.h"
#include "main.h"
#include "platform/window_hub.h"

#include <QApplication>
#include <QCommandLineParser>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    // Nothing this process creates may be readable by group or others.
    ::umask(077);
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("korvela"));
    QApplication::setApplicationName(QStringLiteral("station"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "KORVELA SCADA operator station.\n"
        "The main window opens maximised on the primary screen. The setting \"%1\" = \"true\"\n"
        "in the station's preferences opens it full screen as --fullscreen does.")
                                         .arg(QString::fromUtf8(korvela::host::kFullscreenKey)));
    parser.addHelpOption();
    const QCommandLineOption fullscreen(QStringLiteral("fullscreen"),
                                        QStringLiteral("Open the main window full screen (control-room kiosks)."));
    parser.addOption(fullscreen);
    parser.process(application);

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
    window->showMain(parser.isSet(fullscreen) || fullscreenSetting);
    return QApplication::exec();
}
