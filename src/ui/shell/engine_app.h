#pragma once

#include "core/export.h"

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

namespace korvela {

class Engine;
class EngineView;
class WindowSession;

// The application root of one window: the station's frame and theme, with
// the engine shell as its home screen. Exactly one of engine and view is set.
class KORVELA_EXPORT EngineApp : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kTitle = "KORVELA SCADA";

    EngineApp(std::unique_ptr<Engine> engine, std::unique_ptr<EngineView> view, std::unique_ptr<WindowSession> session,
              std::optional<std::string> pageId, QWidget* parent = nullptr);
    ~EngineApp() override;

    Engine* engine() const { return engine_.get(); }
    EngineView* view() const { return view_.get(); }
    WindowSession* session() const { return session_.get(); }
    const std::optional<std::string>& pageId() const { return pageId_; }

    // Title, dark scheme from the seed colour, background and font of a window.
    static void applyFrame(QWidget* window);
    // The plain start-up failure screen: one centred text.
    static std::unique_ptr<QWidget> errorScreen(const std::string& text);

private:
    // The session depends on the engine, so it is declared after it and goes first.
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<EngineView> view_;
    std::unique_ptr<WindowSession> session_;
    std::optional<std::string> pageId_;
};

} // namespace korvela
