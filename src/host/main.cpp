// stationhost: the program the operator starts. It owns the process's window
// facility, gives every window its App instance and ends with the main window.
#include "host/command_line.h"
#include "host/host_window.h"
#include "host/instance_lock.h"
#include "host/starting_preferences.h"
#include "main.h"
#include "platform/dialog_frame.h"
#include "platform/paths.h"
#include "platform/window_hub.h"
#include "ui/base/message_dialog.h"
#include "ui/base/theme.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <sys/stat.h>

namespace {

using namespace korvela;

// How long a second start waits for the running station to answer.
constexpr std::chrono::seconds kRaiseWait{5};

// A message the station cannot start without, shown before any window of
// its own exists and repeated on the standard error.
int refuseToStart(const QString& title, const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    MessageDialog dialog(title, text);
    dialog.addAction(QStringLiteral("Закрыть"), MessageDialog::Answer::Accept, MessageDialog::Look::Emphasised);
    dialog.exec();
    return 1;
}

// Brings the main window back in front of the operator: shown if hidden,
// restored if minimised, raised and given the focus.
void bringToFront(QWidget* window)
{
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

// What the operator must know about the preferences before anything else;
// opened once the main window is there, so that it sits on top of it.
void tellAboutPreferences(QWidget* window, const QString& notice)
{
    std::fprintf(stderr, "%s\n", notice.toUtf8().constData());
    QTimer::singleShot(0, window, [window, notice] {
        auto* dialog = new MessageDialog(QStringLiteral("Настройки станции"), notice, window);
        dialog->setObjectName(QStringLiteral("preferencesNotice"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->addAction(QStringLiteral("Понятно"), MessageDialog::Answer::Accept, MessageDialog::Look::Emphasised);
        dialog->open();
    });
}

} // namespace

int main(int argc, char** argv)
{
    // Nothing this process creates may be readable by group or others.
    ::umask(077);
    const host::CommandLine commandLine = host::readCommandLine(argc, argv);
    if (commandLine.exitCode)
        return *commandLine.exitCode;
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("korvela"));
    QApplication::setApplicationName(QStringLiteral("station"));
    // The look and the Russian locale hold from the first message on.
    theme::applyToApplication();
    keepWindowsShownUnderModalDialogs();

    std::string supportDirectory;
    try {
        supportDirectory = applicationSupportDirectory();
    } catch (const std::exception& failure) {
        return refuseToStart(QStringLiteral("Станция не запущена"),
                             QStringLiteral("Не найден каталог данных станции (%1). Проверьте домашний каталог "
                                            "пользователя и переменные XDG_DATA_HOME и HOME.")
                                 .arg(QString::fromUtf8(failure.what())));
    }

    // One station per home: a second start shows the running one instead.
    std::unique_ptr<host::InstanceLock> instance;
    try {
        instance = host::InstanceLock::claim(supportDirectory);
        if (!instance) {
            if (host::InstanceLock::askToRaise(supportDirectory, kRaiseWait)) {
                std::fprintf(stderr, "Станция уже запущена; её окно выведено на передний план.\n");
                return 0;
            }
            return refuseToStart(QStringLiteral("Станция уже запущена"),
                                 QStringLiteral("Станция уже запущена для этого пользователя, но вывести её окно на "
                                                "передний план не удалось. Переключитесь на неё (Alt+Tab) или "
                                                "завершите её, прежде чем запускать снова."));
        }
    } catch (const std::exception& failure) {
        // Without the lock file the preferences beside it fail as well, and
        // the operator hears about that below.
        std::fprintf(stderr, "Station lock unavailable: %s\n", failure.what());
    }
    QPointer<QWidget> window;
    if (instance && !instance->serve([&window] {
            if (window)
                bringToFront(window);
        }))
        std::fprintf(stderr, "A second start cannot reach this station: no local socket\n");

    // The main window's App and the host share one preferences store.
    const host::StartingPreferences preferences = host::openStartingPreferences(supportDirectory);
    const EngineEnvironment environment = stationEnvironment(preferences.store);
    bool fullscreenSetting = false;
    try {
        fullscreenSetting = environment.preferences->get(host::kFullscreenKey) == "true";
    } catch (const std::exception&) {
        // The engine shows a store that fails on every read on its own screen.
    }

    // The station decides when to quit: a hidden main window still holds the engine.
    QApplication::setQuitOnLastWindowClosed(false);
    WindowHub hub;
    host::HostOptions options;
    options.environment = [environment] { return environment; };
    host::equipWindows(hub, options);
    const std::string mainWindow = hub.createWindow("");
    auto* mainHost = qobject_cast<host::HostWindow*>(hub.widget(mainWindow));
    window = mainHost;
    QObject::connect(mainHost, &QObject::destroyed, &application, &QApplication::quit);
    mainHost->showMain(commandLine.fullscreen || fullscreenSetting);
    if (preferences.notice)
        tellAboutPreferences(mainHost, *preferences.notice);
    return QApplication::exec();
}
