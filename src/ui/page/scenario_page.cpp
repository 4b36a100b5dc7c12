/*
 * Shows one scenario page: a PageNode tree built from the page's root object inside a scroll area,
 * with a message label stacked in front of it for failures. Each render evaluates the scenario
 * variables and the window's size at one instant, then updates the tree with the width the page
 * offers. After that it shows either the tree or the failure text. Renders start in the
 * constructor, in a queued scheduleRender that merges resize and node requests, and in tag-store
 * notifications throttled by a one-frame single-shot timer. visibleTexts walks the shown widget
 * and collects the visible texts in order.
 */
#include "ui/page/scenario_page.h"

#include "core/errors.h"
#include "runtime/tags/tag_store.h"
#include "ui/base/alert_label.h"
#include "ui/base/core_listenable.h"
#include "ui/page/page_canvas.h"
#include "ui/page/page_widgets.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <limits>

namespace korvela {

namespace {

// Declared ahead because the widget walk and the layout walk call each other.
void collectTexts(const QWidget* widget, const QWidget* page, QStringList& texts);

void collectLayoutTexts(const QLayout* layout, const QWidget* page, QStringList& texts)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget())
            collectTexts(widget, page, texts);
        else if (QLayout* nested = item->layout())
            collectLayoutTexts(nested, page, texts);
        else if (auto* painted = dynamic_cast<const PageItem*>(item))
            painted->collectTexts(texts);
    }
}

void collectTexts(const QWidget* widget, const QWidget* page, QStringList& texts)
{
    // The page itself is always walked; any other widget that would stay hidden when the page is
    // shown is skipped along with its children.
    if (widget != page && !widget->isVisibleTo(page))
        return;
    // A widget that carries text ends the walk there; its children are not searched.
    if (auto* text = dynamic_cast<const PageText*>(widget)) {
        if (!text->text().isEmpty())
            texts << text->text();
        return;
    }
    if (auto* label = qobject_cast<const QLabel*>(widget)) {
        if (!label->text().isEmpty())
            texts << label->text();
        return;
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        if (!button->text().isEmpty())
            texts << button->text();
        return;
    }
    if (auto* area = qobject_cast<const QScrollArea*>(widget)) {
        // A scroll area's content widget is not in a layout of the area, so it is followed
        // explicitly.
        if (area->widget())
            collectTexts(area->widget(), page, texts);
        return;
    }
    if (const QLayout* layout = widget->layout())
        collectLayoutTexts(layout, page, texts);
}

} // namespace

ScenarioPage::ScenarioPage(ScenarioPageKey key, json::object page, json::object assets, TagStore& tags,
                           ScenarioDataSource* dataSource, ScenarioDataSource* actionTarget,
                           VariableValues variableValues, const Clock& clock, QWidget* parent)
    : QWidget(parent), key_(std::move(key)), page_(std::move(page)), assets_(std::move(assets)), tags_(tags),
      clock_(clock)
{
    // The environment points at this page's own members, so it holds only while the page lives.
    environment_.tags = &tags_;
    environment_.dataSource = dataSource;
    environment_.actionTarget = actionTarget;
    environment_.assets = &assets_;
    environment_.variableValues = std::move(variableValues);
    // Nodes ask for renders through this queued path, never by rendering directly.
    environment_.requestRender = [this] { scheduleRender(); };

    stack_ = new QStackedLayout(this);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("pageScroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new PageCanvas;
    content->setObjectName("pageContent");
    contentLayout_ = new QVBoxLayout(content);
    contentLayout_->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    contentLayout_->setSpacing(0);
    scroll_->setWidget(content);
    message_ = new AlertLabel(this);
    message_->setObjectName("pageMessage");
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack_->addWidget(scroll_);
    stack_->addWidget(message_);

    frameGate_ = new QTimer(this);
    frameGate_->setSingleShot(true);
    frameGate_->setInterval(kFrameMs);
    connect(frameGate_, &QTimer::timeout, this, &ScenarioPage::frameElapsed);
    // Tag changes go through the frame gate in tagsChanged rather than straight to render.
    connect(CoreUiListenable::listenable(tags_.notifier()), &CoreListenableAdapter::changed, this,
            &ScenarioPage::tagsChanged);
    // The first render builds the tree; the page has not been resized yet, so it renders at
    // unbounded width.
    render();
}

ScenarioPage::~ScenarioPage()
{
    // The node tree is released at the start of destruction, before the other members go and
    // before QWidget deletes the child widgets.
    root_.reset();
}

void ScenarioPage::scheduleRender()
{
    // Example: three resizes within one event-loop turn queue a single render, since the flag
    // stays set until render clears it.
    if (renderPending_)
        return;
    renderPending_ = true;
    QMetaObject::invokeMethod(this, &ScenarioPage::render, Qt::QueuedConnection);
}

void ScenarioPage::tagsChanged()
{
    // Example: a change at 0 ms renders and opens the gate for 16 ms; changes at 5 and 10 ms only
    // set changeWaiting_, and at 16 ms frameElapsed renders once and opens the gate again.
    if (frameGate_->isActive()) {
        changeWaiting_ = true;
        return;
    }
    render();
    frameGate_->start();
}

void ScenarioPage::frameElapsed()
{
    // With no change during the frame the gate stays closed, so the next change renders at once.
    if (!changeWaiting_)
        return;
    changeWaiting_ = false;
    render();
    frameGate_->start();
}

void ScenarioPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The viewport variables and the widths offered to responsive nodes changed.
    scheduleRender();
}

