/*
 * Evaluates expressions written as JSON under two limits: a step budget with a nesting depth, and
 * a size budget for the content the evaluation produces. Scalars evaluate to themselves and arrays
 * element by element. Objects are a tag read, a variable read or an {"op","args"} application:
 * "if", "and", "or" and "coalesce" evaluate their arguments lazily, and every other operator first
 * pushes all its arguments onto a shared operand stack. Intermediate results are small Value
 * handles that point into the expression, the variables or the tags, or that index results kept in
 * held_. evaluate turns the final handle into a JSON value and then restores held_, the tag reads
 * and the operand stack; validate checks shape without evaluating.
 */
#include "scenario/expression.h"

#include "core/errors.h"
#include "core/round_decimal.h"
#include "core/text_form.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace korvela {

namespace {

enum class Operator {
    If, And, Or, Coalesce, Eq, Present, Join, Not, Format,
    Add, Sub, Mul, Div, Mod, Sin, Cos, Sqrt, Round, Abs, Min, Max, Clamp,
    Lt, Le, Gt, Ge,
};

// Every operator name fits in eight bytes, so a name is looked up as one
// integer instead of a string comparison per candidate.
constexpr uint64_t packedName(std::string_view name)
{
    // Packs up to eight bytes with the first character in the low byte, so "if" is 'i' | 'f' << 8.
    // An empty or longer name packs to 0, which no table entry has, so it finds nothing.
    if (name.empty() || name.size() > 8)
        return 0;
    uint64_t packed = 0;
    for (size_t k = 0; k < name.size(); ++k)
        packed |= uint64_t{static_cast<unsigned char>(name[k])} << (8 * k);
    return packed;
}

struct OperatorInfo {
    uint64_t name;
    Operator op;
    size_t minArity;
    size_t maxArity;
};

// "sub" takes one argument to negate or two to subtract, and the variadic operators stop at 32
// arguments. The 26 entries must fit in the 64 slots below.
constexpr std::array<OperatorInfo, 26> kOperators{{
    {packedName("add"), Operator::Add, 1, 32},
    {packedName("mul"), Operator::Mul, 1, 32},
    {packedName("sub"), Operator::Sub, 1, 2},
    {packedName("div"), Operator::Div, 2, 2},
    {packedName("if"), Operator::If, 3, 3},
    {packedName("format"), Operator::Format, 2, 2},
    {packedName("eq"), Operator::Eq, 2, 2},
    {packedName("lt"), Operator::Lt, 2, 2},
    {packedName("le"), Operator::Le, 2, 2},
    {packedName("gt"), Operator::Gt, 2, 2},
    {packedName("ge"), Operator::Ge, 2, 2},
    {packedName("and"), Operator::And, 1, 32},
    {packedName("or"), Operator::Or, 1, 32},
    {packedName("not"), Operator::Not, 1, 1},
    {packedName("coalesce"), Operator::Coalesce, 1, 32},
    {packedName("present"), Operator::Present, 1, 1},
    {packedName("join"), Operator::Join, 2, 2},
    {packedName("mod"), Operator::Mod, 2, 2},
    {packedName("sin"), Operator::Sin, 1, 1},
    {packedName("cos"), Operator::Cos, 1, 1},
    {packedName("sqrt"), Operator::Sqrt, 1, 1},
    {packedName("round"), Operator::Round, 2, 2},
    {packedName("abs"), Operator::Abs, 1, 1},
    {packedName("min"), Operator::Min, 1, 32},
    {packedName("max"), Operator::Max, 1, 32},
    {packedName("clamp"), Operator::Clamp, 3, 3},
}};

// Operators by a perfect hash of their packed names: a multiply and a shift
// pick the one candidate slot, found when the table is built.
constexpr int kOperatorSlotBits = 6;

constexpr size_t operatorSlot(uint64_t packed, uint64_t multiplier)
{
    // Keeps the top six bits of the product, giving a slot from 0 to 63.
    return static_cast<size_t>((packed * multiplier) >> (64 - kOperatorSlotBits));
}

// Runs at compile time: candidates are tried in a fixed sequence, each forced odd, until one sends
// every name in kOperators to its own slot. An added operator reruns the search, and if no
// candidate is distinct the constant evaluation never finishes.
constexpr uint64_t operatorMultiplier = [] {
    for (uint64_t candidate = 0x9E3779B97F4A7C15ull;; candidate += 0x2545F4914F6CDD1Dull) {
        std::array<bool, size_t{1} << kOperatorSlotBits> taken{};
        bool distinct = true;
        for (const OperatorInfo& info : kOperators) {
            bool& slot = taken[operatorSlot(info.name, candidate | 1)];
            distinct = distinct && !slot;
            slot = true;
        }
        if (distinct)
            return candidate | 1;
    }
}();

constexpr std::array<const OperatorInfo*, size_t{1} << kOperatorSlotBits> kOperatorSlots = [] {
    std::array<const OperatorInfo*, size_t{1} << kOperatorSlotBits> slots{};
    for (const OperatorInfo& info : kOperators)
        slots[operatorSlot(info.name, operatorMultiplier)] = &info;
    return slots;
}();

const OperatorInfo* findOperator(std::string_view name)
{
    const uint64_t packed = packedName(name);
    // One probe is enough, but the slot's entry must carry the same packed name, because any text
    // lands in some slot; an unknown name finds null or another operator's entry and is rejected.
    const OperatorInfo* candidate = kOperatorSlots[operatorSlot(packed, operatorMultiplier)];
    return candidate && candidate->name == packed ? candidate : nullptr;
}

// Compares with a short literal inline; the keys compared here are tiny.
template <size_t N>
bool sameText(std::string_view text, const char (&literal)[N])
{
    // N counts the literal's terminating zero, so "op" has N of 3 and matches only two-character
    // text.
    if (text.size() != N - 1)
        return false;
    for (size_t k = 0; k + 1 < N; ++k)
        if (text[k] != literal[k])
            return false;
    return true;
}

// The operator application an object describes, when "op" names an operator
// and "args" is a list within its arity.
struct Application {
    const OperatorInfo* info = nullptr;
    const json::array* args = nullptr;
};

// Scans every entry for "op" and "args" and ignores the rest. The result is empty when either is
// missing, "op" is not text, "args" is not an array, the operator is unknown, or the argument
// count is outside its arity, as with "add" given 33 arguments.
Application application(const json::object& node)
{
    const json::value* op = nullptr;
    const json::value* args = nullptr;
    for (const auto& entry : node) {
        if (sameText(entry.key(), "op"))
            op = &entry.value();
        else if (sameText(entry.key(), "args"))
            args = &entry.value();
    }
    if (!op || !op->is_string() || !args || !args->is_array())
        return {};
    const OperatorInfo* info = findOperator(op->get_string());
    const json::array& list = args->get_array();
    if (!info || list.size() < info->minArity || list.size() > info->maxArity)
        return {};
    return {info, &list};
}

// A number of the language: a 64-bit integer or a real. Integers beyond the
// signed range only arise from outside data and count as reals.
struct Number {
    bool integer;
    int64_t i;
    double d;

