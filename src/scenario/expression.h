#pragma once

#include "core/export.h"
#include "core/json.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvela {

class TagStore;

// The JSON expression language of pages, scenes, animations and scenario
// variables. One evaluator holds one node budget shared by every evaluation
// made with it; evaluation never fails on missing or unusable data (it gives
// null) but refuses malformed expressions and runaway work with format errors.
class KORVELA_EXPORT Expression {
public:
    static constexpr int kDefaultBudget = 10000;
    static constexpr int kDepthLimit = 40;
    // Elements (list items, object entries) and text bytes that the values
    // made by one evaluator may hold in all: copies of stored values count, so
    // lists of references to lists cannot multiply their size unseen.
    static constexpr int64_t kSizeLimit = 250'000;
    using TagReader = std::function<json::value(std::string_view name)>;
    // Tags read in place: the usable value of a tag at the evaluation's
    // instant, or nullptr where the tag gives null.
    class Tags {
    public:
        virtual const json::value* usableValue(std::string_view name) const = 0;

    protected:
        ~Tags() = default;
    };

    // variables: the map "var" reads look in (shared, so later scenario
    // variables see earlier ones).
    Expression(std::shared_ptr<json::object> variables, TagReader readTag, int budget = kDefaultBudget);
    // For a caller that evaluates many expressions against the same data (a
    // page's rendering): nothing is copied to read a tag or a variable. The
    // variables and the tags must outlive the evaluator.
    Expression(const json::object& variables, const Tags& tags, int budget = kDefaultBudget);
    ~Expression();
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;

    // FormatError for malformed expressions and an exhausted budget,
    // TypeError for a tag read whose name is not a string.
    json::value evaluate(const json::value& node);
    int budget() const { return budget_; }
    // A fresh budget and size allowance, as a new evaluator would have, for
    // a caller that evaluates many independent expressions in turn and
    // keeps the buffers.
    void renew(int budget = kDefaultBudget)
    {
        budget_ = budget;
        sizeLeft_ = kSizeLimit;
    }
    const json::object& variables() const { return *variables_; }

    // Shape check made when a package is opened; no budget. FormatError.
    static void validate(const json::value& node);

    // Rounds the exact stored value of x to `digits` decimals, half to even.
    // FormatError "Invalid rounding" for a non-finite x or digits outside 0-8.
    static double roundDecimal(int digits, double x);

private:
    // An intermediate value; defined with the evaluator's code.
    struct Value;
    friend struct ExpressionOperators;

    Value evaluateNode(const json::value& node, int depth);
    Value evaluateObject(const json::object& node, int depth);
    Value readTag(const json::value& name);
    Value readTagInPlace(std::string_view name);
    Value hold(json::value value, bool keepsIdentity);
    Value read(const json::value& stored);
    const json::value& stored(const Value& value) const;
    json::value materialize(const Value& value);
    void produce(int64_t units);
    void produceCopyOf(const json::value& value);

    void pushOperand(const Value& value);

    std::shared_ptr<json::object> ownVariables_;
    const json::object* variables_;
    TagReader readTag_;
    const Tags* tags_ = nullptr;
    int budget_;
    int64_t sizeLeft_ = kSizeLimit;
    // Values that intermediate results refer to by index: lists and texts
    // made by this evaluation and lists, objects and texts read from tags.
    std::vector<json::value> held_;
    // Tags read as lists or objects during one evaluation, so that the same
    // tag read twice is the same stored value.
    std::vector<std::pair<std::string_view, uint32_t>> tagReads_;
    // Evaluated arguments of the operator applications in progress, addressed
    // by index because nested applications may grow them, and reused from one
    // evaluation to the next: the first kInlineOperands live in the evaluator
    // itself, so an evaluator made for one expression does not allocate.
    static constexpr size_t kInlineOperands = 48;
    static constexpr size_t kOperandBytes = 16;
    alignas(8) unsigned char inlineOperands_[kInlineOperands * kOperandBytes];
    std::unique_ptr<unsigned char[]> heapOperands_;
    Value* operands_;
    size_t operandCount_ = 0;
    size_t operandCapacity_ = kInlineOperands;
};

// The scenario's variable map at `nowMs`: "source." + each source fact, the
// animation values, then every entry of the scenario's "variables" in order,
// each evaluated with one shared evaluator that sees the earlier ones.
KORVELA_EXPORT json::object scenarioVariables(const json::object* scenario, const TagStore& tags,
                               const json::object& animationValues, int64_t nowMs);

} // namespace korvela
