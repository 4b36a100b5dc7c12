#pragma once

#include "core/export.h"

#include <cstddef>
#include <cstdint>

namespace korvela {

// The limits of one render (and of a program's construction): steps, nested
// calls, collections made and the drawing's render cost.
//
// A step is one operation, but some operations do work in proportion to the
// size of what they touch: copying, comparing and sorting lists, producing,
// hashing and comparing texts, laying out text, building and clipping large
// paths. Those are charged, by size, to a second allowance (`bulk`), so a
// single step cannot hide seconds of work or gigabytes of copies. Everything
// a render holds in lists, maps and texts was produced under this allowance,
// so it also bounds the memory of a render.
class KORVELA_EXPORT DrawingBudget {
public:
    static constexpr int64_t kSteps = 8'000'000;
    static constexpr int kDepth = 64;
    static constexpr int64_t kCollections = 50'000;
    static constexpr int64_t kRenderCost = 500'000;
    // Units of bulk work: one unit is about one value copied or compared
    // (a few nanoseconds, 24 bytes held); the whole allowance is about a
    // frame's worth of work and under 100 MB of list contents.
    static constexpr int64_t kBulk = 4'000'000;
    // Texts are charged one unit per this many UTF-16 code units.
    static constexpr int64_t kTextUnit = 8;

    int64_t steps = kSteps; // steps still allowed
    int depth = 0;
    int64_t collections = 0;
    int64_t renderCost = 0;
    int64_t bulk = kBulk; // bulk units still allowed

    // One step; fails once the steps run out, calls nest deeper than 64 or
    // more than 50,000 collections were made.
    void tick()
    {
        if (--steps < 0 || depth > kDepth || collections > kCollections) [[unlikely]]
            exceeded();
    }
    // Charges drawing before it happens.
    void draw(int64_t cost)
    {
        renderCost += cost;
        if (renderCost > kRenderCost) [[unlikely]]
            costExceeded();
    }
    // Charges bulk work before it happens; fails like the step limit.
    void charge(int64_t units)
    {
        bulk -= units;
        if (bulk < 0) [[unlikely]]
            exceeded();
    }
    void chargeText(int64_t codeUnits) { charge(codeUnits / kTextUnit); }

    // The budget of the render or construction running on this thread, for
    // work that happens deep inside value operations (hashing and comparing
    // long texts, wherever a map or an equality needs them); none outside.
    static DrawingBudget* active() { return active_; }
    static void chargeActive(int64_t units)
    {
        if (active_)
            active_->charge(units);
    }
    static void chargeActiveText(int64_t codeUnits)
    {
        if (active_ && codeUnits >= kTextUnit)
            active_->chargeText(codeUnits);
    }

    // Makes a budget the active one for a scope; nests.
    class Activation {
    public:
        explicit Activation(DrawingBudget& budget) : previous_(active_) { active_ = &budget; }
        // No budget: for changes that must not stop half-way (a map's entries
        // and its index), charged in full before they start.
        explicit Activation(std::nullptr_t) : previous_(active_) { active_ = nullptr; }
        ~Activation() { active_ = previous_; }
        Activation(const Activation&) = delete;
        Activation& operator=(const Activation&) = delete;

    private:
        DrawingBudget* previous_;
    };

private:
    [[noreturn]] static void exceeded();
    [[noreturn]] static void costExceeded();

    static thread_local DrawingBudget* active_ __attribute__((tls_model("initial-exec")));
};

} // namespace korvela