    static Number ofInteger(int64_t value) { return {true, value, 0}; }
    static Number ofReal(double value) { return {false, 0, value}; }
    double real() const { return integer ? static_cast<double>(i) : d; }
    bool isZero() const { return integer ? i == 0 : d == 0; }
};

// Integer arithmetic wraps on overflow: done in unsigned arithmetic, where
// wrapping is defined, and brought back to the signed range.
int64_t wrap(uint64_t value) { return static_cast<int64_t>(value); }
uint64_t bits(int64_t value) { return static_cast<uint64_t>(value); }

Number add(Number a, Number b)
{
    if (a.integer && b.integer)
        return Number::ofInteger(wrap(bits(a.i) + bits(b.i)));
    return Number::ofReal(a.real() + b.real());
}

Number subtract(Number a, Number b)
{
    if (a.integer && b.integer)
        return Number::ofInteger(wrap(bits(a.i) - bits(b.i)));
    return Number::ofReal(a.real() - b.real());
}

Number multiply(Number a, Number b)
{
    if (a.integer && b.integer)
        return Number::ofInteger(wrap(bits(a.i) * bits(b.i)));
    return Number::ofReal(a.real() * b.real());
}

Number negate(Number a)
{
    // Negating INT64_MIN wraps back to INT64_MIN, and absolute below does the same.
    return a.integer ? Number::ofInteger(wrap(0 - bits(a.i))) : Number::ofReal(-a.d);
}

Number absolute(Number a)
{
    if (a.integer)
        return Number::ofInteger(a.i < 0 ? wrap(0 - bits(a.i)) : a.i);
    return Number::ofReal(std::fabs(a.d));
}

// Euclidean remainder, 0 <= r < |divisor|; the divisor is not zero.
Number euclideanRemainder(Number a, Number b)
{
    if (a.integer && b.integer) {
        // Any integer modulo -1 is 0, answered before % can overflow.
        if (b.i == -1)
            return Number::ofInteger(0); // INT64_MIN % -1 would overflow
        const int64_t r = a.i % b.i;
        if (r >= 0)
            return Number::ofInteger(r);
        // C++ % keeps the dividend's sign, so a negative r is moved up by |b|: -7 mod 3 gives r =
        // -1 and then 2, and -7 mod -3 gives 2 as well. The magnitude is unsigned so that b =
        // INT64_MIN, whose magnitude 2^63 has no signed form, still works.
        const uint64_t magnitude = b.i < 0 ? 0 - bits(b.i) : bits(b.i);
        return Number::ofInteger(wrap(bits(r) + magnitude));
    }
    const double r = std::fmod(a.real(), b.real());
    // fmod also keeps the dividend's sign: fmod(-7.5, 2) is -1.5, moved up to 0.5.
    return Number::ofReal(r < 0 ? r + std::fabs(b.real()) : r);
}

// Exact comparison across kinds: -1, 0 or 1. Reals reaching here are finite
// or come from outside data; NaN compares as unordered (2).
int compare(Number a, Number b)
{
    if (a.integer && b.integer)
        return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    if (!a.integer && !b.integer)
        return a.d < b.d ? -1 : a.d > b.d ? 1 : a.d == b.d ? 0 : 2;
    // For mixed kinds i is the integer and d the real; swapped flips the result back to the
    // caller's order at the end.
    const bool swapped = !a.integer;
    const int64_t i = swapped ? b.i : a.i;
    const double d = swapped ? a.d : b.d;
    int result;
    if (std::isnan(d))
        return 2;
    // A real at or above 2^63 exceeds every int64, and one below -2^63 is below every one;
    // anything between truncates to an int64 without overflow.
    if (d >= 9223372036854775808.0)
        result = -1;
    else if (d < -9223372036854775808.0)
        result = 1;
    else {
        const double whole = std::trunc(d);
        const auto wholeInteger = static_cast<int64_t>(whole);
        // The whole parts decide unless they match, and then the fraction decides. For i = 3 and d
        // = 3.5, whole is 3 and d > whole, so the integer is less (-1); for i = -3 and d = -3.5, d
        // < whole gives 1.
        if (i != wholeInteger)
            result = i < wholeInteger ? -1 : 1;
        else
            result = d > whole ? -1 : d < whole ? 1 : 0;
    }
    return swapped ? -result : result;
}

// A count of digits given as any number, truncated toward zero; values far
// outside the int range are pinned just outside 0-8 so they stay invalid.
int truncatedDigits(Number n)
{
    // 2.9 truncates to 2; 1e20 pins to 9 and NaN to -1, and both are rejected wherever 0-8 is
    // required.
    if (n.integer)
        return static_cast<int>(std::clamp<int64_t>(n.i, -1, 9));
    if (std::isnan(n.d))
        return -1;
    return static_cast<int>(std::clamp(std::trunc(n.d), -1.0, 9.0));
}

} // namespace

