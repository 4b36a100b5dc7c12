#pragma once

#include "core/export.h"
#include "core/json.h"
#include "runtime/alarms/alarm_definition.h"
#include "runtime/alarms/alarm_limit.h"
#include "runtime/alarms/alarm_machine.h"
#include "runtime/alarms/alarm_wire.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvela {

class Expression;
class TagStore;

// One step of one alarm, by its place among the evaluator's alarms.
struct AlarmChange {
    uint32_t alarm;
    AlarmTransition transition;
};

// Evaluates the alarm definitions against the tag store, incrementally:
// which tags each condition reads is found once, when it is configured, and
// a call re-evaluates only the alarms one of whose tags changed (a new
// sample, or its value turning stale or usable again), or, for alarms that
// read variables and for the data sources' alarms, whose source facts
// changed. Conditions are evaluated as page expressions are: one evaluator
// with the usual budget per evaluation, tags read at the present time.
class KORVELA_EXPORT AlarmEvaluator {
public:
    explicit AlarmEvaluator(const TagStore& tags);
    ~AlarmEvaluator();
    AlarmEvaluator(const AlarmEvaluator&) = delete;
    AlarmEvaluator& operator=(const AlarmEvaluator&) = delete;

    // Every alarm starts normal and is evaluated at the next advance.
    // `scenario` gives the "variables" that conditions may read.
    void configure(std::vector<AlarmDefinition> definitions, const json::object* scenario);

    // Ends delays and shelving that fell due, then follows what changed.
    void advance(int64_t nowMs, std::vector<AlarmChange>& out);
    // When advance must be called at the latest, though nothing is written:
    // a delay or a shelf ends, or a value turns stale.
    int64_t nextDeadline() const;

    size_t size() const { return alarms_.size(); }
    const AlarmDefinition& definition(size_t alarm) const { return alarms_[alarm].definition; }
    const AlarmMachine& machine(size_t alarm) const { return machines_[alarm]; }
    std::optional<size_t> find(std::string_view id) const;
    // Runs an operator's request on one alarm's machine; false when it did not apply.
    template <typename Request>
    bool request(size_t alarm, Request&& ask, std::vector<AlarmChange>& out)
    {
        scratch_.clear();
        const bool applied = ask(machines_[alarm], scratch_);
        collect(alarm, out);
        return applied;
    }

    // Sets a mirrored alarm's machine to the state its server decided.
    void adopt(size_t alarm, const AlarmSnapshot& snapshot)
    {
        machines_[alarm].adopt(snapshot.state, snapshot.sinceMs, snapshot.shelvedUntil);
    }

    // The usable value of the tag an alarm shows, read by place when the
    // alarm's condition reads it too.
    json::value shownValue(size_t alarm, int64_t nowMs) const;

    // Conditions evaluated since configure, for tests and benchmarks that
    // check the work stays in proportion to what changed.
    uint64_t evaluations() const { return evaluations_; }

private:
    // What is read to evaluate an alarm; its machine and its limit live in
    // their own compact lists, which every step runs through.
    struct Alarm {
        AlarmDefinition definition;
        std::vector<uint32_t> inputs; // the tags it reads, by their place in inputs_
        bool readsVariables = false;
        bool warned = false;
    };
    // A plain limit on one tag, decided without the expression evaluator.
    struct Limit {
        AlarmLimit limit;
        uint32_t input;
    };
    // One tag that some condition reads, and what the evaluator saw of it.
    struct Input {
        std::string name;
        int64_t freshnessMs = 0;
        size_t position = SIZE_MAX; // in the store's samples
        bool present = false;
        int64_t observedAt = 0;
        std::string quality;
        json::value value;
        bool usable = false;
        std::vector<uint32_t> readers;
    };

    uint32_t inputFor(const std::string& tag);
    void mapPositions();
    void forgetPositions();
    void checkInputs(int64_t nowMs);
    void checkFacts();
    void markReaders(const std::vector<uint32_t>& readers);
    void evaluateMarked(int64_t nowMs, std::vector<AlarmChange>& out);
    std::optional<bool> truth(Alarm& alarm, const json::value& expression, int64_t nowMs);
    json::value readTag(const Alarm& alarm, std::string_view name, int64_t nowMs) const;
    std::optional<bool> sourceAbnormal(const Alarm& alarm) const;
    std::optional<bool> abnormal(uint32_t index, int64_t nowMs);
    const json::value* usableValue(uint32_t input) const;
    void collect(size_t alarm, std::vector<AlarmChange>& out);

    const TagStore& tags_;
    std::vector<Alarm> alarms_;
    std::vector<AlarmMachine> machines_;
    std::vector<std::optional<Limit>> limits_;
    std::unordered_map<std::string, uint32_t> idIndex_;
    std::vector<Input> inputs_;
    std::unordered_map<std::string, uint32_t> inputIndex_;
    size_t mappedSamples_ = 0;
    std::vector<uint32_t> factReaders_;
    json::object seenFacts_;
    json::object variablesScenario_;
    std::shared_ptr<json::object> variables_;
    // The evaluator of conditions that read tags only, and whose they are.
    std::unique_ptr<Expression> plain_;
    const Alarm* current_ = nullptr;
    int64_t currentNowMs_ = 0;
    // Alarms whose machine waits for a delay or a shelf to end.
    std::vector<uint8_t> isWaiting_;
    std::vector<uint32_t> waiting_;
    std::vector<uint8_t> marked_;
    std::vector<uint32_t> markedList_;
    int64_t staleDeadline_ = AlarmMachine::kNoDeadline;
    AlarmMachine::Transitions scratch_;
    uint64_t evaluations_ = 0;
};

} // namespace korvela
