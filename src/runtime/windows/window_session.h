#pragma once

// runtime/windows: the scenario's windows, their hosts and displays, the
// owner's session with its views and a view's stand-in engine. Uses
// runtime/access, runtime/alarms, runtime/commands, runtime/engine and
// runtime/tags.

#include "core/export.h"
#include "core/json.h"
#include "runtime/windows/projection_encoder.h"
#include "runtime/windows/windows.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace korvela {

class ActionIntent;
class Engine;
class MethodChannel;
class NativeWindowHost;
class WindowHub;

// Time limits of the owner's dealings with its views; tests shorten them.
struct WindowSessionLimits {
    std::chrono::milliseconds ready{20'000};
    std::chrono::milliseconds state{5'000};
    std::chrono::milliseconds close{5'000};
    std::chrono::milliseconds frameSaving{2'000};
};

// The owner window's side of the scenario's windows: it defines them from the
// engine's scenario, opens each as a scenario-view window, keeps every open
// view up to date with projections of the engine, serves the views' requests
// and remembers frames, full-screen flags and the display mapping.
class KORVELA_EXPORT WindowSession : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kMappingKey = "windows.displayMapping";
    static constexpr const char* kFramesKey = "windows.frames";
    static constexpr const char* kFullscreenKey = "windows.fullscreen";
    // The keys of the views open when the station last ran, reopened at start.
    static constexpr const char* kOpenKey = "windows.open";

    static QCoro::Task<std::unique_ptr<WindowSession>> open(Engine& engine, WindowHub& hub, std::string ownerId,
                                                            WindowSessionLimits limits = {});
    ~WindowSession() override;

    WindowRegistry& registry() { return registry_; }
    const json::object& capabilities() const { return capabilities_; }
    bool canPositionWindows() const;
    const std::string& notice() const { return notice_; }

    // Yields true when the window is open (or was and is now focused), false
    // when the host cannot make windows.
    QCoro::Task<bool> openWindow(std::string key);
    QCoro::Task<void> mapDisplay(std::string target, std::string displayId);
    // "Вернуть на основной экран": the window's target moves to the primary
    // display (where windows can be placed), so the window stays there and
    // every subtitle says so; then the window leaves full screen there.
    QCoro::Task<void> restoreWindow(std::string key);

    // Views' requests ("ready", "executeAction", "previewCommand", "confirmCommand", "dataQuery", "focusOwner").
    QCoro::Task<json::value> handle(std::string method, json::value arguments);
    // Window keys with an open view and their window identifiers.
    const std::map<std::string, std::string>& openViews() const { return views_; }
    size_t pendingIntents(const std::string& key) const;
    // Runs one frame-saving pass now (the timer runs one every 2 seconds).
    QCoro::Task<void> saveFrames();
    // Sends the current projection to every open view (coalesced).
    void broadcast();
    int64_t broadcastPasses() const { return passes_; }
    bool broadcasting() const { return broadcasting_; }

signals:
    void readyReceived();
    // A broadcast loop has ended: every view has had the latest projection.
    void broadcastIdle();

private:
    WindowSession(Engine& engine, WindowHub& hub, std::string ownerId, DisplayLayout layout,
                  WindowSessionLimits limits);

    const MethodChannel& ownerChannel() const;
    void restoreRemembered();
    QCoro::Task<void> reopenRemembered();
    void rememberOpenViews();
    std::string pageTitle(const std::string& pageId) const;
    void define();
    void engineChanged();
    QCoro::Task<void> closeDropped(std::string key);
    QCoro::Task<void> broadcastLoop();
    bool anyViewAttached() const;
    bool scenarioOwed() const;
    void reconcile();
    QCoro::Task<void> waitReady(std::string key);
    QCoro::Task<void> discardView(std::string windowId);
    QCoro::Task<json::value> executeAction(json::value arguments);
    // A view's "previewCommand" or "confirmCommand", answered by the engine.
    QCoro::Task<json::value> commandRequest(std::string method, json::value arguments);
    QCoro::Task<json::value> dataQuery(json::value arguments);
    QCoro::Task<json::value> displaysChanged(std::string method);
    void storeIfChanged(const char* key, const std::string& text);

    Engine& engine_;
    WindowHub& hub_;
    std::string ownerId_;
    WindowSessionLimits limits_;
    WindowRegistry registry_;
    json::object capabilities_;
    std::string notice_;
    std::map<std::string, std::string> views_;
    std::map<std::string, std::set<std::shared_ptr<ActionIntent>>> intents_;
    std::set<std::string> readyWaits_;
    std::set<std::string> readyArrived_;
    // The scenario revision each view was last sent the scenario object of.
    std::map<std::string, int64_t> scenarioSent_;
    ProjectionEncoder encoder_;
    bool broadcasting_ = false;
    bool broadcastPending_ = false;
    bool scenarioPending_ = false;
    bool saving_ = false;
    int64_t passes_ = 0;
    QTimer frameTimer_;
};

} // namespace korvela
