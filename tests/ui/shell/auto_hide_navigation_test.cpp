/*
 * Exercises the auto-hiding navigation bar laid over a page: each test builds a window through the
 * fixture, drives it with key clicks, synthetic pointer events and button clicks, and checks the
 * panel's visibility, keyboard mode, hide timer and focus. The fixture gives the widget an
 * hour-long hide delay and zero animation, so the panel hides only when a test runs the timer out
 * through expireHideTimer, and visibility changes take effect at once. Selections reach the test
 * only through the callback, which appends each chosen index to selections. build must run before
 * any other helper, since they all read navigation.
 */
#include "ui/shell/auto_hide_navigation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

using namespace korvela;
using namespace std::chrono_literals;

namespace {

// Long enough never to run out by itself: the tests run the timer out when
// they mean to, so a loaded machine cannot hide the panel under them.
constexpr auto kNeverByItself = 1h;

// Builds destinations with empty icons from UTF-8 labels, keeping their order; an empty list gives
// an empty vector.
std::vector<NavigationDestination> destinations(std::initializer_list<const char*> labels)
{
    std::vector<NavigationDestination> result;
    for (const char* label : labels)
        result.push_back({QIcon(), QString::fromUtf8(label)});
    return result;
}

// A window 800 × 600 whose page holds one text field, with the navigation laid over it.
class NavigationTest : public ::testing::Test {
protected:
    void build(std::vector<NavigationDestination> items, int selected = 0)
    {
        // The page, its field and layout are made here, and the page is then handed to the widget
        // as its content.
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        field = new QLineEdit(page);
        layout->addWidget(field);
        layout->addStretch();
        navigation = std::make_unique<AutoHideNavigation>(
            page, std::move(items), selected, [this](int index) { selections.push_back(index); }, kNeverByItself);
        // A zero duration makes the slide and fade finish at once, so checks made right after a
        // key or pointer event see the final state; HidingAnimatesTheSlideAndFadeToTheEnd sets a
        // longer one itself.
        navigation->setAnimationDuration(0ms);
        // The 800 × 600 size is what the pointer-zone cases near y 600 and the bottom-margin check
        // are measured against.
        navigation->resize(800, 600);
        navigation->show();
        navigation->activateWindow();
        // Key clicks and focus checks in the tests only work once the window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(navigation.get()));
    }

    // Runs the hide timer out now; false when it was not running.
    bool expireHideTimer()
    {
        // The timer is found by object name, so this helper depends on the widget naming it
        // navigationHideTimer; a missing or stopped timer gives false.
        auto* timer = navigation->findChild<QTimer*>(QStringLiteral("navigationHideTimer"));
        if (!timer || !timer->isActive())
            return false;
        // Restarting with zero makes it due on the next pass of the event loop; qWaitFor then
        // processes events until the timer reports inactive, giving up after 2000 ms.
        timer->start(0);
        return QTest::qWaitFor([timer] { return !timer->isActive(); }, 2000);
    }

    // True only when the timer was running, stopped in time and left the panel hidden.
    bool hideByTimer() { return expireHideTimer() && !navigation->panelVisible(); }

