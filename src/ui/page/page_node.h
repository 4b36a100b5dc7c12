#pragma once

#include "core/json.h"
#include "runtime/engine/page_values.h"
#include "ui/page/page_properties.h"

#include <QBoxLayout>
#include <QPointer>
#include <QWidget>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvela {

class ScenarioDataSource;
class TagStore;

using VariableValues = std::function<json::object(int64_t nowMs)>;

// What the widgets of one page are built from and report to; owned by the
// page and alive as long as its widgets are.
struct PageEnvironment {
    const TagStore* tags = nullptr;
    ScenarioDataSource* dataSource = nullptr;
    ScenarioDataSource* actionTarget = nullptr;
    const json::object* assets = nullptr;
    VariableValues variableValues;
    // Asks for a rendering after the geometry changed (responsive branches,
    // scenes that must scroll); coalesced by the page.
    std::function<void()> requestRender;
};

// One rendering pass: the values of this instant and the width the parent
// offers the node (infinite where the node may take its natural width).
struct PageRender {
    const PageValues& values;
    const PageEnvironment& environment;
    double availableWidth;

    PageRender withWidth(double width) const { return {values, environment, width}; }
};

// A property of a node bound to its expression. An expression that reads
// nothing live is evaluated once and remembered; the rest are evaluated on
// every rendering.
class PropBinding {
public:
    PropBinding() = default;
    PropBinding(const json::object& props, std::string_view key);

    bool present() const { return expression_ != nullptr; }
    const json::value* literal() const { return expression_; }
    // The evaluated value; null when the property is absent.
    const json::value& evaluate(const PageValues& values);

private:
    const json::value* expression_ = nullptr;
    bool constant_ = true;
    bool cached_ = false;
    json::value value_;
};

class FlowLayout;
class PageCanvas;
class PageItem;

// A property evaluated on each rendering, read by its declaration
// (page_properties.h): the value of its kind, or its default.
template <typename Property>
class BoundProperty {
public:
    BoundProperty() = default;
    BoundProperty(const json::object& props, const Property& property)
        : binding_(props, property.key), property_(&property)
    {
    }

    bool present() const { return binding_.present(); }
    auto evaluate(const PageValues& values) { return property_->read(binding_.evaluate(values)); }

private:
    PropBinding binding_;
    const Property* property_ = nullptr;
};

// The representation of one widget node: it creates its widget (or the item
// its container paints) once and afterwards only updates what the live
// values change. The page's JSON outlives every node made from it.
class PageNode {
public:
    PageNode(const json::object& node);
    virtual ~PageNode();
    PageNode(const PageNode&) = delete;
    PageNode& operator=(const PageNode&) = delete;

    // The widget; created by the first update. Null for a node its container
    // paints (`item()`).
    QWidget* widget() const { return widget_; }
    // The painted item; created by the first update of such a node.
    PageItem* item() const { return item_; }
    // The widget, or for a painted node a canvas of its own holding the item,
    // where a single widget is needed (a scrolling area, a responsive slot).
    QWidget* hostWidget();
    const std::string& id() const { return id_; }
    const std::string& type() const { return type_; }
    // Whether the node asks for a width of its own ("width" in its props).
    bool fixedWidthRequested() const { return props_->contains(page_props::kWidth.key); }

    // Re-evaluates the node's values and brings its widget (and subtree) up to date.
    void update(const PageRender& render);

    // Puts the rendered node into its container's layout, once; a painted
    // item is then painted by the layout's widget, which must be a canvas.
    void addTo(QBoxLayout* layout, int stretch = 0, Qt::Alignment alignment = {});
    void addTo(FlowLayout* layout);
    // Lets a row decide its width alone (a flexible child).
    void ignoreNaturalWidth();
    // Its width once a layout has placed it.
    std::optional<int> laidOutWidth() const;

protected:
    const json::object& props() const { return *props_; }
    const json::object& node() const { return *node_; }
    // The "children" list; TypeError for an entry that is not an object.
    std::vector<const json::object*> childNodes() const;

    // Creates the widget on the first call (`widget()` is null then) and
    // updates it with the node's evaluated "value"; the render's width is
    // already the node's own fixed width when it has one.
    virtual void render(const PageRender& render, const json::value& value) = 0;
    void setWidget(QWidget* widget);
    void setItem(std::unique_ptr<PageItem> item);

private:
    std::optional<double> fixedWidth(const PageValues& values);
    void applyTooltip(const PageValues& values);

    const json::object* node_;
    const json::object* props_;
    std::string id_;
    std::string type_;
    QPointer<QWidget> widget_;
    // A painted item belongs to the layout it is placed in (and goes with
    // its canvas); until then to the node.
    PageItem* item_ = nullptr;
    std::unique_ptr<PageItem> unplacedItem_;
    QPointer<PageCanvas> host_;
    PropBinding value_;
    BoundProperty<NumberProperty> width_;
    BoundProperty<TextProperty> tooltip_;
    int appliedWidth_ = -1;
    std::string tooltipText_;
    bool tooltipSet_ = false;
};

// Makes the node for a widget node by its "type".
std::unique_ptr<PageNode> makePageNode(const json::object& node);

// Disposes of a node's widget without disturbing an event that may be running
// inside it: the widget is hidden at once and deleted from the event loop.
void discardWidget(QWidget* widget);

QColor pageColor(uint32_t argb);

// A length of the page in whole pixels.
inline int pixels(double value)
{
    return static_cast<int>(std::lround(value));
}

// A tooltip that shows its text as it is, markup included.
QString plainToolTip(const std::string& text);

} // namespace korvela
