/*
 * Builds action intents that stay active until the first of these happens: cancellation, the
 * stopwatch budget running out, the clock reaching an absolute deadline, or a guard failing.
 * fromDeadline checks a deadline given as JSON and derives both the deadline and the budget from
 * it.
 */
#include "runtime/commands/action_intent.h"

#include "core/errors.h"

#include <optional>

namespace korvela {

namespace {

constexpr const char* kDeadlineExpired = "Срок подтверждения действия истёк";

// Only JSON integers count; a real, even a whole one, is refused like text.
std::optional<int64_t> integerDeadline(const json::value& value)
{
    if (value.is_int64())
        return value.get_int64();
    // An unsigned value above INT64_MAX cannot be represented and is refused.
    if (value.is_uint64() && value.get_uint64() <= static_cast<uint64_t>(INT64_MAX))
        return static_cast<int64_t>(value.get_uint64());
    return std::nullopt;
}

} // namespace

// Sets the deadline kLifetimeMs from now, with a stopwatch budget of the same length.
ActionIntent::ActionIntent(const Clock& clock, std::unique_ptr<Stopwatch> stopwatch)
    : ActionIntent(clock, std::move(stopwatch), clock.nowMs() + kLifetimeMs, kLifetimeMs)
{
}

ActionIntent::ActionIntent(const Clock& clock, std::unique_ptr<Stopwatch> stopwatch, int64_t deadlineMs,
                           int64_t budgetMs)
    : clock_(&clock), stopwatch_(std::move(stopwatch)), deadlineMs_(deadlineMs), budgetMs_(budgetMs)
{
}

std::shared_ptr<ActionIntent> ActionIntent::fromDeadline(const json::value& deadlineMs, const Clock& clock,
                                                         std::unique_ptr<Stopwatch> stopwatch)
{
    const std::optional<int64_t> deadline = integerDeadline(deadlineMs);
    if (!deadline)
        throw StateError(kDeadlineExpired);
    // A deadline far in the past would overflow the subtraction; it is
    // expired either way.
    int64_t remaining = 0;
    // For example, with now at 1000, a deadline of 1500 leaves 500 and is accepted if kLifetimeMs
    // is at least 500. A deadline of 1000 leaves 0 and is refused.
    if (__builtin_sub_overflow(*deadline, clock.nowMs(), &remaining) || remaining < 1 || remaining > kLifetimeMs)
        throw StateError(kDeadlineExpired);
    return std::shared_ptr<ActionIntent>(new ActionIntent(clock, std::move(stopwatch), *deadline, remaining));
}

bool ActionIntent::active() const
{
    // The budget is measured on the stopwatch, apart from the clock, so either one running out
    // ends the intent. Guards run only after these cheaper checks pass.
    if (cancelled_ || stopwatch_->elapsedMs() >= budgetMs_ || clock_->nowMs() >= deadlineMs_)
        return false;
    for (const Guard& guard : guards_)
        if (!guard())
            return false;
    return true;
}

} // namespace korvela
