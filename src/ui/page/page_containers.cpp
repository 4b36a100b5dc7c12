// Nodes that hold other nodes: column, row, wrap, grid, panel, scroll,
// tooltip and responsive. Each builds its children once and then passes every
// rendering down with the width it offers them.
#include "ui/page/page_node_types.h"

#include "ui/base/flow_layout.h"
#include "ui/page/page_boxes.h"
#include "ui/page/page_widgets.h"

#include <QBoxLayout>
#include <cmath>
#include <limits>

namespace korvela {

namespace {

// A width with no limit: a child offered it may keep its natural width, and a label given it stays
// on one line.
constexpr double kUnbounded = std::numeric_limits<double>::infinity();

// Children made once, in order, and placed into the container's layout only
// after their first complete rendering; a rendering that fails part-way picks
// up where it stopped.
class Children {
public:
    // Makes one PageNode per JSON node, in order, through makePageNode. Each container calls it
    // once, when it first builds its widget, so the indices here line up with the container's own
    // per-child data.
    void make(const std::vector<const json::object*>& nodes)
    {
        nodes_.reserve(nodes.size());
        for (const json::object* node : nodes)
            nodes_.push_back(makePageNode(*node));
    }

    // Every child is updated on every call at the width `widthFor(i, child)` returns. `place` runs
    // only for the child at index `placed_`, so children enter the layout in order and each enters
    // it once. If child 2 throws during update, `placed_` stays 2, and the next call places child
    // 2 and the rest.
    template <typename Width, typename Place>
    void update(const PageRender& render, Width widthFor, Place place)
    {
        for (size_t i = 0; i < nodes_.size(); ++i) {
            PageNode& child = *nodes_[i];
            child.update(render.withWidth(widthFor(i, child)));
            if (i == placed_) {
                place(i, child);
                ++placed_;
            }
        }
    }

