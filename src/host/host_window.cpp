#include "host/host_window.h"

#include "main.h"

#include <QCloseEvent>
#include <utility>

namespace korvela::host {

HostWindow::HostWindow(WindowHub& hub, std::string windowId, bool mainWindow)
    : hub_(hub), windowId_(std::move(windowId)), mainWindow_(mainWindow)
{
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1280, 800);
}

void HostWindow::closeEvent(QCloseEvent* event)
{
    if (mainWindow_ && hub_.windows().size() > 1) {
        event->ignore();
        hide();
        return;
    }
    hub_.forget(windowId_);
    event->accept();
}

void equipWindows(WindowHub& hub)
{
    hub.setWindowCreatedCallback([&hub, firstWindow = true](const WindowController& controller) mutable {
        auto* window = new HostWindow(hub, controller.windowId, std::exchange(firstWindow, false));
        hub.attach(controller.windowId, window);
        startApp({&hub, controller.windowId, window, {}});
    });
}

} // namespace korvela::host
