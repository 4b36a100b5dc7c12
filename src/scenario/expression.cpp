#include "scenario/expression.h"

#include "core/errors.h"
#include "core/text_form.h"
#include "scenario/round_decimal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace korvela {

namespace {

enum class Operator {
    If, And, Or, Coalesce, Eq, Present, Join, Not, Format,
    Add, Sub, Mul, Div, Mod, Sin, Cos, Sqrt, Round, Abs, Min, Max, Clamp,
    Lt, Le, Gt, Ge,
};

struct OperatorInfo {
    std::string_view name;
    Operator op;
    size_t minArity;
    size_t maxArity;
};

constexpr std::array<OperatorInfo, 26> kOperators{{
    {"if", Operator::If, 3, 3},
    {"and", Operator::And, 1, 32},
    {"or", Operator::Or, 1, 32},
    {"coalesce", Operator::Coalesce, 1, 32},
    {"eq", Operator::Eq, 2, 2},
    {"present", Operator::Present, 1, 1},
    {"join", Operator::Join, 2, 2},
    {"not", Operator::Not, 1, 1},
    {"format", Operator::Format, 2, 2},
    {"add", Operator::Add, 1, 32},
    {"sub", Operator::Sub, 1, 2},
    {"mul", Operator::Mul, 1, 32},
    {"div", Operator::Div, 2, 2},
    {"mod", Operator::Mod, 2, 2},
    {"sin", Operator::Sin, 1, 1},
    {"cos", Operator::Cos, 1, 1},
    {"sqrt", Operator::Sqrt, 1, 1},
    {"round", Operator::Round, 2, 2},
    {"abs", Operator::Abs, 1, 1},
    {"min", Operator::Min, 1, 32},
    {"max", Operator::Max, 1, 32},
    {"clamp", Operator::Clamp, 3, 3},
    {"lt", Operator::Lt, 2, 2},
    {"le", Operator::Le, 2, 2},
    {"gt", Operator::Gt, 2, 2},
    {"ge", Operator::Ge, 2, 2},
}};

const OperatorInfo* findOperator(std::string_view name)
{
    for (const OperatorInfo& info : kOperators)
        if (info.name == name)
            return &info;
    return nullptr;
}

// The operator application an object describes, when "op" names an operator
// and "args" is a list within its arity.
struct Application {
    const OperatorInfo* info = nullptr;
    const json::array* args = nullptr;
};

Application application(const json::object& node)
{
    const json::value* op = node.if_contains("op");
    const json::value* args = node.if_contains("args");
    if (!op || !op->is_string() || !args || !args->is_array())
        return {};
    const OperatorInfo* info = findOperator(op->get_string());
    const json::array& list = args->get_array();
    if (!info || list.size() < info->minArity || list.size() > info->maxArity)
        return {};
    return {info, &list};
}

bool isExactlyTrue(const json::value& value)
{
    return value.is_bool() && value.get_bool();
}

// A number of the language: a 64-bit integer or a real. Integers beyond the
// signed range only arise from outside data and count as reals.
struct Number {
    bool integer = true;
    int64_t i = 0;
    double d = 0;

    static Number ofInteger(int64_t value) { return {true, value, 0}; }
    static Number ofReal(double value) { return {false, 0, value}; }
    double real() const { return integer ? static_cast<double>(i) : d; }
    bool isZero() const { return integer ? i == 0 : d == 0; }
    json::value toJson() const
    {
        if (integer)
            return json::value(i);
        if (!std::isfinite(d))
            return nullptr;
        return json::value(d);
    }
};

bool readNumber(const json::value& value, Number& out)
{
    switch (value.kind()) {
    case json::kind::int64: out = Number::ofInteger(value.get_int64()); return true;
    case json::kind::uint64: out = Number::ofReal(static_cast<double>(value.get_uint64())); return true;
    case json::kind::double_: out = Number::ofReal(value.get_double()); return true;
    default: return false;
    }
}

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
        if (b.i == -1)
            return Number::ofInteger(0); // INT64_MIN % -1 would overflow
        const int64_t r = a.i % b.i;
        if (r >= 0)
            return Number::ofInteger(r);
        const uint64_t magnitude = b.i < 0 ? 0 - bits(b.i) : bits(b.i);
        return Number::ofInteger(wrap(bits(r) + magnitude));
    }
    const double r = std::fmod(a.real(), b.real());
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
    const bool swapped = !a.integer;
    const int64_t i = swapped ? b.i : a.i;
    const double d = swapped ? a.d : b.d;
    int result;
    if (std::isnan(d))
        return 2;
    if (d >= 9223372036854775808.0)
        result = -1;
    else if (d < -9223372036854775808.0)
        result = 1;
    else {
        const double whole = std::trunc(d);
        const auto wholeInteger = static_cast<int64_t>(whole);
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
    if (n.integer)
        return static_cast<int>(std::clamp<int64_t>(n.i, -1, 9));
    if (std::isnan(n.d))
        return -1;
    return static_cast<int>(std::clamp(std::trunc(n.d), -1.0, 9.0));
}

} // namespace

