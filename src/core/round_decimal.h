#pragma once

#include "core/export.h"

#include <string>

namespace korvela {

// Decimal rounding on the exact binary value of a real (1.005 is stored
// slightly below 1.005, so it rounds down). Both need digits in 0-8.

// Half to even; the result is a real. FormatError "Invalid rounding" for a
// non-finite x or digits outside 0-8.
double roundDecimalHalfEven(int digits, double x);

// Fixed-point text with exactly `digits` digits after the point (no point for
// 0), ties away from zero, never an exponent; magnitudes of 1e21 and more (and
// non-finite values) are written in the text form of reals instead.
KORVELA_EXPORT std::string fixedPointText(double x, int digits);

// A finite number with `precision` (1-100) significant digits, ties away from
// zero, written the way a browser's Number.prototype.toPrecision writes it
// (12346, 0.0012346, 1.2346e+7).
KORVELA_EXPORT std::string precisionText(double x, int precision);

} // namespace korvela
