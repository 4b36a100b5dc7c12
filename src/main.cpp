/*
 * Starts an App in a host window: decideLaunch reads the window's launch argument, and buildRoot
 * either connects a view for a scenario-view window or opens an engine and window session for an
 * owner window. stationEnvironment gathers the preferences, support directory and optional
 * historian the engine opens with. startApp turns any failure on that path into an error screen,
 * then lays the resulting widget into the window's content area.
 */
#include "main.h"

#include "core/errors.h"
#include "platform/paths.h"
#include "platform/window_hub.h"
#include "runtime/windows/engine_view.h"
#include "runtime/windows/window_session.h"
#include "runtime/history/historian.h"
#include "ui/shell/engine_app.h"

#include <QVBoxLayout>
#include <QWidget>

namespace korvela {

LaunchDecision decideLaunch(const std::string& launchArgument)
{
    LaunchDecision decision;
    // An empty argument leaves arguments an empty object: an owner window with no page.
    if (!launchArgument.empty()) {
        const json::value value = decodeJson(launchArgument);
        if (!value.is_object())
            throw TypeError("Launch argument is not a JSON object");
        decision.arguments = value.get_object();
    }
    const json::value* kind = decision.arguments.if_contains("kind");
    // Any kind other than exactly "scenario-view", or none, means an owner window.
    decision.scenarioView = kind && kind->is_string() && kind->get_string() == "scenario-view";
    if (const json::value* pageId = decision.arguments.if_contains("pageId")) {
        // pageId is optional but must be a string when present: {"pageId": 3} throws.
        if (!pageId->is_string())
            throw TypeError("Launch argument \"pageId\" is not a string");
        decision.pageId = std::string(pageId->get_string());
    }
    return decision;
}

EngineEnvironment stationEnvironment()
{
    return stationEnvironment(openStationPreferences().store);
}

EngineEnvironment stationEnvironment(std::shared_ptr<Preferences> preferences)
{
    EngineEnvironment environment;
    environment.preferences = std::move(preferences);
    environment.supportDirectory = applicationSupportDirectory();
    // The historian is created only when the preferences yield settings; otherwise it stays unset.
    if (const auto settings =
            HistorianSettings::fromPreferences(*environment.preferences, environment.supportDirectory + "/historian"))
        environment.historian = std::make_shared<Historian>(*settings);
    return environment;
}

namespace {

void showRoot(QWidget* window, QWidget* root)
{
    auto* layout = window->layout();
    // A window that already has a layout keeps it, and the root is appended.
    if (!layout) {
        layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(root);
}

QCoro::Task<std::unique_ptr<QWidget>> buildRoot(AppContext& context)
{
    const WindowController controller = context.hub->controller(context.windowId);
    const LaunchDecision decision = decideLaunch(controller.launchArgument);
    if (decision.scenarioView) {
        std::unique_ptr<EngineView> view = co_await connectView(*context.hub, context.windowId, decision.arguments);
        co_return std::make_unique<EngineApp>(nullptr, std::move(view), nullptr, decision.pageId);
    }
    // Kept in a named local: GCC 12 mishandles temporaries inside a co_await operand.
    EngineEnvironment environment = context.environment ? context.environment() : stationEnvironment();
    std::unique_ptr<Engine> engine = co_await Engine::open(std::move(environment));
    std::unique_ptr<WindowSession> session
        = co_await WindowSession::open(*engine, *context.hub, context.windowId, context.sessionLimits);
    co_return std::make_unique<EngineApp>(std::move(engine), nullptr, std::move(session), std::nullopt);
}

} // namespace

QCoro::Task<void> startApp(AppContext context)
{
    std::unique_ptr<QWidget> root;
    try {
        root = co_await buildRoot(context);
    } catch (const std::exception& error) {
        // Failures in launch parsing, engine opening or session opening all end here.
        root = EngineApp::errorScreen(std::string("Не удалось открыть движок: ") + error.what());
    }
    EngineApp::applyFrame(context.window);
    showRoot(context.window, root.release());
}

} // namespace korvela
