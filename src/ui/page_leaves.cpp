// Nodes without children: label, metric, divider, spacer, button and the card
// of widget types this build does not offer.
#include "ui/page_node_types.h"

#include "runtime/data_source.h"
#include "ui/accessibility.h"
#include "ui/action_button.h"
#include "ui/page_boxes.h"
#include "ui/page_widgets.h"

#include <QVBoxLayout>
#include <cmath>

namespace korvela {

namespace {

const json::value& literalProp(const json::object& props, std::string_view key)
{
    static const json::value null;
    const json::value* value = props.if_contains(key);
    return value ? *value : null;
}

class LabelNode final : public PageNode {
public:
    using PageNode::PageNode;

protected:
    void render(const PageRender& render, const json::value&) override
    {
        if (!widget()) {
            text_ = new PageText;
            setWidget(text_);
            const json::value& align = literalProp(props(), "align");
            const bool right = align.is_string() && align.get_string() == "right";
            text_->setAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
            const json::value& bold = literalProp(props(), "bold");
            weight_ = bold.is_bool() && bold.get_bool() ? 700 : 400;
            textBinding_ = PropBinding(props(), "text");
            fontSize_ = PropBinding(props(), "fontSize");
            color_ = PropBinding(props(), "color");
            letterSpacing_ = PropBinding(props(), "letterSpacing");
        }
        // A label wraps within the width it is given; where it may take its
        // natural width it stays on one line.
        text_->setWordWrap(std::isfinite(render.availableWidth));
        text_->setFont(PageValues::number(fontSize_.evaluate(render.values), 12), weight_,
                       PageValues::number(letterSpacing_.evaluate(render.values), 0));
        text_->setColor(PageValues::color(color_.evaluate(render.values), page_colors::kSecondaryText));
        text_->setText(PageValues::text(textBinding_.evaluate(render.values)));
    }

private:
    PageText* text_ = nullptr;
    int weight_ = 400;
    PropBinding textBinding_;
    PropBinding fontSize_;
    PropBinding color_;
    PropBinding letterSpacing_;
};

class MetricNode final : public PageNode {
public:
    using PageNode::PageNode;

protected:
    void render(const PageRender& render, const json::value& value) override
    {
        if (!widget())
            build();
        const double padding = PageValues::number(padding_.evaluate(render.values), 9);
        const int margin = pixels(padding);
        if (layout_->contentsMargins().left() != margin)
            layout_->setContentsMargins(margin, margin, margin, margin);
        box_->setRadius(PageValues::number(radius_.evaluate(render.values), 14));
        const bool wrap = std::isfinite(render.availableWidth);
        title_->setWordWrap(wrap);
        title_->setFont(PageValues::number(titleSize_.evaluate(render.values), 10), QFont::Normal);
        valueLine_->setFont(PageValues::number(valueSize_.evaluate(render.values), 19), 600);
        valueLine_->setText(PageValues::metricLine(value, unit_));
        const bool stale = value.is_null() && showFreshness_;
        if (stale != freshness_->isVisibleTo(box_)) {
            freshness_->setVisible(stale);
            announceDescriptionChange(box_);
        }
    }

private:
    void build()
    {
        box_ = new PageMetricBox;
        box_->setFill(pageColor(page_colors::kSurface));
        layout_ = new QVBoxLayout(box_);
        layout_->setSpacing(0);
        setWidget(box_);
        title_ = new PageText(box_);
        title_->setText(PageValues::text(literalProp(props(), "title")));
        title_->setColor(PageValues::color(literalProp(props(), "titleColor"), page_colors::kSecondaryText));
        valueLine_ = new PageText(box_);
        valueLine_->setColor(PageValues::color(literalProp(props(), "valueColor"), page_colors::kWhite));
        freshness_ = new PageText(box_);
        freshness_->setFont(11, QFont::Normal);
        freshness_->setColor(page_colors::kAmber);
        freshness_->setText(page_texts::kNoFreshData);
        freshness_->setVisible(false);
        layout_->addWidget(title_);
        layout_->addSpacing(4);
        layout_->addWidget(valueLine_);
        layout_->addWidget(freshness_);
        box_->setParts(title_, valueLine_, freshness_);
        unit_ = props().if_contains("unit");
        const json::value& showFreshness = literalProp(props(), "showFreshness");
        showFreshness_ = !(showFreshness.is_bool() && !showFreshness.get_bool());
        padding_ = PropBinding(props(), "padding");
        radius_ = PropBinding(props(), "radius");
        titleSize_ = PropBinding(props(), "titleSize");
        valueSize_ = PropBinding(props(), "valueSize");
    }