// An intermediate result, small and trivially copied. Scalars are held
// directly. Texts, lists and objects are either stored values reached by
// reference (literals of the expression, variables), tag reads held by the
// evaluator (both keep their identity for "eq"), or values made by this
// evaluation (never equal to anything but by content).
struct Expression::Value {
    // Lent: a text read in place from a tag, charged when it was read, so
    // that it costs what a text the reader copied out would.
    enum class Kind : uint8_t { Null, Bool, Integer, Real, Stored, Held, Made, Lent };
    // Selects the union member: b, i or d for scalars, stored for Stored and Lent, and an index
    // into held_ for Held and Made.
    Kind kind = Kind::Null;
    union {
        bool b;
        int64_t i;
        double d;
        const json::value* stored;
        uint32_t index;
    };

    // Zeroes the union through i, so a null Value copies defined bytes.
    Value() : i(0) {}
    static Value boolean(bool value) { Value v; v.kind = Kind::Bool; v.b = value; return v; }
    static Value integer(int64_t value) { Value v; v.kind = Kind::Integer; v.i = value; return v; }
    static Value real(double value) { Value v; v.kind = Kind::Real; v.d = value; return v; }
    static Value reference(const json::value* value) { Value v; v.kind = Kind::Stored; v.stored = value; return v; }
    static Value lent(const json::value* text) { Value v; v.kind = Kind::Lent; v.stored = text; return v; }
    static Value slot(Kind kind, uint32_t index) { Value v; v.kind = kind; v.index = index; return v; }
    // A numeric result: reals that are not finite become null.
    static Value of(Number n)
    {
        if (n.integer)
            return integer(n.i);
        // A real that overflowed, such as 1e308 * 10, comes out as null, not infinity.
        return std::isfinite(n.d) ? real(n.d) : Value();
    }

