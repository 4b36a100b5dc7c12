/*
 * Checks the Base64 and hex helpers. Base64 round-trips every byte, and decoding accepts only
 * canonical padded text in both its throwing and optional forms. The decoded length comes from the
 * text alone, and hex writes lowercase but reads either case.
 */
#include "core/encoding.h"
#include "core/errors.h"

#include <gtest/gtest.h>

using namespace korvela;

TEST(Base64, RoundTripsTheRfcVectors)
{
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(plain), encoded);
        EXPECT_EQ(base64Decode(encoded), plain);
        EXPECT_EQ(base64DecodedLength(encoded), std::string_view(plain).size());
    }
    // Bytes 0xFB 0xFF use the last two alphabet characters, '+' and '/', followed by one padding
    // character.
    EXPECT_EQ(base64Encode(std::string("\xfb\xff", 2)), "+/8=");
    std::string allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes.push_back(static_cast<char>(i));
    // Tails of 256 down to 249 bytes cover all three remainders of the length divided by three, so
    // every padding case round-trips every byte value.
    for (size_t length = 0; length < 8; ++length)
        EXPECT_EQ(base64Decode(base64Encode(allBytes.substr(length))), allBytes.substr(length));
}

TEST(Base64, RefusesAnythingButTheCanonicalText)
{
    const char* invalid[] = {
        "Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm9v=", "Z===", "Zg==Zg==", "Zm-v", "Zm_v",
        "Zh==", // non-zero padding bits
        "Zm9=", // non-zero padding bits
        "=Zm9",
        "====",
        "Zm9vY===",
        "Zm=v",
    };
    for (const char* text : invalid) {
        EXPECT_FALSE(tryBase64Decode(text).has_value()) << text;
        EXPECT_THROW(base64Decode(text), FormatError) << text;
    }
}

TEST(Base64, DecodedLengthIsKnownBeforeDecodingAndNeverWraps)
{
    EXPECT_EQ(base64DecodedLength("Zm9vYg=="), 4u);
    // These texts are not valid Base64, yet a length is still given, and padding that outnumbers
    // the data does not wrap the unsigned result.
    EXPECT_EQ(base64DecodedLength("=="), 2u);
    EXPECT_EQ(base64DecodedLength("="), 2u);
    EXPECT_EQ(base64DecodedLength("Zm9vYg"), 5u);
}

TEST(Hex, LowercaseTwoDigitsPerByte)
{
    EXPECT_EQ(hex(std::string("\x00\x0f\xab\xff", 4)), "000fabff");
    EXPECT_EQ(hexDecode("000fABff"), std::string("\x00\x0f\xab\xff", 4));
    EXPECT_FALSE(hexDecode("abc").has_value());
    EXPECT_FALSE(hexDecode("zz").has_value());
}
