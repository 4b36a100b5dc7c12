#pragma once

#include "ui/page/page_node.h"
#include "ui/page/page_properties.h"

#include <QString>
#include <string>

class QVBoxLayout;

namespace korvela {

class PageBox;
class ScenarioDataSource;

// Makes `card` a control's card: the page's surface with rounded corners and
// the title as its first line; the rest of the control goes below it.
QVBoxLayout* controlCardLayout(PageBox& card, const QString& title);

// The present value a control shows beside the operator's choice: the node's
// "value" when it has one, else the action's target tag.
json::value controlPresentValue(const PageRender& render, const json::object& props, const std::string& action,
                                const json::value& value);

// The page node of a control that sets a value through an action ("slider",
// "switch"): `Control` is made once from the action and title and then told
// the present value at every render.
template <typename Control>
class PageControlNode final : public PageNode {
public:
    using PageNode::PageNode;

protected:
    void render(const PageRender& render, const json::value& value) override
    {
        if (!widget()) {
            action_ = page_props::kControlAction.read(props());
            const std::string title = page_props::kControlTitle.read(props());
            control_ = new Control(render.environment.actionTarget, action_,
                                   QString::fromStdString(title.empty() ? action_ : title));
            setWidget(control_);
        }
        control_->setCurrent(controlPresentValue(render, props(), action_, value));
        control_->refresh();
    }

private:
    Control* control_ = nullptr;
    std::string action_;
};

} // namespace korvela
