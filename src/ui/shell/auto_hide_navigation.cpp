/*
 * Puts a content widget under a navigation bar that slides up from the bottom edge, plus a small
 * handle tab that stands in for the bar while it is hidden. The widget filters events for the
 * whole application and reacts only to those aimed at itself or its children. F6 or Alt+N reveals
 * the bar in keyboard mode, Escape hides it, and the pointer near the bottom edge reveals it in
 * pointer mode. Only pointer mode arms the hide timer, so in keyboard mode the bar stays until
 * Escape or a pointer press outside the bottom zone. A selection goes to the onSelected_ callback,
 * and the shell then sends back new destinations through setDestinations(), which rebuilds the
 * buttons.
 */
#include "ui/shell/auto_hide_navigation.h"

#include "ui/base/pressable_button.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVariantAnimation>
#include <algorithm>

namespace korvela {

namespace {

// Destinations react to Enter as well as Space, as operators expect of a bar.
template <typename Button>
class DestinationButton final : public Button {
public:
    using Button::Button;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Return and keypad Enter click the button; every other key, including Space, goes to the
        // base class.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            this->click();
            return;
        }
        Button::keyPressEvent(event);
    }
};

QIcon upwardArrowIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    // Draws the arrow as a single closed polygon: a point at the top centre, a wide head at y 20
    // and a narrower shaft down to y 26.
    arrow.moveTo(16, 7);
    arrow.lineTo(27, 20);
    arrow.lineTo(20, 20);
    arrow.lineTo(20, 26);
    arrow.lineTo(12, 26);
    arrow.lineTo(12, 20);
    arrow.lineTo(5, 20);
    arrow.closeSubpath();
    painter.fillPath(arrow, QColor(0xD2, 0xE6, 0xEB));
    return QIcon(pixmap);
}

bool onlyModifier(const QKeyEvent* event, Qt::KeyboardModifiers wanted)
{
    // The keypad flag is masked out, so a key from the numeric keypad matches the same as one from
    // the main block.
    return (event->modifiers() & ~Qt::KeypadModifier) == wanted;
}

} // namespace

// The tab at the bottom edge that stands in for the hidden panel. A pointer
// press keeps the present keyboard mode; activation without a pointer (keys,
// assistive technology) reveals the panel for keyboard work.
class AutoHideNavigation::Handle final : public QPushButton {
public:
    explicit Handle(QWidget* parent) : QPushButton(upwardArrowIcon(), QStringLiteral("Меню • F6"), parent)
    {
        setObjectName(QStringLiteral("navigationHandle"));
        setToolTip(QStringLiteral("Навигация • F6"));
        setAccessibleName(QStringLiteral("Показать навигацию. Клавиша F6"));
        // The handle never takes keyboard focus, so Tab moves only through the content and the
        // visible bar.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }

    bool pointerActivation() const { return pointerActivation_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // QPushButton emits clicked() inside its release handler, so the connected slot sees true
        // only for a pointer click.
        pointerActivation_ = true;
        QPushButton::mouseReleaseEvent(event);
        pointerActivation_ = false;
    }

private:
    bool pointerActivation_ = false;
};

AutoHideNavigation::AutoHideNavigation(QWidget* content, std::vector<NavigationDestination> destinations,
                                       int selectedIndex, Selection onSelected,
                                       std::chrono::milliseconds hideDelay, QWidget* parent)
    : QWidget(parent),
      content_(content),
      destinations_(std::move(destinations)),
      selectedIndex_(selectedIndex),
      onSelected_(std::move(onSelected)),
      hideDelay_(hideDelay),
      panel_(new QFrame(this)),
      panelOpacity_(new QGraphicsOpacityEffect(panel_)),
      handle_(new Handle(this)),
      animation_(new QVariantAnimation(this))
{
    setAccessibleName(kContentFocusName);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    // A null content is allowed; then only the bar and handle are laid out.
    if (content_) {
        content_->setParent(this);
        content_->show();
    }

    panel_->setObjectName(kNavigationScopeName);
    panel_->setAccessibleName(kNavigationScopeName);
    panel_->setAutoFillBackground(true);
    panelOpacity_->setOpacity(1.0);
    panel_->setGraphicsEffect(panelOpacity_);
    // The layout is owned by panel_ and later reached through panel_->layout().
    new QHBoxLayout(panel_);
    panel_->layout()->setContentsMargins(6, 4, 6, 4);
    panel_->layout()->setSpacing(4);

    handle_->setFixedSize(kHandleWidth, kHandleHeight);
    handle_->hide();
    connect(handle_, &QPushButton::clicked, this,
            [this] { reveal(handle_->pointerActivation() ? keyboardMode_ : true); });

    hideTimer_.setParent(this);
    hideTimer_.setObjectName(QStringLiteral("navigationHideTimer"));
    hideTimer_.setSingleShot(true);
    connect(&hideTimer_, &QTimer::timeout, this, &AutoHideNavigation::hideTimerElapsed);

    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyShown(value.toDouble()); });
    // Hides the panel only if it was fading out, so a fade-in that finishes leaves it shown.
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        if (!visible_)
            panel_->hide();
    });

    rebuildPanel();
    // The application-wide filter lets keys and pointer moves aimed at any child widget reach
    // handleKey() and handlePointer().
    qApp->installEventFilter(this);
}

