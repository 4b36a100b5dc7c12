#pragma once

#include "platform/window_hub.h"

#include <QWidget>

namespace korvela::host {

// A top-level window of the station that runs one App instance. The main
// window only hides while other windows exist, because it holds the engine
// they depend on.
class HostWindow : public QWidget {
    Q_OBJECT

public:
    HostWindow(WindowHub& hub, std::string windowId, bool mainWindow);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    WindowHub& hub_;
    std::string windowId_;
    bool mainWindow_;
};

// Gives the facility a window-created callback that builds a HostWindow and
// starts an App instance in it for every window (the first one is the main window).
void equipWindows(WindowHub& hub);

} // namespace korvela::host