struct Expression::Value {
    // A stored value reached by reference (a literal of the expression, a
    // variable, a tag read) keeps its identity for "eq"; anything the
    // evaluation makes lives in `made`.
    const json::value* stored = nullptr;
    json::value made;

    Value() = default;
    explicit Value(const json::value* value) : stored(value) {}
    explicit Value(json::value value) : made(std::move(value)) {}
    const json::value& get() const { return stored ? *stored : made; }
};

// The operators that take their arguments after all are evaluated.
struct ExpressionOperators {
    using Value = Expression::Value;

    static bool equal(const Value& a, const Value& b)
    {
        const json::value& x = a.get();
        const json::value& y = b.get();
        Number m{}, n{};
        if (readNumber(x, m) && readNumber(y, n))
            return compare(m, n) == 0;
        if (x.kind() != y.kind())
            return false;
        switch (x.kind()) {
        case json::kind::null: return true;
        case json::kind::bool_: return x.get_bool() == y.get_bool();
        case json::kind::string: return x.get_string() == y.get_string();
        default: return a.stored && a.stored == b.stored; // lists and objects: the same stored value only
        }
    }

    static Value join(const Value& list, const Value& separator)
    {
        if (!list.get().is_array() || !separator.get().is_string())
            throw FormatError("Invalid join");
        const json::string& between = separator.get().get_string();
        std::string text;
        bool first = true;
        for (const json::value& item : list.get().get_array()) {
            if (!first)
                text.append(between.data(), between.size());
            first = false;
            appendTextForm(text, item);
        }
        return Value(json::value(json::string(text)));
    }

    static Value format(const Value& value, const Value& precision)
    {
        if (value.get().is_null())
            return Value(json::value("\u2014"));
        Number p{};
        if (!readNumber(precision.get(), p))
            throw FormatError("Invalid precision");
        const int digits = truncatedDigits(p);
        if (digits < 0 || digits > 8)
            throw FormatError("Invalid precision");
        Number n{};
        if (!readNumber(value.get(), n))
            return Value();
        return Value(json::value(fixedPointText(n.real(), digits)));
    }

    // Operators marked numeric: null unless every argument is a number, and
    // null for a real result that is not finite.
    static Value numeric(Operator op, const Value* args, size_t count)
    {
        std::array<Number, 32> numbers;
        for (size_t k = 0; k < count; ++k)
            if (!readNumber(args[k].get(), numbers[k]))
                return Value();
        const Number* n = numbers.data();
        switch (op) {
        case Operator::Add: {
            Number sum = Number::ofInteger(0);
            for (size_t k = 0; k < count; ++k)
                sum = add(sum, n[k]);
            return Value(sum.toJson());
        }
        case Operator::Sub:
            return Value((count == 1 ? negate(n[0]) : subtract(n[0], n[1])).toJson());
        case Operator::Mul: {
            Number product = Number::ofInteger(1);
            for (size_t k = 0; k < count; ++k)
                product = multiply(product, n[k]);
            return Value(product.toJson());
        }
        case Operator::Div:
            if (n[1].isZero())
                return Value();
            return Value(Number::ofReal(n[0].real() / n[1].real()).toJson());
        case Operator::Mod:
            if (n[1].isZero())
                return Value();
            return Value(euclideanRemainder(n[0], n[1]).toJson());
        case Operator::Sin: return Value(Number::ofReal(std::sin(n[0].real())).toJson());
        case Operator::Cos: return Value(Number::ofReal(std::cos(n[0].real())).toJson());
        case Operator::Sqrt:
            if (n[0].real() < 0)
                return Value();
            return Value(Number::ofReal(std::sqrt(n[0].real())).toJson());
        case Operator::Round:
            return Value(Number::ofReal(Expression::roundDecimal(truncatedDigits(n[1]), n[0].real())).toJson());
        case Operator::Abs: return Value(absolute(n[0]).toJson());
        case Operator::Min:
        case Operator::Max: {
            const int better = op == Operator::Min ? -1 : 1;
            Number chosen = n[0];
            for (size_t k = 1; k < count; ++k)
                if (compare(n[k], chosen) == better)
                    chosen = n[k];
            return Value(chosen.toJson());
        }
        case Operator::Clamp: {
            const Number &x = n[0], &lower = n[1], &upper = n[2];
            if (compare(lower, upper) == 1)
                return Value();
            if (compare(x, lower) == -1)
                return Value(lower.toJson());
            if (compare(x, upper) == 1)
                return Value(upper.toJson());
            return Value(x.toJson());
        }
        case Operator::Lt: return Value(json::value(compare(n[0], n[1]) == -1));
        case Operator::Le: return Value(json::value(compare(n[0], n[1]) <= 0));
        case Operator::Gt: return Value(json::value(compare(n[0], n[1]) == 1));
        case Operator::Ge: {
            const int c = compare(n[0], n[1]);
            return Value(json::value(c == 0 || c == 1));
        }
        default: return Value();
        }
    }