AutoHideNavigation::~AutoHideNavigation()
{
    // Removes the filter first so no event reaches a widget being destroyed.
    qApp->removeEventFilter(this);
    hideTimer_.stop();
}

QAbstractButton* AutoHideNavigation::handle() const
{
    return handle_;
}

std::vector<QAbstractButton*> AutoHideNavigation::destinationButtons() const
{
    return buttons_;
}

bool AutoHideNavigation::navigationHasFocus() const
{
    const QWidget* focused = QApplication::focusWidget();
    return focused && (focused == panel_ || panel_->isAncestorOf(focused));
}

void AutoHideNavigation::setDestinations(std::vector<NavigationDestination> destinations, int selectedIndex)
{
    const bool hadFocus = navigationHasFocus();
    int focusedIndex = -1;
    for (size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i]->hasFocus())
            focusedIndex = static_cast<int>(i);
    destinations_ = std::move(destinations);
    selectedIndex_ = selectedIndex;
    rebuildPanel();
    // Keep the keyboard user where they were when the bar is rebuilt under them.
    if (hadFocus && !buttons_.empty())
        buttons_[std::clamp(focusedIndex, 0, static_cast<int>(buttons_.size()) - 1)]->setFocus(Qt::OtherFocusReason);
}

void AutoHideNavigation::rebuildPanel()
{
    // A button may be rebuilt from inside its own click; it goes once the click is done.
    for (QAbstractButton* button : buttons_) {
        button->hide();
        // deleteLater keeps the clicked button alive until its own click handling returns.
        button->deleteLater();
    }
    buttons_.clear();
    auto* layout = static_cast<QHBoxLayout*>(panel_->layout());
    while (QLayoutItem* item = layout->takeAt(0))
        delete item;

    // One destination gets a plain button sized to its hint, and panelSize() uses that hint; more
    // get checkable tool buttons that share the full width.
    if (destinations_.size() == 1) {
        auto* button = new DestinationButton<QPushButton>(destinations_.front().icon, destinations_.front().label, panel_);
        button->setMinimumHeight(kBarHeight - 8);
        connect(button, &QPushButton::clicked, this, [this] { select(0); });
        layout->addWidget(button);
        buttons_.push_back(button);
    } else {
        for (size_t i = 0; i < destinations_.size(); ++i) {
            auto* button = new DestinationButton<PressableToolButton>(panel_);
            button->setIcon(destinations_[i].icon);
            button->setText(destinations_[i].label);
            button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
            button->setCheckable(true);
            button->setChecked(static_cast<int>(i) == selectedIndex_);
            button->setAutoRaise(true);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            const int index = static_cast<int>(i);
            // The shell decides what is selected; the bar only shows it.
            connect(button, &QToolButton::clicked, this, [this, button, index] {
                // A click toggles the checkable button; this puts its mark back to what
                // selectedIndex_ says, which only setDestinations() changes.
                button->setChecked(index == selectedIndex_);
                select(index);
            });
            layout->addWidget(button);
            buttons_.push_back(button);
        }
    }
    // Shown now rather than on the next pass of the event loop, so that the
    // focus can move onto them straight away.
    for (QAbstractButton* button : buttons_)
        button->show();
    // New buttons get the same mouse and focus behaviour as the bar's present visibility.
    setPanelInteractive(visible_);
    layoutOverlays();
}

