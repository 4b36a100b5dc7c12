/*
 * Defines the per-thread active budget pointer, which starts null, and throws the budget's two
 * format errors.
 */
#include "scenario/drawing/budget.h"

#include "core/errors.h"

namespace korvela {

thread_local DrawingBudget* DrawingBudget::active_ = nullptr;

void DrawingBudget::exceeded()
{
    throw FormatError("Drawing resource budget exceeded");
}

void DrawingBudget::costExceeded()
{
    throw FormatError("Drawing render cost exceeded");
}

} // namespace korvela
