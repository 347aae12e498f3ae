// Reading how an installation ended from Windows Installer's own log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../tools/io_test_support.hpp"
#include "interfaces/files.hpp"
#include "update/installer_log.hpp"

namespace ravelin::update {
namespace {

// Binary mode keeps the line ends and any zero bytes of the log as they are on disk. A file that
// cannot be opened gives an empty string here, not a test failure.
std::string fixture(const char* name) {
    std::ifstream in(std::filesystem::path(RAVELIN_TEST_FIXTURES) / "installer_logs" / name,
                     std::ios::binary);
    // The empty braces become the end-of-stream iterator, so the string is built from every byte
    // up to the end of the file.
    return {std::istreambuf_iterator<char>(in), {}};
}

// UTF-16LE of ASCII text, the way the tests below build small logs.
std::string utf16le(std::string_view text, bool mark = true) {
    // FF FE is the byte-order mark of little-endian UTF-16; leaving it out builds the log that the
    // reader must recognise without one.
    std::string out = mark ? "\xFF\xFE" : "";
    for (const char c : text) {
        // An ASCII character is its own low byte followed by a zero high byte, so "ab" becomes 61
        // 00 62 00. Other characters would come out wrong, which is why the non-ASCII rows below
        // spell out their bytes.
        out += c;
        out += '\0';
    }
    return out;
}

struct TextRow {
    const char* name;
    std::string bytes;
    std::string text;
};

// The explicit lengths keep the zero bytes that a plain literal would end at. FC 00 is U+00FC and
// becomes C3 BC in UTF-8; the pair D83D DD11 joins to U+1F511 and becomes F0 9F 94 91. Half a pair
// or a single left-over byte turns into U+FFFD (EF BF BD) while the text around it survives. Text
// that is already 8-bit must pass through unchanged.
TEST(InstallerLog, TextIsReadAsUtf16LittleEndian) {
    const std::vector<TextRow> rows = {
        {"with the mark", utf16le("a\r\nb"), "a\r\nb"},
        {"without the mark", utf16le("ab", false), "ab"},
        {"umlaut and CJK", std::string("\xFF\xFE\xFC\x00\xE5\x65", 6), "\xC3\xBC\xE6\x97\xA5"},
        {"a pair of surrogates", std::string("\xFF\xFE\x3D\xD8\x11\xDD", 6), "\xF0\x9F\x94\x91"},
        {"a lone high surrogate",
         std::string("\xFF\xFE\x3D\xD8"
                     "a\0",
                     6),
         "\xEF\xBF\xBD"
         "a"},
        {"a lone low surrogate", std::string("\xFF\xFE\x11\xDD", 4), "\xEF\xBF\xBD"},
        {"an odd last byte",
         std::string("\xFF\xFE"
                     "a\0b",
                     5),
         "a\xEF\xBF\xBD"},
        {"8-bit text stays", "MSI (s): Installation success or error status: 0.",
         "MSI (s): Installation success or error status: 0."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(installer_log_text(row.bytes), row.text);
    }
}

struct OutcomeRow {
    const char* name;
    std::string text;
    std::optional<bool> succeeded;  // nullopt: no outcome at all
    // May be nullopt beside a set `succeeded`: the words alone can give an outcome without a
    // number.
    std::optional<int> status;
    // Null only in rows without an outcome, where it is not compared.
    const char* line;
};

// A later run replaces an earlier one, and within a run the status number outranks the words:
// "completed successfully" followed by 1603 counts as failed, yet the line is still quoted as
// written. Without a product line the text is made from the status, and whatever the log puts
// before "Product:" is cut off. A status line without digits counts as no status.
TEST(InstallerLog, TheOutcomeIsTheOneTheLogEndsWith) {
    const std::vector<OutcomeRow> rows = {
        {"failed fixture", installer_log_text(fixture("failed.log")), false, 1603,
         "Product: Ravelin f\xC3\xBCr J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC -- Installation failed."},
        {"succeeded fixture", installer_log_text(fixture("succeeded.log")), true, 0,
         "Product: Ravelin f\xC3\xBCr J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC -- Installation completed "
         "successfully."},
        {"cut off before the end", installer_log_text(fixture("cut_off.log")), std::nullopt, std::nullopt,
         nullptr},
        {"empty", "", std::nullopt, std::nullopt, nullptr},
        {"only a status line", "MSI (s): Installation success or error status: 1638.\r\n", false, 1638,
         "Installation failed."},
        {"the status decides over the words",
         "Product: R -- Installation completed successfully.\r\n"
         "MSI (s): Installation success or error status: 1603.\r\n",
         false, 1603, "Product: R -- Installation completed successfully."},
        {"the last of several runs counts",
         "Product: R -- Installation failed.\r\n"
         "x Installation success or error status: 1618.\r\n"
         "Product: R -- Installation completed successfully.\r\n"
         "x Installation success or error status: 0.\r\n",
         true, 0, "Product: R -- Installation completed successfully."},
        {"words without a status", "MSI (s) (1C:20) [1]: Product: R -- Installation failed.", false,
         std::nullopt, "Product: R -- Installation failed."},
        {"a status that is no number", "x Installation success or error status: .\r\n", std::nullopt,
         std::nullopt, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto outcome = installer_outcome(row.text);
        // This asks whether the row expects an outcome at all, not whether the installation
        // succeeded; a row holding false goes on to the checks below.
        if (!row.succeeded) {
            // The streamed part is evaluated only when the check fails, which is when there is an
            // outcome to dereference.
            EXPECT_FALSE(outcome.has_value()) << outcome->line;
            continue;
        }
        // Stops the whole test, since the next lines would otherwise read an empty optional.
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->succeeded, *row.succeeded);
        EXPECT_EQ(outcome->status, row.status);
        EXPECT_EQ(outcome->line, row.line);
    }
}

TEST(InstallerLog, TheReportNamesTheOutcomeAndTheLog) {
    const auto failed = installer_outcome(installer_log_text(fixture("failed.log")));
    // The report strings together the verdict, the quoted line, the status in brackets and the
    // log's path.
    EXPECT_EQ(
        installer_outcome_report(failed, "C:\\Users\\mm\\AppData\\Local\\ravelin\\logs\\msiexec-1.4.0.log"),
        "The last update failed to install: Product: Ravelin f\xC3\xBCr J\xC3\xBCrgen "
        "\xE6\x97\xA5\xE6\x9C\xAC "
        "-- Installation failed. (status 1603) (installer log: "
        "C:\\Users\\mm\\AppData\\Local\\ravelin\\logs\\msiexec-1.4.0.log)");
    // Without an outcome the path is still named, so that the reader can look into the log.
    EXPECT_EQ(installer_outcome_report(std::nullopt, "L"),
              "The last update's installer ended without an outcome in its log (installer log: L)");
}

struct StartRow {
    const char* name;
    std::vector<std::pair<const char*, std::string>> files;  // what the log folder holds
    const char* reported;                                    // the log file the start reports; nullptr: none
    std::vector<const char*> report_holds;
};

// The installer stand-ins' logs are the fixtures: what a failed and a successful run leave behind.
TEST(InstallerLog, TheNextStartReportsTheNewestLogOnce) {
    // Kept as raw bytes, because the function under test opens and decodes the files itself.
    const std::string failed = fixture("failed.log");
    const std::string succeeded = fixture("succeeded.log");
    // Only the newest version's log matters: once it has its ".reported" marker, the unreported
    // log of 1.3.0 beside it stays unmentioned. 1.10.0 is newer than 1.9.0, although it sorts
    // before it as text. Names without a full version, such as 1.2 or x, are no installer logs. A
    // log without an outcome is reported too.
    const std::vector<StartRow> rows = {
        {"the newest failed",
         {{"msiexec-1.3.0.log", succeeded}, {"msiexec-1.4.0.log", failed}, {"ravelin.log", "x"}},
         "msiexec-1.4.0.log",
         {"The last update failed to install: ", "-- Installation failed. (status 1603)"}},
        {"versions compare as numbers, not as text",
         {{"msiexec-1.9.0.log", failed}, {"msiexec-1.10.0.log", succeeded}},
         "msiexec-1.10.0.log",
         {"The last update was installed: ", "-- Installation completed successfully. (status 0)"}},
        {"the newest was reported before",
         {{"msiexec-1.4.0.log", failed},
          {"msiexec-1.4.0.log.reported", ""},
          {"msiexec-1.3.0.log", succeeded}},
         nullptr,
         {}},
        {"a log cut off",
         {{"msiexec-2.0.0-rc.1.log", fixture("cut_off.log")}},
         "msiexec-2.0.0-rc.1.log",
         {"ended without an outcome"}},
        {"no installer log",
         {{"ravelin.log", "x"}, {"msiexec-1.2.log", failed}, {"msiexec-x.log", failed}},
         nullptr,
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, so that the marker one row leaves cannot silence the next.
        const testing_io::TempDir folder;
        for (const auto& [name, content] : row.files) {
            // The temporary stream closes at the end of this statement, so the content is on disk
            // before the folder is read.
            std::ofstream(folder.path() / name, std::ios::binary) << content;
        }
        const auto line = report_last_installation(platform::system_files(), folder.path());
        if (row.reported == nullptr) {
            EXPECT_FALSE(line.has_value()) << *line;
            continue;
        }
        ASSERT_TRUE(line.has_value());
        const std::string path = (folder.path() / row.reported).string();
        EXPECT_TRUE(line->ends_with(" (installer log: " + path + ")")) << *line;
        for (const char* part : row.report_holds) EXPECT_NE(line->find(part), std::string::npos) << *line;
        EXPECT_TRUE(std::filesystem::exists(path + ".reported"));
        // The next start says nothing more about it.
        EXPECT_FALSE(report_last_installation(platform::system_files(), folder.path()).has_value());
    }
}

// 1.11.0-rc.1, 1.10.0 and 1.9.0 stay, so a pre-release takes one of the three places. A marker
// takes none: it stays or goes with its log, as 1.9.0 and 1.2.0 show. Files whose names hold no
// version are left alone.
TEST(InstallerLog, TheLogsOfTheThreeNewestVersionsStay) {
    const testing_io::TempDir folder;
    for (const char* name : {"msiexec-1.2.0.log", "msiexec-1.2.0.log.reported", "msiexec-1.10.0.log",
                             "msiexec-1.9.0.log", "msiexec-1.9.0.log.reported", "msiexec-1.11.0-rc.1.log",
                             "msiexec-0.9.0.log", "msiexec-notes.log", "ravelin.log"}) {
        std::ofstream(folder.path() / name) << "x";
    }
    remove_old_installer_logs(platform::system_files(), folder.path());
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        left.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order. Sorted as text, 1.10.0 and 1.11.0 come before
    // 1.9.0, which is the order expected below.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{"msiexec-1.10.0.log", "msiexec-1.11.0-rc.1.log", "msiexec-1.9.0.log",
                                        "msiexec-1.9.0.log.reported", "msiexec-notes.log", "ravelin.log"}));
}

}  // namespace
}  // namespace ravelin::update
