/*
 * Builds the drawing program from a scene asset and paints it inside a page. load() base64-decodes
 * the asset's "data", requires strict UTF-8 and decodes the scenario JSON. A ScenePainter holds
 * the program, the entry point from the props and the arguments resolved from tags and variables.
 * The ticker calls tick() with the elapsed time, which turns it into frame slots and re-resolves
 * the arguments once per slot. usePainter() swaps the painter in only when shouldRepaint says so
 * and then marks the off-screen layer stale. paintEvent() re-renders that layer only when it is
 * stale or its pixel size or ratio changed, and otherwise just copies it.
 */
#include "ui/scene/scene_widget.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "runtime/tags/tag_store.h"
#include "drawing/caches.h"
#include "drawing/program.h"
#include "scenario/strict_utf8.h"
#include "ui/scene/scene_arguments.h"

#include <QPainter>
#include <QtGlobal>

namespace korvela {

namespace {

QWidget* makeSceneWidget(const PageComponentRequest& request)
{
    // A component request without an asset cannot be shown as a scene, so the factory throws
    // instead of building an empty widget.
    if (!request.asset)
        throw TypeError("Scene asset is not declared");
    return new SceneWidget(*request.asset, request.props, request.tagStore, request.variableValues);
}

// Every page of the station and of the tools shows real scenes.
const bool sceneComponentRegistered = [] {
    registerSceneComponent();
    return true;
}();

} // namespace

void registerSceneComponent()
{
    PageComponents::registerFactory("scene", makeSceneWidget);
}

SceneWidget::SceneWidget(const json::object& asset, const json::object& props, const TagStore& tags,
                         VariableValues variableValues, std::unique_ptr<SceneTicker> ticker, QWidget* parent)
    : QWidget(parent), tags_(tags), variableValues_(std::move(variableValues)), props_(props),
      assetSha256_(asset.contains("sha256") ? asset.at("sha256") : json::value()), program_(load(asset)),
      ticker_(ticker ? std::move(ticker) : std::make_unique<TimerSceneTicker>())
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    painter_.program = program_.get();
    painter_.entryPoint = entryPointOf(props_);
    refreshArguments();
    // The callback captures this; the destructor resets the ticker first so no tick can arrive on
    // a half-destroyed widget.
    ticker_->start([this](std::chrono::microseconds elapsed) { tick(elapsed); });
    // A widget that is not yet shown keeps its ticker inactive until showEvent().
    ticker_->setActive(isVisible());
}

SceneWidget::~SceneWidget()
{
    // Stops the frame callbacks before the program they would read is disposed.
    ticker_.reset();
    program_->dispose();
}

std::unique_ptr<DrawingProgram> SceneWidget::load(const json::object& asset)
{
    const json::value* data = asset.if_contains("data");
    if (!data || !data->is_string())
        throw FormatError("Scene asset has no data");
    const std::string bytes = base64Decode(data->get_string());
    requireStrictUtf8(bytes);
    // The drawing caches come from makeDrawingCaches, so each program gets its own; replacing the
    // program in setNode() drops them with it.
    return std::make_unique<DrawingProgram>(decodeScenarioJson(bytes), DrawingProgramOptions{makeDrawingCaches});
}

std::string SceneWidget::entryPointOf(const json::object& props)
{
    const json::value* entryPoint = props.if_contains("entryPoint");
    // A missing or non-string "entryPoint" gives an empty string, which is what the painter then
    // receives.
    return entryPoint && entryPoint->is_string() ? std::string(entryPoint->get_string()) : std::string();
}

void SceneWidget::pageRendered(const PageComponentRequest& request)
{
    if (!request.asset)
        throw TypeError("Scene asset is not declared");
    setNode(*request.asset, request.props);
}

void SceneWidget::setNode(const json::object& asset, const json::object& props)
{
    const json::value* sha256 = asset.if_contains("sha256");
    const json::value newSha256 = sha256 ? *sha256 : json::value();
    // Two assets that both lack "sha256" compare equal as null values, so the program is kept and
    // not reloaded.
    if (newSha256 != assetSha256_) {
        // The new program is built before the old one goes, so a refused
        // asset leaves the scene as it was.
        std::unique_ptr<DrawingProgram> loaded = load(asset);
        program_->dispose();
        program_ = std::move(loaded);
        assetSha256_ = newSha256;
    }
    if (props != props_)
        props_ = props;
    // Runs even when neither asset nor props changed, so arguments from tags that have moved on
    // are picked up on every page render.
    usePainter(painterFor(program_.get(), entryPointOf(props_)));
}