    static Value strict(Operator op, const Value* args, size_t count)
    {
        switch (op) {
        case Operator::Eq: return Value(json::value(equal(args[0], args[1])));
        case Operator::Present: return Value(json::value(!args[0].get().is_null()));
        case Operator::Not: return Value(json::value(!isExactlyTrue(args[0].get())));
        case Operator::Join: return join(args[0], args[1]);
        case Operator::Format: return format(args[0], args[1]);
        default: return numeric(op, args, count);
        }
    }
};

Expression::Expression(std::shared_ptr<json::object> variables, TagReader readTag, int budget)
    : variables_(variables ? std::move(variables) : std::make_shared<json::object>())
    , readTag_(std::move(readTag))
    , budget_(budget)
{
}

Expression::~Expression() = default;

json::value Expression::evaluate(const json::value& node)
{
    // Intermediate values may point into tagValues_ and arguments_ holds the
    // pending operands; both go back to where they were however this ends.
    struct Restore {
        Expression& self;
        size_t tagCount;
        size_t argumentCount;
        ~Restore()
        {
            self.tagValues_.resize(tagCount);
            self.arguments_.resize(argumentCount);
        }
    } restore{*this, tagValues_.size(), arguments_.size()};
    return materialize(evaluateNode(node, 0));
}

json::value Expression::materialize(Value&& value)
{
    if (value.stored)
        return *value.stored;
    return std::move(value.made);
}

Expression::Value Expression::evaluateNode(const json::value& node, int depth)
{
    if (budget_ <= 0 || depth > kDepthLimit) {
        budget_ = std::max(budget_ - 1, -1);
        throw FormatError("Expression budget exceeded");
    }
    --budget_;
    switch (node.kind()) {
    case json::kind::null:
    case json::kind::bool_:
    case json::kind::int64:
    case json::kind::string:
        return Value(&node);
    case json::kind::uint64:
        return Value(json::value(static_cast<double>(node.get_uint64())));
    case json::kind::double_:
        return std::isfinite(node.get_double()) ? Value(&node) : Value();
    case json::kind::array: {
        json::array items;
        items.reserve(node.get_array().size());
        for (const json::value& item : node.get_array())
            items.push_back(materialize(evaluateNode(item, depth + 1)));
        return Value(json::value(std::move(items)));
    }
    case json::kind::object:
        break;
    }
    return evaluateObject(node.get_object(), depth);
}

Expression::Value Expression::readTag(const json::value& name)
{
    if (!name.is_string())
        throw TypeError("Tag name must be a string");
    json::value value = readTag_(std::string_view(name.get_string()));
    if (!value.is_array() && !value.is_object())
        return Value(std::move(value));
    const std::string_view key(name.get_string());
    for (const auto& [readName, readValue] : tagValues_)
        if (readName == key)
            return Value(&readValue);
    tagValues_.emplace_back(std::string(key), std::move(value));
    return Value(&tagValues_.back().second);
}

Expression::Value Expression::evaluateObject(const json::object& node, int depth)
{
    if (node.size() == 1) {
        const auto& entry = *node.begin();
        if (entry.key() == "tag")
            return readTag(entry.value());
        if (entry.key() == "var") {
            if (!entry.value().is_string())
                return Value();
            const json::value* found = variables_->if_contains(entry.value().get_string());
            return found ? Value(found) : Value();
        }
    }
    const Application applied = application(node);
    if (!applied.info)
        throw FormatError("Unknown expression");
    const json::array& args = *applied.args;
    switch (applied.info->op) {
    case Operator::If: {
        const bool chosen = isExactlyTrue(evaluateNode(args[0], depth + 1).get());
        return evaluateNode(args[chosen ? 1 : 2], depth + 1);
    }
    case Operator::And:
        for (const json::value& arg : args)
            if (!isExactlyTrue(evaluateNode(arg, depth + 1).get()))
                return Value(json::value(false));
        return Value(json::value(true));
    case Operator::Or:
        for (const json::value& arg : args)
            if (isExactlyTrue(evaluateNode(arg, depth + 1).get()))
                return Value(json::value(true));
        return Value(json::value(false));
    case Operator::Coalesce:
        for (const json::value& arg : args) {
            Value value = evaluateNode(arg, depth + 1);
            if (!value.get().is_null())
                return value;
        }
        return Value();
    default:
        break;
    }
    // Operands go on a stack reused across evaluations, addressed by index
    // because nested applications may grow it.
    const size_t base = arguments_.size();
    for (const json::value& arg : args)
        arguments_.push_back(evaluateNode(arg, depth + 1));
    Value result = ExpressionOperators::strict(applied.info->op, arguments_.data() + base, args.size());
    arguments_.resize(base);
    return result;
}

namespace {

void validateNode(const json::value& node, int depth)
{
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
