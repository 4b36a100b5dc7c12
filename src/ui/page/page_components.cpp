// Nodes of the stateful components a page hosts (scene, archive, journal) and
// the registry through which those components plug in.
#include "ui/page/page_components.h"

#include "core/errors.h"
#include "core/text_form.h"
#include "core/utf16.h"
#include "runtime/tags/tag_store.h"
#include "ui/page/page_node_types.h"
#include "ui/page/page_widgets.h"

#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>

namespace korvela {

namespace {

// A function-local registry keyed by component type, created on first use.
std::map<std::string, PageComponentFactory>& factories()
{
    static std::map<std::string, PageComponentFactory> registry;
    return registry;
}

// Widget of a component: the registered one, or a card naming what would be shown.
QWidget* makeComponent(const PageComponentRequest& request, const std::string& cardText)
{
    // Without a factory for the type, the page shows a card with the given text in place of the
    // component.
    if (const PageComponentFactory* factory = PageComponents::factory(request.type))
        return (*factory)(request);
    return makePageCard(cardText);
}

void notifyRendered(QWidget* component, const PageComponentRequest& request)
{
    // Only components that implement PageComponent hear of each rendering; any other widget is
    // left as made.
    if (auto* listener = dynamic_cast<PageComponent*>(component))
        listener->pageRendered(request);
}

// A scene of fixed height: as wide as the page offers, or, when that is less
// than its "minWidth", "minWidth" wide in a horizontally scrolling area below
// a note. The scene component survives a change between the two forms.
class SceneNode final : public PageNode {
public:
    using PageNode::PageNode;

protected:
    void render(const PageRender& render, const json::value&) override
    {
        // The first rendering, or a rendering after a failed build, builds the frame.
        if (!widget())
            build(render);
        const int height = pixels(height_.evaluate(render.values));
        // The height is set only when it differs, so repeated renderings do not disturb the
        // layout.
        if (scene_->minimumHeight() != height || scene_->maximumHeight() != height)
            scene_->setFixedHeight(height);
        const double minWidth = minWidth_.evaluate(render.values);
        // Scrolls when the page is narrower than minWidth: with 300 available and a minWidth of
        // 480, a 480-wide scene goes into the scroller.
        const bool scrolling = render.availableWidth < minWidth;
        if (scrolling) {
            const int width = pixels(minWidth);
            if (scene_->minimumWidth() != width || scene_->maximumWidth() != width)
                scene_->setFixedWidth(width);
        }
        // placed_ is needed because scrolling_ starts false, and a first non-scrolling rendering
        // would otherwise never place the scene.
        if (scrolling != scrolling_ || !placed_)
            place(scrolling);
        notifyRendered(scene_, request(render));
    }

private:
    PageComponentRequest request(const PageRender& render) const
    {
        // A scene passes its asset and no tags.
        return PageComponentRequest{id(),  type(), props(), asset_, {}, *render.environment.tags,
                                    render.environment.dataSource, render.environment.variableValues};
    }

