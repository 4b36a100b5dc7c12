/*
 * Wraps one JSON page node for a Qt page. The constructor reads the node's id, type and props once
 * and keeps PropBinding objects for its "value", "width" and "tooltip" props. Each update
 * evaluates those bindings against the page values, hands the value to the node's render, and
 * touches the widget's width and tooltip only when they differ from what was last applied.
 * setWidget must run before update, because update and applyTooltip dereference the widget. The
 * destructor hides the widget and leaves its deletion to the event loop.
 */
#include "ui/page_node.h"

#include "core/errors.h"

#include <QColor>
#include <QTextDocument>
#include <cmath>

namespace korvela {

namespace {

const json::object& emptyObject()
{
    // props_ keeps a pointer to this object when a node has no object "props", so it must live as
    // long as any node; a function-local static does.
    static const json::object empty;
    return empty;
}

std::string stringField(const json::object& node, std::string_view key)
{
    const json::value* value = node.if_contains(key);
    // A missing key or a non-string value gives an empty string, never an error.
    return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

} // namespace

PropBinding::PropBinding(const json::object& props, std::string_view key)
    : expression_(props.if_contains(key)), constant_(!expression_ || isConstantExpression(*expression_))
{
}

const json::value& PropBinding::evaluate(const PageValues& values)
{
    if (!expression_)
        return value_;
    // A constant expression is read from the values only on its first call; any other expression
    // is re-read on every call.
    if (constant_ && cached_)
        return value_;
    // The result is stored in value_ so the returned reference stays valid until the next
    // evaluate.
    value_ = values.value(*expression_);
    cached_ = true;
    return value_;
}

// The node keeps a pointer to the JSON object, so that object must outlive the PageNode.
PageNode::PageNode(const json::object& node)
    : node_(&node), id_(stringField(node, "id")), type_(stringField(node, "type"))
{
    const json::value* props = node.if_contains("props");
    props_ = props && props->is_object() ? &props->get_object() : &emptyObject();
    value_ = PropBinding(*props_, "value");
    width_ = PropBinding(*props_, "width");
    tooltip_ = PropBinding(*props_, "tooltip");
}

PageNode::~PageNode()
{
    discardWidget(widget_);
}

std::vector<const json::object*> PageNode::childNodes() const
{
    std::vector<const json::object*> children;
    const json::value* list = node_->if_contains("children");
    // An absent or null "children" means no children; any other non-list, or any item that is not
    // an object, throws TypeError.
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
    // The object name is the node's id, or empty when the node has no string id.
    widget_->setObjectName(QString::fromStdString(id_));
}

std::optional<double> PageNode::fixedWidth(const PageValues& values)
{
    // A spacer never gets a fixed width, even when its props give one.
    if (!width_.present() || type_ == "spacer")
        return std::nullopt;
    return PageValues::number(width_.evaluate(values), 180);
}

void PageNode::update(const PageRender& render)
{
    const json::value& value = value_.evaluate(render.values);
    const std::optional<double> width = fixedWidth(render.values);
    // With a fixed width, the node renders against a render context narrowed to that width.
    this->render(width ? render.withWidth(*width) : render, value);
    if (width) {
        const int pixels = static_cast<int>(std::lround(*width));
        // Example: a width of 120.4 rounds to 120 and is applied; a later 119.6 also rounds to
        // 120, so setFixedWidth is not called again.
        if (pixels != appliedWidth_) {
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
    std::string text = PageValues::text(tooltip_.evaluate(values));
    // tooltipSet_ makes the first text apply even when it is empty, so that it is not mistaken for
    // an unchanged text.
    if (tooltipSet_ && text == tooltipText_)
        return;
    widget_->setToolTip(plainToolTip(text));
    tooltipText_ = std::move(text);
    tooltipSet_ = true;
}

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
    return Qt::convertFromPlainText(QString::fromStdString(text), Qt::WhiteSpacePre);
}

QColor pageColor(uint32_t argb)
{
    return QColor::fromRgba(argb);
}

} // namespace korvela