    void pointer(QEvent::Type type, int y, Qt::MouseButtons buttons = Qt::NoButton)
    {
        // Events go straight to the content widget at x 400 through sendEvent, so no real cursor
        // moves and the result is known as soon as the call returns.
        QWidget* target = navigation->content();
        const QPoint local(400, y);
        // A move carries no button; a press carries the left button, both as the event's button
        // and in buttons.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, local, target->mapToGlobal(local), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    void press(int y) { pointer(QEvent::MouseButtonPress, y, Qt::LeftButton); }
    void hover(int y) { pointer(QEvent::MouseMove, y); }

    QLineEdit* field = nullptr;
    std::unique_ptr<AutoHideNavigation> navigation;
    std::vector<int> selections;
};

// Besides the starting state, checks the handle that takes the panel's place once the timer has
// run out: its text, tooltip, accessible name and fixed 220 × 44 size.
TEST_F(NavigationTest, StartsVisibleAndHidesAfterTheDelayLeavingTheHandle)
{
    build(destinations({"Обзор", "Насосы"}));
    EXPECT_TRUE(navigation->panelVisible());
    EXPECT_TRUE(navigation->hideTimerActive());
    EXPECT_FALSE(navigation->handle()->isVisible());

    ASSERT_TRUE(hideByTimer());
    EXPECT_TRUE(navigation->handle()->isVisible());
    EXPECT_EQ(navigation->handle()->text(), QStringLiteral("Меню • F6"));
    EXPECT_EQ(navigation->handle()->toolTip(), QStringLiteral("Навигация • F6"));
    EXPECT_EQ(navigation->handle()->accessibleName(), QStringLiteral("Показать навигацию. Клавиша F6"));
    EXPECT_EQ(navigation->handle()->size(), QSize(220, 44));
    // A hidden panel neither takes the pointer nor the focus.
    EXPECT_FALSE(navigation->panel()->isVisible());
    // While hidden, every destination button is out of the tab chain, so Tab cannot land on an
    // invisible button.
    for (QAbstractButton* button : navigation->destinationButtons())
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
}

TEST_F(NavigationTest, OneDestinationIsASingleButtonAndABarMarksTheSelection)
{
    // A single destination is a plain, non-checkable button that still calls back with index 0;
    // three destinations become checkable bar buttons.
    build(destinations({"Администрирование"}));
    ASSERT_EQ(navigation->destinationButtons().size(), 1u);
    QAbstractButton* single = navigation->destinationButtons().front();
    EXPECT_EQ(single->text(), QStringLiteral("Администрирование"));
    EXPECT_FALSE(single->isCheckable());
    QTest::mouseClick(single, Qt::LeftButton);
    EXPECT_EQ(selections, std::vector<int>{0});

    navigation->setDestinations(destinations({"Обзор", "Насосы", "Администрирование"}), 1);
    const auto bar = navigation->destinationButtons();
    ASSERT_EQ(bar.size(), 3u);
    EXPECT_EQ(navigation->panel()->height(), AutoHideNavigation::kBarHeight);
    EXPECT_LE(navigation->panel()->width(), AutoHideNavigation::kPanelMaxWidth);
    // geometry().bottom() is the last pixel row, so adding 1 gives the panel's lower edge, which
    // must sit kPanelMargin above the 600-pixel bottom.
    EXPECT_EQ(navigation->panel()->geometry().bottom() + 1, 600 - AutoHideNavigation::kPanelMargin);
    // Only the index passed to setDestinations, here 1, is checked.
    for (size_t i = 0; i < bar.size(); ++i)
        EXPECT_EQ(bar[i]->isChecked(), i == 1) << i;
}

TEST_F(NavigationTest, PointerSelectionCallsBackAndHidesAfterTheDelay)
{
    build(destinations({"Обзор", "Насосы"}));
    QAbstractButton* second = navigation->destinationButtons()[1];
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_EQ(selections, std::vector<int>{1});
    // The bar shows what the shell selects, not what was clicked.
    EXPECT_FALSE(second->isChecked());
    EXPECT_FALSE(navigation->keyboardMode());
    // A pointer selection leaves keyboard mode off, so the hide timer runs again and the panel
    // hides as usual.
    EXPECT_TRUE(navigation->hideTimerActive());
    EXPECT_TRUE(hideByTimer());
}

TEST_F(NavigationTest, KeyboardRevealFocusesTheFirstDestinationAndStaysUntilEscape)
{
    build(destinations({"Обзор", "Насосы"}));
    ASSERT_TRUE(hideByTimer());
    field->setFocus();

    // F6 from the text field shows the panel in keyboard mode with the timer stopped; the focus
    // reaches the first button later, hence the wait below.
    QTest::keyClick(field, Qt::Key_F6);
    EXPECT_TRUE(navigation->panelVisible());
    EXPECT_TRUE(navigation->keyboardMode());
    EXPECT_FALSE(navigation->hideTimerActive());
    QAbstractButton* first = navigation->destinationButtons().front();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->hasFocus(); }, 1000));

    // Moving through the bar keeps it open: no hide timer runs meanwhile.
    QTest::keyClick(first, Qt::Key_Tab);
    EXPECT_FALSE(navigation->hideTimerActive());
    EXPECT_TRUE(navigation->panelVisible());
    EXPECT_TRUE(navigation->navigationHasFocus());

    // Enter on a destination selects it without ending keyboard work.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(selections, std::vector<int>{1});
    EXPECT_FALSE(navigation->hideTimerActive());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(navigation->panelVisible());
    EXPECT_FALSE(navigation->keyboardMode());
    // Escape hides the panel, ends keyboard mode and hands the focus to the navigation widget
    // itself, whose accessible name becomes kContentFocusName.
    EXPECT_EQ(QApplication::focusWidget(), navigation.get());
    EXPECT_EQ(navigation->accessibleName(), AutoHideNavigation::kContentFocusName);
}

