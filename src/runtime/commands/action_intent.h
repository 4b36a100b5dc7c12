#pragma once

#include "core/export.h"
#include "core/json.h"
#include "platform/clock.h"

#include <QElapsedTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvela {

// Monotonic milliseconds since the stopwatch was started; unaffected by
// changes of the wall clock.
class KORVELA_EXPORT Stopwatch {
public:
    virtual ~Stopwatch() = default;
    virtual int64_t elapsedMs() const = 0;
};

class KORVELA_EXPORT MonotonicStopwatch final : public Stopwatch {
public:
    MonotonicStopwatch() { timer_.start(); }
    int64_t elapsedMs() const override { return timer_.elapsed(); }

private:
    QElapsedTimer timer_;
};

// A stopwatch that tests move by hand. The intent owns its stopwatch, so the
// test keeps a shared handle on the elapsed time.
class ManualStopwatch final : public Stopwatch {
public:
    explicit ManualStopwatch(std::shared_ptr<int64_t> elapsed) : elapsed_(std::move(elapsed)) {}
    int64_t elapsedMs() const override { return *elapsed_; }

private:
    std::shared_ptr<int64_t> elapsed_;
};

// An authorised request to run a command: it stays active only while it is not
// cancelled, its monotonic budget lasts, the wall clock is before its deadline
// and every guard agrees. Intents are shared between the engine and whoever
// may cancel them (a view's executor, the window session).
class KORVELA_EXPORT ActionIntent {
public:
    static constexpr int64_t kLifetimeMs = 120'000;

    using Guard = std::function<bool()>;

    // A fresh intent: deadline now + 120000 ms, budget 120000 ms.
    explicit ActionIntent(const Clock& clock = SystemClock::instance(),
                          std::unique_ptr<Stopwatch> stopwatch = std::make_unique<MonotonicStopwatch>());

    // Rebuilds an intent from a deadline received from another window; the
    // deadline must be an integer leaving 1 to 120000 ms, else it fails with
    // "Срок подтверждения действия истёк".
    static std::shared_ptr<ActionIntent> fromDeadline(
        const json::value& deadlineMs, const Clock& clock = SystemClock::instance(),
        std::unique_ptr<Stopwatch> stopwatch = std::make_unique<MonotonicStopwatch>());

    ActionIntent(const ActionIntent&) = delete;
    ActionIntent& operator=(const ActionIntent&) = delete;

    int64_t deadlineMs() const { return deadlineMs_; }
    int64_t budgetMs() const { return budgetMs_; }
    bool cancelled() const { return cancelled_; }

    // Evaluated afresh on every call; guards are asked in order and the first
    // false one ends the check.
    bool active() const;

    void addGuard(Guard guard) { guards_.push_back(std::move(guard)); }
    void cancel() { cancelled_ = true; }

    // The confirmation the owner issued for this command after checking the
    // second password; empty when none was given.
    const std::string& confirmation() const { return confirmation_; }
    void setConfirmation(std::string confirmation) { confirmation_ = std::move(confirmation); }

    // The value the operator chose for a command that takes one (a setpoint,
    // a switch position); null for a command with a declared payload.
    const json::value& chosenValue() const { return chosenValue_; }
    void setChosenValue(json::value value) { chosenValue_ = std::move(value); }

private:
    ActionIntent(const Clock& clock, std::unique_ptr<Stopwatch> stopwatch, int64_t deadlineMs, int64_t budgetMs);

    const Clock* clock_;
    std::unique_ptr<Stopwatch> stopwatch_;
    int64_t deadlineMs_;
    int64_t budgetMs_;
    std::vector<Guard> guards_;
    bool cancelled_ = false;
    std::string confirmation_;
    json::value chosenValue_;
};

} // namespace korvela
