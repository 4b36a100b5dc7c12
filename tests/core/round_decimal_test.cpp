/*
 * Checks that precisionText writes a value to a given count of significant digits.
 */
#include "core/round_decimal.h"

#include <gtest/gtest.h>
#include <utility>

namespace korvela {
namespace {

TEST(PrecisionText, WritesNumbersToSignificantDigitsAsABrowserDoes)
{
    // Ties round up (12344.5 gives 12345), and 99999.5 rounds to six digits, so it switches to
    // exponent form.
    const std::pair<double, const char*> cases[] = {
        {42, "42.000"},          {-3.14159, "-3.1416"},     {0, "0.0000"},
        {12345.5, "12346"},      {12344.5, "12345"},        {99999.5, "1.0000e+5"},
        {1234567, "1.2346e+6"},  {0.000123456, "0.00012346"}, {1e-7, "1.0000e-7"},
        {1.5e21, "1.5000e+21"},  {0.5, "0.50000"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(precisionText(value, 5), text) << value;
}

} // namespace
} // namespace korvela