void AutoHideNavigation::select(int index)
{
    // If the callback deletes this widget, arm() is skipped.
    QPointer<AutoHideNavigation> self(this);
    if (onSelected_)
        onSelected_(index);
    if (self)
        arm();
}

void AutoHideNavigation::reveal(bool keyboard)
{
    keyboardMode_ = keyboard;
    // A second reveal while the bar is already shown only updates the mode and the timer, with no
    // new animation.
    if (!visible_) {
        visible_ = true;
        handle_->hide();
        panel_->show();
        panel_->raise();
        setPanelInteractive(true);
        animateTo(1.0);
    }
    arm();
    if (keyboardMode_)
        QTimer::singleShot(0, this, &AutoHideNavigation::focusFirstDestination);
}

void AutoHideNavigation::arm()
{
    hideTimer_.stop();
    // In keyboard mode the timer stays stopped, so the bar does not hide on its own.
    if (!keyboardMode_)
        hideTimer_.start(hideDelay_);
}

void AutoHideNavigation::hideTimerElapsed()
{
    // A pointer resting on the panel is still using it; leaving it re-arms.
    if (panel_->underMouse())
        return;
    hideNow();
}

void AutoHideNavigation::hideNow()
{
    hideTimer_.stop();
    keyboardMode_ = false;
    if (navigationHasFocus())
        setFocus(Qt::OtherFocusReason);
    if (visible_) {
        visible_ = false;
        setPanelInteractive(false);
        handle_->show();
        handle_->raise();
        animateTo(0.0);
    }
}

void AutoHideNavigation::focusFirstDestination()
{
    // Leaves the focus alone if it is already on the bar, or if the bar was hidden or pointer mode
    // took over since the reveal.
    if (!keyboardMode_ || !visible_ || navigationHasFocus() || buttons_.empty())
        return;
    buttons_.front()->setFocus(Qt::TabFocusReason);
}

void AutoHideNavigation::setPanelInteractive(bool interactive)
{
    // A hidden bar lets pointer input through to the content and drops its buttons out of the Tab
    // order.
    panel_->setAttribute(Qt::WA_TransparentForMouseEvents, !interactive);
    for (QAbstractButton* button : buttons_)
        button->setFocusPolicy(interactive ? Qt::StrongFocus : Qt::NoFocus);
}

void AutoHideNavigation::animateTo(double shown)
{
    animation_->stop();
    // A duration of zero or less applies the end state at once, including hiding the panel.
    if (animationDuration_.count() <= 0) {
        applyShown(shown);
        if (!visible_)
            panel_->hide();
        return;
    }
    // Starts from the current shown_, so reversing mid-animation goes on from where the panel is
    // now.
    animation_->setStartValue(shown_);
    animation_->setEndValue(shown);
    animation_->setDuration(static_cast<int>(animationDuration_.count()));
    animation_->start();
}

void AutoHideNavigation::applyShown(double shown)
{
    shown_ = shown;
    panelOpacity_->setOpacity(shown);
    // Every animation step moves the panel, because the slide offset in layoutOverlays() depends
    // on shown_.
    layoutOverlays();
}

