#pragma once

#include "core/export.h"
#include "drawing/cache_hooks.h"
#include "drawing/value.h"

#include <QPicture>
#include <QString>
#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <deque>
#include <span>
#include <unordered_map>
#include <vector>

namespace korvela {

class DrawingProgram;

// One part of a memo key. Keys are kept flat: a list or map among the
// values becomes a Nested part holding its number of direct parts, followed
// by those parts, so comparing flat keys part by part compares the nested
// structure. Names of named arguments are parts of their own kind, so a
// call with a named argument never meets a positional call's key.
struct DrawingMemoPart {
    enum Kind : uint8_t { Value, Name, Nested };
    Kind kind = Value;
    uint32_t count = 0; // Name: the symbol; Nested: number of direct parts
    DrawingValue value; // Value only
};

bool operator==(const DrawingMemoPart& a, const DrawingMemoPart& b);

// The parts of a key while it is being built (on the stack for small keys).
using DrawingMemoParts = boost::container::small_vector<DrawingMemoPart, 8>;

// A stored memo key: its parts and their hash, computed once.
struct DrawingMemoKey {
    std::vector<DrawingMemoPart> parts;
    size_t hash = 0;
};

// A key being looked up, over parts not yet copied.
struct DrawingMemoKeyView {
    std::span<const DrawingMemoPart> parts;
    size_t hash = 0;
};

size_t drawingMemoHash(std::span<const DrawingMemoPart> parts);

struct DrawingMemoKeyHash {
    using is_transparent = void;
    size_t operator()(const DrawingMemoKey& key) const { return key.hash; }
    size_t operator()(const DrawingMemoKeyView& key) const { return key.hash; }
};

struct DrawingMemoKeyEqual {
    using is_transparent = void;
    static bool same(std::span<const DrawingMemoPart> a, size_t ha, std::span<const DrawingMemoPart> b, size_t hb)
    {
        return ha == hb && a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const
    {
        return same(a.parts, a.hash, b.parts, b.hash);
    }
};

// A recorded picture and the render cost that recording it took; every
// redraw charges that cost again.
struct DrawingPicture {
    QPicture picture;
    int64_t cost = 0;
};

// A map that remembers insertion order and evicts first in, first out; a
// hit does not refresh an entry's place.
template <typename Key, typename Value, typename Hash, typename Equal>
class DrawingFifoTable {
public:
    template <typename K>
    Value* find(const K& key)
    {
        const auto found = entries_.find(key);
        return found == entries_.end() ? nullptr : &found->second;
    }
    // Adds a new entry last; a key already present keeps its entry.
    bool insert(Key key, Value value)
    {
        const auto [it, added] = entries_.emplace(std::move(key), std::move(value));
        if (added)
            order_.push_back(&it->first);
        return added;
    }
    Value takeOldest()
    {
        const auto oldest = entries_.find(*order_.front());
        order_.pop_front();
        Value value = std::move(oldest->second);
        entries_.erase(oldest);
        return value;
    }
    size_t size() const { return entries_.size(); }
    void clear()
    {
        order_.clear();
        entries_.clear();
    }

private:
    std::unordered_map<Key, Value, Hash, Equal> entries_;
    std::deque<const Key*> order_; // node addresses stay valid until erased
};

// The caches a program keeps across renders: memo tables of functions with
// "memoDependencies", picture tables of functions with "pictureCache", and
// the named pictures of "cachePaint". All are bounded; a full cache evicts
// or declines to store, and the result is the same as without it.
class DrawingCaches final : public DrawingCacheHooks {
public:
    // Memo values.
    static constexpr int kMemoValueDepth = 8;
    static constexpr size_t kMemoCollectionLimit = 64;
    static constexpr qsizetype kMemoTextLimit = 1024;
    // Nested values may share their parts (a list holding one list many
    // times), so the flat size of a key is bounded too.
    static constexpr size_t kMemoKeyPartLimit = 4096;
    // Memo tables.
    static constexpr size_t kResultsPerFunction = 8192;
    static constexpr size_t kPathResultsPerFunction = 128;
    static constexpr int64_t kResultsPerProgram = 32768;
    static constexpr int64_t kPathComplexityLimit = 1'000'000;
    // Pictures.
    static constexpr size_t kPicturesPerFunction = 64;
    static constexpr int64_t kPicturesPerProgram = 256;
    static constexpr size_t kNamedPictures = 64;
    static constexpr int64_t kPictureCostLimit = 2'000'000;

    explicit DrawingCaches(DrawingProgram& program);
    ~DrawingCaches() override;

    DrawingValue cachedCall(const DrawingFunction& function, const DrawingArguments& arguments,
                            DrawingObject* receiver) override;
    void cachePaint(const QString& key, const DrawingFunction& function, const DrawingValue& canvas,
                    DrawingSymbol canvasName) override;
    void dispose() override;

    // Appends the memo form of a value to the parts; false when the value
    // cannot be part of a key (the caller then works without the cache).
    static bool memoValue(const DrawingValue& value, int depth, DrawingMemoParts& parts);

private:
    using MemoTable = DrawingFifoTable<DrawingMemoKey, DrawingValue, DrawingMemoKeyHash, DrawingMemoKeyEqual>;
    using PictureTable = DrawingFifoTable<DrawingMemoKey, DrawingPicture, DrawingMemoKeyHash, DrawingMemoKeyEqual>;
    using NamedPictures = DrawingFifoTable<QString, DrawingPicture, std::hash<QString>, std::equal_to<QString>>;

    // The canvas binding and key names of a "pictureCache" declaration,
    // read once per declaration.
    struct PictureSpec {
        DrawingSymbol canvas = 0;
        std::vector<DrawingSymbol> dependencies;
    };
    struct PictureFunction {
        PictureSpec spec;
        PictureTable table;
    };

    bool callKey(const DrawingFunction& function, const DrawingArguments& arguments,
                 std::span<const DrawingSymbol> dependencies, DrawingMemoParts& parts);
    DrawingValue memoisedCall(const DrawingFunction& function, const DrawingArguments& arguments,
                              DrawingObject* receiver);
    DrawingValue offerResult(MemoTable& table, DrawingMemoKey key, DrawingValue result);
    DrawingValue pictureCall(const DrawingFunction& function, const DrawingArguments& arguments,
                             DrawingObject* receiver);
    DrawingValue callWithoutPicture(const DrawingFunction& function, const DrawingArguments& arguments,
                                    DrawingObject* receiver);
    PictureFunction& pictureFunction(const DrawingFunctionInfo& info);
    template <typename Run>
    DrawingPicture record(const DrawingValue& target, DrawingScope* scope, DrawingSymbol canvasName, Run&& run);
    void redraw(const DrawingPicture& picture, const DrawingValue& canvas);

    DrawingProgram& program_;
    std::unordered_map<const DrawingFunctionInfo*, MemoTable> memoTables_;
    std::unordered_map<const DrawingFunctionInfo*, PictureFunction> pictureTables_;
    NamedPictures paintCache_;
    int64_t memoEntries_ = 0;
    int64_t memoPathCost_ = 0;
    int64_t pictureCount_ = 0;
    int64_t pictureCost_ = 0;
};

// The station's caches for a program (pass it as DrawingProgramOptions::caches).
KORVELA_EXPORT std::unique_ptr<DrawingCacheHooks> makeDrawingCaches(DrawingProgram& program);

} // namespace korvela
