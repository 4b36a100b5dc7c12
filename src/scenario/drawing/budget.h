#pragma once

#include <cstdint>

namespace korvela {

// The limits of one render (and of a program's construction): steps, nested
// calls, collections made and the drawing's render cost.
class DrawingBudget {
public:
    static constexpr int64_t kSteps = 8'000'000;
    static constexpr int kDepth = 64;
    static constexpr int64_t kCollections = 50'000;
    static constexpr int64_t kRenderCost = 500'000;

    int64_t steps = kSteps; // steps still allowed
    int depth = 0;
    int64_t collections = 0;
    int64_t renderCost = 0;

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

private:
    [[noreturn]] static void exceeded();
    [[noreturn]] static void costExceeded();
};

} // namespace korvela
