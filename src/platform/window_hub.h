#pragma once

#include "platform/method_channel.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace korvela {

// What a window knows of itself: its identifier and its launch argument text.
struct WindowController {
    std::string windowId;
    std::string launchArgument;
};

// The process's multi-window facility. Every window runs its own App
// instance; windows reach each other only through method calls whose
// messages cross encoded. The host creates the real window for each
// identifier in its window-created callback and attaches it.
class WindowHub : public QObject {
    Q_OBJECT

public:
    using WindowCreated = std::function<void(const WindowController&)>;

    void setWindowCreatedCallback(WindowCreated callback) { windowCreated_ = std::move(callback); }

    // Creates a window, hidden, with the given launch argument.
    std::string createWindow(std::string launchArgument);
    void attach(const std::string& windowId, QWidget* window);
    void show(const std::string& windowId);
    void hide(const std::string& windowId);
    void close(const std::string& windowId);
    // Forgets a window whose real window has gone away.
    void forget(const std::string& windowId);

    std::vector<WindowController> windows() const;
    // Fails with ChannelFailure("window", "Window not ready") for an unknown window.
    WindowController controller(const std::string& windowId) const;
    QWidget* widget(const std::string& windowId) const;

    // Calls into a window from another one.
    void setMethodHandler(const std::string& windowId, MethodHandler handler);
    QCoro::Task<json::value> invokeMethod(std::string windowId, std::string method, json::value arguments);

    // A named channel of one window ("korvela/window", "korvela/client-vault").
    MethodChannel& channel(const std::string& windowId, const std::string& name);

signals:
    void windowsChanged();

private:
    struct Window {
        WindowController controller;
        QPointer<QWidget> widget;
        MethodHandler handler;
        std::map<std::string, std::unique_ptr<MethodChannel>> channels;
    };
    Window& find(const std::string& windowId);
    const Window& find(const std::string& windowId) const;

    std::map<std::string, Window> windows_;
    std::vector<std::string> order_;
    WindowCreated windowCreated_;
    int64_t nextId_ = 0;
};

} // namespace korvela
