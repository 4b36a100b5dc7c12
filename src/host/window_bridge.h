#pragma once

#include "core/json.h"
#include "platform/window_hub.h"

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <optional>

class QScreen;
class QWidget;

namespace korvela::host {

// Station coordinates are Qt's global coordinates moved so that the first
// screen's top-left corner is the origin.
QPoint stationOrigin();
// The screens as "displays" reports them: available area in station
// coordinates, connector name as identifier (the index where names are empty
// or repeat), manufacturer and model as the name when known.
json::array displayList();
// The names shown for screens, given each one's product name (manufacturer and
// model, empty when unknown) and connector: the product where it is known and
// told apart, else with the connector added ("Dell U2720Q (DP-1)"), the bare
// connector where the product is unknown.
QStringList displayNames(const QList<std::pair<QString, QString>>& productsAndConnectors);
// Whether the window system lets the station place windows (Wayland does not).
bool canPositionWindows();

// Answers the "korvela/window" channel of one window: displays, capabilities,
// the window's frame (decorations included), title and full-screen state,
// focus and close; and tells the App when screens change. It lives as long as
// its window. A placement that arrives while the window changes full-screen
// state waits for the change to finish (or for the time limit).
class WindowBridge : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kTransitionLimit{1500};
    static constexpr const char* kDefaultTitle = "KORVELA SCADA";

    WindowBridge(WindowHub& hub, std::string windowId, QWidget* window,
                 std::chrono::milliseconds transitionLimit = kTransitionLimit);

    bool transitioning() const { return transitioning_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Placement {
        QRect frame; // global coordinates, decorations included
        bool fullscreen = false;
    };

    QCoro::Task<json::value> handle(std::string method, json::value arguments);
    json::value configure(const json::value& arguments);
    json::object bounds() const;
    json::object presentation() const;
    void focus();
    void applyPlacement();
    void placeFrame(const QRect& frame);
    void beginTransition(bool target);
    void endTransition();
    QMargins frameMargins() const;
    bool decorationChanged() const;
    void watchScreens();
    QCoro::Task<void> tellDisplaysChanged();

    WindowHub& hub_;
    std::string windowId_;
    QPointer<QWidget> window_;
    std::optional<Placement> pending_;
    bool transitioning_ = false;
    std::optional<bool> transitionTarget_;
    QTimer transitionLimit_;
    QTimer displaysNotice_;
    // The frame last asked for and the decoration it was converted with, so
    // that a decoration learnt only once the window is shown corrects the
    // client size instead of growing the window.
    std::optional<QRect> placedFrame_;
    QMargins placedMargins_;
};

} // namespace korvela::host
