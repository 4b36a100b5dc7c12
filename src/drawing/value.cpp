/*
 * Implements the drawing value model: interned names, release of counted heap parts without deep
 * recursion, value equality and hashing, text forms, the intrusive list that containers join, and
 * an insertion-ordered map. Equality and hashing are kept in step, so an integer and an integral
 * real compare equal, hash alike and find each other's map entry. Comparing or hashing texts,
 * adding map entries and removing them charge the active DrawingBudget. Removal works out its full
 * charge before it changes the map. trace reports the containers a value reaches, so containers
 * caught in reference cycles can be found and cleared.
 */
#include "drawing/value.h"

#include "core/text_form.h"
#include "drawing/budget.h"
#include "drawing/function.h"
#include "drawing/path.h"
#include "drawing/template.h"
#include "drawing/text_painter.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <cstring>
#include <mutex>

namespace korvela {

namespace {

// Global name table guarded by one mutex. ids maps a name to its number and names maps a number
// back to its name, so names[ids[n]] == n holds for every entry.
struct SymbolTable {
    std::mutex mutex;
    std::unordered_map<std::string, DrawingSymbol> ids;
    // A deque, because emplace_back never moves existing elements, so references returned by
    // drawingSymbolName stay valid as names are added.
    std::deque<std::string> names;
    SymbolTable()
    {
        // Symbol 0 is the empty name: "no symbol" in prepared instructions.
        ids.emplace("", 0);
        names.emplace_back();
    }
};

// Function-local static: built on first use, with the language making that first construction
// thread-safe.
SymbolTable& symbols()
{
    static SymbolTable table;
    return table;
}

// The range test comes first because converting an out-of-range real to int64_t is undefined. NaN
// and infinities fail it too. For example, 3 and 3.0 are equal, 3 and 3.5 are not, and
// 9223372036854775808.0 is refused by the strict upper bound.
bool integerEqualsReal(int64_t i, double d)
{
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || d != std::trunc(d))
        return false;
    return int64_t(d) == i;
}

// Folds value into seed, so the order of the parts changes the result.
size_t mix(size_t seed, size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Only a Real can be NaN. Such keys are never equal to anything, including themselves.
bool isNaNKey(const DrawingValue& key)
{
    return key.kind() == DrawingKind::Real && std::isnan(key.asReal());
}

// What hashing a key costs beyond a step: long texts are read whole.
int64_t keyUnits(const DrawingValue& key)
{
    // Integer division, so texts shorter than one kTextUnit cost nothing extra.
    return key.kind() == DrawingKind::Text ? key.as<DrawingText>().text.size() / DrawingBudget::kTextUnit : 0;
}

// An integral real in the int64_t range hashes as that integer, which matches integerEqualsReal:
// 3.0 and 3 land in the same bucket. -0.0 truncates to itself and converts to 0, so it hashes like
// 0.0. NaN, infinities and fractions hash by their bit pattern.
size_t hashReal(double d)
{
    if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return std::hash<int64_t>()(int64_t(d));
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return std::hash<uint64_t>()(bits);
}

} // namespace

namespace {

// Parts released while another is being destroyed wait in a per-thread
// queue. The flag and the count are plain data in the initial-exec model
// (the library is linked at start-up), so a release reads them off the
// thread pointer without a call; the queue itself, which needs a destructor
// and so a guarded access, is touched only when parts nest.
struct ReleaseState {
    bool draining;
    size_t waiting;
};
thread_local ReleaseState releaseState __attribute__((tls_model("initial-exec"))) = {false, 0};
thread_local std::vector<DrawingHeap*> waitingParts;

} // namespace

// Only the outermost release destroys parts directly. The destructors it triggers release child
// parts, which come back here, see draining set and are queued. The loop then destroys the queue
// last-in first-out until it is empty, including parts queued by those destructors. For a chain of
// three nested lists, the outer one is destroyed, its child is queued and popped, then the
// grandchild likewise, so the stack never holds more than one destroy call.
void DrawingHeap::releaseLast(DrawingHeap* part) noexcept
{
    ReleaseState& state = releaseState;
    if (state.draining) {
        waitingParts.push_back(part);
        ++state.waiting;
        return;
    }
    state.draining = true;
    part->destroy();
    // The plain counter lets the common case, where nothing is nested, skip the guarded
    // thread_local vector entirely.
    if (state.waiting > 0) {
        std::vector<DrawingHeap*>& waiting = waitingParts;
        while (!waiting.empty()) {
            DrawingHeap* next = waiting.back();
            waiting.pop_back();
            --state.waiting;
            next->destroy();
        }
    }
    state.draining = false;
}

// A repeated name finds its existing number, because emplace inserts nothing. A new name gets the
// next index, names.size(), and is appended so its number and position agree.
DrawingSymbol drawingSymbol(std::string_view name)
{
    SymbolTable& table = symbols();
    std::lock_guard lock(table.mutex);
    const auto [it, added] = table.ids.emplace(std::string(name), DrawingSymbol(table.names.size()));
    if (added)
        table.names.emplace_back(name);
    return it->second;
}

// The symbol must come from drawingSymbol: the index is unchecked. The reference stays valid after
// the lock is released, because names only grows.
const std::string& drawingSymbolName(DrawingSymbol symbol)
{
    SymbolTable& table = symbols();
    std::lock_guard lock(table.mutex);
    return table.names[symbol];
}

DrawingValue DrawingValue::text(QString text)
{
    // heap() retains the new part, so the returned value holds the only count.
    return heap(DrawingKind::Text, new DrawingText(std::move(text)));
}

bool drawingEquals(const DrawingValue& a, const DrawingValue& b)
{
    // Integer and Real are the only kinds that can be equal across kinds. Every other pair of
    // different kinds is unequal.
    if (a.kind() != b.kind()) {
        if (a.kind() == DrawingKind::Integer && b.kind() == DrawingKind::Real)
            return integerEqualsReal(a.asInteger(), b.asReal());
        if (a.kind() == DrawingKind::Real && b.kind() == DrawingKind::Integer)
            return integerEqualsReal(b.asInteger(), a.asReal());
        return false;
    }
    switch (a.kind()) {
    case DrawingKind::Null: return true;
    case DrawingKind::Bool: return a.asBool() == b.asBool();
    case DrawingKind::Integer: return a.asInteger() == b.asInteger();
    // Uses ==, so NaN never equals NaN while -0.0 equals 0.0.
    case DrawingKind::Real: return a.asReal() == b.asReal();
    case DrawingKind::Point:
    case DrawingKind::Size:
    case DrawingKind::Radius: return a.first() == b.first() && a.second() == b.second();
    case DrawingKind::Color: return a.asColor() == b.asColor();
    case DrawingKind::PaintingStyle:
    case DrawingKind::StrokeCap:
    case DrawingKind::PathOperation:
    case DrawingKind::TextDirection: return a.enumIndex() == b.enumIndex();
    case DrawingKind::Text: {
        const QString& x = a.as<DrawingText>().text;
        const QString& y = b.as<DrawingText>().text;
        // Texts of different lengths are refused without a charge. Only same-length texts charge
        // for the full comparison.
        if (x.size() != y.size())
            return false;
        DrawingBudget::chargeActiveText(x.size());
        return x == y;
    }
    case DrawingKind::Rect: return a.as<DrawingRectValue>().rect == b.as<DrawingRectValue>().rect;
    case DrawingKind::RRect: {
        const auto& x = a.as<DrawingRRectValue>();
        const auto& y = b.as<DrawingRRectValue>();
        return x.rect == y.rect && x.radiusX == y.radiusX && x.radiusY == y.radiusY;
    }
    case DrawingKind::TextStyle: {
        const auto& x = a.as<DrawingTextStyle>();
        const auto& y = b.as<DrawingTextStyle>();
        return x.fontFamily == y.fontFamily && x.fontSize == y.fontSize && x.color == y.color && x.height == y.height;
    }
    case DrawingKind::TextSpan: {
        const auto& x = a.as<DrawingTextSpan>();
        const auto& y = b.as<DrawingTextSpan>();
        if (x.text != y.text || bool(x.style) != bool(y.style))
            return false;
        // Wraps both styles in temporary TextStyle values so the TextStyle case above compares
        // their fields.
        return !x.style || drawingEquals(DrawingValue::heap(DrawingKind::TextStyle, x.style.get()),
                                         DrawingValue::heap(DrawingKind::TextStyle, y.style.get()));
    }
    // Lists, maps, functions, objects and the other heap kinds compare by identity of their heap
    // part.
    default: return a.heapPart() == b.heapPart();
    }
}

size_t drawingHash(const DrawingValue& v)
{
    const size_t kind = size_t(v.kind());
    switch (v.kind()) {
    case DrawingKind::Null: return 0;
    case DrawingKind::Bool: return v.asBool() ? 1 : 2;
    // Not mixed with the kind, so that it matches hashReal for integral reals.
    case DrawingKind::Integer: return std::hash<int64_t>()(v.asInteger());
    case DrawingKind::Real: return hashReal(v.asReal());
    case DrawingKind::Point:
    case DrawingKind::Size:
    // Mixing in the kind separates Point, Size and Radius values with the same two numbers.
    case DrawingKind::Radius: return mix(mix(kind, hashReal(v.first())), hashReal(v.second()));
    case DrawingKind::Color: {
        const DrawingColor& c = v.asColor();
        // + 0.0f: -0.0 and 0.0 are equal, so they hash alike.
        return mix(mix(mix(mix(kind, std::hash<float>()(c.alpha + 0.0f)), std::hash<float>()(c.red + 0.0f)),
                       std::hash<float>()(c.green + 0.0f)),
                   std::hash<float>()(c.blue + 0.0f));
    }
    case DrawingKind::PaintingStyle:
    case DrawingKind::StrokeCap:
    case DrawingKind::PathOperation:
    case DrawingKind::TextDirection: return mix(kind, size_t(v.enumIndex()));
    case DrawingKind::Text:
        // Charges the text's length before it is read in full, as drawingEquals does.
        DrawingBudget::chargeActiveText(v.as<DrawingText>().text.size());
        return qHash(v.as<DrawingText>().text);
    case DrawingKind::Rect: {
        const DrawingRect& r = v.as<DrawingRectValue>().rect;
        return mix(mix(mix(mix(kind, hashReal(r.left)), hashReal(r.top)), hashReal(r.right)), hashReal(r.bottom));
    }
    case DrawingKind::RRect:
    case DrawingKind::TextStyle:
    // Every value of these three kinds hashes the same, so they all share one bucket chain in a
    // map index.
    case DrawingKind::TextSpan: return kind; // rare as keys; equality decides
    default: return std::hash<const void*>()(v.heapPart());
    }
}

const char* drawingTypeName(const DrawingValue& value)
{
    switch (value.kind()) {
    case DrawingKind::Null: return "Null";
    case DrawingKind::Bool: return "bool";
    case DrawingKind::Integer: return "int";
    case DrawingKind::Real: return "double";
    case DrawingKind::Point: return "Offset";
    case DrawingKind::Size: return "Size";
    case DrawingKind::Radius: return "Radius";
    case DrawingKind::Color: return "Color";
    case DrawingKind::PaintingStyle: return "PaintingStyle";
    case DrawingKind::StrokeCap: return "StrokeCap";
    case DrawingKind::PathOperation: return "PathOperation";
    case DrawingKind::TextDirection: return "TextDirection";
    case DrawingKind::Text: return "String";
    case DrawingKind::List: return "List";
    case DrawingKind::Map: return "Map";
    case DrawingKind::Entry: return "MapEntry";
    case DrawingKind::Named: return "NamedArgument";
    case DrawingKind::Function: return "Function";
    case DrawingKind::Native: return "NativeFunction";
    case DrawingKind::Namespace: return "Namespace";
    case DrawingKind::Type: return "Template";
    case DrawingKind::Object: return "Object";
    case DrawingKind::Path: return "Path";
    case DrawingKind::Canvas: return "Canvas";
    case DrawingKind::Paint: return "Paint";
    case DrawingKind::Rect: return "Rect";
    case DrawingKind::RRect: return "RRect";
    case DrawingKind::TextStyle: return "TextStyle";
    case DrawingKind::TextSpan: return "TextSpan";
    case DrawingKind::TextPainter: return "TextPainter";
    }
    // Reached only for a kind value outside the listed enumerators.
    return "value";
}

namespace {

void appendReal(QString& out, double value)
{
    out += QString::fromStdString(realText(value));
}

void appendPair(QString& out, const char* name, double a, double b)
{
    out += QLatin1String(name);
    out += u'(';
    appendReal(out, a);
    out += u", ";
    appendReal(out, b);
    out += u')';
}

// Indexed by enumIndex without a check, so each table's order must follow its enum in value.h.
const char* const kStyleNames[] = {"fill", "stroke"};
const char* const kCapNames[] = {"butt", "round", "square"};
const char* const kOperationNames[] = {"difference", "union", "intersect", "xor"};
const char* const kDirectionNames[] = {"ltr", "rtl"};

} // namespace

void appendDrawingTextForm(QString& out, const DrawingValue& value, int depth)
{
    // Each call returns as soon as the text has grown past the limit. A list or map cut off this
    // way is left without its closing bracket.
    if (out.size() > kDrawingTextLimit)
        return;
    // Self-containing lists and maps end at a fixed depth.
    if (depth > 32) {
        // A list that holds itself prints nested brackets down to depth 32, and the next level
        // prints "...".
        out += u"...";
        return;
    }
    switch (value.kind()) {
    case DrawingKind::Null: out += u"null"; return;
    case DrawingKind::Bool: out += value.asBool() ? u"true" : u"false"; return;
    case DrawingKind::Integer: out += QString::number(value.asInteger()); return;
    case DrawingKind::Real: appendReal(out, value.asReal()); return;
    case DrawingKind::Text: out += value.as<DrawingText>().text; return;
    case DrawingKind::Point: appendPair(out, "Offset", value.first(), value.second()); return;
    case DrawingKind::Size: appendPair(out, "Size", value.first(), value.second()); return;
    case DrawingKind::Radius: appendPair(out, "Radius", value.first(), value.second()); return;
    case DrawingKind::Color:
        {
            const DrawingColor& c = value.asColor();
            // Each channel is clamped to 0..1, scaled to 0..255 and rounded half away from zero.
            // For alpha 1, red 1, green 0.5 and blue 0 the channels are 255, 255, 128 and 0, so
            // the text is Color(0xffff8000), padded to eight lowercase hex digits.
            const auto channel = [](float f) { return uint32_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255)); };
            const uint32_t argb = channel(c.alpha) << 24 | channel(c.red) << 16 | channel(c.green) << 8 | channel(c.blue);
            out += QStringLiteral("Color(0x%1)").arg(argb, 8, 16, QLatin1Char('0'));
        }
        return;
    case DrawingKind::PaintingStyle: out += u"PaintingStyle."; out += QLatin1String(kStyleNames[value.enumIndex()]); return;
    case DrawingKind::StrokeCap: out += u"StrokeCap."; out += QLatin1String(kCapNames[value.enumIndex()]); return;
    case DrawingKind::PathOperation: out += u"PathOperation."; out += QLatin1String(kOperationNames[value.enumIndex()]); return;
    case DrawingKind::TextDirection: out += u"TextDirection."; out += QLatin1String(kDirectionNames[value.enumIndex()]); return;
    case DrawingKind::List: {
        out += u'[';
        bool first = true;
        for (const DrawingValue& item : value.as<DrawingList>().items) {
            // Tested before each item, so a huge list stops within one item of passing the limit.
            if (out.size() > kDrawingTextLimit)
                return;
            if (!first)
                out += u", ";
            first = false;
            appendDrawingTextForm(out, item, depth + 1);
        }
        out += u']';
        return;
    }
    case DrawingKind::Map: {
        out += u'{';
        bool first = true;
        // Keys and values are printed in insertion order, each one level deeper.
        for (const auto& [key, item] : value.as<DrawingMap>().entries()) {
            if (out.size() > kDrawingTextLimit)
                return;
            if (!first)
                out += u", ";
            first = false;
            appendDrawingTextForm(out, key, depth + 1);
            out += u": ";
            appendDrawingTextForm(out, item, depth + 1);
        }
        out += u'}';
        return;
    }
    case DrawingKind::Entry:
        out += u"MapEntry(";
        appendDrawingTextForm(out, value.as<DrawingEntry>().key, depth + 1);
        out += u": ";
        appendDrawingTextForm(out, value.as<DrawingEntry>().value, depth + 1);
        out += u')';
        return;
    case DrawingKind::Rect: {
        const DrawingRect& r = value.as<DrawingRectValue>().rect;
        out += u"Rect.fromLTRB(";
        appendReal(out, r.left);
        out += u", ";
        appendReal(out, r.top);
        out += u", ";
        appendReal(out, r.right);
        out += u", ";
        appendReal(out, r.bottom);
        out += u')';
        return;
    }
    case DrawingKind::Type:
        out += u"Template ";
        out += QString::fromStdString(value.as<DrawingType>().declaration->name);
        return;
    case DrawingKind::Object:
        out += u"Instance of ";
        out += QString::fromStdString(value.as<DrawingObject>().type->declaration->name);
        return;
    case DrawingKind::Namespace: out += QString::fromStdString(value.as<DrawingNamespace>().title); return;
    // Every other kind, such as Path, Paint or Function, prints only its type name.
    default: out += QLatin1String(drawingTypeName(value)); return;
    }
}

