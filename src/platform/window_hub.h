#pragma once

#include "core/export.h"
#include "platform/method_channel.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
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
class KORVELA_EXPORT WindowHub : public QObject {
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
    // The same with a time limit: TimeoutError when no reply arrives in time
    // (a late reply is dropped), so one hung window cannot hold up its caller.
    QCoro::Task<json::value> invokeMethodWithin(std::string windowId, std::string method, json::value arguments,
                                                std::chrono::milliseconds limit);
    // With arguments encoded once by the caller, for a message sent to many windows.
    QCoro::Task<json::value> invokeMethodWithin(std::string windowId, std::string method,
                                                std::shared_ptr<const std::string> encodedArguments,
                                                std::chrono::milliseconds limit);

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

// Tells a waiting caller that a call it stopped waiting for has settled.
class CallOutcome : public QObject {
    Q_OBJECT

public:
    std::optional<json::value> reply;
    std::exception_ptr failure;
    bool settled = false;

signals:
    void done();
};

} // namespace korvela
