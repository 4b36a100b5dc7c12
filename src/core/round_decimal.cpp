#include "core/round_decimal.h"

#include "core/errors.h"
#include "core/text_form.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace korvela {

namespace {

// Exact unsigned arithmetic wide enough for every product used here: a 53-bit
// significand times 10^8 is below 2^80, and a fixed-point value below 1e21
// times 10^8 is below 2^97.
__extension__ using Wide = unsigned __int128;

constexpr uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// |x| = significand × 2^exponent exactly, the significand with its hidden bit.
struct ExactMagnitude {
    uint64_t significand;
    int exponent;
};

ExactMagnitude exactMagnitude(double x)
{
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    if (biased == 0)
        return {fraction, -1074};
    return {fraction | (uint64_t{1} << 52), biased - 1075};
}

// |x| × 10^digits split into its integer part and the exact remainder, the
// remainder compared with one half.
struct ScaledValue {
    Wide quotient;
    int remainderAgainstHalf; // -1 below one half, 0 exactly one half, 1 above
};

ScaledValue scaledValue(double x, int digits)
{
    const ExactMagnitude magnitude = exactMagnitude(x);
    const Wide scaled = Wide{magnitude.significand} * kPowersOfTen[digits];
    if (magnitude.exponent >= 0)
        return {scaled << magnitude.exponent, -1};
    const int shift = -magnitude.exponent;
    // scaled < 2^97, so for larger shifts the value is below one half.
    if (shift > 98)
        return {0, -1};
    const Wide remainder = scaled & ((Wide{1} << shift) - 1);
    const Wide half = Wide{1} << (shift - 1);
    return {scaled >> shift, remainder < half ? -1 : remainder == half ? 0 : 1};
}

int bitLength(Wide value)
{
    const auto high = static_cast<uint64_t>(value >> 64);
    return high ? 64 + std::bit_width(high) : std::bit_width(static_cast<uint64_t>(value));
}

// The real nearest to quotient / 10^digits. Below 2^53 both operands are exact
// reals and one division rounds correctly; above it a conversion of the
// quotient first would round twice, so the division is done on integers with
// enough bits that one final conversion rounds correctly.
double decimalQuotient(Wide quotient, int digits)
{
    const Wide divisor = kPowersOfTen[digits];
    if (quotient < (Wide{1} << 53))
        return static_cast<double>(quotient) / static_cast<double>(divisor);
    // quotient < 2^80 and divisor < 2^27, so the shifted value fits in 128 bits.
    int shift = std::max(0, 64 + bitLength(divisor) - bitLength(quotient));
    const Wide scaled = quotient << shift;
    Wide whole = scaled / divisor;
    bool inexact = scaled % divisor != 0;
    while ((whole >> 64) != 0) {
        inexact = inexact || (whole & 1) != 0;
        whole >>= 1;
        --shift;
    }
    // With 64 bits for 53, a lost remainder only needs to show in the last bit
    // for the conversion to round to nearest, ties to even, correctly.
    const uint64_t bits = static_cast<uint64_t>(whole) | (inexact ? 1 : 0);
    return std::ldexp(static_cast<double>(bits), -shift);
}

std::string decimalDigits(Wide value)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

} // namespace

double roundDecimalHalfEven(int digits, double x)
{
    if (!std::isfinite(x) || digits < 0 || digits > 8)
        throw FormatError("Invalid rounding");
    // An integral value is already its own rounding; scaling it up first could
    // only lose precision or overflow (1e308 to 2 decimals).
    if (x == std::trunc(x))
        return x;
    const ScaledValue scaled = scaledValue(x, digits);
    Wide quotient = scaled.quotient;
    if (scaled.remainderAgainstHalf > 0 || (scaled.remainderAgainstHalf == 0 && (quotient & 1) != 0))
        ++quotient;
    return std::copysign(decimalQuotient(quotient, digits), x);
}

std::string fixedPointText(double x, int digits)
{
    if (!std::isfinite(x) || std::fabs(x) >= 1e21)
        return realText(x);
    const ScaledValue scaled = scaledValue(x, digits);
    const Wide quotient = scaled.quotient + (scaled.remainderAgainstHalf >= 0 ? 1 : 0);
    std::string text = decimalDigits(quotient);
    if (text.size() <= static_cast<size_t>(digits))
        text.insert(0, static_cast<size_t>(digits) + 1 - text.size(), '0');
    if (digits > 0)
        text.insert(text.size() - static_cast<size_t>(digits), 1, '.');
    if (x < 0)
        text.insert(0, 1, '-');
    return text;
}

} // namespace korvela
