/*
 * Tests PageSlider and PageSwitch, which send the value or state an operator picks through a
 * FakeDataSource action. The slider takes its bounds, step and unit from the declared action. It
 * moves by keys or a typed number and sends its target with a button that behaves like
 * ActionButton, including confirmation. The switch asks a yes/no question and sends the opposite
 * of the current state. Both stay disabled without a runnable, declared action of the right kind.
 * In a page, they show their target tag's value and never the not-connected card.
 */
#include "ui/page_harness.h"

#include "ui/page/action_button.h"
#include "ui/page/page_slider.h"
#include "ui/page/page_switch.h"
#include "ui/dialogs/command_confirmation_dialog.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

namespace korvela {
namespace {

using test::FakeDataSource;
using test::parse;

// Setpoint action: bounds 20 to 80, step 0.5, unit "%"; the slider's range, grid and texts come
// from these fields.
const char* kSetpoint = R"({"capability":"command","action":"value.write","ttlSeconds":10,"permission":"operator",
  "retained":false,"ackRequired":true,"resultRequired":true,"target":"tank.setpoint","min":20,"max":80,"step":0.5,
  "unit":"%"})";
// On/off action with no bounds, so a slider cannot use it.
const char* kPump = R"({"capability":"command","action":"switch.set","ttlSeconds":10,"permission":"operator",
  "retained":false,"ackRequired":true,"resultRequired":true,"target":"pump.running"})";

// Returns the first visible top-level widget of the given dialog type, optionally matching an
// object name; null when none.
template <typename Dialog>
Dialog* openDialog(const char* name = nullptr)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<Dialog*>(widget);
            dialog && dialog->isVisible() && (!name || dialog->objectName() == name))
            return dialog;
    return nullptr;
}

// Waits for the result dialog and accepts it, which ends the sending button's busy state.
void closeResult()
{
    ASSERT_TRUE(QTest::qWaitFor([] { return openDialog<QDialog>("actionResultDialog") != nullptr; }, 2000));
    openDialog<QDialog>("actionResultDialog")->accept();
}

struct ControlsFixture : ::testing::Test {
    FakeDataSource source;
    QWidget window;

    // Both actions are declared and runnable, and every run is answered ok.
    void SetUp() override
    {
        source.runnable = {"setpoint", "pump"};
        source.actions = json::object{{"setpoint", parse(kSetpoint)}, {"pump", parse(kPump)}};
        source.outcome = parse(R"({"result":{"status":"ok","id":"r-1"}})").as_object();
        window.resize(600, 300);
    }
};

TEST_F(ControlsFixture, SliderIsDrivenByKeysAndTypingWithinTheDeclaredBounds)
{
    auto* slider = new PageSlider(&source, "setpoint", "Уставка", &window);
    window.show();
    // setCurrent sets the plant's value; refresh copies it into the target.
    slider->setCurrent(42.0);
    EXPECT_EQ(slider->currentText(), "Сейчас: 42.0 %");
    slider->refresh();
    EXPECT_EQ(slider->target(), 42.0) << "the target starts at the plant's value";

    slider->slider()->setFocus();
    // Right steps by 0.5 (42 to 42.5); End and Home jump to max 80 and min 20.
    QTest::keyClick(slider->slider(), Qt::Key_Right);
    EXPECT_EQ(slider->target(), 42.5);
    QTest::keyClick(slider->slider(), Qt::Key_End);
    EXPECT_EQ(slider->target(), 80.0);
    EXPECT_EQ(slider->targetText(), "Задание: 80.0 %");
    QTest::keyClick(slider->slider(), Qt::Key_Home);
    EXPECT_EQ(slider->target(), 20.0);
    EXPECT_EQ(slider->slider()->accessibleName(), "Уставка: Задание: 20.0 %, пределы 20.0 % … 80.0 %");

    // A typed number off the grid is put on it, one beyond the bounds is not
    // taken, and Enter sends what is shown.
    for (const auto& [typed, chosen] : std::vector<std::pair<QString, double>>{{"57.3", 57.5}, {"95", 57.5}}) {
        SCOPED_TRACE(typed.toStdString());
        QDoubleSpinBox* field = slider->spinBox();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(slider->target(), chosen);
        closeResult();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !slider->sendButton()->busy(); }, 2000));
        EXPECT_EQ(source.chosenValues.back(), json::value(chosen));
    }
}

TEST_F(ControlsFixture, SliderShowsTheValueItSendsInTheConfirmation)
{
    source.secondPassword = "второй-пароль";
    auto* slider = new PageSlider(&source, "setpoint", "Уставка", &window);
    window.show();
    // choose(61) sets the target directly; the confirmation shows it as 61, without a decimal
    // part.
    slider->choose(61);
    slider->sendButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([] { return openDialog<CommandConfirmationDialog>() != nullptr; }, 2000));
    EXPECT_TRUE(openDialog<CommandConfirmationDialog>()->findChild<QLabel*>("commandDetails")->text().contains(
        "Значение: 61\n"));
    QTest::keyClick(openDialog<CommandConfirmationDialog>(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !slider->sendButton()->busy(); }, 2000));
    EXPECT_EQ(source.executed, 0);
}

