/*
 * Checks UTF-16 length counting and the comparison of UTF-8 text in UTF-16 code-unit order.
 */
#include "core/utf16.h"

#include <gtest/gtest.h>

using namespace korvela;

TEST(Utf16, CountsCodeUnits)
{
    EXPECT_EQ(utf16Length(""), 0u);
    EXPECT_EQ(utf16Length("abc"), 3u);
    EXPECT_EQ(utf16Length("ёж"), 2u);
    EXPECT_EQ(utf16Length("\xE2\x82\xAC"), 1u);     // €
    EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80"), 2u); // a surrogate pair
}

TEST(Utf16, OrdersLikeUtf16CodeUnits)
{
    EXPECT_LT(compareUtf16("Z", "é"), 0);
    EXPECT_LT(compareUtf16("a", "ab"), 0);
    EXPECT_EQ(compareUtf16("ab", "ab"), 0);
    // Order is by code units, not code points: U+1F600 begins with a surrogate below 0xFF5E, so it
    // sorts first despite its larger code point.
    EXPECT_LT(compareUtf16("\xF0\x9F\x98\x80", "\xEF\xBD\x9E"), 0); // U+1F600 < U+FF5E in UTF-16
    EXPECT_GT(compareUtf16("x\xEF\xBD\x9E", "x\xF0\x9F\x98\x80"), 0);
    EXPECT_LT(compareUtf16("\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81"), 0);
}
