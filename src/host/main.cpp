// stationhost: the program the operator starts. It owns the process's window
// facility, gives every window its App instance and ends with the last window.
#include "host/command_line.h"
#include "host/host_window.h"
#include "platform/window_hub.h"

#include <QApplication>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    // Nothing this process creates may be readable by group or others.
    ::umask(077);
    if (const auto exitCode = korvela::host::answerCommandLine(argc, argv))
        return *exitCode;
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("korvela"));
    QApplication::setApplicationName(QStringLiteral("station"));

    korvela::WindowHub hub;
    korvela::host::equipWindows(hub);
    const std::string mainWindow = hub.createWindow("");
    hub.show(mainWindow);
    return QApplication::exec();
}
