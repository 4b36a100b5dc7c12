#pragma once

#include "core/export.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvela {

class DrawingProgram;

// Heap part of a drawing value. Scenes run on one UI thread, so the count is
// a plain integer. destroy() lets pooled kinds (scopes) recycle themselves.
class KORVELA_EXPORT DrawingHeap {
public:
    DrawingHeap() = default;
    DrawingHeap(const DrawingHeap&) = delete;
    DrawingHeap& operator=(const DrawingHeap&) = delete;
    virtual ~DrawingHeap() = default;

    void retain() noexcept { ++refs_; }
    void release() noexcept
    {
        if (--refs_ == 0)
            releaseLast(this);
    }
    int32_t refs() const noexcept { return refs_; }

protected:
    virtual void destroy() noexcept { delete this; }

private:
    // Destroys a part whose last reference went; parts released meanwhile
    // wait in a queue, so a list nested a million deep does not recurse.
    static void releaseLast(DrawingHeap* part) noexcept;

    int32_t refs_ = 0;
};

// Owning pointer to a heap part.
template <typename T>
class DrawingRef {
public:
    DrawingRef() = default;
    DrawingRef(T* p) noexcept : p_(p) { if (p_) p_->retain(); }
    DrawingRef(const DrawingRef& o) noexcept : p_(o.p_) { if (p_) p_->retain(); }
    DrawingRef(DrawingRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~DrawingRef() { if (p_) p_->release(); }
    DrawingRef& operator=(DrawingRef o) noexcept { std::swap(p_, o.p_); return *this; }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Names of a drawing document are interned once, when an instruction is
// prepared, so scopes and member tables compare small integers.
using DrawingSymbol = uint32_t;
KORVELA_EXPORT DrawingSymbol drawingSymbol(std::string_view name);
const std::string& drawingSymbolName(DrawingSymbol symbol);

enum class DrawingKind : uint8_t {
    // Inline kinds.
    Null,
    Bool,
    Integer,
    Real,
    Point,
    Size,
    Radius,
    Color,
    PaintingStyle,
    StrokeCap,
    PathOperation,
    TextDirection,
    // Kinds with a heap part (everything from Text on).
    Text,
    List,
    Map,
    Entry,
    Named,
    Function,
    Native,
    Namespace,
    Type,
    Object,
    Path,
    Canvas,
    Paint,
    Rect,
    RRect,
    TextStyle,
    TextSpan,
    TextPainter,
};

enum class PaintingStyleValue : int32_t { fill, stroke };
enum class StrokeCapValue : int32_t { butt, round, square };
enum class PathOperationValue : int32_t { difference, union_, intersect, xor_ };
enum class TextDirectionValue : int32_t { ltr, rtl };

struct DrawingColor {
    float alpha, red, green, blue; // sRGB, each 0..1
    bool operator==(const DrawingColor&) const = default;
};

// A compact tagged value: 24 bytes, copied freely; heap parts are counted.
class KORVELA_EXPORT DrawingValue {
public:
    DrawingValue() noexcept : kind_(DrawingKind::Null) { u_.words = {0, 0}; }
    DrawingValue(const DrawingValue& o) noexcept : kind_(o.kind_)
    {
        copyPayload(o);
        if (isHeap())
            u_.heap->retain();
    }
    DrawingValue(DrawingValue&& o) noexcept : kind_(o.kind_)
    {
        copyPayload(o);
        o.kind_ = DrawingKind::Null;
    }
    ~DrawingValue() { if (isHeap()) u_.heap->release(); }
    DrawingValue& operator=(const DrawingValue& o) noexcept
    {
        if (o.isHeap())
            o.u_.heap->retain();
        if (isHeap())
            u_.heap->release();
        kind_ = o.kind_;
        copyPayload(o);
        return *this;
    }
    DrawingValue& operator=(DrawingValue&& o) noexcept
    {
        if (this != &o) {
            if (isHeap())
                u_.heap->release();
            kind_ = o.kind_;
            copyPayload(o);
            o.kind_ = DrawingKind::Null;
        }
        return *this;
    }

    static DrawingValue boolean(bool b) noexcept { DrawingValue v(DrawingKind::Bool); v.u_.boolean = b; return v; }
    static DrawingValue integer(int64_t i) noexcept { DrawingValue v(DrawingKind::Integer); v.u_.integer = i; return v; }
    static DrawingValue real(double d) noexcept { DrawingValue v(DrawingKind::Real); v.u_.real = d; return v; }
    static DrawingValue point(double dx, double dy) noexcept { return pair(DrawingKind::Point, dx, dy); }
    static DrawingValue size(double width, double height) noexcept { return pair(DrawingKind::Size, width, height); }
    static DrawingValue radius(double x, double y) noexcept { return pair(DrawingKind::Radius, x, y); }
    static DrawingValue color(DrawingColor c) noexcept { DrawingValue v(DrawingKind::Color); v.u_.color = c; return v; }
    static DrawingValue enumeration(DrawingKind kind, int32_t index) noexcept
    {
        DrawingValue v(kind);
        v.u_.integer = index;
        return v;
    }
    static DrawingValue text(QString text);
    // Takes a heap part of the given kind (which must match the part's class).
    static DrawingValue heap(DrawingKind kind, DrawingHeap* part) noexcept
    {
        DrawingValue v(kind);
        v.u_.heap = part;
        part->retain();
        return v;
    }

    DrawingKind kind() const noexcept { return kind_; }
    bool isHeap() const noexcept { return kind_ >= DrawingKind::Text; }
    bool isNull() const noexcept { return kind_ == DrawingKind::Null; }
    bool isNumber() const noexcept { return kind_ == DrawingKind::Integer || kind_ == DrawingKind::Real; }
    // Conditions hold only for the bool true.
    bool isTrue() const noexcept { return kind_ == DrawingKind::Bool && u_.boolean; }

    bool asBool() const noexcept { return u_.boolean; }
    int64_t asInteger() const noexcept { return u_.integer; }
    double asReal() const noexcept { return u_.real; }
    // A number of either kind as a real.
    double number() const noexcept { return kind_ == DrawingKind::Integer ? double(u_.integer) : u_.real; }
    double first() const noexcept { return u_.pair.first; }
    double second() const noexcept { return u_.pair.second; }
    const DrawingColor& asColor() const noexcept { return u_.color; }
    int32_t enumIndex() const noexcept { return int32_t(u_.integer); }
    DrawingHeap* heapPart() const noexcept { return u_.heap; }
    template <typename T>
    T& as() const noexcept { return *static_cast<T*>(u_.heap); }

private:
    explicit DrawingValue(DrawingKind kind) noexcept : kind_(kind) { u_.words = {0, 0}; }
    // Word by word: numbers and heap pointers are written as one 8-byte
    // word, and a 16-byte copy right after cannot take its data from that
    // narrower store; the stall cost the hot loops more than the arithmetic.
    // The empty asm keeps the compiler from merging the two moves again.
    void copyPayload(const DrawingValue& o) noexcept
    {
        uint64_t low = o.u_.words.low;
        asm("" : "+r"(low));
        u_.words.low = low;
        u_.words.high = o.u_.words.high;
    }
    static DrawingValue pair(DrawingKind kind, double a, double b) noexcept
    {
        DrawingValue v(kind);
        v.u_.pair = {a, b};
        return v;
    }

    DrawingKind kind_;
    union Payload {
        bool boolean;
        int64_t integer;
        double real;
        struct { double first, second; } pair;
        struct { uint64_t low, high; } words;
        DrawingColor color;
        DrawingHeap* heap;
    } u_;
};

static_assert(sizeof(DrawingValue) == 24);

// Value equality: by value for scalars, texts and the geometric host values,
// by identity for everything else. Not-a-number equals nothing.
bool drawingEquals(const DrawingValue& a, const DrawingValue& b);
size_t drawingHash(const DrawingValue& value);

struct DrawingValueHash {
    size_t operator()(const DrawingValue& v) const { return drawingHash(v); }
};
struct DrawingValueEquals {
    bool operator()(const DrawingValue& a, const DrawingValue& b) const { return drawingEquals(a, b); }
};

// Name of a value's kind, as failure messages show it.
const char* drawingTypeName(const DrawingValue& value);
// Text form: Part of the language's text rule for scalars, lists and maps;
// host values show their constructor-like form.
// Both stop soon after the text passes kDrawingTextLimit code units: every
// caller refuses or cuts such a text, and lists that hold themselves or each
// other many times over would otherwise spell out an exponential text.
constexpr qsizetype kDrawingTextLimit = 8192;
KORVELA_EXPORT QString drawingTextForm(const DrawingValue& value);
void appendDrawingTextForm(QString& out, const DrawingValue& value, int depth = 0);

class DrawingText : public DrawingHeap {
public:
    explicit DrawingText(QString t) : text(std::move(t)) {}
    const QString text;
};

// Containers (lists, maps, scopes) can take part in reference cycles; the
// program keeps them on a list so it can break unreachable cycles after a
// render (see DrawingProgram::collectCycles).
class KORVELA_EXPORT DrawingContainer : public DrawingHeap {
public:
    ~DrawingContainer() override;
    // Releases everything the container holds.
    virtual void clearContents() = 0;
    // Adds the containers this one holds, directly or through its values.
    virtual void trace(std::vector<DrawingContainer*>& out) const = 0;

    void attach(DrawingContainer*& head);
    void detach();
    DrawingContainer* nextContainer() const { return next_; }
    uint32_t mark = 0;

private:
    DrawingContainer** head_ = nullptr;
    DrawingContainer* prev_ = nullptr;
    DrawingContainer* next_ = nullptr;
};

class DrawingList : public DrawingContainer {
public:
    static constexpr size_t kElementLimit = 16384;
    std::vector<DrawingValue> items;
    bool fixedLength = false;   // List.filled: no add
    bool unmodifiable = false;  // constant lists: no change at all

    void clearContents() override { items.clear(); }
    void trace(std::vector<DrawingContainer*>& out) const override;
};

// Insertion-ordered map with hashed keys.
class KORVELA_EXPORT DrawingMap : public DrawingContainer {
public:
    bool persistent = false; // held by a constant or a static

    size_t size() const { return entries_.size(); }
    const std::vector<std::pair<DrawingValue, DrawingValue>>& entries() const { return entries_; }
    const DrawingValue* find(const DrawingValue& key) const;
    bool contains(const DrawingValue& key) const { return find(key) != nullptr; }
    void set(const DrawingValue& key, DrawingValue value);
    // Removes the entry and gives its value (null when absent).
    DrawingValue remove(const DrawingValue& key);
    // Removes the oldest entry; gives its value.
    DrawingValue removeFirst();
    DrawingValue& valueAt(size_t position) { return entries_[position].second; }

    void clearContents() override;
    void trace(std::vector<DrawingContainer*>& out) const override;

private:
    void reindexFrom(size_t position);
    DrawingValue eraseAt(size_t position);
    std::vector<std::pair<DrawingValue, DrawingValue>> entries_;
    std::unordered_map<DrawingValue, size_t, DrawingValueHash, DrawingValueEquals> index_;
};

class DrawingEntry : public DrawingHeap {
public:
    DrawingEntry(DrawingValue k, DrawingValue v) : key(std::move(k)), value(std::move(v)) {}
    const DrawingValue key;
    const DrawingValue value;
};

// A named argument of a call.
class DrawingNamed : public DrawingHeap {
public:
    DrawingNamed(DrawingSymbol n, DrawingValue v) : name(n), value(std::move(v)) {}
    const DrawingSymbol name;
    const DrawingValue value;
};

struct DrawingRect {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const DrawingRect&) const = default;
};

class DrawingRectValue : public DrawingHeap {
public:
    explicit DrawingRectValue(DrawingRect r) : rect(r) {}
    const DrawingRect rect;
};

class DrawingRRectValue : public DrawingHeap {
public:
    DrawingRRectValue(DrawingRect r, double rx, double ry) : rect(r), radiusX(rx), radiusY(ry) {}
    const DrawingRect rect;
    const double radiusX, radiusY;
};

// Adds the containers a value holds (itself, or the scopes of functions,
// objects and templates).
void traceDrawingValue(const DrawingValue& value, std::vector<DrawingContainer*>& out);

// Helpers that make values with fresh heap parts.
DrawingValue makeDrawingRect(DrawingRect rect);
DrawingValue makeDrawingEntry(DrawingValue key, DrawingValue value);
DrawingValue makeDrawingNamed(DrawingSymbol name, DrawingValue value);

} // namespace korvela