void ScenarioPage::render()
{
    // Cleared first, so a render requested during this pass queues another one.
    renderPending_ = false;
    // A call made while a render is running is deferred to a queued pass instead of nesting into
    // it.
    if (rendering_) {
        scheduleRender();
        return;
    }
    rendering_ = true;
    try {
        const int64_t now = clock_.nowMs();
        auto variables = std::make_shared<json::object>();
        if (environment_.variableValues)
            *variables = environment_.variableValues(now);
        // The window's view, header and all, not only the page area.
        const QSize view = window()->size();
        (*variables)["viewport.width"] = static_cast<double>(view.width());
        (*variables)["viewport.height"] = static_cast<double>(view.height());
        // Every binding reads tags and variables at the same now, so one pass shows one consistent
        // instant.
        const PageValues values(tags_, std::move(variables), now);
        try {
            renderTree(values);
            // showTree runs only when the tree rendered without throwing, and it clears any
            // earlier failure.
            showTree();
        } catch (const FormatError& error) {
            // A format error is shown with the page-error prefix in the palette's text colour;
            // other exceptions reach the outer handler.
            showFailure(QString::fromUtf8(page_texts::kPageErrorPrefix) + QString::fromUtf8(error.what()), true);
        }
    } catch (const std::exception& error) {
        // Not the page's to explain: shown plainly, as the toolkit shows a
        // failing widget, and reported.
        qWarning("Page %s failed: %s", key_.pageId.c_str(), error.what());
        // Other failures show the bare message in a fixed colour, unlike page errors.
        showFailure(QString::fromUtf8(error.what()), false);
    }
    rendering_ = false;
    // Emitted after every pass, whether it succeeded or failed.
    emit rendered();
}

void ScenarioPage::renderTree(const PageValues& values)
{
    // A missing or non-object root throws TypeError, which render then reports.
    if (!root_) {
        const json::value* root = page_.if_contains("root");
        if (!root || !root->is_object())
            throw TypeError("Page root must be an object");
        root_ = makePageNode(root->get_object());
    }
    // Before its window gives the page a size it renders as wide as it may
    // (the wide branches, scenes at full width); the first resize corrects it.
    const double width = testAttribute(Qt::WA_Resized) ? std::max(0, this->width() - 2 * kMargin)
                                                       : std::numeric_limits<double>::infinity();
    // Example: a resized page 800 wide offers 800 - 2*16 = 768; a page narrower than 32 offers 0.
    root_->update(PageRender{values, environment_, width});
    if (!rootPlaced_) {
        // The tree joins the layout only once, with a stretch after it to keep it at the top;
        // later passes update the existing widgets.
        root_->addTo(contentLayout_);
        contentLayout_->addStretch(1);
        rootPlaced_ = true;
    }
}

void ScenarioPage::showTree()
{
    failure_.reset();
    if (stack_->currentWidget() != scroll_)
        stack_->setCurrentWidget(scroll_);
}

void ScenarioPage::showFailure(const QString& text, bool pageError)
{
    failure_ = text;
    message_->setText(text);
    QPalette palette = message_->palette();
    // A page error uses the palette's text colour; any other failure uses a fixed colour.
    palette.setColor(QPalette::WindowText, pageError ? palette.color(QPalette::Text) : QColor(0xFF, 0x6B, 0x6B));
    message_->setPalette(palette);
    stack_->setCurrentWidget(message_);
}

std::optional<QString> ScenarioPage::failure() const
{
    return failure_;
}

QStringList ScenarioPage::visibleTexts() const
{
    QStringList texts;
    // Only the current stack page is walked, so during a failure only the message text is
    // returned.
    collectTexts(stack_->currentWidget(), this, texts);
    return texts;
}

} // namespace korvela