    bool isNull() const { return kind == Kind::Null; }
    bool isExactlyTrue() const { return kind == Kind::Bool && b; }
    // Relies on the enumerator order: every kind before Stored is a scalar.
    bool isScalar() const { return kind < Kind::Stored; }
    bool isNumber() const { return kind == Kind::Integer || kind == Kind::Real; }
    Number toNumber() const { return kind == Kind::Integer ? Number::ofInteger(i) : Number::ofReal(d); }
    bool number(Number& out) const
    {
        if (kind == Kind::Integer)
            out = Number::ofInteger(i);
        else if (kind == Kind::Real)
            out = Number::ofReal(d);
        else
            return false;
        return true;
    }
};

// The operators that take their arguments after all are evaluated.
struct ExpressionOperators {
    using Value = Expression::Value;
    using Kind = Value::Kind;

    // Numbers compare by value across kinds, so 2 equals 2.0, and a number never equals a
    // non-number. Other scalars need the same kind and, for booleans, the same flag. Texts compare
    // by content, whichever kind of handle holds them.
    static bool equal(const Expression& self, const Value& a, const Value& b)
    {
        Number m{}, n{};
        const bool aNumber = a.number(m), bNumber = b.number(n);
        if (aNumber || bNumber)
            return aNumber && bNumber && compare(m, n) == 0;
        if (a.isScalar() || b.isScalar())
            return a.kind == b.kind && (a.kind == Kind::Null || a.b == b.b);
        const json::value& x = self.stored(a);
        const json::value& y = self.stored(b);
        if (x.is_string() || y.is_string())
            return x.is_string() && y.is_string() && x.get_string() == y.get_string();
        // Lists and objects: the very same stored value only.
        if (a.kind == Kind::Stored && b.kind == Kind::Stored)
            return a.stored == b.stored;
        // A made list or object equals nothing, not even itself. Held tag reads are equal when
        // they share a slot, which readTag arranges for repeated reads of one tag.
        return a.kind == Kind::Held && b.kind == Kind::Held && a.index == b.index;
    }

    static Value join(Expression& self, const Value& list, const Value& separator)
    {
        // A bad list or separator throws instead of giving null.
        if (list.isScalar() || separator.isScalar() || !self.stored(list).is_array() ||
            !self.stored(separator).is_string())
            throw FormatError("Invalid join");
        const json::string& between = self.stored(separator).get_string();
        std::string text;
        bool first = true;
        size_t charged = 0;
        for (const json::value& item : self.stored(list).get_array()) {
            if (!first)
                text.append(between.data(), between.size());
            first = false;
            appendTextForm(text, item);
            // Each item's added text is charged as soon as it is appended, so an oversized join
            // stops at the item that crosses the size budget. An empty list gives empty text.
            self.produce(int64_t(text.size() - charged));
            charged = text.size();
        }
        return self.hold(json::string(text), false);
    }

