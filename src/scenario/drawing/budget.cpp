#include "scenario/drawing/budget.h"

#include "core/errors.h"

namespace korvela {

void DrawingBudget::exceeded()
{
    throw FormatError("Drawing resource budget exceeded");
}

void DrawingBudget::costExceeded()
{
    throw FormatError("Drawing render cost exceeded");
}

} // namespace korvela
