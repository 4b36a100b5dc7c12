// Nodes without children: label, metric, divider, spacer, button and the card
// of widget types this build does not offer.
#include "ui/page_node_types.h"

#include "runtime/data_source.h"
#include "ui/accessibility.h"
#include "ui/action_button.h"
#include "ui/page_boxes.h"
#include "ui/page_metric.h"
#include "ui/page_widgets.h"

#include <QApplication>
#include <QVBoxLayout>
#include <cmath>

namespace korvela {

namespace {

// Reads a prop as written, without evaluating bindings; a missing key yields a static null, so
// callers can test the type without checking for absence.
const json::value& literalProp(const json::object& props, std::string_view key)
{
    static const json::value null;
    const json::value* value = props.if_contains(key);
    return value ? *value : null;
}

// Builds one PageText on the first render. Alignment and boldness are read once from literal
// props; text, size, colour and letter spacing are bound and evaluated again on every pass.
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
            // Any align other than the string "right" (missing, "center", a number) aligns left.
            const bool right = align.is_string() && align.get_string() == "right";
            text_->setAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
            const json::value& bold = literalProp(props(), "bold");
            // Only a literal true makes the text bold (weight 700); anything else keeps 400.
            weight_ = bold.is_bool() && bold.get_bool() ? 700 : 400;
            textBinding_ = PropBinding(props(), "text");
            fontSize_ = PropBinding(props(), "fontSize");
            color_ = PropBinding(props(), "color");
            letterSpacing_ = PropBinding(props(), "letterSpacing");
        }
        // A label wraps within the width it is given; where it may take its
        // natural width it stays on one line.
        text_->setWordWrap(std::isfinite(render.availableWidth));
        // Defaults are 12 px and no letter spacing; PageText setters return early when nothing
        // changed, so an unchanged pass costs no relayout.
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

// A metric is painted by its container: a page may hold thousands.
class MetricNode final : public PageNode {
public:
    using PageNode::PageNode;

protected:
    // Unlike the other leaves, this node owns a painted item rather than a widget. Padding
    // defaults to 9, radius to 14, title size to 10 and value size to 19.
    void render(const PageRender& render, const json::value& value) override
    {
        if (!item())
            build();
        metric_->setPadding(pixels(PageValues::number(padding_.evaluate(render.values), 9)));
        metric_->setRadius(PageValues::number(radius_.evaluate(render.values), 14));
        // The title wraps only where a finite width is offered, as a label does.
        metric_->setTitleWrap(std::isfinite(render.availableWidth));
        metric_->setTitleSize(PageValues::number(titleSize_.evaluate(render.values), 10));
        metric_->setValueSize(PageValues::number(valueSize_.evaluate(render.values), 19));
        metric_->setValue(PageValues::metricLine(value, unit_));
        // The freshness note shows only when the bound value is null and showFreshness is not a
        // literal false.
        metric_->setFreshnessNote(value.is_null() && showFreshness_);
    }

private:
    void build()
    {
        // The page's widgets take the application's font; so do its painted parts.
        auto metric = std::make_unique<MetricItem>(QApplication::font());
        metric_ = metric.get();
        metric_->setFill(pageColor(page_colors::kSurface));
        metric_->setTitle(PageValues::text(literalProp(props(), "title")),
                          PageValues::color(literalProp(props(), "titleColor"), page_colors::kSecondaryText));
        metric_->setValueColor(PageValues::color(literalProp(props(), "valueColor"), page_colors::kWhite));
        setItem(std::move(metric));
        // Points into props(), so it stays valid only while the node's props do; a missing unit is
        // nullptr.
        unit_ = props().if_contains("unit");
        const json::value& showFreshness = literalProp(props(), "showFreshness");
        // Only a literal false hides the note; a missing or non-boolean value keeps it.
        showFreshness_ = !(showFreshness.is_bool() && !showFreshness.get_bool());
        padding_ = PropBinding(props(), "padding");
        radius_ = PropBinding(props(), "radius");
        titleSize_ = PropBinding(props(), "titleSize");
        valueSize_ = PropBinding(props(), "valueSize");
    }

    MetricItem* metric_ = nullptr;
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
        // The height defaults to 16 pixels, and the rule draws its line across the middle of that
        // height.
        const int height = pixels(PageValues::number(height_.evaluate(render.values), 16));
        // Checking first avoids setting the same fixed height again on every pass.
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
        // The height defaults to 12; a width is fixed only when a width prop exists, otherwise the
        // box takes the width its layout gives.
        const int height = pixels(PageValues::number(height_.evaluate(render.values), 12));
        if (box_->minimumHeight() != height || box_->maximumHeight() != height)
            box_->setFixedHeight(height);
        if (width_.present()) {
            const int width = pixels(PageValues::number(width_.evaluate(render.values), 0));
            if (box_->minimumWidth() != width || box_->maximumWidth() != width)
                box_->setFixedWidth(width);
        }
        // Without a colour prop the fill stays as constructed.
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
    // The text binding is made in the constructor because render evaluates it before the widget
    // exists, on the first pass too.
    explicit ButtonNode(const json::object& node) : PageNode(node), text_(props(), "text") {}

protected:
    void render(const PageRender& render, const json::value&) override
    {
        const QString label = QString::fromStdString(PageValues::text(text_.evaluate(render.values)));
        if (!widget()) {
            const json::value* action = props().if_contains("action");
            const json::value& enabled = literalProp(props(), "enabled");
            // The action and enabled flag are read once as literals: a missing action passes an
            // empty string, and only a literal false disables the button.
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
        // The card is made once; its text depends only on the node's type, so later passes change
        // nothing.
        if (!widget())
            setWidget(makePageCard(PageValues::notAvailableText(type())));
    }
};

} // namespace

// Builds a card with the surface fill, radius 12 and 16-pixel margins around one wrapped PageText
// in the secondary colour; the card has no parent, so the caller takes it.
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

// Each factory only wraps the node object in its leaf type; the caller chooses which factory to
// call.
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
