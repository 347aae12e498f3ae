// The Win32 platform layer on real Windows API implementations (Wine in CI): the UTF-16 edge, known
// folders, the file operations, and process starts whose arguments arrive exactly as meant; the
// Windows counterpart of platform_posix_system_test.cpp and platform_posix_files_test.cpp.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/account_store.hpp"
#include "interfaces/system.hpp"
#include "platform/log_file.hpp"
#include "platform/win32/shell_start.hpp"
#include "platform/win32/wide_text.hpp"
#include "process_calls_recorder.hpp"
#include "update/windows_install.hpp"
#include "util/log.hpp"
#include "util/utf8_path.hpp"

namespace ravelin::platform {
namespace {

namespace fs = std::filesystem;
using win32::narrow;
using win32::widen;

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

fs::path utf8_path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::wstring lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

// A new folder in the system's temporary folder, removed afterwards.
class Scratch {
  public:
    Scratch() {
        auto made = system_files().make_private_folder(temp_folder(), "ravelin-win32-test-");
        if (!made) throw std::runtime_error(made.error());
        path_ = (*made)->path();
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / utf8_path(name); }

  private:
    fs::path path_;
};

// ---- UTF-8 / UTF-16 ----------------------------------------------------------------------------

TEST(Win32Text, ConvertsBothWaysAndRefusesBrokenText) {
    struct Case {
        std::string utf8;
        std::wstring utf16;
    };
    const Case cases[] = {
        {"", L""},
        {"plain", L"plain"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         L"Gr\u00FC\u00DFe"},
        {"\xF0\x9F\x94\x91 key", L"\U0001F511 key"},  // a surrogate pair
        {std::string("nul\0inside", 10), std::wstring(L"nul\0inside", 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(widen(c.utf8), c.utf16);
        EXPECT_EQ(narrow(c.utf16), c.utf8);
    }
    for (const std::string bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80",
                                  "a\xFF"
                                  "b"}) {
        EXPECT_EQ(widen(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(narrow(std::wstring(1, wchar_t(0xD800))), std::nullopt) << "a lone high surrogate";
    EXPECT_EQ(narrow(std::wstring(L"a") + wchar_t(0xDC00)), std::nullopt) << "a lone low surrogate";
}

// ---- The system's own values -------------------------------------------------------------------

TEST(Win32System, KnownFoldersAreTheUsersOwn) {
    const auto roaming = roaming_data_folder();
    const auto local = local_data_folder();
    ASSERT_TRUE(roaming && local);
    EXPECT_TRUE(roaming->is_absolute() && fs::is_directory(*roaming)) << roaming->string();
    EXPECT_TRUE(local->is_absolute() && fs::is_directory(*local)) << local->string();
    EXPECT_NE(lower(roaming->wstring()), lower(local->wstring()));
    // The shell and the environment of a fresh session agree on them.
    if (const auto appdata = environment("APPDATA")) {
        EXPECT_EQ(lower(roaming->wstring()), lower(*widen(*appdata)));
    }
    if (const auto localappdata = environment("LOCALAPPDATA")) {
        EXPECT_EQ(lower(local->wstring()), lower(*widen(*localappdata)));
    }
}

TEST(Win32System, TheLogFolderIsBelowTheLocalKnownFolder) {
    const auto local = local_data_folder();
    ASSERT_TRUE(local);
    const auto folder = log_folder("de.mervak.zelk-native");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->wstring(), (*local / L"de.mervak.zelk-native" / L"logs").wstring());
}

TEST(Win32System, TemporaryFolderAndOwnExecutable) {
    const fs::path temp = temp_folder();
    EXPECT_TRUE(temp.is_absolute() && fs::is_directory(temp)) << temp.string();
    EXPECT_NE(temp.wstring().back(), L'\\');

    const auto self = own_executable();
    ASSERT_TRUE(self.has_value());
    EXPECT_TRUE(self->is_absolute());
    EXPECT_EQ(lower(self->filename().wstring()), L"ravelin_unit_tests.exe");
    EXPECT_TRUE(fs::is_regular_file(*self));
}

TEST(Win32System, TemporaryFolderFollowsTheEnvironment) {
    Scratch scratch;
    const std::wstring inside = scratch.path().wstring();
    struct Case {
        std::wstring tmp;
        std::wstring expected;
    };
    const Case cases[] = {
        {inside + L"\\", inside},  // the separator GetTempPathW adds is dropped
        {inside, inside},
        {L"C:\\", L"C:\\"},  // a drive's root keeps its own
    };
    wchar_t saved[32768];
    const DWORD saved_length = GetEnvironmentVariableW(L"TMP", saved, 32768);
    for (const auto& c : cases) {
        SCOPED_TRACE(*narrow(c.tmp));
        ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", c.tmp.c_str()));
        EXPECT_EQ(lower(temp_folder().wstring()), lower(c.expected));
    }
    SetEnvironmentVariableW(L"TMP", saved_length > 0 && saved_length < 32768 ? saved : nullptr);
}

// Run in a child process by ExitProcessFlushesOutputAndSkipsCleanUp: reports the arguments it was
// started with, then ends through exit_process with output still in the buffers.
void exit_child() {
    remember_arguments(0, nullptr);  // Windows reads them from the command line itself
    std::string reported = "[";
    for (const auto& argument : current_arguments()) reported += argument + "|";
    std::fputs((reported + "]").c_str(), stdout);
    std::atexit([] { std::fputs("[atexit ran]", stdout); });
    std::fputs("buffered C output;", stdout);  // a pipe makes stdout fully buffered
    std::cout << "buffered C++ output";
    exit_process(42);
}

TEST(Win32System, ExitProcessFlushesOutputAndSkipsCleanUp) {
    if (environment("RAVELIN_TEST_EXIT_CHILD")) exit_child();
    const std::string filter = "--gtest_filter=Win32System.ExitProcessFlushesOutputAndSkipsCleanUp";
    const std::string umlauts =
        "Gr\xC3\xBC\xC3\x9F"
        "e";
    ASSERT_TRUE(SetEnvironmentVariableW(L"RAVELIN_TEST_EXIT_CHILD", L"1"));
    const auto result =
        system_processes().run(own_executable()->string(), {filter, "zwei drei", umlauts}, true);
    SetEnvironmentVariableW(L"RAVELIN_TEST_EXIT_CHILD", nullptr);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_code, 42);
    // GoogleTest's own lines come first.
    const std::string expected =
        "[" + filter + "|zwei drei|" + umlauts + "|]buffered C output;buffered C++ output";
    EXPECT_TRUE(result->output.ends_with(expected)) << result->output;
    EXPECT_EQ(result->output.find("[atexit ran]"), std::string::npos) << result->output;
}

TEST(Win32System, EnvironmentVariables) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"RAVELIN_TEST_VARIABLE", L"wert mit \u00FC \U0001F511"));
    EXPECT_EQ(environment("RAVELIN_TEST_VARIABLE"), "wert mit \xC3\xBC \xF0\x9F\x94\x91");
    std::wstring long_value(5000, L'x');
    ASSERT_TRUE(SetEnvironmentVariableW(L"RAVELIN_TEST_VARIABLE", long_value.c_str()));
    EXPECT_EQ(environment("RAVELIN_TEST_VARIABLE"), std::string(5000, 'x'));
    ASSERT_TRUE(SetEnvironmentVariableW(L"RAVELIN_TEST_VARIABLE", L""));
    EXPECT_EQ(environment("RAVELIN_TEST_VARIABLE"), "") << "set but empty is not unset";
    ASSERT_TRUE(SetEnvironmentVariableW(L"RAVELIN_TEST_VARIABLE", nullptr));
    EXPECT_EQ(environment("RAVELIN_TEST_VARIABLE"), std::nullopt);
    EXPECT_TRUE(environment("SYSTEMROOT").has_value());
}

// ---- Files -------------------------------------------------------------------------------------

TEST(Win32Files, TheAccountFolderIsCreatedOneLevelDeep) {
    Scratch scratch;
    Files& files = system_files();
    EXPECT_FALSE(files.ensure_folder(scratch / "missing" / "zelk-native"));
    EXPECT_FALSE(fs::exists(scratch / "missing"));
    ASSERT_TRUE(files.ensure_folder(scratch / "zelk-native"));
    EXPECT_TRUE(fs::is_directory(scratch / "zelk-native"));
    EXPECT_TRUE(files.ensure_folder(scratch / "zelk-native")) << "an existing folder is used";
    write_bytes(scratch / "plain", "someone's file");
    EXPECT_FALSE(files.ensure_folder(scratch / "plain"));
    EXPECT_EQ(read_bytes(scratch / "plain"), "someone's file");
}

// User folders named outside ASCII, and outside Windows-1252 (the code page of a German Windows,
// and Wine's here): the program must not depend on the active code page, which Windows 10 before
// 1903 keeps whatever the manifest asks. This test program has no UTF-8 manifest, so the narrow
// calls here really use 1252.
const std::vector<std::string>& non_ascii_folder_names() {
    static const std::vector<std::string> names = {
        "J\xC3\xBCrgen M\xC3\xBCller",  // ü: in 1252, but as other bytes than UTF-8
        "Stra\xC3\x9F"
        "e",                                                         // ß
        "\xCE\xA9 \xE6\x97\xA5\xE6\x9C\xAC",                         // Ω 日本: not in 1252 at all
        "J\xC3\xBCrgen \xC3\x9F \xCE\xA9 \xE6\x97\xA5\xE6\x9C\xAC",  // all of them
    };
    return names;
}

TEST(Win32NonAsciiFolders, TheTestProgramRunsWithoutTheUtf8CodePage) { EXPECT_NE(GetACP(), CP_UTF8); }

TEST(Win32NonAsciiFolders, TheAccountStoreRoundTripsThroughTheseFiles) {
    for (const auto& name : non_ascii_folder_names()) {
        SCOPED_TRACE(name);
        Scratch scratch;
        const fs::path roaming = scratch / name;
        fs::create_directory(roaming);
        const account::StoreLocation location{roaming, "Tq4wLmZ8nRb2XkPv"};
        ASSERT_TRUE(account::save_account_data(location, "Anlage M\xC3\xBCller", "geheim"));
        const fs::path file = roaming / "zelk-native" / "reporting.dat";
        EXPECT_EQ(read_bytes(file).size(), 44u);
        const auto data = account::load_account_data(location);
        ASSERT_TRUE(data.ok()) << data.error();
        EXPECT_EQ(*data, (account::AccountData{"Anlage M\xC3\xBCller", "geheim"}));
        // Saved again over the first: the replace works in such a folder too.
        ASSERT_TRUE(account::save_account_data(location, "zweite", "Anlage"));
        const auto again = account::load_account_data(location);
        ASSERT_TRUE(again.ok()) << again.error();
        EXPECT_EQ(*again, (account::AccountData{"zweite", "Anlage"}));
    }
}

TEST(Win32NonAsciiFolders, TheLogFileIsWrittenInThem) {
    for (const auto& name : non_ascii_folder_names()) {
        SCOPED_TRACE(name);
        Scratch scratch;
        // Made by the log itself, as at the first start on a new machine.
        const fs::path folder = scratch / name / "logs";
        ASSERT_TRUE(platform::start_log_file(folder));
        log::write("a line in ", name);
        platform::stop_log_file();
        const std::string written = read_bytes(folder / platform::kLogFileName);
        EXPECT_NE(written.find("a line in " + name), std::string::npos) << written;
    }
}

// The update's unpacking in such folders runs with the whole flow in update_flow_test.cpp
// (UpdateFlow.InstallsFromFoldersNamedOutsideAscii).

// Holds `file` open the way a virus scanner or an indexer does (no delete sharing, so it cannot be
// replaced) until release() or the end of the hold.
class Holder {
  public:
    explicit Holder(const fs::path& file)
        : handle_(CreateFileW(file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Holder() {
        if (releaser_.joinable()) releaser_.join();
        release();
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool holding() const { return handle_ != INVALID_HANDLE_VALUE; }
    void release_after(std::chrono::milliseconds hold) {
        releaser_ = std::thread([this, hold] {
            std::this_thread::sleep_for(hold);
            release();
        });
    }

  private:
    void release() {
        const HANDLE handle = handle_.exchange(INVALID_HANDLE_VALUE);
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }

    std::atomic<HANDLE> handle_;
    std::thread releaser_;
};

// The account save and the update package's move meet files that others hold open for a moment:
// they wait that out, and past about a second they fail as before, the previous content whole.
TEST(Win32Files, MovesWaitOutABriefHoldAndGiveUpOnALastingOne) {
    struct Case {
        const char* name;
        bool replace;                                   // replace_file, else move_file
        std::optional<std::chrono::milliseconds> hold;  // nullopt: for good
    };
    using std::chrono::milliseconds;
    const Case cases[] = {
        {"account save, held 100 ms", true, milliseconds(100)},
        {"package move, held 100 ms", false, milliseconds(100)},
        {"account save, held for good", true, std::nullopt},
        {"package move, held for good", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        Files& files = system_files();
        const fs::path target = scratch / "reporting.dat";
        write_bytes(target, "previous");
        write_bytes(scratch / "new", "new content");
        std::optional<Holder> holder;
        holder.emplace(target);
        ASSERT_TRUE(holder->holding());
        if (c.hold) holder->release_after(*c.hold);
        const auto began = std::chrono::steady_clock::now();
        const bool moved = c.replace ? files.replace_file(target, "new content")
                                     : files.move_file(scratch / "new", target).ok();
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(moved, c.hold.has_value());
        if (!c.hold) {
            // Bounded: it gives up rather than hang while the file stays held.
            EXPECT_LT(took, std::chrono::seconds(10));
        }
        holder.reset();
        EXPECT_EQ(read_bytes(target), moved ? "new content" : "previous");
        // A failed save leaves no temporary file behind; a failed move leaves the package where it was.
        std::vector<std::string> expected = {"reporting.dat"};
        if (c.replace || !moved) expected.push_back("new");
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected);
    }
}

TEST(Win32Files, ReadsFilesOnDiskUpToTheLimit) {
    Scratch scratch;
    Files& files = system_files();
    write_bytes(scratch / "ten", "0123456789");
    EXPECT_EQ(files.read_file(scratch / "ten", 10), "0123456789");
    EXPECT_EQ(files.read_file(scratch / "ten", 9), std::nullopt);
    EXPECT_EQ(files.read_file(scratch / "missing", 10), std::nullopt);
    fs::create_directory(scratch / "folder");
    EXPECT_EQ(files.read_file(scratch / "folder", 10), std::nullopt);
    EXPECT_EQ(files.read_file("NUL", 10), std::nullopt) << "a device is not a file";
}

TEST(Win32Files, WritesEntriesBeneathAPrivateFolderAndListsAndMoves) {
    Scratch scratch;
    Files& files = system_files();
    auto folder = files.make_private_folder(scratch.path(), "ravelin-update-");
    ASSERT_TRUE(folder.ok()) << folder.error();
    const fs::path root = (*folder)->path();
    EXPECT_EQ(root.parent_path(), scratch.path());
    EXPECT_TRUE(root.filename().string().starts_with("ravelin-update-"));

    const std::string_view nested[] = {"docs",
                                       "Gr\xC3\xBC\xC3\x9F"
                                       "e",
                                       "a.txt"};
    auto writer = (*folder)->create_file(nested, 0644);
    ASSERT_TRUE(writer.ok()) << writer.error();
    ASSERT_TRUE((*writer)->write("part one, ").ok());
    ASSERT_TRUE((*writer)->write("part two").ok());
    ASSERT_TRUE((*writer)->finish().ok());
    EXPECT_EQ(read_bytes(root / "docs" /
                         utf8_path("Gr\xC3\xBC\xC3\x9F"
                                   "e") /
                         "a.txt"),
              "part one, part two");

    const std::string_view installer[] = {"Ravelin.msi"};
    for (const char* content : {"old", "MSI"}) {  // the second replaces the first
        auto out = (*folder)->create_file(installer, 0644);
        ASSERT_TRUE(out.ok()) << out.error();
        ASSERT_TRUE((*out)->write(content).ok());
        ASSERT_TRUE((*out)->finish().ok());
    }
    EXPECT_EQ(read_bytes(root / "Ravelin.msi"), "MSI");

    auto listing = files.list_folder(root);
    ASSERT_TRUE(listing.ok()) << listing.error();
    std::sort(listing->begin(), listing->end());
    EXPECT_EQ(*listing, (std::vector<std::string>{"Ravelin.msi", "docs"}));

    write_bytes(scratch / "ravelin.msi", "older package");
    ASSERT_TRUE(files.move_file(root / "Ravelin.msi", scratch / "ravelin.msi").ok());
    EXPECT_EQ(read_bytes(scratch / "ravelin.msi"), "MSI");
    EXPECT_FALSE(files.move_file(root / "Ravelin.msi", scratch / "again.msi").ok());
}

TEST(Win32Files, NeverWritesThroughALinkBeneathThePrivateFolder) {
    Scratch scratch;
    auto folder = system_files().make_private_folder(scratch.path(), "p-");
    ASSERT_TRUE(folder.ok()) << folder.error();
    const fs::path root = (*folder)->path();
    fs::create_directory(scratch / "outside");
    const std::wstring link = (root / "linked").wstring();
    const std::wstring target = (scratch / "outside").wstring();
    // Wine keeps such a link as a host symbolic link and shows it as a plain folder, never as a
    // reparse point, so there is nothing to refuse by; real Windows marks it.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
        GTEST_SKIP() << "Wine does not show directory links as reparse points";
    }
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)) {
        GTEST_SKIP() << "this system makes no directory links here (error " << GetLastError() << ")";
    }
    const std::string_view through[] = {"linked", "planted.exe"};
    EXPECT_FALSE((*folder)->create_file(through, 0755).ok());
    EXPECT_FALSE((*folder)->make_folders(through).ok());
    EXPECT_TRUE(fs::is_empty(scratch / "outside"));
}

// Makes `path` (a file or a folder) look last modified `age` ago.
void set_age(const fs::path& path, std::chrono::hours age) {
    HANDLE handle = CreateFileW(path.wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << path.string();
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = ((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) -
                                static_cast<std::uint64_t>(age.count()) * 3600u * 10'000'000u;
    const FILETIME then{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &then));
    CloseHandle(handle);
}

std::vector<std::string> sorted_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Win32Files, RemovesOnlyOurOwnStaleFolders) {
    using std::chrono::hours;
    Scratch scratch;
    const fs::path t = scratch.path();
    // Old enough and ours, with a tree inside: removed.
    fs::create_directories(t / "ravelin-update-old" / "bin" / "deep");
    write_bytes(t / "ravelin-update-old" / "setup.msi", "package");
    write_bytes(t / "ravelin-update-old" / "bin" / "deep" / "tool.exe", "MZ");
    // Kept: an installer may still run from a folder modified today.
    fs::create_directories(t / "ravelin-update-young");
    write_bytes(t / "ravelin-update-young" / "setup.exe", "MZ");
    // Kept: not our prefix; a file of our prefix.
    fs::create_directories(t / "other-update-old");
    write_bytes(t / "ravelin-update-file", "not a folder");
    for (const char* name : {"ravelin-update-old", "other-update-old", "ravelin-update-file"}) {
        set_age(t / name, hours(48));
    }
    set_age(t / "ravelin-update-young", hours(23));

    EXPECT_EQ(system_files().remove_stale_folders(t, "ravelin-update-", hours(24)), 1u);
    EXPECT_EQ(sorted_names(t),
              (std::vector<std::string>{"other-update-old", "ravelin-update-file", "ravelin-update-young"}));
    EXPECT_EQ(read_bytes(t / "ravelin-update-young" / "setup.exe"), "MZ");
    // Nothing to do in a folder that is missing.
    EXPECT_EQ(system_files().remove_stale_folders(t / "missing", "ravelin-update-", hours(24)), 0u);
}

TEST(Win32Files, OwnFoldersAndFileSizes) {
    Scratch scratch;
    Files& files = system_files();
    fs::create_directory(scratch / "real");
    write_bytes(scratch / "file", "x");
    EXPECT_TRUE(files.is_own_folder(scratch / "real"));
    EXPECT_FALSE(files.is_own_folder(scratch / "file"));
    EXPECT_FALSE(files.is_own_folder(scratch / "missing"));

    EXPECT_TRUE(files.ensure_own_folder(scratch / "real"));
    EXPECT_FALSE(files.ensure_own_folder(scratch / "file"));
    EXPECT_TRUE(files.ensure_own_folder(scratch / "made"));
    EXPECT_TRUE(fs::is_directory(scratch / "made"));
    EXPECT_FALSE(files.ensure_own_folder(scratch / "missing" / "two" / "levels"));

    EXPECT_EQ(files.file_size(scratch / "file"), std::optional<std::uint64_t>{1});
    write_bytes(scratch / "big", std::string(70'000, 'b'));
    EXPECT_EQ(files.file_size(scratch / "big"), std::optional<std::uint64_t>{70'000});
    EXPECT_EQ(files.file_size(scratch / "real"), std::nullopt);
    EXPECT_EQ(files.file_size(scratch / "missing"), std::nullopt);
}

// ---- Processes ---------------------------------------------------------------------------------

// What the stand-in reported: "waited=...", "console=<0|1>", "program=<path>", then
// "<count>:<bytes>\n" records.
struct Recorded {
    std::string waited;  // empty unless it was told to wait
    bool console = true;
    std::string program;  // its own path, UTF-8
    std::vector<std::string> arguments;
};

std::optional<Recorded> parse_recorded(std::string_view output) {
    Recorded recorded;
    if (output.starts_with("waited=")) {
        const std::size_t end = output.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        recorded.waited = std::string(output.substr(7, end - 7));
        output.remove_prefix(end + 1);
    }
    if (output.starts_with("console=0\n")) {
        recorded.console = false;
    } else if (!output.starts_with("console=1\n")) {
        return std::nullopt;
    }
    output.remove_prefix(10);
    if (!output.starts_with("program=")) return std::nullopt;
    const std::size_t program_end = output.find('\n');
    if (program_end == std::string_view::npos) return std::nullopt;
    recorded.program = std::string(output.substr(8, program_end - 8));
    output.remove_prefix(program_end + 1);
    while (!output.empty()) {
        const std::size_t colon = output.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const std::size_t length = std::stoul(std::string(output.substr(0, colon)));
        if (output.size() < colon + 1 + length + 1 || output[colon + 1 + length] != '\n') return std::nullopt;
        recorded.arguments.emplace_back(output.substr(colon + 1, length));
        output.remove_prefix(colon + 1 + length + 1);
    }
    return recorded;
}

std::optional<std::vector<std::string>> recorded_arguments(std::string_view output) {
    auto recorded = parse_recorded(output);
    if (!recorded) return std::nullopt;
    return recorded->arguments;
}

fs::path stand_in() { return own_executable()->parent_path() / "ravelin_record_arguments.exe"; }

const std::vector<std::vector<std::string>>& hostile_argument_lists() {
    static const std::vector<std::vector<std::string>> lists = {
        {},
        {""},
        {"plain", "two words", "\ttab", "new\nline"},
        {"\"", "\"\"", "a\"b", "\"quoted\""},
        {"C:\\trailing\\", "C:\\two\\\\", "\\\\server\\share\\", "\\\"", "a\\\\\"b"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "\xF0\x9F\x94\x91",
         "\xE2\x80\x9C"
         "typographic"
         "\xE2\x80\x9D"},
        {"%PATH%", "^&|<>", "$env:SYSTEMROOT", "`backtick`", ";"},
        update::powershell_arguments("C:\\Users\\A $b\\Temp\\ravelin-update-1\\Ravelin.msi",
                                     update::InstallMode::passive, "C:\\Program Files\\Ravelin\\`x$(y).exe"),
        update::msiexec_arguments("C:\\Users\\A $b\\Temp\\x\\", update::InstallMode::basic_ui),
    };
    return lists;
}

TEST(Win32Processes, CommandLinesSplitBackIntoTheSameArguments) {
    for (const auto& arguments : hostile_argument_lists()) {
        std::vector<std::string> line_arguments = {"C:\\Program Files\\x.exe"};
        line_arguments.insert(line_arguments.end(), arguments.begin(), arguments.end());
        const std::string line = update::windows_command_line(line_arguments);
        SCOPED_TRACE(line);
        const auto wide = widen(line);
        ASSERT_TRUE(wide.has_value());
        int count = 0;
        LPWSTR* split = CommandLineToArgvW(wide->c_str(), &count);
        ASSERT_NE(split, nullptr);
        std::vector<std::string> back;
        for (int i = 1; i < count; ++i) back.push_back(narrow(split[i]).value_or("(not UTF-16)"));
        LocalFree(split);
        EXPECT_EQ(back, arguments);
    }
}

TEST(Win32Processes, TheStartedProgramReceivesExactlyTheArguments) {
    ASSERT_TRUE(fs::exists(stand_in())) << stand_in().string();
    for (const auto& arguments : hostile_argument_lists()) {
        const auto result = system_processes().run(stand_in().string(), arguments, /*collect_output=*/true);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->exit_code, static_cast<int>(arguments.size()));
        EXPECT_EQ(recorded_arguments(result->output), arguments) << result->output;
    }
    const auto quiet = system_processes().run(stand_in().string(), {"a", "b"}, /*collect_output=*/false);
    ASSERT_TRUE(quiet.has_value());
    EXPECT_EQ(quiet->exit_code, 2);
    EXPECT_EQ(quiet->output, "");
}

TEST(Win32Processes, RunReportsExitCodes) {
    struct Case {
        std::string code;
        int exit_code;
    };
    const Case cases[] = {
        {"0", 0},         {"1", 1},
        {"3", 3},         {"127", 127},  // a program may end with it itself; that is still a program that ran
        {"70000", 70000}, {"-1", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const auto result = system_processes().run("cmd", {"/c", "exit", c.code}, false);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->exit_code, c.exit_code);
    }
}

TEST(Win32Processes, RunCollectsStandardOutputOnly) {
    Scratch scratch;
    // More than a pipe holds: the parent must read while the child writes.
    const std::string big(1'000'000, 'x');
    write_bytes(scratch / "big.txt", big);
    const auto typed = system_processes().run("cmd", {"/c", "type", (scratch / "big.txt").string()}, true);
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(typed->exit_code, 0);
    EXPECT_EQ(typed->output.size(), big.size());
    EXPECT_TRUE(typed->output == big) << "the output differs from the file";

    const auto to_stderr = system_processes().run("cmd", {"/c", "echo", "to-stderr", "1>&2"}, true);
    ASSERT_TRUE(to_stderr.has_value());
    EXPECT_EQ(to_stderr->output, "") << "stderr is not collected";
}

TEST(Win32Processes, ProgramsThatCannotBeStarted) {
    Scratch scratch;
    write_bytes(scratch / "not-a-program.exe", "plain text");
    for (const std::string& program :
         {std::string("ravelin-no-such-program-anywhere"), (scratch / "missing.exe").string(),
          (scratch / "not-a-program.exe").string(), scratch.path().string(), std::string()}) {
        SCOPED_TRACE(program);
        EXPECT_FALSE(system_processes().run(program, {}, true).has_value());
        EXPECT_FALSE(system_processes().start(program, {"arg"}));
    }
}

// Sets a variable of this process's environment (and so of the programs it starts) for a while.
class ScopedVariable {
  public:
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
        SetEnvironmentVariableW(name_, value.c_str());
    }
    ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const wchar_t* name_;
};

// The report a stand-in wrote to `file`, once it is there (30 s at most).
// The report is renamed into place whole; still, one read under load was once seen not to parse. It is
// read until it parses, and what was read last is shown when it never does.
std::optional<Recorded> await_report(const fs::path& file) {
    std::string last;
    for (int i = 0; i < 3000; ++i) {
        if (fs::exists(file)) {
            last = read_bytes(file);
            if (auto recorded = parse_recorded(last)) return recorded;
        }
        Sleep(10);
    }
    ADD_FAILURE() << "no readable report at " << file.string() << "; last read: \"" << last << "\"";
    return std::nullopt;
}

fs::path installer_stand_in(const char* kind) {
    return own_executable()->parent_path() / ("ravelin_installer_" + std::string(kind) + ".exe");
}

TEST(Win32Processes, StartDoesNotWait) {
    Scratch scratch;
    const fs::path release = scratch / "release";
    const fs::path report = scratch / "report";
    {
        ScopedVariable wait_for(L"RAVELIN_RECORD_WAIT_FOR", release.wstring());
        ScopedVariable record_to(L"RAVELIN_RECORD_TO", report.wstring());
        ASSERT_TRUE(system_processes().start(stand_in().string(), {"started"}));
    }
    // Had start() waited for the program, it would have reported by now, having given up waiting.
    EXPECT_FALSE(fs::exists(report)) << read_bytes(report);
    write_bytes(release, "go");
    const auto recorded = await_report(report);
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->waited, "released");
    EXPECT_EQ(recorded->arguments, std::vector<std::string>{"started"});

    // A bare name is found the Windows way (here: cmd.exe in the system folder).
    const auto cmd = system_processes().run("cmd", {"/c", "exit 3"}, false);
    ASSERT_TRUE(cmd.has_value());
    EXPECT_EQ(cmd->exit_code, 3);
}

// No program that we start opens a console window: PowerShell and schtasks are console programs,
// started from a GUI process that has no console to share.
TEST(Win32Processes, NoProgramWeStartGetsAConsole) {
    // Like ravelin.exe, a GUI program, this process has no console from here on: a console program it
    // starts would get a new console, with a window, unless told otherwise.
    FreeConsole();
    ASSERT_EQ(GetConsoleWindow(), nullptr);
    struct Case {
        const char* way;
        fs::path program;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"run, collecting output", stand_in(), {"a", "b"}},
        {"run", stand_in(), {"a"}},
        {"start", stand_in(), {"x y"}},
        {"installer", installer_stand_in("plain"), {}},
        {"installer asking for administrator rights", installer_stand_in("admin"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        ASSERT_TRUE(fs::exists(c.program)) << c.program.string();
        Scratch scratch;
        const fs::path report = scratch / "report";
        const std::string way = c.way;
        std::optional<Recorded> recorded;
        if (way == "run, collecting output") {
            const auto result = system_processes().run(c.program.string(), c.arguments, true);
            ASSERT_TRUE(result.has_value());
            recorded = parse_recorded(result->output);
        } else {
            ScopedVariable record_to(L"RAVELIN_RECORD_TO", report.wstring());
            if (way == "run") {
                ASSERT_TRUE(system_processes().run(c.program.string(), c.arguments, false).has_value());
            } else if (way == "start") {
                ASSERT_TRUE(system_processes().start(c.program.string(), c.arguments));
            } else {
                ASSERT_TRUE(system_processes().start_installer(c.program.string(), c.arguments, nullptr));
            }
            recorded = await_report(report);
        }
        ASSERT_TRUE(recorded.has_value());
        EXPECT_FALSE(recorded->console);
        EXPECT_EQ(recorded->arguments, c.arguments);
    }
}

// An installer that Windows refuses to start directly for want of administrator rights goes through
// the shell, which asks for consent. Wine starts such a program directly, with full rights, and shows
// no prompt; the shell's start is run here on its own.
TEST(Win32Processes, TheShellStartsInstallers) {
    for (const char* kind : {"plain", "admin"}) {
        SCOPED_TRACE(kind);
        Scratch scratch;
        const fs::path report = scratch / "report";
        ScopedVariable record_to(L"RAVELIN_RECORD_TO", report.wstring());
        ASSERT_TRUE(win32::start_through_shell(installer_stand_in(kind).wstring(), L"", nullptr));
        const auto recorded = await_report(report);
        ASSERT_TRUE(recorded.has_value());
        EXPECT_TRUE(recorded->arguments.empty());
    }
}

TEST(Win32Processes, InstallersThatCannotBeStarted) {
    Scratch scratch;
    write_bytes(scratch / "not-a-program.exe", "plain text");
    // The shell would open a folder in a window of its own; that is no installer that started.
    fs::create_directory(scratch / "setup.exe");
    for (const fs::path& program :
         {scratch / "missing.exe", scratch / "not-a-program.exe", scratch / "setup.exe", fs::path()}) {
        SCOPED_TRACE(program.string());
        // Started directly first: none of them is an installer that asks for administrator rights, so
        // the shell (whose own error box may show, since the consent prompt must be free to) is not asked.
        EXPECT_FALSE(system_processes().start_installer(program.string(), {}, nullptr));
    }
}

// A window of this thread, standing in for the main window as the owner of the consent prompt.
class OwnerWindow {
  public:
    OwnerWindow()
        : window_(CreateWindowExW(0, L"STATIC", L"Ravelin", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr)) {}
    ~OwnerWindow() {
        if (window_ != nullptr) DestroyWindow(window_);
    }
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;
    HWND get() const { return window_; }

  private:
    HWND window_;
};

// Windows refuses to start an installer that asks for administrator rights directly
// (ERROR_ELEVATION_REQUIRED, which Wine never answers): it then goes to the shell with its arguments,
// the consent prompt owned by the main window and free to show. Any other refusal stands, and so does
// the user declining at the prompt (ERROR_CANCELLED).
TEST(Win32Processes, AnInstallerThatNeedsAdministratorRightsGoesToTheShell) {
    const struct {
        const char* label;
        DWORD create_error;  // 0: started directly
        DWORD shell_error;   // 0: the shell starts it
        bool started;
        bool shell_asked;
    } cases[] = {
        {"needs administrator rights, the user consents", 740, 0, true, true},
        {"needs administrator rights, the user declines", 740, ERROR_CANCELLED, false, true},
        {"refused for another reason", ERROR_ACCESS_DENIED, 0, false, false},
        {"started directly", 0, 0, true, false},
    };
    const std::vector<std::string> arguments = {"/S", "two words", "C:\\Program Files\\Ravelin\\",
                                                "say \"hi\""};
    OwnerWindow owner;
    ASSERT_NE(owner.get(), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch scratch;
        const fs::path report = scratch / "report";
        const fs::path installer = installer_stand_in("admin");
        std::vector<testing_win32::ShellCall> asked;
        bool started = false;
        {
            ScopedVariable record_to(L"RAVELIN_RECORD_TO", report.wstring());
            testing_win32::ProcessCallsRecorder calls(c.create_error, c.shell_error);
            started = system_processes().start_installer(installer.string(), arguments, owner.get());
            asked = calls.shell_calls();
            EXPECT_EQ(calls.create_calls(), 1);
        }
        EXPECT_EQ(started, c.started);
        ASSERT_EQ(asked.size(), c.shell_asked ? 1u : 0u);
        if (c.shell_asked) {
            EXPECT_EQ(asked[0].file, installer.wstring());
            EXPECT_TRUE(asked[0].parameters_given);
            EXPECT_EQ(asked[0].parameters, widen(update::windows_command_line(arguments)));
            EXPECT_EQ(asked[0].owner, owner.get()) << "the main window owns the consent prompt";
            EXPECT_EQ(asked[0].mask & SEE_MASK_FLAG_NO_UI, 0u) << "the shell may show the prompt";
            EXPECT_NE(asked[0].mask & SEE_MASK_NOCLOSEPROCESS, 0u);
            EXPECT_FALSE(asked[0].verb_given) << "the program's own verb, which asks for consent";
            EXPECT_EQ(asked[0].show, SW_SHOWNORMAL);
        }
        if (c.started) {
            // Started through the shell too, the installer gets exactly its arguments.
            const auto recorded = await_report(report);
            ASSERT_TRUE(recorded.has_value());
            EXPECT_EQ(recorded->arguments, arguments);
        }
    }
}

// An update's installer runs from the user's temporary folder, which is named after the user
// (C:\\Users\\Jürgen…\\AppData\\Local\\Temp): the installer stand-in, copied into such a folder under
// such a name, is started every way the program starts programs, and reports where it ran from and
// what it got.
TEST(Win32NonAsciiFolders, ProgramsStartFromThem) {
    const std::string folder_name = "J\xC3\xBCrgen \xCE\xA9 \xE6\x97\xA5\xE6\x9C\xAC";  // ü, Ω, 日本
    const std::vector<std::string> arguments = {"\xC3\xBC \xCE\xA9", "\xE6\x97\xA5\xE6\x9C\xAC"};
    const char* ways[] = {"start", "run", "start_installer", "the shell"};
    for (const std::string way : ways) {
        SCOPED_TRACE(way);
        Scratch scratch;
        const fs::path folder = scratch / folder_name;
        ASSERT_TRUE(fs::create_directories(folder));
        const fs::path program = folder / utf8_path("Setup-\xC3\xBC.exe");
        fs::copy_file(installer_stand_in("plain"), program);
        const std::string program_text = util::utf8_of(program);
        const fs::path report = folder / "report";
        ScopedVariable record_to(L"RAVELIN_RECORD_TO", report.wstring());
        if (way == "start") {
            ASSERT_TRUE(system_processes().start(program_text, arguments));
        } else if (way == "run") {
            const auto ran = system_processes().run(program_text, arguments, false);
            ASSERT_TRUE(ran.has_value());
            EXPECT_EQ(ran->exit_code, static_cast<int>(arguments.size()));
        } else if (way == "start_installer") {
            ASSERT_TRUE(system_processes().start_installer(program_text, arguments, nullptr));
        } else {
            ASSERT_TRUE(win32::start_through_shell(program.wstring(),
                                                   *widen(update::windows_command_line(arguments)), nullptr));
        }
        const auto recorded = await_report(report);
        ASSERT_TRUE(recorded.has_value()) << "no report in " << program_text;
        EXPECT_EQ(lower(*widen(recorded->program)), lower(program.wstring()));
        EXPECT_EQ(recorded->arguments, arguments);
    }
}

// System programs are named by their full path in the system's own folder.
TEST(Win32Processes, TheSystemFolderHoldsTheSystemPrograms) {
    const auto folder = system_processes().system_folder();
    ASSERT_TRUE(folder.has_value());
    const fs::path path(std::u8string(folder->begin(), folder->end()));
    EXPECT_TRUE(path.is_absolute()) << *folder;
    for (const char* program : {"schtasks.exe", "msiexec.exe", "cmd.exe"}) {
        EXPECT_TRUE(fs::is_regular_file(path / program)) << program;
    }
    const auto schtasks = system_processes().run(update::schtasks_program(folder), {"/?"}, true);
    ASSERT_TRUE(schtasks.has_value());
}

TEST(Win32Processes, TheTestProgramsFolderIsWritable) {
    // The unit tests run from their build folder, which this user made.
    EXPECT_TRUE(system_processes().install_rights().own_folder_writable);
}

}  // namespace
}  // namespace ravelin::platform
