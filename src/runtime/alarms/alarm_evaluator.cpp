/*
 * Evaluates alarm definitions against a TagStore incrementally. configure builds per-alarm tables:
 * the tag inputs each alarm reads, a timing machine, and a fast test where the condition is a
 * plain limit. advance then elapses due machine deadlines and finds the inputs and source facts
 * that changed since the last pass. It re-evaluates only the alarms marked as readers of those and
 * appends each machine transition to the caller's list. The marks, the waiting list and the
 * scratch buffer are shared by these steps, and nextDeadline tells the caller when advance next
 * has work even if no tag changes.
 */
#include "runtime/alarms/alarm_evaluator.h"

#include "runtime/alarms/alarm_inputs.h"
#include "runtime/tags/tag_store.h"
#include "scenario/expression.h"

#include <QtGlobal>
#include <algorithm>

namespace korvela {
namespace {

std::shared_ptr<json::object> noVariables()
{
    return std::make_shared<json::object>();
}

} // namespace

AlarmEvaluator::AlarmEvaluator(const TagStore& tags)
    : tags_(tags),
      plain_(std::make_unique<Expression>(noVariables(), [this](std::string_view name) {
          return readTag(*current_, name, currentNowMs_);
      }))
{
}

AlarmEvaluator::~AlarmEvaluator() = default;

uint32_t AlarmEvaluator::inputFor(const std::string& tag)
{
    // One input per distinct tag: the first tag seen gets 0, the next new one gets 1, and a repeat
    // answers its existing index; freshness is fixed here, at configure time.
    const auto [found, added] = inputIndex_.try_emplace(tag, static_cast<uint32_t>(inputs_.size()));
    if (added) {
        Input input;
        input.name = tag;
        input.freshnessMs = tags_.freshnessLimit(tag);
        inputs_.push_back(std::move(input));
    }
    return found->second;
}

void AlarmEvaluator::configure(std::vector<AlarmDefinition> definitions, const json::object* scenario)
{
    // Everything is rebuilt from scratch, so indices from an earlier configuration mean nothing
    // afterwards.
    alarms_.clear();
    machines_.clear();
    limits_.clear();
    idIndex_.clear();
    inputs_.clear();
    inputIndex_.clear();
    factReaders_.clear();
    seenFacts_.clear();
    mappedSamples_ = 0;
    staleDeadline_ = AlarmMachine::kNoDeadline;
    evaluations_ = 0;
    variablesScenario_.clear();
    const json::value* declaredVariables = scenario ? scenario->if_contains("variables") : nullptr;
    ExpressionInputs variableInputs;
    if (declaredVariables && declaredVariables->is_object()) {
        variablesScenario_["variables"] = *declaredVariables;
        variableInputs.collect(*declaredVariables);
    }

    alarms_.reserve(definitions.size());
    machines_.reserve(definitions.size());
    limits_.reserve(definitions.size());
    for (AlarmDefinition& definition : definitions) {
        const auto index = static_cast<uint32_t>(alarms_.size());
        ExpressionInputs inputs;
        // Mirrored alarms collect no inputs and so are never marked by tag changes.
        if (!definition.mirrored) {
            inputs.collect(definition.condition);
            inputs.collect(definition.suppressWhen);
        }
        // A variable may stand for any of the scenario's variables, so its
        // reader follows every tag they read, and the source facts.
        if (inputs.readsVariables)
            for (const std::string& tag : variableInputs.tags)
                if (std::find(inputs.tags.begin(), inputs.tags.end(), tag) == inputs.tags.end())
                    inputs.tags.push_back(tag);
        std::vector<uint32_t> read;
        for (const std::string& tag : inputs.tags) {
            read.push_back(inputFor(tag));
            inputs_[read.back()].readers.push_back(index);
        }
        // Variable readers and source alarms are re-marked whenever the source facts change at
        // all.
        if (inputs.readsVariables || !definition.sourceDriverId.empty())
            factReaders_.push_back(index);
        idIndex_.emplace(definition.id, index);
        std::optional<Limit> limit;
        // Only an alarm with no suppression can take the fast path, which tests the value of the
        // first input read instead of running the expression.
        if (!definition.mirrored && definition.suppressWhen.is_null())
            if (std::optional<AlarmLimit> plain = AlarmLimit::of(definition.condition))
                limit = Limit{std::move(*plain), read.front()};
        limits_.push_back(std::move(limit));
        machines_.emplace_back(AlarmTiming{definition.onDelayMs, definition.offDelayMs, definition.latched});
        alarms_.push_back(Alarm{std::move(definition), std::move(read), inputs.readsVariables, false});
    }
    isWaiting_.assign(alarms_.size(), 0);
    waiting_.clear();
    marked_.assign(alarms_.size(), 0);
    markedList_.clear();
    // Every local alarm starts marked, so the first advance evaluates all of them once; mirrored
    // ones are never marked here.
    for (uint32_t i = 0; i < alarms_.size(); ++i)
        if (!alarms_[i].definition.mirrored) {
            marked_[i] = 1;
            markedList_.push_back(i);
        }
}

std::optional<size_t> AlarmEvaluator::find(std::string_view id) const
{
    const auto found = idIndex_.find(std::string(id));
    return found == idIndex_.end() ? std::nullopt : std::optional<size_t>(found->second);
}

void AlarmEvaluator::markReaders(const std::vector<uint32_t>& readers)
{
    for (const uint32_t alarm : readers) {
        // The flag keeps an alarm from entering the list twice, however many of its inputs change.
        if (!marked_[alarm]) {
            marked_[alarm] = 1;
            markedList_.push_back(alarm);
        }
    }
}

void AlarmEvaluator::forgetPositions()
{
    // SIZE_MAX means no known place; with the mapped count at 0, the next mapping scans every
    // sample.
    for (Input& input : inputs_)
        input.position = SIZE_MAX;
    mappedSamples_ = 0;
}

// Samples are only ever appended, except when the store is cleared or
// replaced as a whole; only the new ones need a look-up.
void AlarmEvaluator::mapPositions()
{
    const auto& samples = tags_.samples();
    // A shorter store means it was cleared or replaced, so old places are dropped; when a tag name
    // appears more than once, the later place wins.
    if (samples.size() < mappedSamples_)
        forgetPositions();
    for (size_t position = mappedSamples_; position < samples.size(); ++position) {
        const auto found = inputIndex_.find(samples[position].name);
        if (found != inputIndex_.end())
            inputs_[found->second].position = position;
    }
    mappedSamples_ = samples.size();
}

void AlarmEvaluator::checkInputs(int64_t nowMs)
{
    mapPositions();
    const auto& samples = tags_.samples();
    // Recomputed from scratch on each pass from the inputs that are usable now.
    staleDeadline_ = AlarmMachine::kNoDeadline;
    for (size_t i = 0; i < inputs_.size(); ++i) {
        Input& input = inputs_[i];
        const TagStore::Entry* entry = input.position < samples.size() ? &samples[input.position] : nullptr;
        if (entry && entry->name != input.name) {
            // The store was refilled in another order: look everything up again.
            forgetPositions();
            mapPositions();
            // The loop increments this to 0, so the scan restarts from the first input with fresh
            // places.
            i = SIZE_MAX;
            continue;
        }
        bool changed;
        if (!entry) {
            // An input that disappears counts as a change only if it was present before.
            changed = input.present;
            input.present = false;
            input.usable = false;
        } else {
            const TagSample& sample = entry->sample;
            changed = !input.present || sample.observedAt != input.observedAt || sample.quality != input.quality
                || sample.value != input.value;
            if (changed) {
                input.present = true;
                input.observedAt = sample.observedAt;
                input.quality = sample.quality;
                input.value = sample.value;
            }
            const bool usable = TagStore::usable(sample, input.freshnessMs, nowMs);
            changed = changed || usable != input.usable;
            input.usable = usable;
            if (usable)
                staleDeadline_ = std::min(staleDeadline_, input.observedAt + input.freshnessMs + 1);
        }
        if (changed)
            markReaders(input.readers);
    }
}

void AlarmEvaluator::checkFacts()
{
    // The whole facts object is compared with the last copy, so any change to any source re-marks
    // every fact reader.
    if (factReaders_.empty() || tags_.sourceFacts() == seenFacts_)
        return;
    seenFacts_ = tags_.sourceFacts();
    markReaders(factReaders_);
}

const json::value* AlarmEvaluator::usableValue(uint32_t index) const
{
    const Input& input = inputs_[index];
    const auto& samples = tags_.samples();
    // Null when the input is unusable or has no place, which readers treat as an unknown value.
    return input.usable && input.position < samples.size() ? &samples[input.position].sample.value : nullptr;
}

json::value AlarmEvaluator::readTag(const Alarm& alarm, std::string_view name, int64_t nowMs) const
{
    // The alarm's own tags were just looked at: their samples are read by
    // place instead of by name.
    for (const uint32_t index : alarm.inputs) {
        if (inputs_[index].name == name) {
            const json::value* value = usableValue(index);
            return value ? *value : json::value();
        }
    }
    // A name outside the alarm's inputs is looked up in the store by name at nowMs.
    return tags_.value(name, nowMs);
}

json::value AlarmEvaluator::shownValue(size_t alarm, int64_t nowMs) const
{
    const Alarm& shown = alarms_[alarm];
    // No display tag gives a JSON null.
    if (shown.definition.tag.empty())
        return nullptr;
    return readTag(shown, shown.definition.tag, nowMs);
}

std::optional<bool> AlarmEvaluator::abnormal(uint32_t index, int64_t nowMs)
{
    const std::optional<Limit>& limit = limits_[index];
    if (!limit)
        return truth(alarms_[index], alarms_[index].definition.condition, nowMs);
    const json::value* value = usableValue(limit->input);
    // An unusable input gives no answer rather than false.
    return value ? limit->limit.test(*value) : std::nullopt;
}

std::optional<bool> AlarmEvaluator::truth(Alarm& alarm, const json::value& expression, int64_t nowMs)
{
    // Each condition gets the budget of a page expression. Most read tags
    // only and share one evaluator, renewed for each; those that read
    // variables get the scenario's variables, computed once per pass.
    std::optional<Expression> withVariables;
    Expression* evaluator = plain_.get();
    if (alarm.readsVariables) {
        // Computed at most once per evaluateMarked pass, which resets it, and only if some marked
        // alarm reads variables.
        if (!variables_)
            variables_ = std::make_shared<json::object>(
                scenarioVariables(&variablesScenario_, tags_, json::object(), nowMs));
        withVariables.emplace(variables_, [this, &alarm, nowMs](std::string_view name) {
            return readTag(alarm, name, nowMs);
        });
        evaluator = &*withVariables;
    } else {
        current_ = &alarm;
        currentNowMs_ = nowMs;
        plain_->renew();
    }
    try {
        const json::value result = evaluator->evaluate(expression);
        // Null means unknown; any other non-boolean result counts as not abnormal.
        if (result.is_null())
            return std::nullopt;
        return result.is_bool() && result.get_bool();
    } catch (const std::exception& error) {
        // A runaway expression holds the alarm where it is; said once.
        if (!alarm.warned)
            qWarning("Alarm %s not evaluated: %s", alarm.definition.id.c_str(), error.what());
        alarm.warned = true;
        return std::nullopt;
    }
}

std::optional<bool> AlarmEvaluator::sourceAbnormal(const Alarm& alarm) const
{
    // No state yet counts as not connected: the on-delay covers the start.
    const json::value* state = tags_.sourceFacts().if_contains(alarm.definition.sourceDriverId + ".state");
    // Never unknown: only the exact string "connected" under "<driver>.state" counts as normal.
    return !(state && state->is_string() && state->get_string() == "connected");
}

void AlarmEvaluator::evaluateMarked(int64_t nowMs, std::vector<AlarmChange>& out)
{
    variables_.reset();
    // In declaration order, so that the journal reads the same every time:
    // a few marked alarms are sorted, many are found in order in the marks.
    const bool many = markedList_.size() > alarms_.size() / 16;
    if (many) {
        markedList_.clear();
        for (uint32_t index = 0; index < marked_.size(); ++index)
            if (marked_[index])
                markedList_.push_back(index);
    } else {
        std::sort(markedList_.begin(), markedList_.end());
    }
    for (const uint32_t index : markedList_) {
        AlarmMachine& machine = machines_[index];
        marked_[index] = 0;
        scratch_.clear();
        ++evaluations_;
        // A plain limit never has suppression, so only its condition is fed.
        if (limits_[index]) {
            machine.condition(abnormal(index, nowMs), nowMs, scratch_);
            collect(index, out);
            continue;
        }
        Alarm& alarm = alarms_[index];
        if (!alarm.definition.sourceDriverId.empty()) {
            machine.condition(sourceAbnormal(alarm), nowMs, scratch_);
        } else {
            if (!alarm.definition.suppressWhen.is_null()) {
                const std::optional<bool> suppressed = truth(alarm, alarm.definition.suppressWhen, nowMs);
                // Suppression is fed before the condition; an unknown suppression counts as not
                // suppressed.
                machine.suppression(suppressed.value_or(false), nowMs, scratch_);
            }
            machine.condition(abnormal(index, nowMs), nowMs, scratch_);
        }
        collect(index, out);
    }
    markedList_.clear();
}

void AlarmEvaluator::advance(int64_t nowMs, std::vector<AlarmChange>& out)
{
    // Only the alarms waiting for a delay or a shelf are looked at here.
    for (size_t k = 0; k < waiting_.size(); ++k) {
        const uint32_t alarm = waiting_[k];
        // Due deadlines elapse first, before inputs are rechecked and marked alarms evaluated.
        if (machines_[alarm].nextDeadline() <= nowMs) {
            scratch_.clear();
            machines_[alarm].elapse(nowMs, scratch_);
            collect(alarm, out);
        }
    }
    checkInputs(nowMs);
    checkFacts();
    evaluateMarked(nowMs, out);
    // Alarms whose machines no longer wait leave the list, and their flags are cleared so that
    // collect can enroll them again.
    std::erase_if(waiting_, [this](uint32_t alarm) {
        const bool waits = machines_[alarm].nextDeadline() != AlarmMachine::kNoDeadline;
        isWaiting_[alarm] = waits;
        return !waits;
    });
}

int64_t AlarmEvaluator::nextDeadline() const
{
    // Stays kNoDeadline when no input is usable and no machine waits.
    int64_t next = staleDeadline_;
    for (const uint32_t alarm : waiting_)
        next = std::min(next, machines_[alarm].nextDeadline());
    return next;
}

void AlarmEvaluator::collect(size_t alarm, std::vector<AlarmChange>& out)
{
    for (const AlarmTransition& transition : scratch_)
        out.push_back({static_cast<uint32_t>(alarm), transition});
    scratch_.clear();
    // An alarm joins the waiting list once, when its machine gains a deadline; advance removes it
    // afterwards.
    if (!isWaiting_[alarm] && machines_[alarm].nextDeadline() != AlarmMachine::kNoDeadline) {
        isWaiting_[alarm] = 1;
        waiting_.push_back(static_cast<uint32_t>(alarm));
    }
}

} // namespace korvela
