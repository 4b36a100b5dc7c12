#include "host/host_window.h"

#include "core/detached_task.h"
#include "core/json.h"
#include "host/client_vault.h"
#include "host/window_bridge.h"
#include "main.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <utility>

namespace korvela::host {
namespace {

std::optional<QRect> storedFrame(const Preferences& preferences)
{
    try {
        const std::optional<std::string> text = preferences.get(kMainFrameKey);
        if (!text)
            return std::nullopt;
        const json::value stored = decodeJson(*text);
        const json::array* numbers = stored.if_array();
        if (!numbers || numbers->size() != 4)
            return std::nullopt;
        int values[4];
        for (size_t i = 0; i < 4; ++i) {
            if (!(*numbers)[i].is_int64())
                return std::nullopt;
            values[i] = int((*numbers)[i].get_int64());
        }
        return QRect(values[0], values[1], values[2], values[3]);
    } catch (const std::exception&) {
        // A damaged entry only costs the remembered frame.
        return std::nullopt;
    }
}

} // namespace

HostWindow::HostWindow(WindowHub& hub, std::string windowId, std::shared_ptr<Preferences> mainPreferences)
    : hub_(hub), windowId_(std::move(windowId)), preferences_(std::move(mainPreferences))
{
    setAttribute(Qt::WA_DeleteOnClose);
}

void HostWindow::showMain(bool fullscreen)
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QRect available = primary ? primary->availableGeometry() : QRect(0, 0, 1280, 800);
    // The normal frame is where the window goes when it leaves the maximised state.
    // A remembered frame is cut to the primary screen; one left on a screen
    // that is gone gives way to the default.
    QRect normal = storedFrame(*preferences_).value_or(QRect()).intersected(available);
    if (normal.width() < 320 || normal.height() < 240)
        normal = available.marginsRemoved(QMargins(48, 48, 48, 48));
    setGeometry(normal);
    if (fullscreen)
        showFullScreen();
    else
        showMaximized();
}

void HostWindow::rememberNormalFrame()
{
    const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    try {
        preferences_->set(kMainFrameKey,
                          encodeJson(json::array{normal.x(), normal.y(), normal.width(), normal.height()}));
    } catch (const std::exception&) {
        // Not remembering the frame must not keep the window open.
    }
}

void HostWindow::closeEvent(QCloseEvent* event)
{
    if (isMain())
        rememberNormalFrame();
    if (isMain() && hub_.windows().size() > 1) {
        event->ignore();
        hide();
        return;
    }
    hub_.forget(windowId_);
    event->accept();
}

void equipWindows(WindowHub& hub, HostOptions options)
{
    auto shared = std::make_shared<HostOptions>(std::move(options));
    auto mainWindow = std::make_shared<QPointer<HostWindow>>();
    hub.setWindowCreatedCallback([&hub, shared, mainWindow](const WindowController& controller) {
        const bool first = !*mainWindow;
        EngineEnvironment environment = shared->environment ? shared->environment() : stationEnvironment();
        auto* window = new HostWindow(hub, controller.windowId, first ? environment.preferences : nullptr);
        if (first) {
            *mainWindow = window;
            // Only the main window's App instance reaches the vault.
            hub.channel(controller.windowId, ClientVault::kChannel).setHostHandler(clientVaultHandler(shared->vaultRoot));
        }
        new WindowBridge(hub, controller.windowId, window, shared->transitionLimit);
        hub.attach(controller.windowId, window);
        runDetached(startApp({&hub, controller.windowId, window, [environment] { return environment; }, shared->sessionLimits}), "HostWindow::startApp");
    });
    // Qt would quit with the last visible window while the main one is only
    // hidden; instead the main window comes back when the last view closes.
    QObject::connect(&hub, &WindowHub::windowsChanged, &hub, [&hub, mainWindow] {
        HostWindow* main = *mainWindow;
        if (main && !main->isVisible() && hub.windows().size() == 1)
            QTimer::singleShot(0, main, [main] { main->show(); });
    });
}

} // namespace korvela::host
