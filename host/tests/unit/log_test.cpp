#include "util/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "../tools/io_test_support.hpp"
#include "platform/log_file.hpp"

namespace ravelin::log {
namespace {

namespace fs = std::filesystem;
using platform::kLogFileLimit;
using platform::kLogFileName;
using platform::kOlderLogFileName;
using platform::start_log_file;
using platform::stop_log_file;
using ravelin::testing_io::EnvGuard;
using ravelin::testing_io::TempDir;
using ravelin::testing_io::write_file;

TEST(LogClean, DropsQueriesAndEscapesControls) {
    const std::pair<std::string, std::string> cases[] = {
        {"compositing: off; render node no", "compositing: off; render node no"},
        {"load of https://h.example/login?user=a&pw=geheim failed: 7",
         "load of https://h.example/login failed: 7"},
        {"https://h.example/p#token", "https://h.example/p"},
        {"https://h.example/p?x#y", "https://h.example/p"},
        {"https://anna:geheim@h.example/p?x", "https://h.example/p"},
        {"ravelin://app.localhost/form.html?customer=42", "ravelin://app.localhost/form.html"},
        {"mailto:a@b.example?subject=x", "mailto:a@b.example"},
        {"refused ravelin://x/?a to 'https://y/?b' from \"https://z/?c\"",
         "refused ravelin://x/ to 'https://y/' from \"https://z/\""},
        {"two https://a/?1 https://b/?2", "two https://a/ https://b/"},
        {"uri=https://h/?pw=1", "uri=https://h/"},
        // Whatever stands before an address, its query goes.
        {"a,https://h/?pw=1", "a,https://h/"},
        {"a;https://h/?pw=1", "a;https://h/"},
        {"a|https://h/?pw=1", "a|https://h/"},
        {"a\thttps://h/?pw=1", "a\\x09https://h/"},
        {"(https://h/?pw=1)", "(https://h/"},
        {"{https://h/?pw=1}", "{https://h/"},
        {"at:https://h/?pw=1", "at:https://h/"},
        {"urls=https://a/?1,https://b/?2", "urls=https://a/"},
        // A control character inside an address does not let its query through.
        {"https://h/a\n?pw=1", "https://h/a\\x0a"},
        {"download of Bericht\nQ1.csv failed", "download of Bericht\\x0aQ1.csv failed"},
        {"\x1b[2J", "\\x1b[2J"},
        {"C:\\Users\\Jürgen\\Downloads", "C:\\\\Users\\\\Jürgen\\\\Downloads"},
        // Not addresses: a question after a word, a colon at a word's end.
        {"what? note: fine?", "what? note: fine?"},
        {"Übersicht 日本", "Übersicht 日本"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(clean(in), out) << ::testing::PrintToString(in);
}

// Lines written while the test runs, seen through the sink; the standard error stream stays quiet.
class LogLines : public ::testing::Test {
  protected:
    void SetUp() override {
        set_standard_error(false);
        set_sink([this](std::string_view line) { lines_.emplace_back(line); });
    }
    void TearDown() override {
        set_sink({});
        set_standard_error(true);
    }
    std::vector<std::string> lines_;
};

TEST_F(LogLines, WriteJoinsPartsIntoOneCleanLine) {
    write("download of ", std::string("a\nb.csv"), " failed: ", 512, " of ", 1024u,
          " bytes from https://h/f?t=1");
    write_line("update: network: https://u.example/latest.json?k=v");
    const char* missing = nullptr;
    write("no desktop application opened mailto:a@b.example?subject=x: ", missing);
    const std::vector<std::string> expected = {
        "download of a\\x0ab.csv failed: 512 of 1024 bytes from https://h/f",
        "update: network: https://u.example/latest.json",
        "no desktop application opened mailto:a@b.example ",
    };
    EXPECT_EQ(lines_, expected);
}

TEST_F(LogLines, LineStreamGivesOneLinePerLine) {
    {
        LineStream stream;
        stream << "Asset `a` not found; fallback to a.html\n"
               << "second " << 2 << " https://h/?q\n"
               << "unfinished";
        EXPECT_EQ(lines_.size(), 2u);
    }
    const std::vector<std::string> expected = {
        "Asset `a` not found; fallback to a.html",
        "second 2 https://h/",
        "unfinished",
    };
    EXPECT_EQ(lines_, expected);
}

TEST_F(LogLines, LinesFromManyThreadsStayWhole) {
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) write("thread ", t, " line ", i, " https://h/?", i);
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(lines_.size(), static_cast<std::size_t>(kThreads * kLines));
    std::set<std::string> seen(lines_.begin(), lines_.end());
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i) {
            const std::string line =
                "thread " + std::to_string(t) + " line " + std::to_string(i) + " https://h/";
            EXPECT_TRUE(seen.count(line)) << line;
        }
    }
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_all(path));
    for (std::string line; std::getline(in, line);) {
        // Windows lines end in "\r\n", as Notepad wants them.
        if (line.ends_with('\r')) line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The log file is process-wide: each test opens its own and closes it again.
class LogFile : public ::testing::Test {
  protected:
    void SetUp() override { set_standard_error(false); }
    void TearDown() override {
        stop_log_file();
        set_standard_error(true);
    }
    TempDir temp_;
};

std::string local_minute(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

TEST_F(LogFile, LinesCarryTheLocalTimeAndAreAppended) {
#ifndef _WIN32
    // A zone five hours east of UTC, so that a timestamp in UTC cannot pass for local time. The
    // zone is read again once the guard has put the old value back.
    struct ReadZoneAgain {
        ~ReadZoneAgain() { ::tzset(); }
    } read_zone_again;
    EnvGuard zone("TZ", "XYZ-5");
    ::tzset();
#endif
    const fs::path folder = temp_.path();
    write_file(folder / kLogFileName, "2026-12-15 08:00:00.000 +01:00 an earlier run\n");

    const auto before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    ASSERT_TRUE(start_log_file(folder));
    write("login at https://ravelin.example/login?customer=7&password=geheim failed");
    const auto after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());

    // Written through at once: read while the file is still open.
    const auto lines = lines_of(folder / kLogFileName);
    ASSERT_EQ(lines.size(), 2u) << read_all(folder / kLogFileName);
    EXPECT_EQ(lines[0], "2026-12-15 08:00:00.000 +01:00 an earlier run");
    const std::regex shape(R"((\d{4}-\d\d-\d\d \d\d:\d\d):\d\d\.\d{3} ([+-]\d\d:\d\d) (.*))");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(lines[1], parts, shape)) << lines[1];
    EXPECT_TRUE(parts[1] == local_minute(before) || parts[1] == local_minute(after)) << lines[1];
#ifndef _WIN32
    EXPECT_EQ(parts[2], "+05:00");
#endif
    EXPECT_EQ(parts[3], "login at https://ravelin.example/login failed");
}

TEST_F(LogFile, RotatesAtTheLimitKeepingOneOlderFile) {
    const fs::path folder = temp_.path();
    ASSERT_TRUE(start_log_file(folder));
    // Numbered lines of about 1 KiB: three files' worth, so that the older file is replaced once.
    const std::string filler(1000, 'x');
    const int total = static_cast<int>(3 * kLogFileLimit / 1000) + 10;
    for (int i = 0; i < total; ++i) write("line ", i, " ", filler);

    EXPECT_EQ(names_in(folder), (std::set<std::string>{kLogFileName, kOlderLogFileName}));
    const auto current_size = fs::file_size(folder / kLogFileName);
    const auto older_size = fs::file_size(folder / kOlderLogFileName);
    EXPECT_LE(current_size, kLogFileLimit);
    EXPECT_LE(older_size, kLogFileLimit);
    EXPECT_GT(older_size, kLogFileLimit - 1100) << "rotated well before the limit";

    // No line lost between the two files, and the newest lines are in the current one.
    const auto older = lines_of(folder / kOlderLogFileName);
    const auto current = lines_of(folder / kLogFileName);
    ASSERT_FALSE(older.empty());
    ASSERT_FALSE(current.empty());
    const std::regex numbered(R"(.* line (\d+) x+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(older.back(), m, numbered)) << older.back();
    const int last_older = std::stoi(m[1]);
    ASSERT_TRUE(std::regex_match(current.front(), m, numbered)) << current.front();
    EXPECT_EQ(std::stoi(m[1]), last_older + 1);
    ASSERT_TRUE(std::regex_match(current.back(), m, numbered)) << current.back();
    EXPECT_EQ(std::stoi(m[1]), total - 1);
}

// What keeps a rotation from happening: another program holding one of the two files (Windows lets
// no rename or removal through an open handle without FILE_SHARE_DELETE), or a folder where the
// older file belongs. The blocker goes away again when the returned guard ends.
struct Blocker {
    const char* name;
    std::function<std::shared_ptr<void>(const fs::path& folder)> hold;
};

std::vector<Blocker> rotation_blockers() {
    std::vector<Blocker> blockers = {
        {"a folder named like the older file",
         [](const fs::path& folder) -> std::shared_ptr<void> {
             fs::create_directories(folder / kOlderLogFileName / "kept");
             return std::shared_ptr<void>(nullptr,
                                          [folder](void*) { fs::remove_all(folder / kOlderLogFileName); });
         }},
    };
#ifdef _WIN32
    const auto held = [](const char* name) {
        return [name](const fs::path& folder) -> std::shared_ptr<void> {
            const fs::path path = folder / name;
            if (!fs::exists(path)) write_file(path, "held by another program\n");
            HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_NE(h, INVALID_HANDLE_VALUE);
            return std::shared_ptr<void>(h, [](void* handle) { CloseHandle(handle); });
        };
    };
    blockers.push_back({"the current file held open", held(kLogFileName)});
    blockers.push_back({"the older file held open", held(kOlderLogFileName)});
#endif
    return blockers;
}

int line_number(const std::string& line) {
    static const std::regex numbered(R"(.* line (\d+) x+)");
    std::smatch m;
    return std::regex_match(line, m, numbered) ? std::stoi(m[1]) : -1;
}

TEST_F(LogFile, AFailedRotationLosesNoLine) {
    const std::string filler(1000, 'x');
    for (const auto& blocker : rotation_blockers()) {
        SCOPED_TRACE(blocker.name);
        const fs::path folder = temp_.path() / "rotation";
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_TRUE(start_log_file(folder));
        ::testing::internal::CaptureStderr();
        // Half a file past the limit: every line past it tries to rotate, and fails.
        const int lines = static_cast<int>(kLogFileLimit * 3 / 2 / 1000);
        std::vector<std::string> while_held;
        {
            const auto guard = blocker.hold(folder);
            for (int i = 0; i < lines; ++i) write("line ", i, " ", filler);
            while_held = lines_of(folder / kLogFileName);
        }
        // Once the way is free, the next line rotates: the whole earlier text becomes the older file.
        write("line ", lines, " ", filler);
        const std::string told = ::testing::internal::GetCapturedStderr();
        stop_log_file();

        ASSERT_EQ(while_held.size(), static_cast<std::size_t>(lines));
        EXPECT_EQ(line_number(while_held.front()), 0);
        EXPECT_EQ(line_number(while_held.back()), lines - 1);
        const auto older = lines_of(folder / kOlderLogFileName);
        const auto current = lines_of(folder / kLogFileName);
        EXPECT_EQ(older, while_held);
        ASSERT_EQ(current.size(), 1u);
        EXPECT_EQ(line_number(current[0]), lines);
        EXPECT_EQ(told, "");
    }
}

TEST_F(LogFile, AFileThatCannotRotateStopsAtTwiceTheLimit) {
    const std::string filler(1000, 'x');
    for (const auto& blocker : rotation_blockers()) {
        SCOPED_TRACE(blocker.name);
        const fs::path folder = temp_.path() / "stuck";
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_TRUE(start_log_file(folder));
        const auto guard = blocker.hold(folder);
        ::testing::internal::CaptureStderr();
        const int lines = static_cast<int>(kLogFileLimit * 3 / 1000);
        for (int i = 0; i < lines; ++i) write("line ", i, " ", filler);
        const std::string told = ::testing::internal::GetCapturedStderr();
        stop_log_file();
        const auto size = fs::file_size(folder / kLogFileName);
        EXPECT_LE(size, 2 * kLogFileLimit);
        EXPECT_GT(size, 2 * kLogFileLimit - 1100);
        // The start of the text is still there; only lines past twice the limit are dropped.
        const auto current = lines_of(folder / kLogFileName);
        ASSERT_FALSE(current.empty());
        EXPECT_EQ(line_number(current.front()), 0);
        // Told exactly once for this opening of the file.
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        EXPECT_NE(told.find("ravelin.log.1"), std::string::npos) << told;
    }
}

TEST_F(LogFile, MakesAMissingFolderWhateverItsName) {
    // Outside any single code page: on Windows only wide file names reach this folder.
    const fs::path folder = temp_.path() / fs::path(u8"J\u00fcrgen M\u00fcller \u65e5\u672c") / "logs";
    ASSERT_TRUE(start_log_file(folder));
    write("first line");
    ASSERT_TRUE(fs::exists(folder / kLogFileName));
    const auto lines = lines_of(folder / kLogFileName);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" first line")) << lines[0];
}

TEST_F(LogFile, AFolderThatCannotBeWrittenStopsNothing) {
    struct Case {
        const char* name;
        fs::path folder;
    };
    write_file(temp_ / "plain-file", "not a folder");
    fs::create_directories(temp_ / "taken" / kLogFileName);  // the log file's name is a folder
    const Case cases[] = {
        {"below a file", temp_ / "plain-file" / "logs"},
        {"the file name is a folder", temp_ / "taken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(start_log_file(c.folder));
        // The program goes on: lines still reach a sink, none reaches a file, and the trouble is told
        // at most once however many lines follow.
        set_sink([&seen](std::string_view line) { seen.emplace_back(line); });
        for (int i = 0; i < 50; ++i) write("line ", i);
        const std::string told = ::testing::internal::GetCapturedStderr();
        set_sink({});
        EXPECT_EQ(seen.size(), 50u);
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        EXPECT_FALSE(fs::is_regular_file(c.folder / kLogFileName));
    }
}

}  // namespace
}  // namespace ravelin::log
