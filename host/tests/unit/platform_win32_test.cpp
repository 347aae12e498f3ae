// The Win32 platform layer on real Windows API implementations (Wine in CI): the UTF-16 edge, known
// folders, the file operations, and process starts whose arguments arrive exactly as meant; the
// Windows counterpart of platform_posix_system_test.cpp and platform_posix_files_test.cpp.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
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
#include <vector>

#include "account/account_store.hpp"
#include "platform/system.hpp"
#include "platform/win32/wide_text.hpp"
#include "update/windows_install.hpp"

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

TEST(Win32Files, TheAccountStoreRoundTripsThroughTheseFiles) {
    Scratch scratch;
    const account::StoreLocation location{scratch.path(), "Tq4wLmZ8nRb2XkPv"};
    ASSERT_TRUE(account::save_account_data(location, "Anlage M\xC3\xBCller", "geheim"));
    const fs::path file = scratch.path() / "zelk-native" / "reporting.dat";
    EXPECT_EQ(read_bytes(file).size(), 44u);
    const auto data = account::load_account_data(location);
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(*data, (account::AccountData{"Anlage M\xC3\xBCller", "geheim"}));
}

TEST(Win32Files, ReplaceIsWholeOrNothing) {
    Scratch scratch;
    Files& files = system_files();
    const fs::path file = scratch / "data";
    ASSERT_TRUE(files.replace_file(file, "first, longer content"));
    ASSERT_TRUE(files.replace_file(file, "second"));
    EXPECT_EQ(read_bytes(file), "second");

    // A non-empty folder where the file belongs: the move fails and no temporary file is left.
    fs::create_directories(scratch / "taken" / "inside");
    EXPECT_FALSE(files.replace_file(scratch / "taken", "x"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data", "taken"}));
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

// The arguments the stand-in reported, from its "<count>:<bytes>\n" records.
std::optional<std::vector<std::string>> parse_recorded(std::string_view output) {
    std::vector<std::string> arguments;
    while (!output.empty()) {
        const std::size_t colon = output.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const std::size_t length = std::stoul(std::string(output.substr(0, colon)));
        if (output.size() < colon + 1 + length + 1 || output[colon + 1 + length] != '\n') return std::nullopt;
        arguments.emplace_back(output.substr(colon + 1, length));
        output.remove_prefix(colon + 1 + length + 1);
    }
    return arguments;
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
        EXPECT_EQ(parse_recorded(result->output), arguments) << result->output;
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

TEST(Win32Processes, StartDoesNotWait) {
    ASSERT_TRUE(system_processes().start(stand_in().string(), {"started"}));
    // A bare name is found the Windows way (here: cmd.exe in the system folder).
    const auto cmd = system_processes().run("cmd", {"/c", "exit 3"}, false);
    ASSERT_TRUE(cmd.has_value());
    EXPECT_EQ(cmd->exit_code, 3);
}

}  // namespace
}  // namespace ravelin::platform
