/*
 * Hosts the engine's user interface. EngineApp owns the engine, view and window session and lays
 * one EngineShell over them. Static helpers give a window the dark frame and build a startup error
 * screen. The destructor removes the child widgets before the owned members go.
 */
#include "ui/engine_app.h"

#include "runtime/engine.h"
#include "runtime/engine_view.h"
#include "runtime/window_session.h"
#include "ui/accessibility.h"
#include "ui/engine_shell.h"

#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace korvela {
namespace {

constexpr QRgb kSeedColour = 0xFF54BBCD;
constexpr QRgb kBackground = 0xFF101B25;

QPalette darkPalette()
{
    const QColor seed = QColor::fromRgba(kSeedColour);
    const QColor background = QColor::fromRgba(kBackground);
    // Surfaces are the background lightened by 35 percent, alternate rows by 60 percent.
    const QColor surface = background.lighter(135);
    const QColor text(0xE3, 0xEA, 0xEE);
    QPalette palette;
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, surface);
    palette.setColor(QPalette::AlternateBase, background.lighter(160));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, surface);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, seed);
    palette.setColor(QPalette::HighlightedText, background);
    palette.setColor(QPalette::Link, seed);
    palette.setColor(QPalette::ToolTipBase, surface);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, text.darker(160));
    // In all three text roles, disabled text is the text colour at half brightness.
    for (const auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        palette.setColor(QPalette::Disabled, role, text.darker(200));
    return palette;
}

} // namespace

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
    // The shell gets raw pointers; the app keeps ownership of engine, view and session.
    layout->addWidget(new EngineShell(engine_.get(), view_.get(), session_.get(), pageId_, this));
}

// qDeleteAll runs in the destructor body, before the unique_ptr members are destroyed; QWidget's
// own deletion of children would come only later, in the base destructor.
EngineApp::~EngineApp()
{
    // The shell listens to the engine or view; it goes before them.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

void EngineApp::applyFrame(QWidget* window)
{
    // A view window may already carry its page's title from the owner's placement.
    if (window->windowTitle().isEmpty())
        window->setWindowTitle(QString::fromUtf8(kTitle));
    // The palette together with auto-fill paints the window's dark background.
    window->setPalette(darkPalette());
    window->setAutoFillBackground(true);
    // Qt falls back to the platform's font when "Inter" is not installed.
    QFont font(QStringLiteral("Inter"));
    // Keeps the window's current point size and changes only the family.
    font.setPointSizeF(window->font().pointSizeF());
    window->setFont(font);
}

std::unique_ptr<QWidget> EngineApp::errorScreen(const std::string& text)
{
    // The caller owns the returned widget; the layout and label are its children.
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
