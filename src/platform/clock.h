#pragma once

#include "core/export.h"

#include <cstdint>
#include <functional>

namespace korvela {

// Wall-clock time in milliseconds since the Unix epoch. Everything that
// compares times (attempt windows, expiries, freshness, deadlines) reads it
// through a Clock so that tests can set the time without sleeping.
class KORVELA_EXPORT Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t nowMs() const = 0;
};

class KORVELA_EXPORT SystemClock final : public Clock {
public:
    int64_t nowMs() const override;
    static const Clock& instance();
};

// A clock that stands still until the test moves it.
class KORVELA_EXPORT ManualClock final : public Clock {
public:
    explicit ManualClock(int64_t startMs = 1'700'000'000'000) : now_(startMs) {}
    int64_t nowMs() const override { return now_; }
    void set(int64_t ms) { now_ = ms; }
    void advance(int64_t ms) { now_ += ms; }

private:
    int64_t now_;
};

} // namespace korvela
