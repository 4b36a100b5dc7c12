#pragma once

#include "platform/window_hub.h"
#include "runtime/engine/engine.h"
#include "runtime/windows/window_session.h"

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

namespace korvela::host {

class WindowBridge;

// What the host is started with.
struct HostOptions {
    // Opens the main window full screen (control-room kiosks).
    bool fullscreen = false;
    // The owner window's engine environment; its preferences also keep the
    // main window's normal frame.
    std::function<EngineEnvironment()> environment;
    std::chrono::milliseconds transitionLimit{1500};
    WindowSessionLimits sessionLimits;
    // Where the client vault lives; empty means the application-data directory.
    std::string vaultRoot;
};

// The preference that keeps the main window's last normal frame, and the one
// that opens it full screen.
inline constexpr const char* kMainFrameKey = "host.mainWindow.frame";
inline constexpr const char* kFullscreenKey = "host.mainWindow.fullscreen";

// A top-level window of the station that runs one App instance. The main
// window only hides while other windows exist, because it holds the engine
// they depend on; it remembers its normal frame when it goes.
class HostWindow : public QWidget {
    Q_OBJECT

public:
    HostWindow(WindowHub& hub, std::string windowId, std::shared_ptr<Preferences> mainPreferences);

    const std::string& windowId() const { return windowId_; }
    bool isMain() const { return preferences_ != nullptr; }
    // Opens the main window maximised on the primary screen's available area
    // (or full screen), over its remembered normal frame.
    void showMain(bool fullscreen);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void rememberNormalFrame();

    WindowHub& hub_;
    std::string windowId_;
    std::shared_ptr<Preferences> preferences_;
};

// Gives the facility a window-created callback that builds a HostWindow with
// its window bridge and starts an App instance in it for every window (the
// first one is the main window). While the main window is hidden, the last
// view window to close brings it back.
void equipWindows(WindowHub& hub, HostOptions options);

} // namespace korvela::host