    static Value format(Expression& self, const Value& value, const Value& precision)
    {
        // A null value gives an em dash whatever the precision is, because the precision is
        // checked only after this.
        if (value.isNull())
            return self.hold(json::string("\u2014"), false);
        Number p{};
        if (!precision.number(p))
            throw FormatError("Invalid precision");
        const int digits = truncatedDigits(p);
        // A precision that is not a number, or that truncates outside 0-8, throws; a value that is
        // not a number only gives null.
        if (digits < 0 || digits > 8)
            throw FormatError("Invalid precision");
        Number n{};
        if (!value.number(n))
            return Value();
        return self.hold(json::string(fixedPointText(n.real(), digits)), false);
    }

    // Operators marked numeric: null unless every argument is a number, and
    // null for a real result that is not finite.
    static Value numeric(Operator op, const Value* args, size_t count)
    {
        // One non-number argument, null included, makes the result null.
        for (size_t k = 0; k < count; ++k)
            if (!args[k].isNumber())
                return Value();
        const auto n = [args](size_t k) { return args[k].toNumber(); };
        switch (op) {
        case Operator::Add: {
            // Starting from integer 0 keeps an all-integer sum integer, and the first real turns
            // the sum real: add(1, 2) is 3, add(1, 2.5) is 3.5.
            Number sum = Number::ofInteger(0);
            for (size_t k = 0; k < count; ++k)
                sum = add(sum, n(k));
            return Value::of(sum);
        }
        case Operator::Sub: return Value::of(count == 1 ? negate(n(0)) : subtract(n(0), n(1)));
        case Operator::Mul: {
            Number product = Number::ofInteger(1);
            for (size_t k = 0; k < count; ++k)
                product = multiply(product, n(k));
            return Value::of(product);
        }
        case Operator::Div:
            // Division is always real, so div(7, 2) is 3.5 and div(4, 2) is 2.0; a zero divisor of
            // either kind gives null.
            return n(1).isZero() ? Value() : Value::of(Number::ofReal(n(0).real() / n(1).real()));
        case Operator::Mod: return n(1).isZero() ? Value() : Value::of(euclideanRemainder(n(0), n(1)));
        case Operator::Sin: return Value::of(Number::ofReal(std::sin(n(0).real())));
        case Operator::Cos: return Value::of(Number::ofReal(std::cos(n(0).real())));
        case Operator::Sqrt:
            return n(0).real() < 0 ? Value() : Value::of(Number::ofReal(std::sqrt(n(0).real())));
        case Operator::Round:
            // The digit count is truncated as for a precision but not range-checked here, so -1 or
            // 9 can reach roundDecimal.
            return Value::of(Number::ofReal(Expression::roundDecimal(truncatedDigits(n(1)), n(0).real())));
        case Operator::Abs: return Value::of(absolute(n(0)));
        case Operator::Min:
        case Operator::Max: {
            const int better = op == Operator::Min ? -1 : 1;
            Number chosen = n(0);
            // Only a strictly better value replaces the chosen one, so among equals the first is
            // kept and an unordered comparison never wins.
            for (size_t k = 1; k < count; ++k)
                if (compare(n(k), chosen) == better)
                    chosen = n(k);
            return Value::of(chosen);
        }
        case Operator::Clamp: {
            const Number x = n(0), lower = n(1), upper = n(2);
            // Bounds in the wrong order give null; otherwise x is pinned between them, so clamp(5,
            // 0, 3) gives 3.
            if (compare(lower, upper) == 1)
                return Value();
            if (compare(x, lower) == -1)
                return Value::of(lower);
            return Value::of(compare(x, upper) == 1 ? upper : x);
        }
        case Operator::Lt: return Value::boolean(compare(n(0), n(1)) == -1);
        case Operator::Le: {
            const int c = compare(n(0), n(1));
            return Value::boolean(c == -1 || c == 0);
        }
        case Operator::Gt: return Value::boolean(compare(n(0), n(1)) == 1);
        case Operator::Ge: {
            const int c = compare(n(0), n(1));
            return Value::boolean(c == 0 || c == 1);
        }
        default: return Value();
        }
    }