QSize AutoHideNavigation::panelSize() const
{
    // Clamped at zero so a widget narrower than both margins gives an empty width instead of a
    // negative one.
    const int available = std::max(0, width() - 2 * kPanelMargin);
    const int widest = std::min(kPanelMaxWidth, available);
    if (destinations_.size() == 1)
        return {std::min(widest, panel_->sizeHint().width()), kBarHeight};
    return {widest, kBarHeight};
}

void AutoHideNavigation::layoutOverlays()
{
    if (content_)
        content_->setGeometry(rect());
    const QSize size = panelSize();
    // shown_ 1 gives no offset; shown_ 0 lowers the panel by kSlideDistance times its height, and
    // 0.5 by half of that.
    const int slide = static_cast<int>(kSlideDistance * size.height() * (1.0 - shown_));
    panel_->setGeometry((width() - size.width()) / 2, height() - kPanelMargin - size.height() + slide, size.width(),
                        size.height());
    handle_->move((width() - kHandleWidth) / 2, height() - kHandleHeight);
    // Raised on every layout so the overlays stay above the content even after the content is
    // reparented or shown again.
    panel_->raise();
    handle_->raise();
}

void AutoHideNavigation::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutOverlays();
}

void AutoHideNavigation::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The focus and timer setup below runs only on the first show, not each time the widget is
    // shown again.
    if (firstShown_)
        return;
    firstShown_ = true;
    layoutOverlays();
    const QWidget* focused = QApplication::focusWidget();
    if (!focused || !isAncestorOf(focused))
        setFocus(Qt::OtherFocusReason);
    arm();
}

bool AutoHideNavigation::inArea(QObject* object) const
{
    // Objects that are not widgets never count as inside the area.
    auto* widget = qobject_cast<QWidget*>(object);
    return widget && (widget == this || isAncestorOf(widget));
}

bool AutoHideNavigation::inBottomZone(const QPoint& globalPosition) const
{
    // Converts global coordinates to this widget's, so the zone is the bottom kPointerZone pixels
    // of its height.
    return mapFromGlobal(globalPosition).y() >= height() - kPointerZone;
}

bool AutoHideNavigation::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        // A key is consumed only when handleKey() acted on it; any other key still reaches its
        // target.
        if (inArea(watched))
            return handleKey(static_cast<QKeyEvent*>(event));
        break;
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
        if (inArea(watched))
            handlePointer(event);
        break;
    case QEvent::Leave:
        // Leaving the panel restarts the hide delay that hideTimerElapsed() skipped while the
        // pointer rested on it.
        if (watched == panel_ && visible_)
            arm();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

bool AutoHideNavigation::handleKey(QKeyEvent* event)
{
    // Any key pressed while the focus is on the bar turns pointer mode into keyboard mode and
    // stops the pending hide.
    if (navigationHasFocus()) {
        keyboardMode_ = true;
        hideTimer_.stop();
    }
    const int key = event->key();
    if ((key == Qt::Key_F6 && onlyModifier(event, Qt::NoModifier))
        || (key == Qt::Key_N && onlyModifier(event, Qt::AltModifier))) {
        reveal(true);
        return true;
    }
    // Escape closes the bar even when it is already hidden, which still clears keyboard mode.
    if (key == Qt::Key_Escape && onlyModifier(event, Qt::NoModifier)) {
        hideNow();
        return true;
    }
    return false;
}

void AutoHideNavigation::handlePointer(QEvent* event)
{
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // Only pointer moves and presses reach this function, so the static_cast to QMouseEvent holds.
    const bool nearBottom = inBottomZone(mouse->globalPosition().toPoint());
    if (event->type() == QEvent::MouseMove) {
        if (nearBottom)
            reveal(false);
        return;
    }
    if (nearBottom) {
        reveal(false);
    } else {
        // A press away from the bottom edge ends keyboard mode and starts the hide delay, so the
        // bar leaves after hideDelay_.
        keyboardMode_ = false;
        arm();
    }
}

} // namespace korvela
