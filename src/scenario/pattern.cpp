/*
 * Whole-text matchers for identifiers, model state names and version strings. letterThen checks
 * for a leading ASCII letter, a length cap and a per-character tail rule. digitRuns splits
 * dot-separated digit runs into at most three values. The version functions either only test those
 * runs or fold them into one ordering number.
 */
#include "scenario/pattern.h"

#include <array>

namespace korvela {
namespace {

constexpr bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Splits "d.d" or "d.d.d" into its digit runs; each run holds between
// minDigits and maxDigits digits. Returns the number of runs, 0 on mismatch.
size_t digitRuns(std::string_view text, size_t maxDigits, std::array<int64_t, 3>& runs)
{
    size_t count = 0;
    size_t i = 0;
    while (true) {
        if (count == runs.size())
            return 0;
        const size_t start = i;
        int64_t value = 0;
        while (i < text.size() && isAsciiDigit(text[i])) {
            // Tested before the next digit is taken, so a run of exactly maxDigits digits passes
            // and one more fails. With npos as the limit this never triggers.
            if (i - start == maxDigits)
                return 0;
            // Unbounded runs only need to be recognised, not valued.
            if (value < 100'000'000)
                value = value * 10 + (text[i] - '0');
            ++i;
        }
        // An empty run fails, which rejects texts like "", ".1", "1." and "1..2".
        if (i == start)
            return 0;
        runs[count++] = value;
        if (i == text.size())
            break;
        if (text[i] != '.')
            return 0;
        ++i;
    }
    // A single run such as "7" is not a version.
    return count >= 2 ? count : 0;
}

template <typename Tail>
bool letterThen(std::string_view text, size_t maxLength, Tail allowedTail)
{
    if (text.empty() || text.size() > maxLength || !isAsciiLetter(text.front()))
        return false;
    for (size_t i = 1; i < text.size(); ++i) {
        if (!allowedTail(text[i]))
            return false;
    }
    return true;
}

} // namespace

bool isStableIdentifier(std::string_view text)
{
    return letterThen(text, 96, [](char c) {
        return isAsciiLetter(c) || isAsciiDigit(c) || c == '_' || c == '.' || c == '-';
    });
}

bool isModelStateName(std::string_view text)
{
    return letterThen(text, 64, [](char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_'; });
}

bool isScenarioVersion(std::string_view text)
{
    std::array<int64_t, 3> runs{};
    return digitRuns(text, std::string_view::npos, runs) != 0;
}

std::optional<int64_t> engineVersionNumber(std::string_view text)
{
    std::array<int64_t, 3> runs{};
    const size_t count = digitRuns(text, 4, runs);
    if (count == 0)
        return std::nullopt;
    const int64_t patch = count == 3 ? runs[2] : 0;
    // For example, "2.15.7" gives 2 * 100,000,000 + 15 * 10,000 + 7 = 200,150,007. Four-digit
    // minor and patch values never spill into the next field.
    return runs[0] * 100'000'000 + runs[1] * 10'000 + patch;
}

} // namespace korvela