    static Value strict(Expression& self, Operator op, const Value* args, size_t count)
    {
        switch (op) {
        case Operator::Eq: return Value::boolean(equal(self, args[0], args[1]));
        case Operator::Present: return Value::boolean(!args[0].isNull());
        // Only boolean true counts as true, so not(1) and not("yes") are both true.
        case Operator::Not: return Value::boolean(!args[0].isExactlyTrue());
        case Operator::Join: return join(self, args[0], args[1]);
        case Operator::Format: return format(self, args[0], args[1]);
        default: return numeric(op, args, count);
        }
    }
};

// Without variables it makes its own empty object; with them it shares ownership. Operands start
// in the inline buffer.
Expression::Expression(std::shared_ptr<json::object> variables, TagReader readTag, int budget)
    : ownVariables_(variables ? std::move(variables) : std::make_shared<json::object>())
    , variables_(ownVariables_.get())
    , readTag_(std::move(readTag))
    , budget_(budget)
    , operands_(reinterpret_cast<Value*>(inlineOperands_))
{
    static_assert(sizeof(Value) == kOperandBytes && alignof(Value) <= 8,
                  "the evaluator's inline operands are sized for its values");
}

// Borrows the variables and the tags without owning them, so both must outlive the evaluator; with
// tags_ set, tag reads go to the store in place.
Expression::Expression(const json::object& variables, const Tags& tags, int budget)
    : variables_(&variables)
    , tags_(&tags)
    , budget_(budget)
    , operands_(reinterpret_cast<Value*>(inlineOperands_))
{
}

// The evaluator's own steps are defined inline (they are used only here), so
// that their calls to one another bind within the library and can be
// inlined, instead of going through its symbol table as exported functions.
inline void Expression::pushOperand(const Value& value)
{
    // A full stack doubles into a new heap buffer, the Values are copied bytewise, and the
    // previous heap buffer is released. A pointer into the stack taken before a push can go stale,
    // so evaluateObject forms operands_ + base only after all its pushes.
    if (operandCount_ == operandCapacity_) {
        const size_t capacity = operandCapacity_ * 2;
        auto grown = std::make_unique<unsigned char[]>(capacity * sizeof(Value));
        std::memcpy(grown.get(), operands_, operandCount_ * sizeof(Value));
        heapOperands_ = std::move(grown);
        operands_ = reinterpret_cast<Value*>(heapOperands_.get());
        operandCapacity_ = capacity;
    }
    operands_[operandCount_++] = value;
}

Expression::~Expression() = default;

json::value Expression::evaluate(const json::value& node)
{
    // Intermediate results index held_ and the operands are pending; all of
    // it goes back to where it was however this evaluation ends.
    struct Restore {
        Expression& self;
        size_t held;
        size_t tagReads;
        size_t operands;
        ~Restore()
        {
            self.held_.resize(held);
            self.tagReads_.resize(tagReads);
            self.operandCount_ = operands;
        }
    } restore{*this, held_.size(), tagReads_.size(), operandCount_};
    // The result is materialized before Restore's destructor shrinks held_, so a made result moves
    // out while its slot still exists. The step and size budgets are not restored and carry over
    // to later evaluations on this object.
    return materialize(evaluateNode(node, 0));
}

inline const json::value& Expression::stored(const Value& value) const
{
    // Only for non-scalar handles, since a scalar's union holds neither a pointer nor an index.
    return value.kind == Value::Kind::Stored || value.kind == Value::Kind::Lent ? *value.stored : held_[value.index];
}

inline json::value Expression::materialize(const Value& value)
{
    switch (value.kind) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Bool: return value.b;
    case Value::Kind::Integer: return value.i;
    case Value::Kind::Real: return value.d;
    // Stored and held values are copied out and charged; a lent text was charged when it was read,
    // and a made value moves out with no charge.
    case Value::Kind::Stored: produceCopyOf(*value.stored); return *value.stored;
    case Value::Kind::Held: produceCopyOf(held_[value.index]); return held_[value.index];
    case Value::Kind::Lent: return *value.stored;
    case Value::Kind::Made: break;
    }
    // A made value has exactly one consumer: it moves out.
    return std::move(held_[value.index]);
}