QString drawingTextForm(const DrawingValue& value)
{
    QString out;
    appendDrawingTextForm(out, value);
    return out;
}

DrawingContainer::~DrawingContainer()
{
    detach();
}

// Puts this container at the front of the list. head_ keeps the address of the head pointer, so
// detach can move the head when this container is first.
void DrawingContainer::attach(DrawingContainer*& head)
{
    head_ = &head;
    next_ = head;
    prev_ = nullptr;
    if (head)
        head->prev_ = this;
    head = this;
}

void DrawingContainer::detach()
{
    // A container that is not attached is left as it is, so detach can be called again and is also
    // safe from the destructor.
    if (!head_)
        return;
    if (prev_)
        prev_->next_ = next_;
    else
        *head_ = next_;
    if (next_)
        next_->prev_ = prev_;
    head_ = nullptr;
    // Clearing the links marks the container as detached for later calls.
    prev_ = next_ = nullptr;
}

// Entry and Named parts are not containers, so their values are traced instead. Functions, objects
// and templates report their scope or statics containers. Native and Namespace values are both
// read through DrawingNative's receiver.
void traceDrawingValue(const DrawingValue& value, std::vector<DrawingContainer*>& out)
{
    switch (value.kind()) {
    case DrawingKind::List: out.push_back(&value.as<DrawingList>()); break;
    case DrawingKind::Map: out.push_back(&value.as<DrawingMap>()); break;
    case DrawingKind::Entry:
        traceDrawingValue(value.as<DrawingEntry>().key, out);
        traceDrawingValue(value.as<DrawingEntry>().value, out);
        break;
    case DrawingKind::Named: traceDrawingValue(value.as<DrawingNamed>().value, out); break;
    case DrawingKind::Function: out.push_back(value.as<DrawingFunction>().scope.get()); break;
    case DrawingKind::Native:
    case DrawingKind::Namespace: traceDrawingValue(value.as<DrawingNative>().receiver, out); break;
    case DrawingKind::Object: out.push_back(value.as<DrawingObject>().scope.get()); break;
    case DrawingKind::Type: out.push_back(value.as<DrawingType>().statics.get()); break;
    default: break;
    }
}

