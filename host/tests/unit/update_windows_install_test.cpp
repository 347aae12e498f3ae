#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <random>

#include "update/windows_install.hpp"

namespace ravelin::update {
namespace {

using Args = std::vector<std::string>;

TEST(UpdateWindowsInstall, QuotesOneArgument) {
    struct Case {
        std::string argument;
        const char* quoted;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"vertical\vtab", "\"vertical\vtab\""},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"\"", R"("\"")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"},   // trailing backslash before the closing quote
        {R"(C:\Temp\x.msi)", R"(C:\Temp\x.msi)"},              // backslashes alone stay as they are
        {R"(a\\b c)", R"("a\\b c")"},                          // not before a quote: literal
        {R"(a\"b)", R"("a\\\"b")"},                            // one backslash before a quote
        {R"(a\\"b)", R"("a\\\\\"b")"},                         // two backslashes before a quote
        {R"(\\server\share\)", R"(\\server\share\)"},          // no quoting needed: untouched
        {R"(end\\ )", R"("end\\ ")"},
        {R"(x\\)", R"(x\\)"},
        {R"(x \\)", R"("x \\\\")"},
        {R"("""C:\a b\p.msi""")", R"("\"\"\"C:\a b\p.msi\"\"\"")"},
        {"\xC3\xA4 \xE2\x82\xAC", "\"\xC3\xA4 \xE2\x82\xAC\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(quote_windows_argument(c.argument), c.quoted);
    }
}

TEST(UpdateWindowsInstall, JoinsACommandLine) {
    struct Case {
        Args arguments;
        const char* line;
    };
    const Case cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"/i", R"(C:\Temp\new folder\p.msi)", "/passive"}, R"(/i "C:\Temp\new folder\p.msi" /passive)"},
        {{"", "", "a"}, "\"\" \"\" a"},
        {{R"(a\)", R"(b "c")"}, R"(a\ "b \"c\"")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_command_line(c.arguments), c.line);
    }
}

TEST(UpdateWindowsInstall, BuildsThePowerShellCommandPerMode) {
    const std::string package = R"(C:\Users\Ana Lima\AppData\Local\Temp\ravelin-update-1\Ravelin.msi)";
    const std::string own = R"(C:\Program Files\Ravelin\Ravelin.exe)";
    struct Case {
        InstallMode mode;
        const char* options;
        const char* eleventh;
    };
    const Case cases[] = {
        {InstallMode::basic_ui, "/qb+", ", /qb+, /promptrestart;"},
        {InstallMode::quiet, "/quiet", ", /quiet, /promptrestart;"},
        {InstallMode::passive, "/passive", ", /passive, /promptrestart;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(install_mode_options(c.mode), Args{c.options});
        const Args args = powershell_arguments(package, c.mode, own);
        EXPECT_EQ(args, (Args{
                            "-NoProfile",
                            "-windowstyle",
                            "hidden",
                            "Start-Process",
                            "-Wait",
                            "-FilePath",
                            R"($env:SYSTEMROOT\System32\msiexec.exe)",
                            "-ArgumentList",
                            "/i,",
                            R"("""C:\Users\Ana Lima\AppData\Local\Temp\ravelin-update-1\Ravelin.msi""")",
                            c.eleventh,
                            "Start-Process",
                            R"("C:\Program Files\Ravelin\Ravelin.exe")",
                        }));
        EXPECT_EQ(msiexec_arguments(package, c.mode), (Args{"/i", package, c.options, "/promptrestart"}));
    }
    // What PowerShell receives as one command line, as shipped.
    EXPECT_EQ(windows_command_line(powershell_arguments(package, InstallMode::passive, own)),
              R"(-NoProfile -windowstyle hidden Start-Process -Wait -FilePath $env:SYSTEMROOT\System32\msiexec.exe )"
              R"(-ArgumentList /i, "\"\"\"C:\Users\Ana Lima\AppData\Local\Temp\ravelin-update-1\Ravelin.msi\"\"\"" )"
              R"(", /passive, /promptrestart;" Start-Process "\"C:\Program Files\Ravelin\Ravelin.exe\"")");
}

TEST(UpdateWindowsInstall, FindsProgramsBySystemRoot) {
    EXPECT_EQ(powershell_program(std::string(R"(C:\Windows)")), R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)");
    EXPECT_EQ(powershell_program(std::nullopt), "powershell.exe");
    EXPECT_EQ(msiexec_program(std::string(R"(D:\WINNT)")), R"(D:\WINNT\System32\msiexec.exe)");
    EXPECT_EQ(msiexec_program(std::nullopt), "msiexec.exe");
}

TEST(UpdateWindowsInstall, NamesTheElevatedTaskAndTheMovedPackage) {
    struct Case {
        const char* executable;
        const char* task;  // nullptr: no task
        const char* moved;
    };
    const Case cases[] = {
        {"/opt/ravelin/Ravelin.exe", "Update Ravelin - Skip UAC", "Ravelin.msi"},
        {"Ravelin.exe", "Update Ravelin - Skip UAC", "Ravelin.msi"},
        {"/opt/ravelin/ravelin", "Update ravelin - Skip UAC", "ravelin.msi"},
        {"/opt/my.exe.tool.exe", "Update my.tool - Skip UAC", "my.exe.tool.msi"},
        {"/opt/a.exe.exe", "Update a - Skip UAC", "a.exe.msi"},
        {"/opt/a..exeexe", "Update a.exe - Skip UAC", "a..msi"},  // one pass: what a removal joins stays
        {"/opt/Ravelin.EXE", "Update Ravelin.EXE - Skip UAC", "Ravelin.msi"},
        {"/opt/Ravelin Launcher.exe", "Update Ravelin Launcher - Skip UAC", "Ravelin Launcher.msi"},
        {"/opt/R\xC3\xA4velin.exe", "Update R\xC3\xA4velin - Skip UAC", "R\xC3\xA4velin.msi"},
        {"/opt/R\xE4velin.exe", nullptr, "R\xE4velin.msi"},  // Latin-1 bytes: not Unicode text
        {"/opt/.exe", "Update  - Skip UAC", ".exe.msi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        const auto task = elevated_task_name(c.executable);
        if (c.task) {
            ASSERT_TRUE(task.has_value());
            EXPECT_EQ(*task, c.task);
        } else {
            EXPECT_FALSE(task.has_value());
        }
        EXPECT_EQ(moved_package_name(c.executable).string(), c.moved);
    }
}

class ChooseInstaller : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        folder_ = std::filesystem::temp_directory_path() / ("ravelin-choose-" + std::to_string(random()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    void file(const std::string& relative) {
        std::filesystem::create_directories((folder_ / relative).parent_path());
        std::ofstream(folder_ / relative) << "x";
    }

    // The raw listing of the folder, in the order the system returns it.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        DIR* dir = opendir(folder_.c_str());
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        return names;
    }

    std::filesystem::path folder_;
};

TEST_F(ChooseInstaller, IgnoresEverythingButTopLevelExeAndMsi) {
    for (const char* name : {"readme.txt", "Setup.EXE", "package.MSI", "setup.exe.txt", "exe", "msi", ".exe", "x.exe.",
                             "nested/inner.msi", "deeper/a/b.exe", "setupexe", "app.msix", "app.ex"}) {
        file(name);
    }
    EXPECT_FALSE(choose_installer(folder_).has_value());
}

TEST_F(ChooseInstaller, TakesTheFirstInListingOrder) {
    // Enough names that alphabetical and listing order differ on any common file system.
    const std::vector<std::string> names = {"zeta.msi", "alpha.exe", "mid.txt", "beta.msi", "omega.exe", "q.msi",
                                            "c.exe", "k.msi", "b.txt", "y.exe"};
    for (const auto& name : names) file(name);
    std::string expected;
    for (const auto& name : listing()) {
        if (name.ends_with(".exe") || name.ends_with(".msi")) {
            expected = name;
            break;
        }
    }
    const auto installer = choose_installer(folder_);
    ASSERT_TRUE(installer.has_value());
    EXPECT_EQ(installer->path, folder_ / expected);
    EXPECT_EQ(installer->kind, expected.ends_with(".exe") ? InstallerKind::exe : InstallerKind::msi);
}

TEST_F(ChooseInstaller, TellsExeFromMsi) {
    file("sub/other.exe");
    file("Ravelin_2.0.0_x64_en-US.msi");
    auto installer = choose_installer(folder_);
    ASSERT_TRUE(installer.has_value());
    EXPECT_EQ(installer->kind, InstallerKind::msi);
    EXPECT_EQ(installer->path, folder_ / "Ravelin_2.0.0_x64_en-US.msi");

    std::filesystem::remove(folder_ / "Ravelin_2.0.0_x64_en-US.msi");
    file("Ravelin-setup.exe");
    installer = choose_installer(folder_);
    ASSERT_TRUE(installer.has_value());
    EXPECT_EQ(installer->kind, InstallerKind::exe);
    EXPECT_EQ(installer->path, folder_ / "Ravelin-setup.exe");
}

}  // namespace
}  // namespace ravelin::update
