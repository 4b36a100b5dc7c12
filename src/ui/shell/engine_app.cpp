#include "ui/shell/engine_app.h"

#include "runtime/engine/engine.h"
#include "runtime/windows/engine_view.h"
#include "runtime/windows/window_session.h"
#include "ui/accessibility/accessibility.h"
#include "ui/shell/engine_shell.h"
#include "ui/base/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace korvela {

EngineApp::EngineApp(std::unique_ptr<Engine> engine, std::unique_ptr<EngineView> view,
                     std::unique_ptr<WindowSession> session, std::optional<std::string> pageId, QWidget* parent)
    : QWidget(parent),
      engine_(std::move(engine)),
      view_(std::move(view)),
      session_(std::move(session)),
      pageId_(std::move(pageId))
{
    installAccessibleInterfaces();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new EngineShell(engine_.get(), view_.get(), session_.get(), pageId_, this));
}

EngineApp::~EngineApp()
{
    // The shell listens to the engine or view; it goes before them.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

void EngineApp::applyFrame(QWidget* window)
{
    // Dialogs, menus and tooltips are windows of their own: the look is set
    // for the whole process, not only for this window.
    theme::applyToApplication();
    // A view window may already carry its page's title from the owner's placement.
    if (window->windowTitle().isEmpty())
        window->setWindowTitle(QString::fromUtf8(kTitle));
    window->setPalette(theme::palette());
    window->setAutoFillBackground(true);
    window->setFont(theme::font());
}

std::unique_ptr<QWidget> EngineApp::errorScreen(const std::string& text)
{
    auto screen = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(screen.get());
    auto* label = new QLabel(QString::fromStdString(text), screen.get());
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setObjectName(QStringLiteral("startupError"));
    layout->addWidget(label);
    return screen;
}

} // namespace korvela
