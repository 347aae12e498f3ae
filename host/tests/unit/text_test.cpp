/*
 * Table-driven checks of the text helpers: UTF-8 validation and repair, percent decoding, ASCII
 * case-blind comparison and escaping of control characters. Each row gives an input and the exact
 * output expected, mostly at the edges where a decoder tends to go wrong. The UTF-8 and percent
 * tables share the replacement character constant, because lossy percent decoding is expected to
 * repair bytes by the same rule as the plain lossy decoder.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ravelin::text {
namespace {

// U+FFFD as its three UTF-8 bytes, so one replacement adds three bytes to the output.
const std::string kFffd = "\xEF\xBF\xBD";

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// In the row UnicodeExample, F1 80 80, E1 80 and C2 are three cut sequences and give one U+FFFD
// each. The later 80 stands alone and gives one, and 80 BF gives two, since neither byte can start
// a sequence.
struct Utf8Case {
    std::string label;
    std::string bytes;
    std::string lossy;  // equals `bytes` exactly when they are valid UTF-8
    // Prints the bytes escaped, so a failing row with invalid UTF-8 stays readable in the test
    // log.
    friend void PrintTo(const Utf8Case& c, std::ostream* os) { *os << testing::PrintToString(c.bytes); }
};

class Utf8 : public testing::TestWithParam<Utf8Case> {};

// ED A0 80 shows why some rows expect one replacement per byte: after ED only 80 to 9F may follow,
// so ED is already the longest valid prefix, and A0 and 80 are then stray bytes. That makes three.
// E2 82 is a valid prefix of a longer sequence and gives only one.
TEST_P(Utf8, ValidityAndLossyDecoding) {
    EXPECT_EQ(utf8_lossy(GetParam().bytes), GetParam().lossy);
    // Validity needs no column of its own: a row counts as valid when lossy decoding is expected
    // to leave it unchanged.
    EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().bytes == GetParam().lossy);
    // Whatever the input, the repaired text must itself pass the validator.
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(GetParam().bytes)));
}

// googletest accepts only letters, digits and underscores in these names and needs them unique
// within the table, so labels must keep to that.
std::string utf8_case_name(const testing::TestParamInfo<Utf8Case>& info) { return info.param.label; }

// Replacement follows the Unicode "maximal subpart" practice: one U+FFFD per maximal prefix of a
// well-formed sequence, one per byte otherwise.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8,
    testing::Values(Utf8Case{"Empty", "", ""}, Utf8Case{"Ascii", "abc", "abc"},
                    Utf8Case{"Nul", std::string("a\0b", 3), std::string("a\0b", 3)},
                    Utf8Case{"TwoBytes", "\xC3\xBC", "\xC3\xBC"},
                    Utf8Case{"ThreeBytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
                    Utf8Case{"FourBytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                    Utf8Case{"LastScalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                    Utf8Case{"BeforeSurrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
                    Utf8Case{"AfterSurrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
                    Utf8Case{"LoneContinuation",
                             "a\x80"
                             "b",
                             "a" + kFffd + "b"},
                    Utf8Case{"TwoContinuations", "\x80\xBF", kFffd + kFffd},
                    Utf8Case{"OverlongTwoBytes", "\xC0\x80", kFffd + kFffd},
                    Utf8Case{"OverlongC1", "\xC1\xBF", kFffd + kFffd},
                    Utf8Case{"OverlongThreeBytes", "\xE0\x80\x80", repeat(kFffd, 3)},
                    Utf8Case{"OverlongFourBytes", "\xF0\x80\x80\x80", repeat(kFffd, 4)},
                    Utf8Case{"Surrogate", "\xED\xA0\x80", repeat(kFffd, 3)},
                    Utf8Case{"BeyondLastScalar", "\xF4\x90\x80\x80", repeat(kFffd, 4)},
                    Utf8Case{"F5", "\xF5\x80\x80\x80", repeat(kFffd, 4)}, Utf8Case{"FF", "\xFF", kFffd},
                    Utf8Case{"CutThreeBytes", "\xE2\x82", kFffd},
                    Utf8Case{"CutThreeBytesThenAscii",
                             "\xE2\x82"
                             "a",
                             kFffd + "a"},
                    Utf8Case{"CutFourBytes", "\xF0\x9F\x98", kFffd},
                    Utf8Case{"CutFourBytesThenValid", "\xF0\x9F\x98\xC3\xBC", kFffd + "\xC3\xBC"},
                    Utf8Case{"LeadThenLead", "\xC3\xC3\xBC", kFffd + "\xC3\xBC"},
                    Utf8Case{"CutAtEnd", "ab\xC3", "ab" + kFffd},
                    // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
                    Utf8Case{"UnicodeExample", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                             "a" + repeat(kFffd, 3) + "b" + kFffd + "c" + kFffd + kFffd + "d"}),
    utf8_case_name);

// The two results differ only where the decoded bytes are not valid UTF-8. "%C3%28" decodes to C3
// 28; the lossy form replaces C3, which lacks its continuation byte, and keeps 28 as "(".
struct PercentCase {
    std::string label;
    std::string text;
    std::string bytes;  // percent_decode_bytes
    std::string lossy;  // percent_decode_lossy
    friend void PrintTo(const PercentCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }
};

class Percent : public testing::TestWithParam<PercentCase> {};

TEST_P(Percent, Decodes) {
    EXPECT_EQ(percent_decode_bytes(GetParam().text), GetParam().bytes);
    // Repair has to come after all escapes are decoded: "%E2%82" gives one U+FFFD for the joined
    // bytes E2 82, and "%C3%BC" must survive as one character.
    EXPECT_EQ(percent_decode_lossy(GetParam().text), GetParam().lossy);
}

std::string percent_case_name(const testing::TestParamInfo<PercentCase>& info) { return info.param.label; }

// A percent sign without two hex digits after it is kept, and reading goes on at the next
// character: in "%%41" the first sign stays and "%41" becomes "A". Decoded output is not read
// again, and a plus sign is not turned into a blank.
INSTANTIATE_TEST_SUITE_P(
    Escapes, Percent,
    testing::Values(
        PercentCase{"Empty", "", "", ""},
        PercentCase{"Plain", "/css/styles.css", "/css/styles.css", "/css/styles.css"},
        PercentCase{"Upper", "%41%2E", "A.", "A."}, PercentCase{"Lower", "%2e%2f", "./", "./"},
        PercentCase{"Mixed", "%4a%4A", "JJ", "JJ"}, PercentCase{"Blank", "a%20b", "a b", "a b"},
        PercentCase{"PlusStays", "a+b", "a+b", "a+b"},
        PercentCase{"Nul", "%00", std::string("\0", 1), std::string("\0", 1)},
        PercentCase{"EscapeAtEnd", "ab%41", "abA", "abA"}, PercentCase{"LonePercent", "%", "%", "%"},
        PercentCase{"PercentAtEnd", "ab%", "ab%", "ab%"}, PercentCase{"OneDigit", "%4", "%4", "%4"},
        PercentCase{"OneDigitAtEnd", "ab%4", "ab%4", "ab%4"}, PercentCase{"NotHex", "%zz", "%zz", "%zz"},
        PercentCase{"SecondNotHex", "%4g", "%4g", "%4g"}, PercentCase{"FirstNotHex", "%g4", "%g4", "%g4"},
        PercentCase{"PercentThenEscape", "%%41", "%A", "%A"},
        PercentCase{"EscapedPercent", "%2541", "%41", "%41"},  // decoded once only
        PercentCase{"Utf8", "%C3%BC", "\xC3\xBC", "\xC3\xBC"},
        PercentCase{"RawUtf8Kept", "\xC3\xBC%20", "\xC3\xBC ", "\xC3\xBC "},
        PercentCase{"InvalidUtf8", "%C3%28", "\xC3(", kFffd + "("},
        PercentCase{"HighByte", "%FF", "\xFF", kFffd},
        PercentCase{"CutSequence", "%E2%82", "\xE2\x82", kFffd},
        PercentCase{"RawInvalidByte", "a\xFF", "a\xFF", "a" + kFffd}),
    percent_case_name);

}  // namespace
TEST(AsciiCase, ComparesLettersWithoutCaseAndAllElseExactly) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    // The pairs "[" and "{", "@" and "`", and the last bytes of Ä and ä differ only in bit 0x20,
    // just as "A" and "a" do. Folding by that bit without first checking for a letter would
    // wrongly match them.
    const Case cases[] = {
        {"https", "HTTPS", true},
        {"Content-Type", "content-type", true},
        {"", "", true},
        {"http", "https", false},
        {"a", "b", false},
        {"[", "{", false},                // 0x5B vs 0x7B
        {"\xc3\x84", "\xc3\xa4", false},  // Ä and ä: only ASCII letters fold
        {"@", "`", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal);
        EXPECT_EQ(ascii_istarts_with(std::string(c.a) + "://rest", c.b), c.equal);
    }
    // A text shorter than the prefix must give false, even though all its characters match.
    EXPECT_FALSE(ascii_istarts_with("http", "https:"));
}

}  // namespace ravelin::text

namespace ravelin::text {
namespace {

TEST(EscapeControls, LogLinesStayOneHarmlessLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"css/styles.css", "css/styles.css"},
        {"Übersicht", "Übersicht"},
        {"a\nb", "a\\x0ab"},
        {"\x1b[2J", "\\x1b[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\r\t\x7f", "\\x0d\\x09\\x7f"},
        {"a\xC2\x9B"
         "b",
         "a\\u009bb"},
        {"\xC2\xA0", "\xC2\xA0"},  // no-break space is no control
        {"a\\x0a", "a\\\\x0a"},    // a literal backslash cannot pose as an escape
        {"\xC2", "\xC2"},          // a cut sequence at the end is left alone
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(escape_controls(in), out) << testing::PrintToString(in);
}

}  // namespace
}  // namespace ravelin::text