inline void Expression::produce(int64_t units)
{
    // After an overrun the budget stays negative, so every later charge fails as well.
    sizeLeft_ -= units;
    if (sizeLeft_ < 0)
        throw FormatError("Expression budget exceeded");
}

// Charged while walking, so a copy too large is refused before it is made
// and the walk itself stops at the limit.
inline void Expression::produceCopyOf(const json::value& value)
{
    if (value.is_primitive())
        return; // numbers, booleans and null cost nothing
    // An explicit stack walks nested values, so a deep value does not recurse on the call stack.
    // Strings cost their byte length, arrays their item count, and objects their entry count plus
    // each key's length: {"ab":[1,2]} costs 1 + 2 + 2 = 5.
    std::vector<const json::value*> pending{&value};
    while (!pending.empty()) {
        const json::value* next = pending.back();
        pending.pop_back();
        switch (next->kind()) {
        case json::kind::string: produce(int64_t(next->get_string().size())); break;
        case json::kind::array:
            produce(int64_t(next->get_array().size()));
            for (const json::value& item : next->get_array())
                pending.push_back(&item);
            break;
        case json::kind::object:
            produce(int64_t(next->get_object().size()));
            for (const auto& entry : next->get_object()) {
                produce(int64_t(entry.key().size()));
                pending.push_back(&entry.value());
            }
            break;
        default: break;
        }
    }
}

inline Expression::Value Expression::hold(json::value value, bool keepsIdentity)
{
    held_.push_back(std::move(value));
    // keepsIdentity makes the handle Held, which eq matches by slot; otherwise it is Made. Slots
    // are indexed with 32 bits.
    return Value::slot(keepsIdentity ? Value::Kind::Held : Value::Kind::Made, static_cast<uint32_t>(held_.size() - 1));
}

inline Expression::Value Expression::read(const json::value& value)
{
    // Scalars are copied into the handle, an unsigned integer becoming a real; texts, arrays and
    // objects are referenced in place, neither copied nor charged.
    switch (value.kind()) {
    case json::kind::null: return Value();
    case json::kind::bool_: return Value::boolean(value.get_bool());
    case json::kind::int64: return Value::integer(value.get_int64());
    case json::kind::uint64: return Value::real(static_cast<double>(value.get_uint64()));
    case json::kind::double_: return Value::real(value.get_double());
    default: return Value::reference(&value);
    }
}

inline Expression::Value Expression::evaluateNode(const json::value& node, int depth)
{
    // Every node costs one step. A failure here costs one more step but never takes the budget
    // below -1, so an exhausted budget fails on every later node.
    if (budget_ <= 0 || depth > kDepthLimit) {
        budget_ = std::max(budget_ - 1, -1);
        throw FormatError("Expression budget exceeded");
    }
    --budget_;
    switch (node.kind()) {
    case json::kind::double_:
        return std::isfinite(node.get_double()) ? Value::real(node.get_double()) : Value();
    case json::kind::array: {
        json::array items;
        // A literal array is charged its item count, then each item is evaluated and copied in,
        // giving a made array.
        produce(int64_t(node.get_array().size()));
        items.reserve(node.get_array().size());
        for (const json::value& item : node.get_array())
            items.push_back(materialize(evaluateNode(item, depth + 1)));
        return hold(std::move(items), false);
    }
    case json::kind::object:
        return evaluateObject(node.get_object(), depth);
    default:
        return read(node);
    }
}

inline Expression::Value Expression::readTag(const json::value& name)
{
    // A non-text tag name throws, unlike a non-text variable name, which gives null.
    if (!name.is_string())
        throw TypeError("Tag name must be a string");
    const std::string_view key(name.get_string());
    if (tags_)
        return readTagInPlace(key);
    // The reader's copy is charged in full. A text becomes a made value and a scalar is read by
    // value, so no handle points into this local value.
    json::value value = readTag_(key);
    produceCopyOf(value); // the reader hands out a copy
    if (!value.is_array() && !value.is_object())
        return value.is_string() ? hold(std::move(value), false) : read(value);
    // Within one evaluation, a list or object tag read twice returns the first read's slot, so eq
    // sees one value; the stored key views the expression's own name string.
    for (const auto& [readName, index] : tagReads_)
        if (readName == key)
            return Value::slot(Value::Kind::Held, index);
    const Value held = hold(std::move(value), true);
    tagReads_.emplace_back(key, held.index);
    return held;
}