TEST_F(NavigationTest, RebuildingTheBarKeepsTheKeyboardUserOnTheirDestination)
{
    build(destinations({"Обзор", "Насосы", "Администрирование"}));
    QTest::keyClick(navigation.get(), Qt::Key_F6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigation->destinationButtons().front()->hasFocus(); }, 1000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // After Tab the focus sits on button 1; rebuilding with the same labels and selection 1 must
    // put it on the new button at that index and keep the panel shown.
    navigation->setDestinations(destinations({"Обзор", "Насосы", "Администрирование"}), 1);
    EXPECT_EQ(QApplication::focusWidget(), navigation->destinationButtons()[1]);
    EXPECT_TRUE(navigation->panelVisible());
}

TEST_F(NavigationTest, ShortcutsNeedTheirExactModifiers)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool reveals;
    };
    // Only F6 alone and Alt+N alone reveal; N alone, Alt+Ctrl+N and Shift+F6 must not, so an extra
    // modifier blocks the shortcut.
    const Case cases[] = {
        {Qt::Key_F6, Qt::NoModifier, true},
        {Qt::Key_N, Qt::AltModifier, true},
        {Qt::Key_N, Qt::NoModifier, false},
        {Qt::Key_N, Qt::AltModifier | Qt::ControlModifier, false},
        {Qt::Key_F6, Qt::ShiftModifier, false},
    };
    build(destinations({"Обзор", "Насосы"}));
    for (const Case& c : cases) {
        // Escape first makes sure the panel is hidden, whatever the previous case left, and the
        // focus is put back on the navigation widget before the key.
        QTest::keyClick(navigation.get(), Qt::Key_Escape);
        ASSERT_FALSE(navigation->panelVisible());
        navigation->setFocus();
        QTest::keyClick(navigation.get(), c.key, c.modifiers);
        EXPECT_EQ(navigation->panelVisible(), c.reveals) << c.key << " " << c.modifiers;
        EXPECT_EQ(navigation->keyboardMode(), c.reveals);
    }
}

TEST_F(NavigationTest, PointerNearTheBottomEdgeReveals)
{
    struct Case {
        int y;
        bool reveals;
    };
    // The zone reaches exactly 72 above the bottom edge.
    const Case cases[] = {{600 - 72, true}, {599, true}, {600 - 73, false}, {10, false}};
    build(destinations({"Обзор", "Насосы"}));
    for (const Case& c : cases) {
        // Each y is tried twice, as a hover and as a press, each time from a hidden panel.
        QTest::keyClick(navigation.get(), Qt::Key_Escape);
        hover(c.y);
        EXPECT_EQ(navigation->panelVisible(), c.reveals) << "hover at " << c.y;
        QTest::keyClick(navigation.get(), Qt::Key_Escape);
        press(c.y);
        EXPECT_EQ(navigation->panelVisible(), c.reveals) << "press at " << c.y;
    }
}

