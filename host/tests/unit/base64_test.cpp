/*
 * Checks base64_encode and base64_decode against each other and against fixed texts. One table
 * runs through both directions, a generated sweep covers each length from 0 to 70 bytes, and a
 * parameterised suite feeds the decoder single texts that it must accept or refuse. Together they
 * pin an encoder that writes full filling and a decoder that tolerates missing filling but no
 * other deviation. Refusal shows as an empty optional, which differs from the empty string decoded
 * from empty text.
 */
#include "account/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ravelin::account {
namespace {

struct Vector {
    // Raw bytes, possibly including NUL, so an entry containing one must pass its length
    // explicitly; a bare literal would stop at the first NUL.
    std::string bytes;
    std::string text;
};

// RFC 4648 section 10, plus bytes that reach "+" and "/".
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xFB\xFF", "+/8="},
    {std::string("\x00\x00\x00", 3), "AAAA"},
    {"\xFF\xFF\xFF", "////"},
};

TEST(Base64, EncodesWithFillingAndDecodesBack) {
    for (const auto& v : kVectors) {
        EXPECT_EQ(base64_encode(v.bytes), v.text);
        const auto decoded = base64_decode(v.text);
        // Must be an ASSERT: it leaves the test before the next line dereferences an empty
        // optional.
        ASSERT_TRUE(decoded.has_value()) << v.text;
        EXPECT_EQ(*decoded, v.bytes) << v.text;
    }
}

TEST(Base64, RoundTripsEveryLengthWithFillingWhollyOrPartlyRemoved) {
    for (std::size_t length = 0; length <= 70; ++length) {
        std::string bytes;
        // 151 is odd, so the values repeat only after 256 steps and no byte occurs twice within a
        // string; the length term shifts the starting value. For length 2 the bytes are 34 and
        // 185.
        for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>((i * 151 + length * 17) & 0xFF);
        const std::string text = base64_encode(bytes);
        // Rounds up to whole groups of four characters: 4 bytes give 6 / 3 * 4 = 8.
        ASSERT_EQ(text.size(), (length + 2) / 3 * 4);
        // Strip the filling one "=" at a time: every stage must still decode to the same bytes.
        for (std::string shortened = text;; shortened.pop_back()) {
            const auto decoded = base64_decode(shortened);
            ASSERT_TRUE(decoded.has_value()) << shortened;
            EXPECT_EQ(*decoded, bytes) << shortened;
            // Checked after decoding, so the text without any filling is tested too. The empty
            // test comes first because back() needs a character; length 0 stops here.
            if (shortened.empty() || shortened.back() != '=') break;
        }
    }
}

struct DecodeCase {
    const char* name;
    std::string text;
    bool accepted;
    std::string bytes;  // when accepted
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in DecodeCase's namespace.
// Printing the name keeps control bytes out of the output.
inline void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Base64Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, FollowsTheStrictRules) {
    const auto& c = GetParam();
    const auto decoded = base64_decode(c.text);
    // Stops on a mismatch, so the dereference below runs only when a value exists.
    ASSERT_EQ(decoded.has_value(), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(*decoded, c.bytes);
    }
}

// Unused low bits must be zero: "QQ" is 010000 010000, giving 01000001 ("A") and 0000 left over,
// while "QR" leaves 0001 and is refused. Names become test names, so keep them unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, Base64Decode,
    ::testing::Values(
        DecodeCase{"Empty", "", true, ""}, DecodeCase{"FullFilling", "QQ==", true, "A"},
        DecodeCase{"OneFill", "QUI=", true, "AB"}, DecodeCase{"FillingPartlyRemoved", "QQ=", true, "A"},
        DecodeCase{"FillingWhollyRemoved", "QQ", true, "A"},
        DecodeCase{"FillingRemovedAfterWholeGroups", "Zm9vYg", true, "foob"},
        DecodeCase{"FillingPartlyRemovedAfterWholeGroups", "Zm9vYg=", true, "foob"},
        DecodeCase{"FillInMiddleOfGroup", "QQ=A", false, ""},
        DecodeCase{"FillInSecondPlace", "Q===", false, ""},
        DecodeCase{"FillInSecondPlaceShort", "Q=", false, ""}, DecodeCase{"FillOnly", "====", false, ""},
        DecodeCase{"SingleFill", "=", false, ""}, DecodeCase{"FillBeforeLastGroup", "QQ==QUJD", false, ""},
        DecodeCase{"FilledGroupTwice", "QQ==QQ==", false, ""},
        DecodeCase{"TooMuchFilling", "QUI==", false, ""},
        DecodeCase{"FillAfterWholeGroup", "Zm9v=", false, ""},
        DecodeCase{"ThreeFillsAfterTwoChars", "Zm9vYg===", false, ""},
        DecodeCase{"SingleCharacter", "Q", false, ""},
        DecodeCase{"SingleCharacterLastGroup", "Zm9vY", false, ""},
        DecodeCase{"NonZeroBitsAfterOneByte", "QR==", false, ""},
        DecodeCase{"NonZeroBitsAfterOneByteUnfilled", "QR", false, ""},
        DecodeCase{"NonZeroBitsAfterTwoBytes", "QUJ=", false, ""},
        DecodeCase{"NonZeroBitsAfterTwoBytesUnfilled", "QUJ", false, ""},
        DecodeCase{"TrailingLineBreak", "Zm9v\n", false, ""},
        DecodeCase{"TrailingCrLf", "Zm9v\r\n", false, ""},
        DecodeCase{"FilledThenLineBreak", "QQ==\n", false, ""},
        DecodeCase{"TrailingSpace", "QQ== ", false, ""}, DecodeCase{"LeadingSpace", " QQ==", false, ""},
        DecodeCase{"LineBreakInside", "Zm9v\nYmFy", false, ""},
        DecodeCase{"ByteOrderMark", "\xEF\xBB\xBFQQ==", false, ""},
        DecodeCase{"UrlSafeAlphabet", "-_8=", false, ""},
        DecodeCase{"NulByte", std::string("Zm9\0", 4), false, ""},
        DecodeCase{"HighByte", "Zm9\x80", false, ""}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ravelin::account
