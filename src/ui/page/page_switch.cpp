/*
 * Shows a plant item's on/off state as coloured text beside two action buttons that send the
 * switch's action with true or false. The constructor builds the state line and the buttons, then
 * calls setCurrent with null, so the switch starts in the unknown state. setCurrent stores the
 * value, relabels and recolours the state, and ends in refresh. refresh enables a button only when
 * the source declares the action as a switch-set command and the plant is not already in that
 * button's state. Each button calls refresh again once it settles.
 */
#include "ui/page/page_switch.h"

#include "runtime/engine/data_source.h"
#include "scenario/action_kinds.h"
#include "ui/page/action_button.h"
#include "ui/page/page_control_node.h"
#include "ui/page/page_node.h"
#include "ui/page/page_node_types.h"
#include "ui/page/page_properties.h"
#include "ui/page/page_widgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace korvela {

PageSwitch::PageSwitch(ScenarioDataSource* source, std::string action, QString title, QWidget* parent)
    : PageBox(parent), source_(source), action_(std::move(action)), title_(std::move(title))
{
    setObjectName("pageSwitch");
    QVBoxLayout* layout = controlCardLayout(*this, title_);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    state_ = new PageText(this);
    state_->setFont(15, 600);
    row->addWidget(state_);
    row->addStretch(1);
    on_ = makeButton(true, QStringLiteral("Включить"), QStringLiteral("Включить"));
    off_ = makeButton(false, QStringLiteral("Выключить"), QStringLiteral("Выключить"));
    row->addWidget(on_);
    row->addWidget(off_);
    layout->addLayout(row);
    // Starting from null shows the unknown-state text and runs refresh once, so both buttons get
    // their enabled state before the first value arrives.
    setCurrent(nullptr);
}

ActionButton* PageSwitch::makeButton(bool state, const QString& label, const QString& verb)
{
    auto* button = new ActionButton(source_, action_, label, true, this);
    button->setObjectName(state ? "pageSwitchOn" : "pageSwitchOff");
    button->setChosenValue(state);
    button->setQuestion(verb + QStringLiteral(" «") + title_ + QStringLiteral("»?"));
    button->setAccessibleName(verb + ' ' + title_);
    // Once a send has finished, the action's availability is read again and the buttons are
    // enabled or disabled to match.
    connect(button, &ActionButton::settled, this, &PageSwitch::refresh);
    return button;
}

bool PageSwitch::switchAction() const
{
    // With no source there is no declaration, so both buttons stay disabled.
    const json::object* declaration = source_ ? source_->actionDeclaration(action_) : nullptr;
    return declaration && commandKind(*declaration) == CommandKind::switchSet;
}

void PageSwitch::setCurrent(const json::value& value)
{
    current_ = value;
    state_->setText(stateText().toStdString());
    state_->setColor(value.is_bool() ? (value.get_bool() ? 0xFF4CAF50u : page_colors::kWhite) : page_colors::kAmber);
    // Assistive technology reads the state with the switch's name.
    setAccessibleName(title_ + QStringLiteral(": ") + stateText());
    refresh();
}

QString PageSwitch::stateText() const
{
    if (!current_.is_bool())
        return QStringLiteral("Состояние неизвестно");
    return current_.get_bool() ? QStringLiteral("Включено") : QStringLiteral("Выключено");
}

void PageSwitch::refresh()
{
    const bool usable = switchAction();
    // For example, with current true the "on" button is disabled and "off" stays enabled if
    // usable; with null or a number both stay enabled when usable.
    on_->setActionEnabled(usable && !(current_.is_bool() && current_.get_bool()));
    off_->setActionEnabled(usable && !(current_.is_bool() && !current_.get_bool()));
}

std::unique_ptr<PageNode> makeSwitchNode(const json::object& node)
{
    return std::make_unique<PageControlNode<PageSwitch>>(node);
}

} // namespace korvela
