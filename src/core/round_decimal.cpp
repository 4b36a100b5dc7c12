#include "core/round_decimal.h"

#include "core/errors.h"
#include "core/text_form.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Ties away from zero: the kept part goes up from one half on.
bool roundsUpAwayFromZero(int remainderAgainstHalf)
{
    return remainderAgainstHalf >= 0;
}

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

// The exact decimal expansion of a finite positive real: its digits and the
// power of ten of the first one. 770 digits hold every double exactly, and
// the C library writes them exactly.
void exactDigits(double value, std::string& digits, int& exponent)
{
    char buffer[800];
    std::snprintf(buffer, sizeof buffer, "%.770e", value);
    const char* e = std::strchr(buffer, 'e');
    exponent = std::atoi(e + 1);
    digits.clear();
    for (const char* c = buffer; c != e; ++c) {
        if (*c != '.')
            digits.push_back(*c);
    }
}

// How the digits from `first` on compare with one half of the last kept one.
int droppedAgainstHalf(const std::string& digits, size_t first)
{
    if (first >= digits.size() || digits[first] < '5')
        return -1;
    if (digits[first] > '5')
        return 1;
    return digits.find_first_not_of('0', first + 1) == std::string::npos ? 0 : 1;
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
    const Wide quotient = scaled.quotient + (roundsUpAwayFromZero(scaled.remainderAgainstHalf) ? 1 : 0);
    std::string text = decimalDigits(quotient);
    if (text.size() <= static_cast<size_t>(digits))
        text.insert(0, static_cast<size_t>(digits) + 1 - text.size(), '0');
    if (digits > 0)
        text.insert(text.size() - static_cast<size_t>(digits), 1, '.');
    if (x < 0)
        text.insert(0, 1, '-');
    return text;
}

std::string precisionText(double x, int precision)
{
    if (!std::isfinite(x) || precision < 1 || precision > 100)
        throw FormatError("Invalid rounding");
    const auto kept = static_cast<size_t>(precision);
    const std::string sign = x < 0 ? "-" : "";
    std::string digits;
    int exponent = 0;
    if (x == 0) {
        digits.assign(kept, '0');
    } else {
        std::string exact;
        exactDigits(std::fabs(x), exact, exponent);
        digits = exact.substr(0, kept);
        if (roundsUpAwayFromZero(droppedAgainstHalf(exact, kept))) {
            auto i = static_cast<std::ptrdiff_t>(kept) - 1;
            while (i >= 0 && digits[static_cast<size_t>(i)] == '9')
                digits[static_cast<size_t>(i--)] = '0';
            if (i < 0) {
                digits.insert(digits.begin(), '1');
                digits.pop_back();
                ++exponent;
            } else {
                ++digits[static_cast<size_t>(i)];
            }
        }
    }
    if (exponent < -6 || exponent >= precision) {
        std::string text = sign + digits.substr(0, 1);
        if (precision > 1)
            text += "." + digits.substr(1);
        return text + (exponent < 0 ? "e-" : "e+") + std::to_string(std::abs(exponent));
    }
    if (exponent == precision - 1)
        return sign + digits;
    if (exponent >= 0)
        return sign + digits.substr(0, static_cast<size_t>(exponent) + 1) + "." + digits.substr(static_cast<size_t>(exponent) + 1);
    return sign + "0." + std::string(static_cast<size_t>(-(exponent + 1)), '0') + digits;
}

} // namespace korvela
