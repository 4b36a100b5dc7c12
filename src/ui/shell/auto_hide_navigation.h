#pragma once

#include "core/export.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <vector>

class QAbstractButton;
class QGraphicsOpacityEffect;
class QPushButton;
class QVariantAnimation;

namespace korvela {

struct NavigationDestination {
    QIcon icon;
    QString label;
};

// Lays the page navigation over the bottom of the page area and keeps it out
// of the way: the panel shows when the operator points at the bottom edge,
// presses F6 or Alt+N, and hides again a few seconds after the last pointer
// use. While the operator works the panel with the keyboard it stays.
class KORVELA_EXPORT AutoHideNavigation : public QWidget {
    Q_OBJECT

public:
    using Selection = std::function<void(int index)>;

    static constexpr std::chrono::milliseconds kHideDelay{3000};
    static constexpr std::chrono::milliseconds kAnimationDuration{160};
    static constexpr int kPointerZone = 72;
    static constexpr int kPanelMargin = 8;
    static constexpr int kPanelMaxWidth = 780;
    static constexpr int kBarHeight = 54;
    static constexpr int kHandleWidth = 220;
    static constexpr int kHandleHeight = 44;
    // How far the hidden panel slides down, in panel heights.
    static constexpr double kSlideDistance = 1.6;

    static inline const QString kNavigationScopeName = QStringLiteral("SCADA navigation");
    static inline const QString kContentFocusName = QStringLiteral("SCADA content shortcuts");

    // `content` fills the whole area and becomes a child of the navigation.
    AutoHideNavigation(QWidget* content, std::vector<NavigationDestination> destinations, int selectedIndex,
                       Selection onSelected, std::chrono::milliseconds hideDelay = kHideDelay,
                       QWidget* parent = nullptr);
    ~AutoHideNavigation() override;

    // The shell rebuilds its screen on every change; the panel keeps its
    // visibility, keyboard mode and timer across such updates.
    void setDestinations(std::vector<NavigationDestination> destinations, int selectedIndex);
    void setAnimationDuration(std::chrono::milliseconds duration) { animationDuration_ = duration; }

    QWidget* content() const { return content_; }
    QWidget* panel() const { return panel_; }
    QAbstractButton* handle() const;
    // The destination buttons in order (a single button in the one-destination form).
    std::vector<QAbstractButton*> destinationButtons() const;
    int selectedIndex() const { return selectedIndex_; }

    bool panelVisible() const { return visible_; }
    bool keyboardMode() const { return keyboardMode_; }
    // The timer is the child "navigationHideTimer": tests run it out without waiting.
    bool hideTimerActive() const { return hideTimer_.isActive(); }
    // Whether the focus is inside the navigation scope.
    bool navigationHasFocus() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class Handle;

    void reveal(bool keyboard = false);
    void arm();
    void hideNow();
    void hideTimerElapsed();

    void rebuildPanel();
    void select(int index);
    void focusFirstDestination();
    bool handleKey(QKeyEvent* event);
    void handlePointer(QEvent* event);
    bool inArea(QObject* object) const;
    bool inBottomZone(const QPoint& globalPosition) const;
    void animateTo(double shown);
    void applyShown(double shown);
    void setPanelInteractive(bool interactive);
    void layoutOverlays();
    QSize panelSize() const;

    QWidget* content_;
    std::vector<NavigationDestination> destinations_;
    int selectedIndex_;
    Selection onSelected_;
    std::chrono::milliseconds hideDelay_;
    std::chrono::milliseconds animationDuration_ = kAnimationDuration;

    bool visible_ = true;
    bool keyboardMode_ = false;
    bool firstShown_ = false;
    double shown_ = 1.0;
    QTimer hideTimer_;

    QWidget* panel_;
    QGraphicsOpacityEffect* panelOpacity_;
    std::vector<QAbstractButton*> buttons_;
    Handle* handle_;
    QVariantAnimation* animation_;
};

} // namespace korvela