    void build(const PageRender& render)
    {
        const json::value* name = page_props::kSceneAsset.read(props());
        // The asset is looked up by name only when the name is a string and the environment has
        // assets.
        const json::value* asset = name && name->is_string() && render.environment.assets
                                       ? render.environment.assets->if_contains(name->get_string())
                                       : nullptr;
        // Throwing here happens before any widget is set, so the next rendering tries the build
        // again.
        if (!asset || !asset->is_object())
            throw TypeError("Scene asset is not declared: " + assetName());
        asset_ = &asset->get_object();
        height_ = BoundProperty(props(), page_props::kSceneHeight);
        minWidth_ = BoundProperty(props(), page_props::kSceneMinWidth);

        // A component that cannot be made leaves the node without a widget,
        // so the next rendering tries again.
        QWidget* scene = makeComponent(request(render), "Сцена «" + assetName() + "»");
        // The frame's callback asks for a new page rendering when the environment offers
        // requestRender.
        auto* frame = new PageSlot([environment = &render.environment] {
            if (environment->requestRender)
                environment->requestRender();
        });
        setWidget(frame);
        // Both forms belong to the frame from the start, so nothing is lost
        // if the first rendering stops before either is shown.
        scene_ = scene;
        scene_->setParent(frame);
        scene_->hide();
        scroller_ = new QWidget(frame);
        scroller_->hide();
        auto* layout = new QVBoxLayout(scroller_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        note_ = new PageText(scroller_);
        note_->setWordWrap(true);
        note_->setFont(11, QFont::Normal);
        note_->setColor(page_colors::kSecondaryText);
        note_->setText(page_texts::kSceneScrollNote);
        area_ = new PageScrollArea(Qt::Horizontal, scroller_);
        layout->addWidget(note_);
        layout->addWidget(area_);
    }

    void place(bool scrolling)
    {
        auto* frame = static_cast<PageSlot*>(widget());
        // The frame is emptied first, so it never holds both forms.
        frame->hold(nullptr);
        if (scrolling) {
            area_->setContent(scene_);
            frame->hold(scroller_);
            scroller_->show();
        } else {
            area_->setContent(nullptr);
            // These undo the fixed width of the scrolling form, so the scene follows the page
            // width again.
            scene_->setMinimumWidth(0);
            scene_->setMaximumWidth(QWIDGETSIZE_MAX);
            scroller_->hide();
            frame->hold(scene_);
            scene_->show();
        }
        scrolling_ = scrolling;
        placed_ = true;
    }

    std::string assetName() const
    {
        const json::value* name = page_props::kSceneAsset.read(props());
        // A missing name gives an empty string in messages and card text.
        return name ? PageValues::text(*name) : std::string();
    }

    const json::object* asset_ = nullptr;
    BoundProperty<NumberProperty> height_;
    BoundProperty<NumberProperty> minWidth_;
    QWidget* scene_ = nullptr;
    QWidget* scroller_ = nullptr;
    PageText* note_ = nullptr;
    PageScrollArea* area_ = nullptr;
    bool scrolling_ = false;
    bool placed_ = false;
};

// The archive or journal viewer over the page's data source.
class ArchiveNode final : public PageNode {
public:
    using PageNode::PageNode;

protected:
    void render(const PageRender& render, const json::value&) override
    {
        if (!widget()) {
            // The tag list is worked out once, at the first rendering.
            tags_ = offeredTags(*render.environment.tags);
            // The type only picks the card text shown when no factory is registered.
            const bool archive = type() == "archive";
            setWidget(makeComponent(request(render), archive ? "Архив" : "Журнал"));
        }
        notifyRendered(widget(), request(render));
    }

private:
    PageComponentRequest request(const PageRender& render) const
    {
        return PageComponentRequest{id(),  type(), props(), nullptr, tags_, *render.environment.tags,
                                    render.environment.dataSource, render.environment.variableValues};
    }

    // The "tags" list, or every tag the scenario declares, sorted.
    std::vector<std::string> offeredTags(const TagStore& store) const
    {
        std::vector<std::string> tags;
        const json::value* list = page_props::kArchiveTags.read(props());
        if (list && list->is_array()) {
            for (const json::value& tag : list->get_array())
                tags.push_back(tag.is_string() ? std::string(tag.get_string()) : textForm(tag));
            return tags;
        }
        for (const auto& entry : store.tagTypes())
            tags.emplace_back(entry.key());
        // The declared tags are sorted with compareUtf16, so their order does not depend on how
        // the store iterates them.
        std::sort(tags.begin(), tags.end(),
                  [](const std::string& a, const std::string& b) { return compareUtf16(a, b) < 0; });
        return tags;
    }

    std::vector<std::string> tags_;
};

// The trend: the component made by the registered factory, the element's
// "height" high.
class ChartNode final : public PageNode {
public:
    using PageNode::PageNode;

protected:
    void render(const PageRender& render, const json::value&) override
    {
        if (!widget()) {
            height_ = BoundProperty(props(), page_props::kChartHeight);
            setWidget(makeComponent(request(render), "Тренд"));
        }
        const int height = pixels(height_.evaluate(render.values));
        // As with the scene, the fixed height is set only when it changes.
        if (widget()->minimumHeight() != height || widget()->maximumHeight() != height)
            widget()->setFixedHeight(height);
        notifyRendered(widget(), request(render));
    }

private:
    PageComponentRequest request(const PageRender& render) const
    {
        return PageComponentRequest{id(),  type(), props(), nullptr, {}, *render.environment.tags,
                                    render.environment.dataSource, render.environment.variableValues};
    }

    BoundProperty<NumberProperty> height_;
};

} // namespace

void PageComponents::registerFactory(const std::string& type, PageComponentFactory factory)
{
    // An empty factory unregisters the type.
    if (factory)
        factories()[type] = std::move(factory);
    else
        factories().erase(type);
}

const PageComponentFactory* PageComponents::factory(const std::string& type)
{
    const auto it = factories().find(type);
    // The pointer stays valid until the type's entry is erased.
    return it == factories().end() ? nullptr : &it->second;
}

std::unique_ptr<PageNode> makeSceneNode(const json::object& node)
{
    return std::make_unique<SceneNode>(node);
}

std::unique_ptr<PageNode> makeArchiveNode(const json::object& node)
{
    return std::make_unique<ArchiveNode>(node);
}

std::unique_ptr<PageNode> makeChartNode(const json::object& node)
{
    return std::make_unique<ChartNode>(node);
}

} // namespace korvela
