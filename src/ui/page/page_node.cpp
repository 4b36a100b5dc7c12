/*
 * Builds and updates the nodes of a page from its JSON. PropBinding evaluates a property's
 * expression against the page values, and computes a constant expression only once. A PageNode
 * keeps pointers into the page JSON and reads its id, type and props when it is constructed. Each
 * update evaluates "value", the fixed width and the tooltip, lets the subclass render, and then
 * touches the widget or item only where a width or tooltip actually changed. A node's widget, or
 * its painted item, reaches a container through addTo or, wrapped in a canvas, through hostWidget.
 */
#include "ui/page/page_node.h"

#include "core/errors.h"
#include "ui/base/flow_layout.h"
#include "ui/page/page_canvas.h"

#include <QColor>
#include <QTextDocument>
#include <cmath>

namespace korvela {

namespace {

// A shared empty object that props_ points to when a node has no "props" object, so props_ is
// never null and every lookup on it simply misses.
const json::object& emptyObject()
{
    static const json::object empty;
    return empty;
}

// A missing or non-string field reads as "", so {"id": 5} gives an empty id.
std::string stringField(const json::object& node, std::string_view key)
{
    const json::value* value = node.if_contains(key);
    return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

} // namespace

// An absent property also counts as constant; evaluate returns the null value_ for it without ever
// looking at the values.
PropBinding::PropBinding(const json::object& props, std::string_view key)
    : expression_(props.if_contains(key)), constant_(!expression_ || isConstantExpression(*expression_))
{
}

// The returned reference points at value_, which the next call for a live expression overwrites,
// so callers must read it before evaluating again.
const json::value& PropBinding::evaluate(const PageValues& values)
{
    if (!expression_)
        return value_;
    if (constant_ && cached_)
        return value_;
    value_ = values.value(*expression_);
    cached_ = true;
    return value_;
}

// Only the address of the JSON is kept, which is why the page's JSON must outlive the node; a
// "props" that is not an object is read as empty.
PageNode::PageNode(const json::object& node)
    : node_(&node), id_(stringField(node, "id")), type_(stringField(node, "type"))
{
    const json::value* props = node.if_contains("props");
    props_ = props && props->is_object() ? &props->get_object() : &emptyObject();
    value_ = PropBinding(*props_, page_props::kValue.key);
    width_ = BoundProperty(*props_, page_props::kWidth);
    tooltip_ = BoundProperty(*props_, page_props::kTooltip);
}

// Both pointers are QPointers, so a widget or canvas already deleted elsewhere arrives here as
// null and is skipped.
PageNode::~PageNode()
{
    discardWidget(widget_);
    discardWidget(host_);
}

// An absent or null "children" gives an empty list. Anything but a list, or any entry that is not
// an object, throws before a single child is returned.
std::vector<const json::object*> PageNode::childNodes() const
{
    std::vector<const json::object*> children;
    const json::value* list = node_->if_contains("children");
    if (!list || list->is_null())
        return children;
    if (!list->is_array())
        throw TypeError("Widget children must be a list");
    children.reserve(list->get_array().size());
    for (const json::value& child : list->get_array()) {
        if (!child.is_object())
            throw TypeError("Widget child must be an object");
        children.push_back(&child.get_object());
    }
    return children;
}

void PageNode::setWidget(QWidget* widget)
{
    widget_ = widget;
    widget_->setObjectName(QString::fromStdString(id_));
}

// item_ keeps a raw pointer for later updates, while unplacedItem_ owns the item until addTo hands
// it to a layout.
void PageNode::setItem(std::unique_ptr<PageItem> item)
{
    item->setId(id_);
    item_ = item.get();
    unplacedItem_ = std::move(item);
}

// For a widget node this is the widget itself, and null before the first update. A painted node
// gets, on the first call, a margin-free canvas that holds its item; later calls return that same
// canvas.
QWidget* PageNode::hostWidget()
{
    if (widget_ || !item_)
        return widget_;
    if (!host_) {
        host_ = new PageCanvas;
        auto* layout = new QVBoxLayout(host_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        addTo(layout);
    }
    return host_;
}

// The item is attached and aligned before the layout takes ownership. addItem appends, so the
// stretch belongs to the last index.
void PageNode::addTo(QBoxLayout* layout, int stretch, Qt::Alignment alignment)
{
    if (!item_) {
        layout->addWidget(widget_, stretch, alignment);
        widget_->show();
        return;
    }
    item_->setAlignment(alignment);
    item_->attach(layout);
    layout->addItem(unplacedItem_.release());
    layout->setStretch(layout->count() - 1, stretch);
}

// Same as the box-layout form, but a flow layout takes neither stretch nor alignment.
void PageNode::addTo(FlowLayout* layout)
{
    if (!item_) {
        layout->addWidget(widget_);
        widget_->show();
        return;
    }
    item_->attach(layout);
    layout->addItem(unplacedItem_.release());
}

void PageNode::ignoreNaturalWidth()
{
    if (item_)
        item_->setIgnoresWidth(true);
    else
        widget_->setSizePolicy(QSizePolicy::Ignored, widget_->sizePolicy().verticalPolicy());
}

// Until a layout has placed and shown the node (for example before the first layout pass) there is
// no width to report.
std::optional<int> PageNode::laidOutWidth() const
{
    if (item_ && item_->laidOut() && item_->shown())
        return item_->geometry().width();
    if (widget_ && widget_->testAttribute(Qt::WA_Resized) && widget_->isVisible())
        return widget_->width();
    return std::nullopt;
}

std::optional<double> PageNode::fixedWidth(const PageValues& values)
{
    // A spacer reads "width" as its own drawn width (kSpacerWidth, default 0), not as a fixed
    // width.
    if (!width_.present() || type_ == "spacer")
        return std::nullopt;
    return width_.evaluate(values);
}

// Order matters: the value and the width are evaluated first, so render sees the narrowed width.
void PageNode::update(const PageRender& render)
{
    const json::value& value = value_.evaluate(render.values);
    const std::optional<double> width = fixedWidth(render.values);
    this->render(width ? render.withWidth(*width) : render, value);
    if (width) {
        // The width is applied in rounded pixels, and only when it changes: 180.4 gives 180, and a
        // later 180.2 rounds to 180 again and skips the call. appliedWidth_ starts at -1, so the
        // first width always applies.
        const int pixels = static_cast<int>(std::lround(*width));
        if (pixels != appliedWidth_) {
            if (item_)
                item_->setFixedWidth(pixels);
            else
                widget_->setFixedWidth(pixels);
            appliedWidth_ = pixels;
        }
    }
    applyTooltip(render.values);
}

void PageNode::applyTooltip(const PageValues& values)
{
    if (!tooltip_.present())
        return;
    std::string text = tooltip_.evaluate(values);
    // tooltipSet_ tells a first empty tooltip apart from "nothing applied yet", so an unchanged
    // text never resets the tooltip.
    if (tooltipSet_ && text == tooltipText_)
        return;
    if (item_)
        item_->setToolTip(plainToolTip(text));
    else
        widget_->setToolTip(plainToolTip(text));
    tooltipText_ = std::move(text);
    tooltipSet_ = true;
}

// Hiding at once removes the widget from view immediately, even though the deletion itself waits
// for the event loop.
void discardWidget(QWidget* widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->deleteLater();
}

QString plainToolTip(const std::string& text)
{
    // Qt would take a text that looks like markup for markup; a tag value
    // must show as the characters it holds.
    if (text.empty())
        return QString();
    // WhiteSpacePre keeps the spaces and line breaks of the text as written.
    return Qt::convertFromPlainText(QString::fromStdString(text), Qt::WhiteSpacePre);
}

QColor pageColor(uint32_t argb)
{
    return QColor::fromRgba(argb);
}

} // namespace korvela