TEST_F(ControlsFixture, ControlsAreDisabledWithoutASourceBoundsOrTheRightKind)
{
    struct Case {
        const char* name;
        const char* action;
        bool runnable;
    };
    // Only "carried" is usable. No runnable source, an undeclared action, or an on/off action
    // disables the slider, the field and the send button alike.
    for (const Case& c : {Case{"carried", "setpoint", true}, Case{"no connected source", "setpoint", false},
                          Case{"an undeclared action", "missing", true}, Case{"an on/off action", "pump", true}}) {
        SCOPED_TRACE(c.name);
        source.runnable = c.runnable ? std::set<std::string>{c.action} : std::set<std::string>{};
        PageSlider slider(&source, c.action, "Уставка");
        const bool usable = std::string(c.name) == "carried";
        EXPECT_EQ(slider.slider()->isEnabled(), usable);
        EXPECT_EQ(slider.spinBox()->isEnabled(), usable);
        EXPECT_EQ(slider.sendButton()->isEnabled(), usable);
    }
    source.runnable = {};
    // A switch whose action is not runnable disables both buttons.
    PageSwitch idle(&source, "pump", "Насос");
    EXPECT_FALSE(idle.onButton()->isEnabled());
    EXPECT_FALSE(idle.offButton()->isEnabled());
}

TEST_F(ControlsFixture, SwitchAsksBeforeItChangesStateAndSendsTheOtherState)
{
    auto* control = new PageSwitch(&source, "pump", "Насос P-101", &window);
    window.show();
    // With the state on, the on button is disabled and only off is offered.
    control->setCurrent(true);
    EXPECT_EQ(control->stateText(), "Включено");
    EXPECT_EQ(control->accessibleName(), "Насос P-101: Включено");
    EXPECT_FALSE(control->onButton()->isEnabled()) << "already on";
    ASSERT_TRUE(control->offButton()->isEnabled());

    // The first pass declines with Escape and the second agrees with "Да", so executed goes 0 then
    // 1.
    for (const bool agree : {false, true}) {
        SCOPED_TRACE(agree);
        control->offButton()->setFocus();
        QTest::keyClick(control->offButton(), Qt::Key_Space);
        ASSERT_TRUE(QTest::qWaitFor([] { return openDialog<QMessageBox>("actionQuestionDialog") != nullptr; }, 2000));
        QMessageBox* question = openDialog<QMessageBox>("actionQuestionDialog");
        EXPECT_EQ(question->text(), "Выключить «Насос P-101»?");
        if (agree) {
            for (QAbstractButton* button : question->buttons())
                if (button->text() == "Да")
                    button->click();
            closeResult();
        } else {
            QTest::keyClick(question, Qt::Key_Escape);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !control->offButton()->busy(); }, 2000));
        EXPECT_EQ(source.executed, agree ? 1 : 0);
    }
    // One value was sent, false: the opposite of the current on state.
    EXPECT_EQ(source.chosenValues, std::vector<json::value>{json::value(false)});

    // With an unknown state, both directions are offered.
    control->setCurrent(nullptr);
    EXPECT_EQ(control->stateText(), "Состояние неизвестно");
    EXPECT_TRUE(control->onButton()->isEnabled());
    EXPECT_TRUE(control->offButton()->isEnabled());
}

TEST(PageControlsInPageTest, ShowTheTargetTagWithoutAValueAndNeverTheNotConnectedCard)
{
    test::PageHarness harness;
    harness.source.runnable = {"setpoint", "pump"};
    harness.source.actions = json::object{{"setpoint", parse(kSetpoint)}, {"pump", parse(kPump)}};
    // A freshness of 5000 with a sample stamped now keeps both tags fresh, so their values show.
    harness.tags.setFreshness("tank.setpoint", 5000);
    harness.tags.setFreshness("pump.running", 5000);
    harness.tags.setSample("tank.setpoint", TagSample{55.5, harness.clock.nowMs(), "good", "sim"});
    harness.tags.setSample("pump.running", TagSample{false, harness.clock.nowMs(), "good", "sim"});
    auto page = harness.page(parse(R"({"id":"root","type":"column","children":[
        {"id":"s","type":"slider","props":{"action":"setpoint","title":"Уставка"}},
        {"id":"p","type":"switch","props":{"action":"pump","title":"Насос"}},
        {"id":"bare-slider","type":"slider"},
        {"id":"bare-switch","type":"switch"}]})"));
    const QStringList texts = page->visibleTexts();
    EXPECT_TRUE(texts.contains("Сейчас: 55.5 %")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("Выключено"));
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains("ещё не подключён")) << text.toStdString();
    const auto sliders = page->findChildren<PageSlider*>();
    ASSERT_EQ(sliders.size(), 2);
    // The second slider is the bare one with no props; its action is missing, so it stays
    // disabled.
    EXPECT_FALSE(sliders[1]->slider()->isEnabled()) << "a slider without an action offers nothing";
}

} // namespace
} // namespace korvela
