#pragma once

// ui/scene: a scene on a page and what drives its frames. Uses ui/base and the
// page's component interface.

#include "core/export.h"
#include "core/json.h"
#include "ui/page/page_components.h"
#include "ui/scene/scene_painter.h"
#include "ui/scene/scene_ticker.h"

#include <QImage>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace korvela {

class DrawingProgram;
class TagStore;

// A scene on a page: the drawing document of its asset, painted with the
// node's arguments resolved from live tags and variables.
//
// The arguments are re-read at most "frameRate" times per second; the
// picture is painted again only when a resolved value changed, the entry
// point or the program changed, or the size changed. The picture is kept
// on a layer of its own, so whatever else repaints around or over the scene
// costs no render. A render that fails, or arguments that fail to resolve,
// show "Не удалось отрисовать сцену: " and the message in the scene's area;
// the page around it stays. The failure's picture is kept like any other,
// so a failing scene costs no render per frame; the next change of its
// arguments (or a resize) tries again.
//
// "Now" is the tag store's clock; frames come from the ticker.
class KORVELA_EXPORT SceneWidget : public QWidget, public PageComponent {
    Q_OBJECT

public:
    // Loads the asset (FormatError for a document that does not decode or
    // is refused) and resolves the first arguments.
    SceneWidget(const json::object& asset, const json::object& props, const TagStore& tags,
                VariableValues variableValues, std::unique_ptr<SceneTicker> ticker = nullptr,
                QWidget* parent = nullptr);
    ~SceneWidget() override;

    // The page rendered again with this node: takes its asset and props.
    void pageRendered(const PageComponentRequest& request) override;
    // A different "sha256" replaces the program (and its caches); the same
    // one keeps them. The arguments are resolved again in any case.
    void setNode(const json::object& asset, const json::object& props);

    // The frame callback: resolves the arguments once per frame slot of
    // "frameRate" while the scene is visible, and repaints when they changed.
    void tick(std::chrono::microseconds elapsed);
    json::array resolveArguments() const;
    void refreshArguments();

    const json::array& arguments() const { return painter_.arguments; }
    int64_t lastFrame() const { return lastFrame_; }
    const DrawingProgram* program() const { return program_.get(); }
    // Pictures painted so far (each one a render of the program).
    int pictures() const { return pictures_; }
    // The text shown instead of the last picture, if its render failed.
    const std::optional<QString>& failure() const { return failure_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static std::unique_ptr<DrawingProgram> load(const json::object& asset);
    void usePainter(ScenePainter painter);
    // A painter with the current arguments, or with their failure.
    ScenePainter painterFor(DrawingProgram* program, std::string entryPoint);
    void paintLayer(QSize pixels, qreal ratio);
    static std::string entryPointOf(const json::object& props);

    const TagStore& tags_;
    VariableValues variableValues_;
    json::object props_;
    json::value assetSha256_;
    std::unique_ptr<DrawingProgram> program_;
    std::unique_ptr<SceneTicker> ticker_;
    ScenePainter painter_;
    int64_t lastFrame_ = -1;
    static constexpr std::chrono::microseconds kFailedArgumentsRetry{1'000'000};
    std::chrono::microseconds failedAt_{std::numeric_limits<int64_t>::min() / 2};
    std::string reportedFailure_;

    QImage layer_;
    bool layerStale_ = true;
    int pictures_ = 0;
    std::optional<QString> failure_;
};

// Makes every page show scenes with SceneWidget (done when the library
// loads; tests that replace the factory call it to put it back).
KORVELA_EXPORT void registerSceneComponent();

} // namespace korvela
