// Nodes without children: label, metric, divider, spacer, button and the card
// of widget types this build does not offer.
#include "ui/page/page_node_types.h"

#include "runtime/engine/data_source.h"
#include "ui/accessibility/accessibility.h"
#include "ui/page/action_button.h"
#include "ui/page/page_boxes.h"
#include "ui/page/page_metric.h"
#include "ui/page/page_widgets.h"

#include <QApplication>
#include <QVBoxLayout>
#include <cmath>

namespace korvela {

namespace {

class LabelNode final : public PageNode {
public:
    using PageNode::PageNode;

protected:
    void render(const PageRender& render, const json::value&) override
    {
        // Alignment and weight are read once. Text, font size, colour and letter spacing are bound
        // and evaluated again on every render.
        if (!widget()) {
            text_ = new PageText;
            setWidget(text_);
            const bool right = page_props::kLabelRightAligned.read(props());
            text_->setAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
            // "bold" gives weight 700; otherwise the weight is 400.
            weight_ = page_props::kLabelBold.read(props()) ? 700 : 400;
            textBinding_ = BoundProperty(props(), page_props::kLabelText);
            fontSize_ = BoundProperty(props(), page_props::kLabelFontSize);
            color_ = BoundProperty(props(), page_props::kLabelColor);
            letterSpacing_ = BoundProperty(props(), page_props::kLabelLetterSpacing);
        }
        // A label wraps within the width it is given; where it may take its
        // natural width it stays on one line.
        text_->setWordWrap(std::isfinite(render.availableWidth));
        text_->setFont(fontSize_.evaluate(render.values), weight_, letterSpacing_.evaluate(render.values));
        text_->setColor(color_.evaluate(render.values));
        text_->setText(textBinding_.evaluate(render.values));
    }

private:
    PageText* text_ = nullptr;
    int weight_ = 400;
    BoundProperty<TextProperty> textBinding_;
    BoundProperty<NumberProperty> fontSize_;
    BoundProperty<ColorProperty> color_;
    BoundProperty<NumberProperty> letterSpacing_;
};

// A metric is painted by its container: a page may hold thousands.
class MetricNode final : public PageNode {
public:
    using PageNode::PageNode;

protected:
    // A metric has an item instead of a widget. It is built on the first render, and its sizes,
    // its value and its freshness note are refreshed on every render.
    void render(const PageRender& render, const json::value& value) override
    {
        if (!item())
            build();
        metric_->setPadding(pixels(padding_.evaluate(render.values)));
        metric_->setRadius(radius_.evaluate(render.values));
        metric_->setTitleWrap(std::isfinite(render.availableWidth));
        metric_->setTitleSize(titleSize_.evaluate(render.values));
        metric_->setValueSize(valueSize_.evaluate(render.values));
        // The shown line is made from the value together with the unit read from props.
        metric_->setValue(PageValues::metricLine(value, unit_));
        // The note appears only when the value is null and the node's freshness setting allows it.
        metric_->setFreshnessNote(value.is_null() && showFreshness_);
    }

private:
    void build()
    {
        // The page's widgets take the application's font; so do its painted parts.
        auto metric = std::make_unique<MetricItem>(QApplication::font());
        // A raw pointer is kept before the item passes to the node through setItem, so it stays
        // usable while the node holds the item.
        metric_ = metric.get();
        metric_->setFill(pageColor(page_colors::kSurface));
        metric_->setTitle(page_props::kMetricTitle.read(props()), page_props::kMetricTitleColor.read(props()));
        metric_->setValueColor(page_props::kMetricValueColor.read(props()));
        setItem(std::move(metric));
        // `unit_` points into the node's props and is passed on each render to metricLine.
        unit_ = page_props::kMetricUnit.read(props());
        showFreshness_ = page_props::kMetricShowFreshness.read(props());
        padding_ = BoundProperty(props(), page_props::kMetricPadding);
        radius_ = BoundProperty(props(), page_props::kMetricRadius);
        titleSize_ = BoundProperty(props(), page_props::kMetricTitleSize);
        valueSize_ = BoundProperty(props(), page_props::kMetricValueSize);
    }

    MetricItem* metric_ = nullptr;
    const json::value* unit_ = nullptr;
    bool showFreshness_ = true;
    BoundProperty<NumberProperty> padding_;
    BoundProperty<NumberProperty> radius_;
    BoundProperty<NumberProperty> titleSize_;
    BoundProperty<NumberProperty> valueSize_;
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
            height_ = BoundProperty(props(), page_props::kDividerHeight);
            color_ = BoundProperty(props(), page_props::kDividerColor);
        }
        const int height = pixels(height_.evaluate(render.values));
        // The fixed height is applied again only when the rule's current height or minimum height
        // differs from the evaluated value, such as after a bound height changes.
        if (rule_->height() != height || rule_->minimumHeight() != height)
            rule_->setFixedHeight(height);
        rule_->setColor(pageColor(color_.evaluate(render.values)));
    }

private:
    PageRule* rule_ = nullptr;
    BoundProperty<NumberProperty> height_;
    BoundProperty<ColorProperty> color_;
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
            height_ = BoundProperty(props(), page_props::kSpacerHeight);
            width_ = BoundProperty(props(), page_props::kSpacerWidth);
            color_ = BoundProperty(props(), page_props::kSpacerColor);
        }
        const int height = pixels(height_.evaluate(render.values));
        if (box_->minimumHeight() != height || box_->maximumHeight() != height)
            box_->setFixedHeight(height);
        // Without a "width" prop the spacer keeps no fixed width and the layout sizes it across.
        if (width_.present()) {
            const int width = pixels(width_.evaluate(render.values));
            if (box_->minimumWidth() != width || box_->maximumWidth() != width)
                box_->setFixedWidth(width);
        }
        // The fill is set only when a colour is given; otherwise the box keeps whatever fill
        // PageBox starts with.
        if (color_.present())
            box_->setFill(pageColor(color_.evaluate(render.values)));
    }

private:
    PageBox* box_ = nullptr;
    BoundProperty<NumberProperty> height_;
    BoundProperty<NumberProperty> width_;
    BoundProperty<ColorProperty> color_;
};

class ButtonNode final : public PageNode {
public:
    // The text binding is made in the constructor, because render evaluates the label before its
    // first-render check and needs it to construct the button.
    explicit ButtonNode(const json::object& node) : PageNode(node), text_(props(), page_props::kButtonText) {}

protected:
    void render(const PageRender& render, const json::value&) override
    {
        const QString label = QString::fromStdString(text_.evaluate(render.values));
        if (!widget()) {
            // The action and the enabled flag are read once, at construction. Only the label
            // follows later renders, and refresh is called on every render.
            button_ = new ActionButton(render.environment.actionTarget, page_props::kButtonAction.read(props()), label,
                                       page_props::kButtonEnabled.read(props()));
            setWidget(button_);
        }
        button_->setLabel(label);
        button_->refresh();
    }

private:
    ActionButton* button_ = nullptr;
    BoundProperty<TextProperty> text_;
};

class NotAvailableNode final : public PageNode {
public:
    using PageNode::PageNode;

protected:
    void render(const PageRender&, const json::value&) override
    {
        // The card is made once, from the node's type, and never changes afterwards.
        if (!widget())
            setWidget(makePageCard(PageValues::notAvailableText(type())));
    }
};

} // namespace

// A rounded surface card with one wrapped line of secondary text. The widget is returned without a
// parent, so the caller takes it.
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

// Each factory returns a new node that builds its widget, or its item, on its first render.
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