// Charged as the copy a reader hands out. A list or an object is the store's
// own value: the same tag read twice is the same value, as with held reads.
inline Expression::Value Expression::readTagInPlace(std::string_view name)
{
    const json::value* found = tags_->usableValue(name);
    if (!found)
        return Value();
    produceCopyOf(*found);
    // A text is lent, since it is already charged; a list or object is referenced in place, so two
    // reads give the same address and eq finds them equal. A missing tag reads as null.
    if (found->is_string())
        return Value::lent(found);
    return read(*found);
}

inline Expression::Value Expression::evaluateObject(const json::object& node, int depth)
{
    // A single "tag" or "var" entry is a read, and a non-text or absent variable gives null. Any
    // other object must be an application.
    if (node.size() == 1) {
        const auto& entry = *node.begin();
        if (sameText(entry.key(), "tag"))
            return readTag(entry.value());
        if (sameText(entry.key(), "var")) {
            if (!entry.value().is_string())
                return Value();
            const json::value* found = variables_->if_contains(entry.value().get_string());
            return found ? read(*found) : Value();
        }
    }
    const Application applied = application(node);
    if (!applied.info)
        throw FormatError("Unknown expression");
    const json::array& args = *applied.args;
    switch (applied.info->op) {
    case Operator::If: {
        // Only the chosen branch is evaluated, and anything but exactly true selects the third
        // argument.
        const bool chosen = evaluateNode(args[0], depth + 1).isExactlyTrue();
        return evaluateNode(args[chosen ? 1 : 2], depth + 1);
    }
    case Operator::And:
        // And and Or stop at the first deciding argument and always return a boolean; a
        // non-boolean counts as not true, so and(1) is false.
        for (const json::value& arg : args)
            if (!evaluateNode(arg, depth + 1).isExactlyTrue())
                return Value::boolean(false);
        return Value::boolean(true);
    case Operator::Or:
        for (const json::value& arg : args)
            if (evaluateNode(arg, depth + 1).isExactlyTrue())
                return Value::boolean(true);
        return Value::boolean(false);
    case Operator::Coalesce:
        // Gives the first non-null argument as it is and leaves the rest unevaluated.
        for (const json::value& arg : args) {
            const Value value = evaluateNode(arg, depth + 1);
            if (!value.isNull())
                return value;
        }
        return Value();
    default:
        break;
    }
    // Nested applications push their operands above this base and pop back to their own base;
    // after a throw, evaluate's Restore resets the count.
    const size_t base = operandCount_;
    for (const json::value& arg : args)
        pushOperand(evaluateNode(arg, depth + 1));
    const Value result = ExpressionOperators::strict(*this, applied.info->op, operands_ + base, args.size());
    operandCount_ = base;
    return result;
}

namespace {

void validateNode(const json::value& node, int depth)
{
    // Checks shape only, meaning depth, operators, arity and text names, without spending budget
    // or reading tags or variables.
    if (depth > Expression::kDepthLimit)
        throw FormatError("Expression depth limit");
    switch (node.kind()) {
    case json::kind::array:
        for (const json::value& item : node.get_array())
            validateNode(item, depth + 1);
        return;
    case json::kind::object:
        break;
    default:
        return;
    }
    const json::object& object = node.get_object();
    if (object.size() == 1) {
        const auto& entry = *object.begin();
        if ((entry.key() == "tag" || entry.key() == "var") && entry.value().is_string())
            return;
    }
    // Stricter than evaluation: an application needs exactly its two keys, and reads need text
    // names.
    const Application applied = object.size() == 2 ? application(object) : Application{};
    if (!applied.info)
        throw FormatError("Unsupported expression or wrong arity");
    for (const json::value& arg : *applied.args)
        validateNode(arg, depth + 1);
}

} // namespace

void Expression::validate(const json::value& node)
{
    validateNode(node, 0);
}

double Expression::roundDecimal(int digits, double x)
{
    return roundDecimalHalfEven(digits, x);
}

} // namespace korvela