ScenePainter SceneWidget::painterFor(DrawingProgram* program, std::string entryPoint)
{
    // Starts with empty arguments and no failure, and carries over the current error colour.
    ScenePainter painter{program, std::move(entryPoint), {}, std::nullopt, painter_.errorColour};
    try {
        painter.arguments = resolveArguments();
        // Clearing this on success lets the same error be logged again if it comes back after a
        // good resolve.
        reportedFailure_.clear();
    } catch (const std::exception& error) {
        // The scene's own area shows the failure; the page around it stays.
        // Reported once, not on every frame that fails alike.
        painter.argumentFailure = QString::fromUtf8(error.what());
        if (reportedFailure_ != error.what()) {
            reportedFailure_ = error.what();
            qWarning("Scene arguments failed: %s", error.what());
        }
    }
    return painter;
}

json::array SceneWidget::resolveArguments() const
{
    // One timestamp feeds both the variables and the argument resolution, so both see the same
    // instant.
    const int64_t now = tags_.clock().nowMs();
    auto variables = std::make_shared<json::object>();
    // With no variable source the variables stay an empty object.
    if (variableValues_)
        *variables = variableValues_(now);
    return resolveSceneArguments(props_, tags_, std::move(variables), now);
}

void SceneWidget::refreshArguments()
{
    usePainter(painterFor(painter_.program, painter_.entryPoint));
}

void SceneWidget::usePainter(ScenePainter painter)
{
    // The painter is dropped when nothing visible differs, so no layer re-render or update()
    // follows.
    if (!painter.shouldRepaint(painter_))
        return;
    painter_ = std::move(painter);
    layerStale_ = true;
    update();
}

void SceneWidget::tick(std::chrono::microseconds elapsed)
{
    // Turns elapsed time into a frame slot number, e.g. 1,500,000 µs at a frame rate of 30 gives
    // 45; a call at 1,510,000 µs is still slot 45 and returns early.
    const int64_t frame = elapsed.count() * sceneFrameRate(props_) / 1'000'000;
    if (frame == lastFrame_ || !isVisible())
        return;
    lastFrame_ = frame;
    // Arguments that failed (a runaway variable, say) are tried again once a
    // second, not on every frame: each try may take the evaluator's budget.
    if (painter_.argumentFailure && elapsed - failedAt_ < kFailedArgumentsRetry)
        return;
    refreshArguments();
    // Only a failed resolve restarts the one-second wait; a success leaves failedAt_ untouched and
    // the check above is skipped.
    if (painter_.argumentFailure)
        failedAt_ = elapsed;
}

void SceneWidget::paintEvent(QPaintEvent*)
{
    const qreal ratio = devicePixelRatioF();
    // The layer is allocated in device pixels, e.g. a 200×100 widget at ratio 1.5 needs 300×150.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (pixels.isEmpty())
        return;
    if (layerStale_ || layer_.size() != pixels || layer_.devicePixelRatio() != ratio)
        paintLayer(pixels, ratio);
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), layer_);
}

void SceneWidget::paintLayer(QSize pixels, qreal ratio)
{
    // Reallocates only on a pixel-size change; a ratio change alone reuses the image and just sets
    // the new ratio.
    if (layer_.size() != pixels)
        layer_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    layer_.setDevicePixelRatio(ratio);
    layer_.fill(Qt::transparent);
    QPainter painter(&layer_);
    // The painter draws in logical size because the layer's device pixel ratio maps it to pixels;
    // a failed render still counts as a picture.
    failure_ = painter_.paint(painter, QSizeF(size()));
    ++pictures_;
    layerStale_ = false;
}

void SceneWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    ticker_->setActive(true);
}

void SceneWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    ticker_->setActive(false);
}

} // namespace korvela
