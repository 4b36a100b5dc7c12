/*
 * Serves one window's method channel: the App queries capabilities, displays, bounds and
 * presentation, and sends configure, focus and close; the bridge in turn calls displaysChanged on
 * the App when screens change. Coordinates cross the channel in station coordinates, offset from
 * the first screen's top-left corner. configure stores a pending placement that applyPlacement
 * carries out; while a full-screen change is under way it waits until a Resize or Move shows the
 * target state or the transition timer fires, and endTransition then applies it. placeFrame
 * records the requested frame with the decoration margins it used, and the event filter re-places
 * the window when the window manager later reports other margins.
 */
#include "host/window_bridge.h"

#include "core/detached_task.h"
#include "platform/method_channel.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <set>

namespace korvela::host {
namespace {

constexpr const char* kChannel = "korvela/window";

[[noreturn]] void invalidBounds()
{
    // Every malformed configure argument ends with this same error, whichever field was wrong.
    throw ChannelFailure("bounds", "Invalid window bounds");
}

double boundNumber(const json::object& map, std::string_view key)
{
    const json::value* value = map.if_contains(key);
    if (!value || !value->is_number())
        invalidBounds();
    const double number = value->to_number<double>();
    // NaN and infinities are rejected so that configure only rounds finite values.
    if (!std::isfinite(number))
        invalidBounds();
    return number;
}

// Converts a global Qt rectangle to station coordinates: with the first screen at (1920, 0), a
// frame at global (2000, 100) is reported as x 80, y 100; the size is unchanged.
json::object frameMap(const QRect& global)
{
    const QPoint origin = stationOrigin();
    return {{"x", double(global.x() - origin.x())},
            {"y", double(global.y() - origin.y())},
            {"width", double(global.width())},
            {"height", double(global.height())}};
}

QString productName(const QScreen* screen)
{
    // When both manufacturer and model are empty the result is empty, which displayNames replaces
    // with the connector.
    return (screen->manufacturer() + QLatin1Char(' ') + screen->model()).trimmed();
}

QScreen* screenFor(const QRect& frame)
{
    // A frame whose centre lies on no screen falls back to the primary screen.
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

QPoint stationOrigin()
{
    const auto screens = QGuiApplication::screens();
    // Without any screen the origin is (0, 0).
    return screens.isEmpty() ? QPoint() : screens.first()->geometry().topLeft();
}

QStringList displayNames(const QList<std::pair<QString, QString>>& productsAndConnectors)
{
    // Counted in a first pass so that a product shared by several screens is recognised in the
    // second.
    std::multiset<QString> products;
    for (const auto& [product, connector] : productsAndConnectors)
        products.insert(product);
    QStringList names;
    for (const auto& [product, connector] : productsAndConnectors) {
        // E.g. [("Panel A","DP-1"), ("Panel A","DP-2"), ("","HDMI-1")] gives "Panel A (DP-1)",
        // "Panel A (DP-2)", "HDMI-1"; a repeated product with an empty connector stays bare.
        if (product.isEmpty())
            names << connector;
        else if (products.count(product) > 1 && !connector.isEmpty())
            names << product + QStringLiteral(" (") + connector + QLatin1Char(')');
        else
            names << product;
    }
    return names;
}

json::array displayList()
{
    const auto screens = QGuiApplication::screens();
    // Connector names are counted to decide whether each can serve as the display's identifier.
    std::multiset<QString> names;
    QList<std::pair<QString, QString>> products;
    for (const QScreen* screen : screens) {
        names.insert(screen->name());
        products.append({productName(screen), screen->name()});
    }
    const QStringList shown = displayNames(products);
    json::array list;
    // shown has one entry per screen in the same order, so index i names screen i.
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const QScreen* screen = screens[i];
        const bool namedUniquely = !screen->name().isEmpty() && names.count(screen->name()) == 1;
        json::object display = frameMap(screen->availableGeometry());
        // An empty or repeated connector name falls back to the screen's index, e.g. two screens
        // both named "" get ids "0" and "1".
        display["id"] = namedUniquely ? screen->name().toStdString() : std::to_string(i);
        display["name"] = shown[i].toStdString();
        display["primary"] = screen == QGuiApplication::primaryScreen();
        list.push_back(std::move(display));
    }
    return list;
}

bool canPositionWindows()
{
    // Decided by the platform plugin's name, so every plugin whose name starts with "wayland"
    // counts.
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

WindowBridge::WindowBridge(WindowHub& hub, std::string windowId, QWidget* window,
                           std::chrono::milliseconds transitionLimit)
    : QObject(window), hub_(hub), windowId_(std::move(windowId)), window_(window)
{
    transitionLimit_.setSingleShot(true);
    // If the window system never reports the target state, the timer still ends the transition so
    // a waiting placement is applied.
    transitionLimit_.setInterval(transitionLimit);
    connect(&transitionLimit_, &QTimer::timeout, this, &WindowBridge::endTransition);
    // Screens often change in bursts (a display added rearranges the others).
    displaysNotice_.setSingleShot(true);
    // Each screen signal restarts this single-shot timer, so a burst of changes within 50 ms
    // produces one displaysChanged call.
    displaysNotice_.setInterval(50);
    connect(&displaysNotice_, &QTimer::timeout, this, [this] { runDetached(tellDisplaysChanged(), "WindowBridge::tellDisplaysChanged"); });
    watchScreens();
    window->installEventFilter(this);
    // The handler holds only a QPointer, so a call arriving after the bridge is gone fails with
    // kWindowGoneCode.
    hub_.channel(windowId_, kChannel).setHostHandler([self = QPointer<WindowBridge>(this)](std::string method, json::value arguments) -> QCoro::Task<json::value> {
        if (!self)
            throw ChannelFailure(kWindowGoneCode, "Window not ready");
        co_return co_await self->handle(std::move(method), std::move(arguments));
    });
}

QCoro::Task<json::value> WindowBridge::handle(std::string method, json::value arguments)
{
    // window_ is a QPointer and becomes null once the widget is destroyed.
    if (!window_)
        throw ChannelFailure(kWindowGoneCode, "Window not ready");
    if (method == "capabilities")
        co_return json::object{{"multiWindow", true},
                               {"multipleDisplays", QGuiApplication::screens().size() > 1},
                               {"canPositionWindows", canPositionWindows()}};
    if (method == "displays")
        co_return displayList();
    if (method == "bounds")
        co_return bounds();
    if (method == "presentation")
        co_return presentation();
    if (method == "configure")
        co_return configure(arguments);
    if (method == "focus") {
        focus();
        co_return json::value();
    }
    if (method == "close") {
        // The reply goes first; the window closes on the next turn.
        QTimer::singleShot(0, window_, [window = window_] {
            if (window)
                window->close();
        });
        co_return json::value();
    }
    throw ChannelFailure(kNotImplementedCode, "Method not implemented: " + method);
}

json::object WindowBridge::bounds() const
{
    return frameMap(window_->frameGeometry());
}

json::object WindowBridge::presentation() const
{
    const bool actual = window_->isFullScreen();
    // Reports where the window is heading: a waiting placement wins, then the running transition's
    // target, then the actual state; e.g. while entering full screen fullscreen is true and
    // nativeFullscreen still false.
    const bool heading = pending_ ? pending_->fullscreen : transitionTarget_.value_or(actual);
    return {{"fullscreen", heading}, {"nativeFullscreen", actual}, {"transitioning", transitioning_}};
}

json::value WindowBridge::configure(const json::value& arguments)
{
    if (!arguments.is_object())
        invalidBounds();
    const json::object& map = arguments.get_object();
    const double x = boundNumber(map, "x");
    const double y = boundNumber(map, "y");
    const double width = boundNumber(map, "width");
    const double height = boundNumber(map, "height");
    // Sizes outside 100 to 16384 are rejected before the title or placement is touched.
    if (width < 100 || width > 16384 || height < 100 || height > 16384)
        invalidBounds();
    const json::value* title = map.if_contains("title");
    // A missing or non-string title resets the default title rather than keeping the previous one.
    window_->setWindowTitle(title && title->is_string() ? QString::fromUtf8(title->get_string().c_str())
                                                        : QString::fromUtf8(kDefaultTitle));
    const json::value* fullscreen = map.if_contains("fullscreen");
    const QPoint origin = stationOrigin();
    // Rounds to whole pixels and adds the origin: x 80.4 with the first screen at (1920, 0)
    // becomes global x 2000.
    const QRect frame(QPoint(int(std::lround(x)) + origin.x(), int(std::lround(y)) + origin.y()),
                      QSize(int(std::lround(width)), int(std::lround(height))));
    // A new request replaces any placement still waiting, so only the latest configure is applied;
    // full screen is asked for only by a boolean true.
    pending_ = Placement{frame, fullscreen && fullscreen->is_bool() && fullscreen->get_bool()};
    applyPlacement();
    window_->raise();
    window_->activateWindow();
    return json::value();
}

void WindowBridge::focus()
{
    // There is no dock to bring a hidden window back from: focusing shows it.
    if (!window_->isVisible())
        window_->show();
    window_->raise();
    window_->activateWindow();
}

void WindowBridge::applyPlacement()
{
    // Does nothing mid-transition; endTransition calls back here once it ends.
    if (transitioning_ || !pending_ || !window_)
        return;
    if (window_->isFullScreen()) {
        const QScreen* current = window_->screen();
        // Already full screen on the screen holding the target frame's centre: nothing changes and
        // the request is dropped.
        if (pending_->fullscreen && current && current->geometry().contains(pending_->frame.center())) {
            pending_.reset();
            return;
        }
        // Leave full screen first; the placement is applied once that is done.
        beginTransition(false);
        // pending_ stays set, so endTransition applies it once the window is windowed.
        window_->setWindowState(window_->windowState() & ~Qt::WindowFullScreen);
        return;
    }
    const Placement placement = *pending_;
    pending_.reset();
    placeFrame(placement.frame);
    if (!placement.fullscreen)
        return;
    // Kept pending with fullscreen set; the Show handler calls applyPlacement again, which places
    // the frame once more and then enters full screen.
    if (!window_->isVisible()) {
        // Full screen is entered once the window is shown, on the screen of its frame.
        pending_ = placement;
        return;
    }
    // Moving the native window to the target screen first makes full screen cover that screen.
    if (QWindow* handle = window_->windowHandle())
        handle->setScreen(screenFor(placement.frame));
    beginTransition(true);
    window_->setWindowState(window_->windowState() | Qt::WindowFullScreen);
}

QMargins WindowBridge::frameMargins() const
{
    const QWindow* handle = window_->windowHandle();
    // Without a native window the margins are zero.
    return handle ? handle->frameMargins() : QMargins();
}

bool WindowBridge::decorationChanged() const
{
    // Compared only for a visible, windowed window after placeFrame has recorded margins.
    return placedFrame_ && window_->isVisible() && !window_->isFullScreen() && frameMargins() != placedMargins_;
}

void WindowBridge::placeFrame(const QRect& frame)
{
    // Creating the native window (still hidden) makes the decoration known where the platform can tell it.
    window_->winId();
    placedFrame_ = frame;
    placedMargins_ = frameMargins();
    // The requested frame includes decorations, so the client is shrunk by them: a 1000×800 frame
    // with margins 1, 30, 1, 1 (left, top, right, bottom) gives a 998×769 client at (x+1, y+30).
    window_->setGeometry(frame.marginsRemoved(placedMargins_));
}

void WindowBridge::beginTransition(bool target)
{
    transitioning_ = true;
    transitionTarget_ = target;
    transitionLimit_.start();
}

void WindowBridge::endTransition()
{
    // Both the timer and a deferred call from the event filter may arrive; the later one finds
    // nothing to end.
    if (!transitioning_)
        return;
    transitioning_ = false;
    transitionTarget_.reset();
    transitionLimit_.stop();
    applyPlacement();
}

bool WindowBridge::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_)
        return false;
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
        // The window system has applied the state the transition leads to.
        if (transitioning_ && transitionTarget_ && window_->isFullScreen() == *transitionTarget_)
            QTimer::singleShot(0, this, &WindowBridge::endTransition);
        // The window manager tells the decoration only once it has framed the
        // window; the frame asked for is kept by shrinking the client.
        if (!transitioning_ && decorationChanged())
            QTimer::singleShot(0, this, [this] {
                // Checked again when the deferred call runs, since a transition may have begun or
                // the window gone meanwhile.
                if (window_ && !transitioning_ && decorationChanged())
                    placeFrame(*placedFrame_);
            });
        break;
    case QEvent::Show:
        QTimer::singleShot(0, this, [this] {
            // A placement that waited for the window to be shown is applied now.
            if (window_ && !window_->isFullScreen() && pending_)
                applyPlacement();
        });
        // Some window managers frame a newly mapped window without Qt seeing
        // it move; look at the decoration again a little later.
        for (const int delayMs : {0, 250, 1000})
            QTimer::singleShot(delayMs, this, [this] {
                // Skipped while a placement still waits, since applying it places the frame
                // anyway.
                if (window_ && !transitioning_ && !pending_ && decorationChanged())
                    placeFrame(*placedFrame_);
            });
        break;
    default:
        break;
    }
    // Events are only observed, never consumed.
    return false;
}

void WindowBridge::watchScreens()
{
    const auto follow = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, &displaysNotice_, qOverload<>(&QTimer::start));
        connect(screen, &QScreen::availableGeometryChanged, &displaysNotice_, qOverload<>(&QTimer::start));
    };
    for (QScreen* screen : QGuiApplication::screens())
        follow(screen);
    auto* application = qGuiApp;
    // Screens added later are followed too, and their arrival is itself reported.
    connect(application, &QGuiApplication::screenAdded, this, [this, follow](QScreen* screen) {
        follow(screen);
        displaysNotice_.start();
    });
    connect(application, &QGuiApplication::screenRemoved, &displaysNotice_, qOverload<>(&QTimer::start));
    connect(application, &QGuiApplication::primaryScreenChanged, &displaysNotice_, qOverload<>(&QTimer::start));
}

QCoro::Task<void> WindowBridge::tellDisplaysChanged()
{
    // The App's answer does not matter, nor does a window without a handler.
    try {
        co_await hub_.channel(windowId_, kChannel).invokeApp("displaysChanged", nullptr);
    } catch (const std::exception&) {
    }
}

} // namespace korvela::host