    PageMetricBox* box_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    PageText* title_ = nullptr;
    PageText* valueLine_ = nullptr;
    PageText* freshness_ = nullptr;
    const json::value* unit_ = nullptr;
    bool showFreshness_ = true;
    PropBinding padding_;
    PropBinding radius_;
    PropBinding titleSize_;
    PropBinding valueSize_;
};

class DividerNode final : public PageNode {
public:
    using PageNode::PageNode;

protected:
    void render(const PageRender& render, const json::value&) override
    {
        if (!widget()) {
            rule_ = new PageRule;
            setWidget(rule_);
            height_ = PropBinding(props(), "height");
            color_ = PropBinding(props(), "color");
        }
        const int height = pixels(PageValues::number(height_.evaluate(render.values), 16));
        if (rule_->height() != height || rule_->minimumHeight() != height)
            rule_->setFixedHeight(height);
        rule_->setColor(pageColor(PageValues::color(color_.evaluate(render.values), page_colors::kSecondaryText)));
    }

private:
    PageRule* rule_ = nullptr;
    PropBinding height_;
    PropBinding color_;
};

class SpacerNode final : public PageNode {
public:
    using PageNode::PageNode;

protected:
    void render(const PageRender& render, const json::value&) override
    {
        if (!widget()) {
            box_ = new PageBox;
            setWidget(box_);
            height_ = PropBinding(props(), "height");
            width_ = PropBinding(props(), "width");
            color_ = PropBinding(props(), "color");
        }
        const int height = pixels(PageValues::number(height_.evaluate(render.values), 12));
        if (box_->minimumHeight() != height || box_->maximumHeight() != height)
            box_->setFixedHeight(height);
        if (width_.present()) {
            const int width = pixels(PageValues::number(width_.evaluate(render.values), 0));
            if (box_->minimumWidth() != width || box_->maximumWidth() != width)
                box_->setFixedWidth(width);
        }
        if (color_.present())
            box_->setFill(pageColor(PageValues::color(color_.evaluate(render.values), page_colors::kTransparent)));
    }

private:
    PageBox* box_ = nullptr;
    PropBinding height_;
    PropBinding width_;
    PropBinding color_;
};

class ButtonNode final : public PageNode {
public:
    explicit ButtonNode(const json::object& node) : PageNode(node), text_(props(), "text") {}

protected:
    void render(const PageRender& render, const json::value&) override
    {
        const QString label = QString::fromStdString(PageValues::text(text_.evaluate(render.values)));
        if (!widget()) {
            const json::value* action = props().if_contains("action");
            const json::value& enabled = literalProp(props(), "enabled");
            button_ = new ActionButton(render.environment.actionTarget, action ? PageValues::text(*action) : std::string(),
                                       label, !(enabled.is_bool() && !enabled.get_bool()));
            setWidget(button_);
        }
        button_->setLabel(label);
        button_->refresh();
    }

private:
    ActionButton* button_ = nullptr;
    PropBinding text_;
};

class NotAvailableNode final : public PageNode {
public:
    using PageNode::PageNode;

protected:
    void render(const PageRender&, const json::value&) override
    {
        if (!widget())
            setWidget(makePageCard(PageValues::notAvailableText(type())));
    }
};

} // namespace

QWidget* makePageCard(const std::string& text)
{
    auto* card = new PageBox;
    card->setFill(pageColor(page_colors::kSurface));
    card->setRadius(12);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* label = new PageText(card);
    label->setWordWrap(true);
    label->setColor(page_colors::kSecondaryText);
    label->setText(text);
    layout->addWidget(label);
    return card;
}

std::unique_ptr<PageNode> makeLabelNode(const json::object& node)
{
    return std::make_unique<LabelNode>(node);
}

std::unique_ptr<PageNode> makeMetricNode(const json::object& node)
{
    return std::make_unique<MetricNode>(node);
}

std::unique_ptr<PageNode> makeDividerNode(const json::object& node)
{
    return std::make_unique<DividerNode>(node);
}

std::unique_ptr<PageNode> makeSpacerNode(const json::object& node)
{
    return std::make_unique<SpacerNode>(node);
}

std::unique_ptr<PageNode> makeButtonNode(const json::object& node)
{
    return std::make_unique<ButtonNode>(node);
}

std::unique_ptr<PageNode> makeNotAvailableNode(const json::object& node)
{
    return std::make_unique<NotAvailableNode>(node);
}

} // namespace korvela