TEST_F(NavigationTest, PressAwayFromTheBottomEndsKeyboardWork)
{
    build(destinations({"Обзор", "Насосы"}));
    QTest::keyClick(navigation.get(), Qt::Key_F6);
    ASSERT_TRUE(navigation->keyboardMode());
    // A press at y 100, far above the 72-pixel zone, ends keyboard mode and lets the timer hide
    // the panel again.
    press(100);
    EXPECT_FALSE(navigation->keyboardMode());
    EXPECT_TRUE(navigation->hideTimerActive());
    EXPECT_TRUE(hideByTimer());
}

TEST_F(NavigationTest, HandleKeepsKeyboardModeForThePointerAndSetsItOtherwise)
{
    build(destinations({"Обзор", "Насосы"}));
    ASSERT_TRUE(hideByTimer());
    // A pointer click on the handle reveals the panel without keyboard mode.
    QTest::mouseClick(navigation->handle(), Qt::LeftButton);
    EXPECT_TRUE(navigation->panelVisible());
    EXPECT_FALSE(navigation->keyboardMode());

    ASSERT_TRUE(hideByTimer());
    // Assistive technology presses the button without a pointer.
    QSignalSpy clicked(navigation->handle(), &QAbstractButton::clicked);
    // animateClick emits clicked after a short delay with no mouse event, and this path must
    // reveal the panel in keyboard mode.
    navigation->handle()->animateClick();
    ASSERT_TRUE(clicked.wait(1000));
    EXPECT_TRUE(navigation->panelVisible());
    EXPECT_TRUE(navigation->keyboardMode());
}

// The panel stays while the pointer rests on it, however long, and hides
// after the delay once the pointer has left it.
TEST_F(NavigationTest, APointerRestingOnThePanelKeepsItShown)
{
    build(destinations({"Обзор", "Насосы"}));
    QWidget* panel = navigation->panel();
    QTest::mouseMove(panel, panel->rect().center());
    // QTest::mouseMove goes through the window system, so the test waits until underMouse reports
    // the pointer on the panel before running the timer out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->underMouse(); }, 2000));
    // The timer was running and is made to fire, yet the panel stays while the pointer rests on
    // it.
    EXPECT_TRUE(expireHideTimer());
    EXPECT_TRUE(navigation->panelVisible());

    QTest::mouseMove(navigation->content(), QPoint(400, 100));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->underMouse(); }, 2000));
    // Leaving the panel starts the timer again instead of hiding at once.
    EXPECT_TRUE(navigation->hideTimerActive());
    EXPECT_TRUE(navigation->panelVisible());
    EXPECT_TRUE(hideByTimer());
}

TEST_F(NavigationTest, TheContentTakesTheFocusWhenFirstShown)
{
    build(destinations({"Обзор", "Насосы"}));
    // Right after build the navigation widget itself, not the text field, holds the focus.
    EXPECT_EQ(QApplication::focusWidget(), navigation.get());
}

TEST_F(NavigationTest, HidingAnimatesTheSlideAndFadeToTheEnd)
{
    build(destinations({"Обзор", "Насосы"}));
    navigation->setAnimationDuration(30ms);
    const int restingTop = navigation->panel()->y();
    QTest::keyClick(navigation.get(), Qt::Key_Escape);
    // With 30 ms the panel is still visible right after Escape.
    EXPECT_TRUE(navigation->panel()->isVisible());  // still fading out
    ASSERT_TRUE(QTest::qWaitFor([&] { return !navigation->panel()->isVisible(); }, 2000));
    // Once hidden, the panel has slid down by 1.6 × kBarHeight, cut to an int; F6 then slides it
    // back to its resting top.
    EXPECT_EQ(navigation->panel()->y(), restingTop + static_cast<int>(1.6 * AutoHideNavigation::kBarHeight));

    QTest::keyClick(navigation.get(), Qt::Key_F6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigation->panel()->y() == restingTop; }, 2000));
}

} // namespace
