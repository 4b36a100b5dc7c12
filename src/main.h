#pragma once

#include "core/export.h"
#include "core/json.h"
#include "runtime/engine/engine.h"
#include "runtime/windows/window_session.h"

#include <QCoroTask>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace korvela {

class WindowHub;

// What the host gives one App instance: the facility, the identifier of the
// window it runs in, and the window's content area. Tests replace the
// engine's environment.
struct AppContext {
    WindowHub* hub = nullptr;
    std::string windowId;
    QWidget* window = nullptr;
    std::function<EngineEnvironment()> environment;
    WindowSessionLimits sessionLimits;
};

// The start-up reading of a window's launch argument.
struct LaunchDecision {
    bool scenarioView = false;
    std::optional<std::string> pageId;
    json::object arguments;
};

// Empty text is an empty object; anything else must be a JSON object whose
// "pageId", when present, is a string.
KORVELA_EXPORT LaunchDecision decideLaunch(const std::string& launchArgument);

// The station's environment: preferences and private
// stores under the application-support directory.
KORVELA_EXPORT EngineEnvironment stationEnvironment();
// The same over preferences the caller has opened (and recovered).
KORVELA_EXPORT EngineEnvironment stationEnvironment(std::shared_ptr<Preferences> preferences);

// Starts one App instance in its window: an owner window opens the engine,
// a scenario-view window connects to its owner. Never fails outward: every
// failure ends on the error screen.
KORVELA_EXPORT QCoro::Task<void> startApp(AppContext context);

} // namespace korvela
