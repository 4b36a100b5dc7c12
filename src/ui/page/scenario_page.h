#pragma once

// ui/page: the page renderer, its painted parts, containers, leaves and their
// properties. Uses ui/accessibility, ui/base and the command confirmation of
// ui/dialogs.

#include "core/export.h"
#include "core/json.h"
#include "platform/clock.h"
#include "scenario/node_role.h"
#include "ui/page/page_node.h"

#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QScrollArea;
class QTimer;
class QStackedLayout;
class QVBoxLayout;

namespace korvela {

class ScenarioDataSource;
class TagStore;

// What a page's screen state belongs to; a change of any part means the page
// is discarded and built anew.
struct ScenarioPageKey {
    std::string pageId;
    std::string companyId;
    std::string scenarioId;
    std::string version;
    NodeRole role = NodeRole::client;
    int64_t dataRevision = 0;

    bool operator==(const ScenarioPageKey&) const = default;
};

// One page of the scenario on screen. The widget tree is built once; tag-store
// notifications (and resizes) re-evaluate the bound values against one
// instant and update the existing widgets in place. A burst of notifications
// renders at once for the first and at most once per frame after that, so a
// driver writing many batches a second costs one pass per frame. Widgets are
// only made or dropped where a responsive branch or a scene's scrolling form
// changes. The tag store and the data sources must outlive the page.
class KORVELA_EXPORT ScenarioPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMargin = 16;
    static constexpr int kFrameMs = 16;

    ScenarioPage(ScenarioPageKey key, json::object page, json::object assets, TagStore& tags,
                 ScenarioDataSource* dataSource, ScenarioDataSource* actionTarget, VariableValues variableValues,
                 const Clock& clock = SystemClock::instance(), QWidget* parent = nullptr);
    ~ScenarioPage() override;

    const ScenarioPageKey& key() const { return key_; }

    // Renders now: builds the tree on the first call, afterwards updates it.
    // A format error while rendering the tree shows "Ошибка страницы: " and
    // its message instead of the page; any other failure (including the
    // scenario variables) shows its message as the toolkit would.
    void render();

    // The text shown instead of the page, if any.
    std::optional<QString> failure() const;
    // Every visible text of the page in widget-tree order.
    QStringList visibleTexts() const;

signals:
    void rendered();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleRender();
    void tagsChanged();
    void frameElapsed();
    void renderTree(const PageValues& values);
    void showTree();
    void showFailure(const QString& text, bool pageError);

    ScenarioPageKey key_;
    json::object page_;
    json::object assets_;
    TagStore& tags_;
    const Clock& clock_;
    PageEnvironment environment_;
    std::unique_ptr<PageNode> root_;
    bool rootPlaced_ = false;
    bool rendering_ = false;
    bool renderPending_ = false;
    // Open for one frame after a tag change rendered; changes meanwhile wait
    // for it to close.
    QTimer* frameGate_ = nullptr;
    bool changeWaiting_ = false;
    std::optional<QString> failure_;

    QStackedLayout* stack_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QLabel* message_ = nullptr;
};

} // namespace korvela