    // True once every child has been placed. With no children it is true from the start (0 == 0).
    bool allPlaced() const { return placed_ == nodes_.size(); }

private:
    // Owned children, in node order.
    std::vector<std::unique_ptr<PageNode>> nodes_;
    // The number of children already placed, which is also the index of the next child to place.
    size_t placed_ = 0;
};

// A child of fixed width keeps to the left of a column instead of being
// stretched across it.
Qt::Alignment columnAlignment(const PageNode& child)
{
    // An empty alignment lets the box layout stretch the child across the column's width.
    return child.fixedWidthRequested() ? Qt::AlignLeft : Qt::Alignment();
}

// Takes the "spacing" property into a box layout, touching the layout only
// when the spacing changed.
void applySpacing(QBoxLayout* layout, BoundProperty<NumberProperty>& spacing, const PageValues& values)
{
    const int gap = pixels(spacing.evaluate(values));
    if (gap != layout->spacing())
        layout->setSpacing(gap);
}

// Renders children stacked in a column of the given inner width.
void stackColumn(Children& children, const PageRender& render, QVBoxLayout* layout, double width)
{
    // Every child is offered the same inner width and added with stretch 0, so the column never
    // shares out extra height.
    children.update(
        render, [&](size_t, PageNode&) { return width; },
        [&](size_t, PageNode& child) { child.addTo(layout, 0, columnAlignment(child)); });
}

class ColumnNode final : public PageNode {
public:
    using PageNode::PageNode;

protected:
    void render(const PageRender& render, const json::value&) override
    {
        // A null widget means this is the first render. The children, the layout and the spacing
        // binding are made here once, and every render after that only re-evaluates them.
        if (!widget()) {
            children_.make(childNodes());
            auto* box = new PageCanvas;
            layout_ = new QVBoxLayout(box);
            layout_->setContentsMargins(0, 0, 0, 0);
            layout_->setSpacing(0);
            setWidget(box);
            spacing_ = BoundProperty(props(), page_props::kColumnSpacing);
        }
        applySpacing(layout_, spacing_, render.values);
        stackColumn(children_, render, layout_, render.availableWidth);
    }

private:
    QVBoxLayout* layout_ = nullptr;
    BoundProperty<NumberProperty> spacing_;
    Children children_;
};

class RowNode final : public PageNode {
public:
    using PageNode::PageNode;

protected:
    void render(const PageRender& render, const json::value&) override
    {
        if (!widget()) {
            // The child list is read once and used for both `flex_` and `children_`, so `flex_[i]`
            // belongs to child i.
            const std::vector<const json::object*> nodes = childNodes();
            auto* box = new PageCanvas;
            layout_ = new QHBoxLayout(box);
            layout_->setContentsMargins(0, 0, 0, 0);
            setWidget(box);
            spacing_ = BoundProperty(props(), page_props::kRowSpacing);
            alignment_ = page_props::kRowCentred.read(props()) ? Qt::AlignVCenter : Qt::AlignTop;
            for (const json::object* child : nodes) {
                // A child's flex comes from its own "props" object. A child with no props object,
                // or one whose flex PageValues::flex rejects, counts as 0 and keeps its natural
                // width. For flexes 2, 1 and none, `totalFlex_` is 3.
                const json::value* childProps = child->if_contains("props");
                const std::optional<int> flex =
                    childProps && childProps->is_object()
                        ? PageValues::flex(page_props::kRowChildFlex.read(childProps->get_object()))
                        : std::nullopt;
                flex_.push_back(flex.value_or(0));
                totalFlex_ += flex.value_or(0);
            }
            children_.make(nodes);
        }
        applySpacing(layout_, spacing_, render.values);
        children_.update(
            render, [&](size_t i, PageNode& child) { return childWidth(render, i, child); },
            [&](size_t i, PageNode& child) {
                // Flexible children are told to ignore their natural width and go in with their
                // flex as the stretch factor. Fixed children go in with 0.
                if (flex_[i] > 0)
                    child.ignoreNaturalWidth();
                child.addTo(layout_, flex_[i], alignment_);
            });
        // Without flexible children everything keeps its natural width at the start.
        if (totalFlex_ == 0 && children_.allPlaced() && !stretched_) {
            // The stretch is added after the last child, so it takes the row's leftover space at
            // the end. `stretched_` keeps it to one stretch across renders.
            layout_->addStretch(1);
            stretched_ = true;
        }
    }

private:
    // Gives the width a child is offered. A fixed child gets kUnbounded. A flexible child gets its
    // laid-out width once it has one, and before that a share of the row. For example, with a
    // width of 600, spacing 10, three children and flexes 2, 1 and 0: the gaps take 20, so the
    // flex-2 child is offered (600 − 20) × 2 / 3 ≈ 386.7.
    double childWidth(const PageRender& render, size_t i, PageNode& child) const
    {
        if (flex_[i] == 0)
            return kUnbounded;
        // A flexible child's width is set by the row, never by its content:
        // once laid out it is known; before that it is estimated.
        if (const std::optional<int> width = child.laidOutWidth())
            return *width;
        // A row without a bound has nothing to share out, so a flexible child is offered no bound
        // either.
        if (!std::isfinite(render.availableWidth))
            return kUnbounded;
        // The gaps between all children are counted, fixed ones included. The layout's spacing
        // already holds this render's value, because applySpacing runs before the children update.
        const double gaps = layout_->spacing() * std::max<double>(0, static_cast<double>(flex_.size()) - 1);
        return std::max(0.0, render.availableWidth - gaps) * flex_[i] / totalFlex_;
    }