void DrawingList::trace(std::vector<DrawingContainer*>& out) const
{
    for (const DrawingValue& item : items)
        traceDrawingValue(item, out);
}

const DrawingValue* DrawingMap::find(const DrawingValue& key) const
{
    // Small maps are scanned with drawingEquals. set indexes every key except NaN, so the index is
    // already complete when a map grows past eight entries.
    if (entries_.size() <= 8) {
        for (const auto& entry : entries_)
            if (drawingEquals(entry.first, key))
                return &entry.second;
        return nullptr;
    }
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void DrawingMap::set(const DrawingValue& key, DrawingValue value)
{
    // An existing key keeps its position and key, and only the value is replaced, with no charge.
    if (const DrawingValue* existing = find(key)) {
        const_cast<DrawingValue&>(*existing) = std::move(value);
        return;
    }
    // Each new entry costs one unit plus the length of a text key. A text of 3 × kTextUnit code
    // units costs 4.
    DrawingBudget::chargeActive(1 + keyUnits(key));
    // The charge comes before this null Activation is installed. The emplace, hashing and equality
    // work below then runs under that activation until the function returns.
    const DrawingBudget::Activation unmetered(nullptr);
    entries_.emplace_back(key, std::move(value));
    // Not-a-number equals nothing, so it is never found and stays out of the index.
    if (!isNaNKey(key))
        index_.emplace(key, entries_.size() - 1);
}

DrawingValue DrawingMap::remove(const DrawingValue& key)
{
    // A NaN key is never in the index, so removing it gives null and leaves the map unchanged.
    if (isNaNKey(key))
        return {};
    const auto found = index_.find(key);
    return found == index_.end() ? DrawingValue() : eraseAt(found->second);
}

DrawingValue DrawingMap::removeFirst()
{
    // Empty maps give null. Otherwise the oldest entry goes, even one with a NaN key.
    return entries_.empty() ? DrawingValue() : eraseAt(0);
}

// Every later entry moves up and is indexed again: charged in full first, so
// the entries and the index never part half-way.
DrawingValue DrawingMap::eraseAt(size_t position)
{
    // Indexing one entry again costs a hash look-up and a moved entry.
    int64_t units = 0;
    // For example, removing position 0 from a map of three integer keys charges 3 × 32 = 96 units.
    for (size_t i = position; i < entries_.size(); ++i)
        units += 32 + keyUnits(entries_[i].first);
    DrawingBudget::chargeActive(units);
    const DrawingBudget::Activation unmetered(nullptr);
    DrawingValue value = std::move(entries_[position].second);
    // The index entry is erased while the key is still alive in entries_. Erasing the vector entry
    // first would destroy the key needed to find it.
    index_.erase(entries_[position].first);
    entries_.erase(entries_.begin() + long(position));
    reindexFrom(position);
    return value;
}

void DrawingMap::reindexFrom(size_t position)
{
    // After an erase, every later entry has moved down by one, so its stored position is
    // rewritten. Keys with no index entry, such as NaN keys, are skipped.
    for (size_t i = position; i < entries_.size(); ++i) {
        const auto it = index_.find(entries_[i].first);
        if (it != index_.end())
            it->second = i;
    }
}

void DrawingMap::clearContents()
{
    index_.clear();
    entries_.clear();
}

void DrawingMap::trace(std::vector<DrawingContainer*>& out) const
{
    // Keys are traced as well as values, since a list or map can be a key.
    for (const auto& [key, value] : entries_) {
        traceDrawingValue(key, out);
        traceDrawingValue(value, out);
    }
}

DrawingValue makeDrawingRect(DrawingRect rect)
{
    // The returned value holds the only count on the new rectangle, as with the two helpers below.
    return DrawingValue::heap(DrawingKind::Rect, new DrawingRectValue(rect));
}

DrawingValue makeDrawingEntry(DrawingValue key, DrawingValue value)
{
    return DrawingValue::heap(DrawingKind::Entry, new DrawingEntry(std::move(key), std::move(value)));
}

DrawingValue makeDrawingNamed(DrawingSymbol name, DrawingValue value)
{
    return DrawingValue::heap(DrawingKind::Named, new DrawingNamed(name, std::move(value)));
}

} // namespace korvela
