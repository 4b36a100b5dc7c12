// Members of numbers, colours, lists, maps and text painters.
#include "drawing/canvas.h"
#include "drawing/library.h"
#include "drawing/paint.h"
#include "drawing/text_painter.h"
#include "core/round_decimal.h"

#include <QPainter>
#include <algorithm>
#include <bit>
#include <cmath>

namespace korvela::library {

namespace {

std::string nameOf(DrawingSymbol symbol)
{
    return drawingSymbolName(symbol);
}

// Wraps a native call together with its receiver and the member name, so the later call reads them
// back as self.receiver and self.name; listOperation and textPainterOperation learn which member
// was asked for this way.
DrawingValue bound(const DrawingValue& receiver, DrawingSymbol name, DrawingNativeCall call)
{
    return DrawingIntrinsics::fn(call, receiver, name);
}

DrawingValue absolute(const DrawingValue& v)
{
    // An integer stays an integer and a real stays a real. Negation runs in unsigned arithmetic,
    // where wrapping is defined: -5 gives 5, and the most negative integer comes back unchanged
    // instead of overflowing.
    if (v.kind() == DrawingKind::Integer)
        return DrawingValue::integer(v.asInteger() < 0 ? int64_t(0ULL - uint64_t(v.asInteger())) : v.asInteger());
    return DrawingValue::real(std::abs(v.asReal()));
}

DrawingValue toInt(const DrawingValue& v)
{
    if (v.kind() == DrawingKind::Integer)
        return v;
    // Truncates toward zero, so 3.9 gives 3 and -3.9 gives -3. The accepted range is [-2^63,
    // 2^63). Both bounds are exact doubles, so 1e19, infinities and not-a-number throw RangeError
    // rather than reaching an undefined conversion.
    const double d = std::trunc(v.asReal());
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        throw RangeError("Cannot convert " + drawingTextForm(v).toStdString() + " to an integer");
    return DrawingValue::integer(int64_t(d));
}

// Numbers ascending, not-a-number after every other number, -0.0 before 0.0.
bool numberBefore(const DrawingValue& a, const DrawingValue& b)
{
    const double x = a.number();
    const double y = b.number();
    // This is a strict weak ordering that std::stable_sort can use. Two not-a-numbers compare
    // equal, since neither comes before the other. For example, [NaN, 1, 0.0, -0.0] sorts to
    // [-0.0, 0.0, 1, NaN].
    if (std::isnan(x))
        return false;
    if (std::isnan(y))
        return true;
    if (x == y)
        return std::signbit(x) && !std::signbit(y);
    return x < y;
}

DrawingValue newList(DrawingProgram& program, std::vector<DrawingValue> items)
{
    // The program allocates the list, and the items are moved in afterwards, so the caller's
    // vector is left empty.
    DrawingList* list = program.newList();
    list->items = std::move(items);
    return DrawingValue::heap(DrawingKind::List, list);
}

// A copy of a list's elements, charged by its length.
DrawingValue copyOf(DrawingProgram& program, const std::vector<DrawingValue>& items)
{
    program.budget().charge(int64_t(items.size()));
    return newList(program, items);
}

// About the comparisons a sort of this many elements makes.
int64_t sortUnits(size_t count)
{
    // Charges count times the bit width of count. For example, 1000 elements give 1000 × 10 =
    // 10000 units, and an empty list costs nothing.
    return int64_t(count) * std::bit_width(count);
}

} // namespace

DrawingValue numberMember(DrawingProgram&, const DrawingValue& value, DrawingSymbol name)
{
    // Only isFinite and isNaN use this value. The bound members read the receiver again when they
    // are called.
    const double d = value.number();
    if (name == KORVELA_SYMBOL("isFinite"))
        return DrawingValue::boolean(std::isfinite(d));
    if (name == KORVELA_SYMBOL("isNaN"))
        return DrawingValue::boolean(std::isnan(d));
    if (name == KORVELA_SYMBOL("abs"))
        return bound(value, name, [](DrawingProgram&, const DrawingNative& self, const DrawingArguments&) {
            return absolute(self.receiver);
        });
    if (name == KORVELA_SYMBOL("clamp"))
        return bound(value, name, [](DrawingProgram&, const DrawingNative& self, const DrawingArguments& a) {
            const DrawingValue& low = a.at(0);
            const DrawingValue& high = a.at(1);
            if (!low.isNumber())
                typeMismatch("number", low);
            if (!high.isNumber())
                typeMismatch("number", high);
            // Returns whichever bound wins, so its kind is kept: 5.clamp(0.0, 3.0) gives the real
            // 3.0. The low test runs first, so when low > high a receiver below low gets low. A
            // not-a-number receiver is after every number, so it gets high.
            if (numberBefore(self.receiver, low))
                return low;
            if (numberBefore(high, self.receiver))
                return high;
            return self.receiver;
        });
    if (name == KORVELA_SYMBOL("toDouble"))
        return bound(value, name, [](DrawingProgram&, const DrawingNative& self, const DrawingArguments&) {
            return DrawingValue::real(self.receiver.number());
        });
    if (name == KORVELA_SYMBOL("toInt"))
        return bound(value, name, [](DrawingProgram&, const DrawingNative& self, const DrawingArguments&) {
            return toInt(self.receiver);
        });
    if (name == KORVELA_SYMBOL("toStringAsFixed"))
        return bound(value, name, [](DrawingProgram&, const DrawingNative& self, const DrawingArguments& a) {
            // Only 0 to 8 digits are accepted; any other count throws FormatError before
            // formatting.
            const int64_t digits = integerPart(single(a));
            if (digits < 0 || digits > 8)
                throw FormatError("Drawing precision limit");
            return DrawingValue::text(
                QString::fromStdString(fixedPointText(self.receiver.number(), int(digits))));
        });
    throw FormatError("Unsupported numeric property " + nameOf(name));
}

DrawingValue colorMember(const DrawingValue& value, DrawingSymbol name)
{
    if (name == KORVELA_SYMBOL("toARGB32"))
        return bound(value, name, [](DrawingProgram&, const DrawingNative& self, const DrawingArguments&) {
            return DrawingValue::integer(drawingColorToArgb(self.receiver.asColor()));
        });
    if (name == KORVELA_SYMBOL("withValues"))
        return bound(value, name, [](DrawingProgram&, const DrawingNative& self, const DrawingArguments& a) {
            DrawingColor color = self.receiver.asColor();
            // An absent or null alpha leaves the colour's alpha unchanged. Otherwise the value
            // must lie in [0, 1], both ends included.
            if (const DrawingValue* alpha = a.namedValue(KORVELA_SYMBOL("alpha")); alpha && !alpha->isNull()) {
                const double value = DrawingIntrinsics::number(*alpha);
                if (value < 0 || value > 1)
                    throw FormatError("Invalid drawing number: " + drawingTextForm(*alpha).toStdString());
                color.alpha = float(value);
            }
            return DrawingValue::color(color);
        });
    throw FormatError("Unsupported color property " + nameOf(name));
}

DrawingValue mapMember(DrawingProgram& program, const DrawingValue& value, DrawingSymbol name)
{
    const DrawingMap& map = value.as<DrawingMap>();
    if (name == KORVELA_SYMBOL("length"))
        return DrawingValue::integer(int64_t(map.size()));
    if (name == KORVELA_SYMBOL("isEmpty"))
        return DrawingValue::boolean(map.size() == 0);
    if (name == KORVELA_SYMBOL("isNotEmpty"))
        return DrawingValue::boolean(map.size() != 0);
    if (name == KORVELA_SYMBOL("keys") || name == KORVELA_SYMBOL("values")) {
        const bool keys = name == KORVELA_SYMBOL("keys");
        // Charged by the map's size before the list is built. Keys and values both come from the
        // same walk over entries(), so "keys" and "values" list a map's entries in the same order.
        program.budget().charge(int64_t(map.size()));
        std::vector<DrawingValue> items;
        items.reserve(map.size());
        for (const auto& [key, item] : map.entries())
            items.push_back(keys ? key : item);
        return newList(program, std::move(items));
    }
    if (name == KORVELA_SYMBOL("containsKey"))
        return bound(value, name, [](DrawingProgram&, const DrawingNative& self, const DrawingArguments& a) {
            return DrawingValue::boolean(self.receiver.as<DrawingMap>().contains(single(a)));
        });
    if (name == KORVELA_SYMBOL("remove"))
        return bound(value, name, [](DrawingProgram&, const DrawingNative& self, const DrawingArguments& a) {
            return self.receiver.as<DrawingMap>().remove(single(a));
        });
    throw FormatError("Unsupported map property " + nameOf(name));
}

DrawingValue listOperation(DrawingProgram& program, const DrawingValue& value, DrawingSymbol name,
                           const DrawingArguments& a)
{
    DrawingList& list = value.as<DrawingList>();
    if (name == KORVELA_SYMBOL("add")) {
        const DrawingValue& item = single(a);
        // Both refusals happen before the budget is charged, so a rejected add costs nothing. The
        // limit test at size >= kElementLimit means a list never grows past kElementLimit.
        if (list.unmodifiable || list.fixedLength)
            throw UnsupportedError("Cannot add to a fixed-length list");
        if (list.items.size() >= DrawingList::kElementLimit)
            throw FormatError("Drawing collection limit");
        program.budget().charge(1);
        list.items.push_back(item);
        return {};
    }
    if (name == KORVELA_SYMBOL("contains")) {
        const DrawingValue& item = single(a);
        // The whole length is charged even when the item is found early.
        program.budget().charge(int64_t(list.items.size()));
        return DrawingValue::boolean(std::any_of(list.items.begin(), list.items.end(),
                                                 [&](const DrawingValue& x) { return drawingEquals(x, item); }));
    }
    if (name == KORVELA_SYMBOL("toList"))
        return copyOf(program, list.items);
    if (name == KORVELA_SYMBOL("sort")) {
        // Only unmodifiable lists are refused. A fixed-length list may be sorted, because sorting
        // keeps its length.
        if (list.unmodifiable)
            throw UnsupportedError("Cannot modify an unmodifiable list");
        // Every item is checked before anything is charged or moved, so a list with a non-number
        // fails unchanged.
        for (const DrawingValue& item : list.items)
            if (!item.isNumber())
                typeMismatch("number", item);
        program.budget().charge(sortUnits(list.items.size()));
        // A stable sort keeps the order of equal numbers, such as 1 and 1.0.
        std::stable_sort(list.items.begin(), list.items.end(), numberBefore);
        return {};
    }
    if (name == KORVELA_SYMBOL("any")) {
        const DrawingValue function = single(a);
        program.budget().charge(int64_t(list.items.size()));
        // The loop walks a copy, so the called function may add to or sort the list while it runs.
        // Elements added during the calls are not visited. The first true result ends the walk.
        const std::vector<DrawingValue> snapshot = list.items;
        for (const DrawingValue& item : snapshot)
            if (program.invoke(function, std::span(&item, 1)).isTrue())
                return DrawingValue::boolean(true);
        return DrawingValue::boolean(false);
    }
    if (name == KORVELA_SYMBOL("map")) {
        const DrawingValue function = single(a);
        program.budget().charge(2 * int64_t(list.items.size())); // the snapshot and the results
        // The snapshot has the same purpose as in "any": results match the elements as they were
        // when "map" was called.
        const std::vector<DrawingValue> snapshot = list.items;
        std::vector<DrawingValue> results;
        results.reserve(snapshot.size());
        for (const DrawingValue& item : snapshot)
            results.push_back(program.invoke(function, std::span(&item, 1)));
        return newList(program, std::move(results));
    }
    throw FormatError("Unsupported collection property " + nameOf(name));
}

DrawingValue listMember(DrawingProgram& program, const DrawingValue& value, DrawingSymbol name)
{
    const DrawingList& list = value.as<DrawingList>();
    const std::string& text = drawingSymbolName(name);
    // Positional members "$1", "$2", and so on are 1-based. A name whose second character is not 1
    // to 9, such as "$0" or "$01", skips this branch and ends at the final throw unless it is
    // another member.
    if (text.size() > 1 && text[0] == '$' && text[1] >= '1' && text[1] <= '9') {
        size_t position = 0;
        bool digits = true;
        for (size_t i = 1; i < text.size() && digits; ++i) {
            digits = text[i] >= '0' && text[i] <= '9';
            position = position * 10 + size_t(text[i] - '0');
            // Stopping once position exceeds the size keeps a long run of digits from overflowing.
            // For example, with 3 items "$4" breaks and throws, "$2" returns items[1], and "$1x"
            // fails because digits is false.
            if (position > list.items.size())
                break;
        }
        if (digits && position >= 1 && position <= list.items.size())
            return list.items[position - 1];
        throw FormatError("Unsupported collection property " + text);
    }
    if (name == KORVELA_SYMBOL("length"))
        return DrawingValue::integer(int64_t(list.items.size()));
    if (name == KORVELA_SYMBOL("isEmpty"))
        return DrawingValue::boolean(list.items.empty());
    if (name == KORVELA_SYMBOL("isNotEmpty"))
        return DrawingValue::boolean(!list.items.empty());
    if (name == KORVELA_SYMBOL("first") || name == KORVELA_SYMBOL("last")) {
        // first and last throw StateError on an empty list instead of returning null.
        if (list.items.empty())
            throw StateError("No element");
        return name == KORVELA_SYMBOL("first") ? list.items.front() : list.items.back();
    }
    // The member names that return a bound call. The call passes self.name through, so
    // listOperation picks the operation only when it is invoked.
    static const DrawingSymbol functions[] = {KORVELA_SYMBOL("add"), KORVELA_SYMBOL("contains"),
                                              KORVELA_SYMBOL("toList"), KORVELA_SYMBOL("sort"),
                                              KORVELA_SYMBOL("any"), KORVELA_SYMBOL("map")};
    if (std::find(std::begin(functions), std::end(functions), name) != std::end(functions))
        return bound(value, name, [](DrawingProgram& program, const DrawingNative& self, const DrawingArguments& a) {
            return listOperation(program, self.receiver, self.name, a);
        });
    throw FormatError("Unsupported collection property " + text);
}

DrawingValue textPainterMember(const DrawingValue& value, DrawingSymbol name)
{
    const DrawingTextPainter& painter = value.as<DrawingTextPainter>();
    if (name == KORVELA_SYMBOL("width") || name == KORVELA_SYMBOL("height")) {
        // Width and height exist only after layout; reading them earlier throws StateError.
        if (!painter.laidOut())
            throw StateError("Text painter read before layout");
        return DrawingValue::real(name == KORVELA_SYMBOL("width") ? painter.width() : painter.height());
    }
    if (name == KORVELA_SYMBOL("layout") || name == KORVELA_SYMBOL("paint") || name == KORVELA_SYMBOL("dispose"))
        return bound(value, name, [](DrawingProgram& program, const DrawingNative& self, const DrawingArguments& a) {
            return textPainterOperation(program, self.receiver, self.name, a);
        });
    throw FormatError("Unsupported text property " + nameOf(name));
}

DrawingValue textPainterOperation(DrawingProgram& program, const DrawingValue& value, DrawingSymbol name,
                                  const DrawingArguments& a)
{
    DrawingTextPainter& painter = value.as<DrawingTextPainter>();
    if (name == KORVELA_SYMBOL("layout")) {
        const DrawingValue* min = a.namedValue(KORVELA_SYMBOL("minWidth"));
        const DrawingValue* max = a.namedValue(KORVELA_SYMBOL("maxWidth"));
        // An absent or null minWidth counts as 0, and an absent or null maxWidth counts as
        // unbounded.
        const double minWidth = min && !min->isNull() ? DrawingIntrinsics::number(*min) : 0;
        const double maxWidth = max && !max->isNull() ? DrawingIntrinsics::number(*max)
                                                      : std::numeric_limits<double>::infinity();
        // Layout is charged kLayoutUnitsPerCodeUnit for each code unit of the plain text, before
        // layout runs.
        program.budget().charge(DrawingTextPainter::kLayoutUnitsPerCodeUnit * int64_t(painter.plainText().size()));
        painter.layout(minWidth, maxWidth);
        return {};
    }
    if (name == KORVELA_SYMBOL("paint")) {
        // The canvas and offset arguments are checked before the layout test, so a bad argument is
        // reported first. Painting is charged to the draw budget, at 4 per code unit, and not to
        // the general charge.
        DrawingCanvas& canvas = expect<DrawingCanvas>(a.at(0), DrawingKind::Canvas, "Canvas");
        const QPointF offset = DrawingIntrinsics::point(a.at(1));
        if (!painter.laidOut())
            throw StateError("Text painter painted before layout");
        program.budget().draw(4 * int64_t(painter.plainText().size()));
        painter.paint(*canvas.painter(), offset);
        return {};
    }
    if (name == KORVELA_SYMBOL("dispose")) {
        painter.dispose();
        return {};
    }
    // Reached for any name other than layout, paint or dispose, for example when this function is
    // called directly.
    throw FormatError("Unsupported text property " + nameOf(name));
}

} // namespace korvela::library
