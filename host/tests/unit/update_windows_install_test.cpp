#include <gtest/gtest.h>

#include <optional>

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

TEST(ChooseInstaller, TakesTheFirstExeOrMsiOfTheListing) {
    const std::filesystem::path folder = "/tmp/ravelin-update-abc";
    struct Case {
        const char* name;
        std::vector<std::string> listing;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"nothing matches exactly",
         {"readme.txt", "Setup.EXE", "package.MSI", "setup.exe.txt", "exe", "msi", ".exe", "x.exe.",
          "setupexe", "app.msix", "app.ex", "nested"},
         std::nullopt},
        {"listing order, not alphabetical", {"zeta.txt", "zeta.msi", "alpha.exe", "beta.msi"}, "zeta.msi"},
        {"exe first", {"b.txt", "y.exe", "a.msi"}, "y.exe"},
        {"msi after upper-case exe",
         {"Setup.EXE", "Ravelin_2.0.0_x64_en-US.msi"},
         "Ravelin_2.0.0_x64_en-US.msi"},
        {"double extension", {"setup.msi.exe"}, "setup.msi.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto installer = choose_installer(folder, c.listing);
        ASSERT_EQ(installer.has_value(), c.chosen.has_value());
        if (!c.chosen) continue;
        EXPECT_EQ(installer->path, folder / *c.chosen);
        EXPECT_EQ(installer->kind, c.chosen->ends_with(".exe") ? InstallerKind::exe : InstallerKind::msi);
    }
}

}  // namespace
}  // namespace ravelin::update
