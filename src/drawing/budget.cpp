#include "drawing/budget.h"

#include "core/errors.h"

namespace korvela {

// Initial-exec, like the release queue (value.cpp): reached without a call.
thread_local DrawingBudget* DrawingBudget::active_ __attribute__((tls_model("initial-exec"))) = nullptr;

void DrawingBudget::exceeded()
{
    throw FormatError("Drawing resource budget exceeded");
}

void DrawingBudget::costExceeded()
{
    throw FormatError("Drawing render cost exceeded");
}

} // namespace korvela
