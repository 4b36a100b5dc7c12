/*
 * Implements the caches that outlive renders for one drawing program: memo tables of call results
 * and recorded pictures, keyed by a flattened, hashed list of parts taken from a call's arguments
 * and declared dependencies. cachedCall sends a call to pictureCall when the function declares a
 * picture cache, else to memoisedCall when it declares memo dependencies, else to the plain call.
 * A call whose key cannot be built runs without that cache. Per-function tables evict their oldest
 * entry first, while counters shared by all tables hold program-wide limits on entries, path
 * complexity and picture cost.
 */
#include "drawing/caches.h"

#include "core/errors.h"
#include "drawing/canvas.h"
#include "drawing/format.h"
#include "drawing/path.h"
#include "drawing/program.h"

#include <QPainter>
#include <cmath>

namespace korvela {

namespace {

// Folds a value into the running hash with shifts of the seed, so the same values in another order
// hash differently.
size_t mix(size_t seed, size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// A canvas that records into a picture. It owns its painter, so a canvas
// value that outlives the recording meets an ended painter, not a dangling one.
class RecordingCanvas final : public DrawingCanvas {
public:
    // The painter begins on the picture at once; declared after the picture, it is destroyed
    // before it.
    RecordingCanvas() : DrawingCanvas(&painter_) { painter_.begin(&picture_); }

    QPicture finish()
    {
        restoreTo(1);
        painter_.end();
        return picture_;
    }

private:
    QPicture picture_;
    QPainter painter_;
};

// Only these kinds are stored; any other result is returned to the caller but never kept.
bool isCacheableResult(const DrawingValue& value)
{
    switch (value.kind()) {
    case DrawingKind::Integer:
    case DrawingKind::Real:
    case DrawingKind::Bool:
    case DrawingKind::Point:
    case DrawingKind::Color:
    case DrawingKind::Path: return true;
    default: return false;
    }
}

// Makes a new path value from the stored path and its complexity, both when storing and when
// handing out a hit, so the table and the caller never hold the same path value.
DrawingValue pathCopy(const DrawingValue& value)
{
    const DrawingPath& path = value.as<DrawingPath>();
    return makeDrawingPath(path.path, path.complexity);
}

// A missing, non-text or non-symbol name fails with "Invalid drawing picture cache".
DrawingSymbol pictureSymbol(const json::value* name)
{
    if (!name || !name->is_string() || !drawing::isSymbol(name->get_string()))
        throw FormatError("Invalid drawing picture cache");
    return drawingSymbol(name->get_string());
}

DrawingMemoKey storedKey(const DrawingMemoParts& parts, size_t hash)
{
    return DrawingMemoKey{std::vector<DrawingMemoPart>(parts.begin(), parts.end()), hash};
}

} // namespace

std::unique_ptr<DrawingCacheHooks> makeDrawingCaches(DrawingProgram& program)
{
    return std::make_unique<DrawingCaches>(program);
}

bool operator==(const DrawingMemoPart& a, const DrawingMemoPart& b)
{
    // Name and Nested parts compare only kind and count, since a Name part keeps its symbol in
    // count.
    if (a.kind != b.kind || a.count != b.count)
        return false;
    return a.kind != DrawingMemoPart::Value || drawingEquals(a.value, b.value);
}

size_t drawingMemoHash(std::span<const DrawingMemoPart> parts)
{
    // Seeded with the number of parts; each part then mixes in its kind and either its value's
    // hash or its count.
    size_t hash = parts.size();
    for (const DrawingMemoPart& part : parts) {
        hash = mix(hash, part.kind);
        hash = mix(hash, part.kind == DrawingMemoPart::Value ? drawingHash(part.value) : part.count);
    }
    return hash;
}

DrawingCaches::DrawingCaches(DrawingProgram& program) : program_(program) {}

DrawingCaches::~DrawingCaches() = default;

bool DrawingCaches::memoValue(const DrawingValue& value, int depth, DrawingMemoParts& parts)
{
    // A false result leaves parts half filled; every caller then drops the key and runs the call
    // without that cache.
    if (depth > kMemoValueDepth || parts.size() >= kMemoKeyPartLimit)
        return false;
    switch (value.kind()) {
    case DrawingKind::List: {
        const auto& items = value.as<DrawingList>().items;
        if (items.size() > kMemoCollectionLimit)
            return false;
        // A collection becomes a Nested part with its child count, then its children: [1, 2] gives
        // Nested 2, 1, 2, distinct from [1], 2, which gives Nested 1, 1, 2.
        parts.push_back({DrawingMemoPart::Nested, uint32_t(items.size()), {}});
        for (const DrawingValue& item : items)
            if (!memoValue(item, depth + 1, parts))
                return false;
        return true;
    }
    case DrawingKind::Map: {
        const auto& entries = value.as<DrawingMap>().entries();
        if (entries.size() > kMemoCollectionLimit)
            return false;
        // Two parts per entry, each key followed by its value.
        parts.push_back({DrawingMemoPart::Nested, uint32_t(entries.size() * 2), {}});
        for (const auto& [key, item] : entries)
            if (!memoValue(key, depth + 1, parts) || !memoValue(item, depth + 1, parts))
                return false;
        return true;
    }
    case DrawingKind::Real:
        if (!std::isfinite(value.asReal()))
            return false;
        break;
    case DrawingKind::Text:
        if (value.as<DrawingText>().text.size() > kMemoTextLimit)
            return false;
        break;
    case DrawingKind::Null:
    case DrawingKind::Integer:
    case DrawingKind::Bool:
    case DrawingKind::Point:
    case DrawingKind::Color:
    case DrawingKind::Type:
    case DrawingKind::Namespace:
    case DrawingKind::Size: break;
    // Any kind not listed, a canvas for example, cannot be keyed.
    default: return false;
    }
    parts.push_back({DrawingMemoPart::Value, 0, value});
    return true;
}

bool DrawingCaches::callKey(const DrawingFunction& function, const DrawingArguments& arguments,
                            std::span<const DrawingSymbol> dependencies, DrawingMemoParts& parts)
{
    // Key order: positional values, then every argument name, then the named values in the same
    // order, then the current values of the dependencies as seen from the function's scope.
    for (const DrawingValue& argument : arguments.positional)
        if (!memoValue(argument, 0, parts))
            return false;
    if (arguments.named) {
        for (const auto& [name, value] : *arguments.named)
            parts.push_back({DrawingMemoPart::Name, name, {}});
        for (const auto& [name, value] : *arguments.named)
            if (!memoValue(value, 0, parts))
                return false;
    }
    for (const DrawingSymbol dependency : dependencies)
        if (!memoValue(program_.lookup(function.scope.get(), dependency), 0, parts))
            return false;
    return true;
}

DrawingValue DrawingCaches::cachedCall(const DrawingFunction& function, const DrawingArguments& arguments,
                                       DrawingObject* receiver)
{
    if (function.info->pictureCache)
        return pictureCall(function, arguments, receiver);
    return callWithoutPicture(function, arguments, receiver);
}

DrawingValue DrawingCaches::callWithoutPicture(const DrawingFunction& function, const DrawingArguments& arguments,
                                               DrawingObject* receiver)
{
    if (function.info->memoDependencies)
        return memoisedCall(function, arguments, receiver);
    return program_.plainCall(function, arguments, receiver);
}

// ---- memo tables ----

DrawingValue DrawingCaches::memoisedCall(const DrawingFunction& function, const DrawingArguments& arguments,
                                         DrawingObject* receiver)
{
    DrawingMemoParts parts;
    if (!callKey(function, arguments, *function.info->memoDependencies, parts))
        return program_.plainCall(function, arguments, receiver);
    const size_t hash = drawingMemoHash(parts);
    MemoTable& table = memoTables_[function.info];
    if (const DrawingValue* cached = table.find(DrawingMemoKeyView{parts, hash})) {
        // A hit still costs one step in place of the call it replaces; a stored path comes back as
        // a new path.
        program_.budget().tick();
        return cached->kind() == DrawingKind::Path ? pathCopy(*cached) : *cached;
    }
    DrawingValue result = program_.plainCall(function, arguments, receiver);
    // A recursive call with the same key may have stored it meanwhile.
    if (!isCacheableResult(result) || table.find(DrawingMemoKeyView{parts, hash}))
        return result;
    return offerResult(table, storedKey(parts, hash), std::move(result));
}

DrawingValue DrawingCaches::offerResult(MemoTable& table, DrawingMemoKey key, DrawingValue result)
{
    const bool isPath = result.kind() == DrawingKind::Path;
    // Paths have their own per-function limit; at the limit the oldest entry leaves and the
    // program totals drop by it, even if the new result is then refused.
    if (table.size() >= (isPath ? kPathResultsPerFunction : kResultsPerFunction)) {
        const DrawingValue evicted = table.takeOldest();
        --memoEntries_;
        if (evicted.kind() == DrawingKind::Path)
            memoPathCost_ -= evicted.as<DrawingPath>().complexity;
    }
    const int64_t complexity = isPath ? result.as<DrawingPath>().complexity : 0;
    // Past the program-wide entry count, or when a path would push total path complexity over its
    // limit, the result is returned unstored.
    if (memoEntries_ >= kResultsPerProgram || (isPath && memoPathCost_ + complexity > kPathComplexityLimit))
        return result;
    table.insert(std::move(key), isPath ? pathCopy(result) : result);
    ++memoEntries_;
    memoPathCost_ += complexity;
    return result;
}

// ---- pictures ----

DrawingCaches::PictureFunction& DrawingCaches::pictureFunction(const DrawingFunctionInfo& info)
{
    // Each declaration is parsed once and kept by the address of its function info; a malformed
    // one throws and stores nothing, so it throws again on each call.
    if (const auto found = pictureTables_.find(&info); found != pictureTables_.end())
        return found->second;
    const json::object& declaration = *info.pictureCache;
    PictureSpec spec;
    spec.canvas = pictureSymbol(declaration.if_contains(drawing::key::pictureCanvas));
    const json::value* dependencies = declaration.if_contains(drawing::key::pictureDependencies);
    if (!dependencies || !dependencies->is_array())
        throw FormatError("Invalid drawing picture cache");
    for (const json::value& name : dependencies->get_array())
        spec.dependencies.push_back(pictureSymbol(&name));
    return pictureTables_.emplace(&info, PictureFunction{std::move(spec), {}}).first->second;
}

void DrawingCaches::redraw(const DrawingPicture& picture, const DrawingValue& canvas)
{
    // The recorded cost is charged again, so a redraw uses up the render budget as drawing afresh
    // would.
    program_.budget().draw(picture.cost);
    canvas.as<DrawingCanvas>().painter()->drawPicture(QPointF(0, 0), picture.picture);
}

// Runs `run` with the canvas binding `canvasName` (as seen from `scope`)
// pointing at a recording canvas, then points it back at `target`, also when
// the run fails (the unfinished picture is then dropped). Draws the new
// picture onto the target; its cost is the render cost the run took.
template <typename Run>
DrawingPicture DrawingCaches::record(const DrawingValue& target, DrawingScope* scope, DrawingSymbol canvasName,
                                     Run&& run)
{
    // The picture's cost is the render cost charged during the run: from 1000 before to 1400 after
    // gives 400.
    const int64_t costBefore = program_.budget().renderCost;
    DrawingRef<RecordingCanvas> recording(new RecordingCanvas());
    // Until putBack runs, drawing through this name in this scope lands in the recording.
    program_.assignName(scope, canvasName, DrawingValue::heap(DrawingKind::Canvas, recording.get()));
    program_.enterCanvas(recording.get(), 1);
    const auto putBack = [&] {
        program_.leaveCanvas(recording.get());
        program_.assignName(scope, canvasName, target);
    };
    try {
        run();
    } catch (...) {
        recording->finish();
        putBack();
        throw;
    }
    DrawingPicture picture{recording->finish(), 0};
    putBack();
    picture.cost = program_.budget().renderCost - costBefore;
    // The first run reaches the target only here, through the finished picture, just as a cached
    // redraw does.
    target.as<DrawingCanvas>().painter()->drawPicture(QPointF(0, 0), picture.picture);
    return picture;
}

DrawingValue DrawingCaches::pictureCall(const DrawingFunction& function, const DrawingArguments& arguments,
                                        DrawingObject* receiver)
{
    PictureFunction& pictures = pictureFunction(*function.info);
    const DrawingSymbol canvasName = pictures.spec.canvas;
    // The target is what the declared canvas name holds in the function's scope at call time.
    const DrawingValue target = program_.lookup(function.scope.get(), canvasName);
    if (target.kind() != DrawingKind::Canvas)
        throw TypeError(std::string("A cached picture needs a canvas, not ") + drawingTypeName(target));

    DrawingMemoParts parts;
    if (!callKey(function, arguments, pictures.spec.dependencies, parts))
        return callWithoutPicture(function, arguments, receiver);
    const size_t hash = drawingMemoHash(parts);
    if (const DrawingPicture* cached = pictures.table.find(DrawingMemoKeyView{parts, hash})) {
        redraw(*cached, target);
        // Hit or miss, a picture-cached call yields the empty value; the function's own result is
        // dropped.
        return {};
    }

    DrawingPicture picture = record(target, function.scope.get(), canvasName,
                                    [&] { callWithoutPicture(function, arguments, receiver); });
    // A recursive call with the same key may have stored it meanwhile.
    PictureTable& table = pictures.table;
    if (table.find(DrawingMemoKeyView{parts, hash}))
        return {};
    if (table.size() >= kPicturesPerFunction) {
        pictureCost_ -= table.takeOldest().cost;
        --pictureCount_;
    }
    // A picture is kept only while the program-wide picture count and total cost both stay within
    // their limits.
    if (pictureCount_ < kPicturesPerProgram && pictureCost_ + picture.cost <= kPictureCostLimit) {
        pictureCost_ += picture.cost;
        ++pictureCount_;
        table.insert(storedKey(parts, hash), std::move(picture));
    }
    return {};
}

void DrawingCaches::cachePaint(const QString& key, const DrawingFunction& function, const DrawingValue& canvas,
                               DrawingSymbol canvasName)
{
    // Named pictures are keyed by the text alone and share the cost total with function pictures,
    // but not their count.
    if (const DrawingPicture* cached = paintCache_.find(key)) {
        redraw(*cached, canvas);
        return;
    }
    DrawingPicture picture = record(canvas, function.scope.get(), canvasName,
                                    [&] { program_.callFunction(function, DrawingArguments{}); });
    if (paintCache_.find(key))
        return;
    if (paintCache_.size() >= kNamedPictures)
        pictureCost_ -= paintCache_.takeOldest().cost;
    if (pictureCost_ + picture.cost <= kPictureCostLimit) {
        pictureCost_ += picture.cost;
        paintCache_.insert(key, std::move(picture));
    }
}

void DrawingCaches::dispose()
{
    paintCache_.clear();
    pictureTables_.clear();
    memoTables_.clear();
    memoEntries_ = memoPathCost_ = pictureCount_ = pictureCost_ = 0;
}

} // namespace korvela