    QHBoxLayout* layout_ = nullptr;
    Qt::Alignment alignment_ = Qt::AlignTop;
    BoundProperty<NumberProperty> spacing_;
    std::vector<int> flex_;
    int totalFlex_ = 0;
    bool stretched_ = false;
    Children children_;
};

class FlowNode final : public PageNode {
public:
    // `grid` chooses the grid or the wrap property keys, and whether a fixed cell width applies.
    FlowNode(const json::object& node, bool grid) : PageNode(node), grid_(grid) {}

protected:
    void render(const PageRender& render, const json::value&) override
    {
        if (!widget()) {
            children_.make(childNodes());
            auto* box = new PageCanvas;
            layout_ = new FlowLayout(box);
            setWidget(box);
            spacing_ = BoundProperty(props(), grid_ ? page_props::kGridSpacing : page_props::kWrapSpacing);
            runSpacing_ = BoundProperty(props(), grid_ ? page_props::kGridRunSpacing : page_props::kWrapRunSpacing);
            cellWidth_ = BoundProperty(props(), page_props::kGridCellWidth);
        }
        // Both spacings are set on every render, without comparing them to the layout's current
        // values first.
        layout_->setSpacing(pixels(spacing_.evaluate(render.values)));
        layout_->setRunSpacing(pixels(runSpacing_.evaluate(render.values)));
        // A wrap offers each child the container's width. A grid evaluates its cell width and
        // gives the same value to the layout and to every child.
        double childWidth = render.availableWidth;
        if (grid_) {
            childWidth = cellWidth_.evaluate(render.values);
            layout_->setCellWidth(pixels(childWidth));
        }
        children_.update(
            render, [&](size_t, PageNode&) { return childWidth; },
            [&](size_t, PageNode& child) { child.addTo(layout_); });
    }

private:
    bool grid_;
    FlowLayout* layout_ = nullptr;
    BoundProperty<NumberProperty> spacing_;
    BoundProperty<NumberProperty> runSpacing_;
    BoundProperty<NumberProperty> cellWidth_;
    Children children_;
};

class PanelNode final : public PageNode {
public:
    using PageNode::PageNode;

protected:
    void render(const PageRender& render, const json::value&) override
    {
        if (!widget()) {
            children_.make(childNodes());
            box_ = new PageBox;
            layout_ = new QVBoxLayout(box_);
            layout_->setSpacing(0);
            setWidget(box_);
            // Fill and border colours are read once, not bound, so later renders do not change
            // them.
            box_->setFill(pageColor(page_props::kPanelColor.read(props())));
            box_->setBorder(pageColor(page_props::kPanelBorderColor.read(props())));
            padding_ = BoundProperty(props(), page_props::kPanelPadding);
            radius_ = BoundProperty(props(), page_props::kPanelRadius);
            spacing_ = BoundProperty(props(), page_props::kPanelSpacing);
            // The title is read once. Only a non-empty title gets a widget, and it is added before
            // any child is placed, so it stays first in the panel.
            const std::string title = page_props::kPanelTitle.read(props());
            if (!title.empty()) {
                title_ = new PageText(box_);
                title_->setFont(18, QFont::Normal);
                title_->setWordWrap(true);
                title_->setText(title);
                layout_->addWidget(title_);
            }
        }
        // With padding 8 the margin is 9 on every side, so a panel offered 300 offers its children
        // 282.
        const int margin = pixels(padding_.evaluate(render.values)) + 1; // inside the 1-pixel border
        // All four margins are always set together, so checking the left one is enough.
        if (layout_->contentsMargins().left() != margin)
            layout_->setContentsMargins(margin, margin, margin, margin);
        box_->setRadius(radius_.evaluate(render.values));
        applySpacing(layout_, spacing_, render.values);
        // The floor of 0 keeps a panel narrower than its margins from offering its children a
        // negative width.
        stackColumn(children_, render, layout_, std::max(0.0, render.availableWidth - 2.0 * margin));
    }

private:
    PageBox* box_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    PageText* title_ = nullptr;
    BoundProperty<NumberProperty> padding_;
    BoundProperty<NumberProperty> radius_;
    BoundProperty<NumberProperty> spacing_;
    Children children_;
};

// Shared by "scroll" and "tooltip": one child in a frame of their own.
class FirstChildNode : public PageNode {
public:
    using PageNode::PageNode;

protected:
    // Only the first child node is made; any others are ignored. `childMade_` records the attempt,
    // so a node without children is not checked again on every render. Returns null when there is
    // no child.
    PageNode* updateChild(const PageRender& render)
    {
        if (!childMade_) {
            const std::vector<const json::object*> children = childNodes();
            if (!children.empty())
                child_ = makePageNode(*children.front());
            childMade_ = true;
        }
        if (child_)
            child_->update(render);
        return child_.get();
    }

private:
    bool childMade_ = false;
    std::unique_ptr<PageNode> child_;
};

class ScrollNode final : public FirstChildNode {
public:
    using FirstChildNode::FirstChildNode;

protected:
    void render(const PageRender& render, const json::value&) override
    {
        if (!widget()) {
            const bool horizontal = page_props::kScrollHorizontal.read(props());
            // The orientation is read from props once. Later renders take it back from the scroll
            // area.
            area_ = new PageScrollArea(horizontal ? Qt::Horizontal : Qt::Vertical);
            setWidget(area_);
        }
        const bool horizontal = area_->orientation() == Qt::Horizontal;
        // A horizontal scroll lets its child take its natural width; a vertical one offers it the
        // width it was given.
        PageNode* child = updateChild(render.withWidth(horizontal ? kUnbounded : render.availableWidth));
        // The content is set again only when the child's host widget differs from the one the area
        // holds, as it does on the first render.
        if (child && area_->widget() != child->hostWidget())
            area_->setContent(child->hostWidget());
    }

private:
    PageScrollArea* area_ = nullptr;
};

class TooltipNode final : public FirstChildNode {
public:
    using FirstChildNode::FirstChildNode;

protected:
    void render(const PageRender& render, const json::value&) override
    {
        if (!widget()) {
            auto* frame = new PageCanvas;
            layout_ = new QVBoxLayout(frame);
            layout_->setContentsMargins(0, 0, 0, 0);
            setWidget(frame);
            message_ = BoundProperty(props(), page_props::kTooltipMessage);
        }
        // Tooltip events travel up from the child to this frame.
        std::string message = message_.evaluate(render.values);
        // `messageSet_` makes sure the tooltip is set on the first render even when the message is
        // empty and so equals the initial `messageText_`.
        if (!messageSet_ || message != messageText_) {
            widget()->setToolTip(plainToolTip(message));
            messageText_ = std::move(message);
            messageSet_ = true;
        }
        PageNode* child = updateChild(render);
        // `placed_` keeps the child to a single addTo on this frame's layout.
        if (child && !placed_) {
            child->addTo(layout_);
            placed_ = true;
        }
    }

private:
    QVBoxLayout* layout_ = nullptr;
    BoundProperty<TextProperty> message_;
    std::string messageText_;
    bool messageSet_ = false;
    bool placed_ = false;
};

// Shows the wide branch when the width offered is at least the breakpoint,
// otherwise the narrow one; only a change of branch rebuilds the subtree.
class ResponsiveNode final : public PageNode {
public:
    using PageNode::PageNode;

protected:
    void render(const PageRender& render, const json::value&) override
    {
        if (!widget()) {
            // Branch 0 is the wide layout and branch 1 the narrow one. If a branch is missing,
            // nothing is shown while it is chosen.
            branches_ = childNodes();
            const PageEnvironment* environment = &render.environment;
            // The slot's callback keeps a pointer to the environment of the first render and asks
            // it for a render when it provides requestRender.
            slot_ = new PageSlot([environment] {
                if (environment->requestRender)
                    environment->requestRender();
            });
            setWidget(slot_);
            breakpoint_ = BoundProperty(props(), page_props::kResponsiveBreakpoint);
        }
        const double breakpoint = breakpoint_.evaluate(render.values);
        // With a breakpoint of 720, a width of 720 picks the wide branch and 719.5 the narrow one.
        // An unbounded width always picks the wide branch.
        const size_t branch = render.availableWidth >= breakpoint ? 0 : 1;
        // The slot lets go of the old widget before the node that made it is destroyed. When the
        // chosen branch is missing, `shown_` stays null, so the next render tries again.
        if (branch != branch_ || !shown_) {
            slot_->hold(nullptr);
            shown_.reset();
            branch_ = branch;
            if (branch < branches_.size())
                shown_ = makePageNode(*branches_[branch]);
        }
        if (!shown_)
            return;
        shown_->update(render);
        if (slot_->held() != shown_->hostWidget())
            slot_->hold(shown_->hostWidget());
    }

private:
    PageSlot* slot_ = nullptr;
    BoundProperty<NumberProperty> breakpoint_;
    std::vector<const json::object*> branches_;
    size_t branch_ = 0;
    std::unique_ptr<PageNode> shown_;
};

} // namespace

// Each factory returns a new node that builds its widget on its first render.
std::unique_ptr<PageNode> makeColumnNode(const json::object& node)
{
    return std::make_unique<ColumnNode>(node);
}

std::unique_ptr<PageNode> makeRowNode(const json::object& node)
{
    return std::make_unique<RowNode>(node);
}

std::unique_ptr<PageNode> makeFlowNode(const json::object& node, bool grid)
{
    return std::make_unique<FlowNode>(node, grid);
}

std::unique_ptr<PageNode> makePanelNode(const json::object& node)
{
    return std::make_unique<PanelNode>(node);
}

std::unique_ptr<PageNode> makeScrollNode(const json::object& node)
{
    return std::make_unique<ScrollNode>(node);
}

std::unique_ptr<PageNode> makeTooltipNode(const json::object& node)
{
    return std::make_unique<TooltipNode>(node);
}

std::unique_ptr<PageNode> makeResponsiveNode(const json::object& node)
{
    return std::make_unique<ResponsiveNode>(node);
}

} // namespace korvela
