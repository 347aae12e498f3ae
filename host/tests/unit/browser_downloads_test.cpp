// Download names and the bar's texts. Publishing a finished download is the POSIX layer's
// (platform_posix_downloads_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "browser/download_name.hpp"
#include "browser/download_text.hpp"

namespace ravelin::browser {
namespace {

// One row of the file name table: the name as suggested, the name expected back and a label, which
// also serves as the last part of the test's name.
struct NameCase {
    std::string label;
    std::string suggested;
    std::string safe;
    // GoogleTest finds PrintTo by argument lookup, so a failing case shows its label rather than a
    // dump of the struct, whose names hold control and invalid bytes.
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }
};

class SafeName : public testing::TestWithParam<NameCase> {};

// Compares the exact result, then checks rules that must hold for every row whatever its expected
// text: no slash, not empty, no leading dot, within the byte limit. A wrong expectation in a new
// row is thus still caught by the rules. The empty check comes before front(), but it is an EXPECT
// and does not stop the test.
TEST_P(SafeName, IsOneHarmlessFileName) {
    const std::string safe = safe_file_name(GetParam().suggested);
    EXPECT_EQ(safe, GetParam().safe);
    EXPECT_EQ(safe.find('/'), std::string::npos);
    EXPECT_FALSE(safe.empty());
    EXPECT_NE(safe.front(), '.');
    EXPECT_LE(safe.size(), kMaxNameBytes);
}

const std::string kLongStem(300, 'a');
// 150 two-byte letters: a cut at an odd byte count would split one.
std::string umlauts(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xC3\xA4";
    return s;
}

// Long names are cut to 200 bytes with the extension counted in: 196 letters plus the 4 bytes of
// ".csv", or 98 two-byte letters plus the same 4. A forbidden character becomes one underscore
// however many bytes it takes, so the three-byte bidi override leaves a single one. The Nul row
// passes its length, 7, since the literal would otherwise end at "a". The split literals end a hex
// escape: "\xAE" followed directly by "fdp" would take the f and d as further hex digits.
INSTANTIATE_TEST_SUITE_P(
    Names, SafeName,
    testing::Values(NameCase{"Plain", "export.csv", "export.csv"},
                    NameCase{"Umlauts", "Übersicht März.pdf", "Übersicht März.pdf"},
                    NameCase{"Slashes", "../../etc/passwd", "_.._etc_passwd"},
                    NameCase{"Backslashes", "..\\..\\boot.ini", "_.._boot.ini"},
                    NameCase{"AbsolutePath", "/tmp/x.csv", "_tmp_x.csv"},
                    NameCase{"HiddenFile", ".bashrc", "bashrc"},
                    NameCase{"ManyDots", "...profile", "profile"}, NameCase{"OnlyDots", "..", "download"},
                    NameCase{"Empty", "", "download"}, NameCase{"Blanks", "  report.txt  ", "report.txt"},
                    NameCase{"TrailingDots", "report.txt...", "report.txt"},
                    NameCase{"NewlineAndTab", "a\nb\tc.csv", "a_b_c.csv"},
                    NameCase{"Nul", std::string("a\0b.csv", 7), "a_b.csv"},
                    NameCase{"Escape", "\x1b[31mred.txt", "_[31mred.txt"},
                    NameCase{"Delete", "a\x7f.txt", "a_.txt"},
                    NameCase{"C1Control",
                             "a\xC2\x9B"
                             ".txt",
                             "a_.txt"},
                    NameCase{"BidiOverride",
                             "rechnung\xE2\x80\xAE"
                             "fdp.exe",
                             "rechnung_fdp.exe"},
                    NameCase{"InvalidUtf8",
                             "a\xFF"
                             ".csv",
                             "a\xEF\xBF\xBD"
                             ".csv"},
                    NameCase{"LongKeepsExtension", kLongStem + ".csv", std::string(196, 'a') + ".csv"},
                    NameCase{"LongUtf8NotSplit", umlauts(150) + ".csv", umlauts(98) + ".csv"},
                    NameCase{"LongWithoutExtension", kLongStem, std::string(200, 'a')}),
    [](const testing::TestParamInfo<NameCase>& param_info) { return param_info.param.label; });

struct NumberCase {
    std::string name;
    int n;
    std::string numbered;
};

// Zero means no number at all. Otherwise the number goes before the last dot, as "a.b.c" with 2
// gives "a.b (2).c", or at the end when there is no dot. "archive.tar.gz" keeps its double ending
// whole, while in "tar.gz" the "tar" is the stem.
TEST(NumberedName, GoesBeforeTheExtension) {
    const NumberCase cases[] = {
        {"export.csv", 0, "export.csv"},
        {"export.csv", 1, "export (1).csv"},
        {"export.csv", 12, "export (12).csv"},
        {"README", 1, "README (1)"},
        {"archive.tar.gz", 1, "archive (1).tar.gz"},
        {"tar.gz", 1, "tar (1).gz"},
        {"a.b.c", 2, "a.b (2).c"},
        {"Bericht März.pdf", 3, "Bericht März (3).pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.numbered) << c.name << " " << c.n;
}

TEST(DownloadText, SizesProgressAndOutcome) {
    // Units step by 1024, and KB are rounded to whole numbers: 1536 bytes are 1.5 KB and read "2
    // KB". From MB on there is one decimal after a German comma, so 1258291 / 1048576, just under
    // 1.2, reads "1,2 MB".
    const std::pair<std::uint64_t, std::string> sizes[] = {
        {0, "0 Bytes"},          {1023, "1023 Bytes"}, {1024, "1 KB"},         {1536, "2 KB"},
        {1024 * 1024, "1,0 MB"}, {1258291, "1,2 MB"},  {5ull << 30, "5,0 GB"},
    };
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(size_text(bytes), text) << bytes;

    EXPECT_EQ(progress_text("export.csv", 512, std::nullopt), "export.csv \u2013 512 Bytes");
    EXPECT_EQ(progress_text("export.csv", 1024 * 1024, 4 * 1024 * 1024),
              "export.csv \u2013 1,0 MB von 4,0 MB (25 %)");
    // A total of zero reads like an unknown one: no "von" part and no percentage, which would need
    // a division by zero.
    EXPECT_EQ(progress_text("x", 10, 0), "x \u2013 10 Bytes");
    EXPECT_EQ(saved_text("export.csv"), "\u201Eexport.csv\u201C gespeichert");
    // The wording of each failure is left open here; what must hold is that the text quotes the
    // file name and does not contain the word used for success.
    for (auto failure : {DownloadFailure::network, DownloadFailure::cancelled, DownloadFailure::destination,
                         DownloadFailure::other}) {
        const std::string text = failed_text("export.csv", failure);
        EXPECT_NE(text.find("\u201Eexport.csv\u201C"), std::string::npos) << text;
        EXPECT_EQ(text.find("gespeichert"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace ravelin::browser
