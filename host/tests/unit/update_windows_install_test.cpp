/*
 * Pins the exact text that the Windows install step of an update produces, from table cases
 * compared value by value. Arguments pass through two layers: powershell_arguments() builds the
 * list with its paths escaped as PowerShell strings, then windows_command_line() quotes each item
 * again for the process command line. A small reader of PowerShell strings, written here, turns
 * the escaped tokens back into paths, so that escaping is checked by its meaning as well as by its
 * spelling. The remaining tests cover where system programs are found, the names derived from the
 * running executable, and the choice of the installer from a folder listing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/windows_install.hpp"

namespace ravelin::update {
namespace {

using Args = std::vector<std::string>;

// An argument gets quotes when it is empty or holds white space or a double quote; otherwise it
// passes unchanged. Inside quotes, backslashes are doubled only where they run up to a quote, be
// it an inner one or the closing one.
TEST(UpdateWindowsInstall, QuotesOneArgument) {
    struct Case {
        std::string argument;
        const char* quoted;
    };
    // Counting for the inner quote: one backslash before it becomes two, plus one that escapes the
    // quote, three in all; two backslashes become five. At the closing quote nothing is escaped,
    // so the two at the end of "x \\" become four.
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
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"},  // trailing backslash before the closing quote
        {R"(C:\Temp\x.msi)", R"(C:\Temp\x.msi)"},             // backslashes alone stay as they are
        {R"(a\\b c)", R"("a\\b c")"},                         // not before a quote: literal
        {R"(a\"b)", R"("a\\\"b")"},                           // one backslash before a quote
        {R"(a\\"b)", R"("a\\\\\"b")"},                        // two backslashes before a quote
        {R"(\\server\share\)", R"(\\server\share\)"},         // no quoting needed: untouched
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

// Each argument is quoted on its own and joined by a single space. An empty list gives an empty
// line, while a list with one empty argument gives a pair of quotes, so that the argument is not
// lost.
TEST(UpdateWindowsInstall, JoinsACommandLine) {
    struct Case {
        Args arguments;
        const char* line;
    };
    // In the last row "a\" needs no quotes, so its backslash stands before the separating space
    // and stays single.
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
    // Both paths contain a space, so a missing layer of quotes would split them.
    const std::string package = R"(C:\Users\Ana Lima\AppData\Local\Temp\ravelin-update-1\Ravelin.msi)";
    const std::string own = R"(C:\Program Files\Ravelin\Ravelin.exe)";
    struct Case {
        InstallMode mode;
        const char* options;
        // The item at index 10. It opens with a comma because it continues the PowerShell array
        // that "/i," began, and its semicolon ends the first Start-Process statement. Together
        // with -Wait this starts the program again after msiexec is done.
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
        // The package sits in three quotes: the outermost delimits the PowerShell string and the
        // doubled one inside reads as one literal quote, so msiexec gets the path quoted. The
        // program's path needs the one delimiting pair alone.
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
        // Started directly, msiexec gets the bare path as one list item; no PowerShell escaping
        // may leak into it.
        EXPECT_EQ(msiexec_arguments(package, c.mode), (Args{"/i", package, c.options, "/promptrestart"}));
    }
    // With the installer's log: its options and the quoted, escaped log file before the program's start.
    const std::string log = R"(C:\Users\Ana Lima\AppData\Local\ravelin\logs\msiexec-1.2.0.log)";
    // With a log the list grows from 13 to 14 items. The mode item now ends in a comma instead of
    // the semicolon, and the semicolon moves behind the log file, which has become the last
    // element of the array.
    EXPECT_EQ(powershell_arguments(package, InstallMode::quiet, own, log),
              (Args{"-NoProfile", "-windowstyle", "hidden", "Start-Process", "-Wait", "-FilePath",
                    R"($env:SYSTEMROOT\System32\msiexec.exe)", "-ArgumentList", "/i,",
                    R"("""C:\Users\Ana Lima\AppData\Local\Temp\ravelin-update-1\Ravelin.msi""")",
                    ", /quiet, /promptrestart, /l*v,",
                    R"("""C:\Users\Ana Lima\AppData\Local\ravelin\logs\msiexec-1.2.0.log""";)",
                    "Start-Process", R"("C:\Program Files\Ravelin\Ravelin.exe")"}));
    // Index 11 is the log token. The dollar sign, the backtick and the quote each gain a backtick
    // in front, while the backslashes stay single, since PowerShell gives them no meaning.
    EXPECT_EQ(powershell_arguments(package, InstallMode::quiet, own, std::string(R"(C:\U\$a`b"\m.log)"))[11],
              R"("""C:\U\`$a``b`"\m.log""";)");
    EXPECT_EQ(msiexec_arguments(package, InstallMode::quiet, log),
              (Args{"/i", package, "/quiet", "/promptrestart", "/l*v", log}));
    // What PowerShell receives as one command line, as shipped.
    EXPECT_EQ(
        windows_command_line(powershell_arguments(package, InstallMode::passive, own)),
        R"(-NoProfile -windowstyle hidden Start-Process -Wait -FilePath $env:SYSTEMROOT\System32\msiexec.exe )"
        R"(-ArgumentList /i, "\"\"\"C:\Users\Ana Lima\AppData\Local\Temp\ravelin-update-1\Ravelin.msi\"\"\"" )"
        R"(", /passive, /promptrestart;" Start-Process "\"C:\Program Files\Ravelin\Ravelin.exe\"")");
}

// How PowerShell reads one double-quoted string token: a backtick takes the next character
// literally, a doubled quote is one literal quote, an unescaped "$" would expand, and a lone quote
// ends the string. The typographic double quotes count as '"'. Nullopt when the token is not one
// whole string without expansion.
std::optional<std::string> powershell_string_value(std::string_view token) {
    // Returns a length instead of a bool because the typographic quotes take three bytes each in
    // UTF-8, and the reader must step over the whole character.
    const auto quote_at = [&](std::size_t at) -> std::size_t {  // length of a double quote at `at`, or 0
        if (at < token.size() && token[at] == '"') return 1;
        // substr() throws beyond the end, but a caller passes at most token.size(), where the view
        // is empty and nothing matches.
        for (const std::string_view q : {"\xE2\x80\x9C", "\xE2\x80\x9D", "\xE2\x80\x9E"})
            if (token.substr(at).starts_with(q)) return q.size();
        return 0;
    };
    // The opening quote's length is also the index of the first content byte; 0 means that the
    // token does not start with a quote.
    std::size_t at = quote_at(0);
    if (at == 0) return std::nullopt;
    std::string value;
    while (at < token.size()) {
        // Looked at before the quotes, so that an escaped quote is taken as text and cannot close
        // the string. A backtick as the last byte has nothing to take.
        if (token[at] == '`') {
            if (++at == token.size()) return std::nullopt;
            const std::size_t quote = quote_at(at);
            const std::size_t length = quote ? quote : 1;
            // Before other characters PowerShell may read a backtick as a control code, "n" for a
            // line feed for instance, so just the escapes that give the character itself are
            // accepted.
            if (!quote && std::string_view("$`").find(token[at]) == std::string_view::npos)
                return std::nullopt;
            value.append(token.substr(at, length));
            at += length;
        } else if (const std::size_t quote = quote_at(at)) {
            // Two quotes in a row add the first one to the value and skip both; the lengths are
            // added separately because the two may be of different kinds.
            if (const std::size_t next = quote_at(at + quote)) {
                value.append(token.substr(at, quote));
                at += quote + next;
            } else {
                // A lone quote closes the string, which is right only on the last character. In
                // "a"b" the quote after the a closes with two bytes left, so the result is
                // nullopt.
                return at + quote == token.size() ? std::optional<std::string>(value) : std::nullopt;
            }
        } else if (token[at] == '$') {
            // Stricter than PowerShell, which leaves some dollar signs literal, such as one right
            // before the closing quote: every one must come escaped.
            return std::nullopt;
        } else {
            value += token[at++];
        }
    }
    return std::nullopt;  // never closed
}

TEST(UpdateWindowsInstall, PathsStayLiteralInsidePowerShellStrings) {
    const std::string folder = R"(C:\Users\Ana\AppData\Local\Temp\)";
    // Each path would change the command if it were pasted in raw: by expansion, by a quote that
    // ends the string, or by a final backtick that escapes the closing quote. The literal with the
    // typographic quotes is split because a hex escape would otherwise take the "d" of "drei" as a
    // further digit.
    const std::vector<std::string> hostile = {
        folder + R"(plain\Ravelin.msi)",
        folder + R"(a$b\Ravelin.msi)",
        folder + R"($(Remove-Item C:\x)\Ravelin.msi)",
        folder + R"($env:USERNAME\Ravelin.msi)",
        folder + R"(${x}\Ravelin.msi)",
        folder + "back`tick\\`n`$x\\Ravelin.msi",
        folder + "ends-with-backtick`",
        folder + "quo\"te\\Ravelin.msi",
        folder +
            "\xE2\x80\x9C"
            "drei\xE2\x80\x9D \xE2\x80\x9E\\Ravelin.msi",
        folder + "$",
    };
    for (const auto& path : hostile) {
        SCOPED_TRACE(path);
        const Args args = powershell_arguments(path, InstallMode::passive, path);
        // Fatal on failure, since the checks below index up to 12.
        ASSERT_EQ(args.size(), 13u);
        // msiexec receives the package path between quotes of its own, exactly as it is.
        EXPECT_EQ(powershell_string_value(args[9]), "\"" + path + "\"");
        EXPECT_EQ(powershell_string_value(args[12]), path);
        // Nothing but the two paths changes, and the direct Windows Installer start sees the path as is.
        EXPECT_EQ(args[6], R"($env:SYSTEMROOT\System32\msiexec.exe)");
        EXPECT_EQ(args[10], ", /passive, /promptrestart;");
        EXPECT_EQ(msiexec_arguments(path, InstallMode::passive)[1], path);
    }
    // The model itself refuses what PowerShell would expand or end early.
    EXPECT_EQ(powershell_string_value(R"("a$b")"), std::nullopt);
    EXPECT_EQ(powershell_string_value(R"("a"b")"), std::nullopt);
    // Here the backtick takes the last quote as text, so the string is never closed.
    EXPECT_EQ(powershell_string_value("\"a`\""), std::nullopt);
    // The accepting case: the escaped dollar sign and the doubled quote each give one character.
    EXPECT_EQ(powershell_string_value("\"a`$b\"\"c\""), "a$b\"c");
}

// SYSTEMROOT decides where it is set; else the system's own folder; a bare name only without both.
TEST(UpdateWindowsInstall, FindsSystemProgramsByFullPath) {
    struct Case {
        std::optional<std::string> systemroot;
        std::optional<std::string> system_folder;
        const char* powershell;
        const char* msiexec;
        const char* schtasks;
    };
    // System32 is appended to SYSTEMROOT, whereas the system folder already is that directory. The
    // second row sets both, to different drives, to show which one wins.
    const Case cases[] = {
        {R"(C:\Windows)", std::nullopt, R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)",
         R"(C:\Windows\System32\msiexec.exe)", "schtasks"},
        {R"(D:\WINNT)", R"(C:\Windows\system32)",
         R"(D:\WINNT\System32\WindowsPowerShell\v1.0\powershell.exe)", R"(D:\WINNT\System32\msiexec.exe)",
         R"(C:\Windows\system32\schtasks.exe)"},
        {std::nullopt, R"(C:\Windows\system32)",
         R"(C:\Windows\system32\WindowsPowerShell\v1.0\powershell.exe)", R"(C:\Windows\system32\msiexec.exe)",
         R"(C:\Windows\system32\schtasks.exe)"},
        {std::nullopt, std::nullopt, "powershell.exe", "msiexec.exe", "schtasks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.powershell);
        EXPECT_EQ(powershell_program(c.systemroot, c.system_folder), c.powershell);
        EXPECT_EQ(msiexec_program(c.systemroot, c.system_folder), c.msiexec);
        // Takes no SYSTEMROOT at all, so the first row, which sets nothing else, falls back to the
        // bare name.
        EXPECT_EQ(schtasks_program(c.system_folder), c.schtasks);
    }
}

TEST(UpdateWindowsInstall, NamesTheElevatedTaskAndTheMovedPackage) {
    struct Case {
        const char* executable;
        const char* task;  // nullptr: no task
        const char* moved;
    };
    // The two names follow different rules. The task name drops each ".exe" of the file name, in
    // lower case only; the package name replaces just the last extension, whatever its case. A
    // name that is nothing but ".exe" has no extension for std::filesystem, so ".msi" is appended
    // to it.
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
#ifdef _WIN32
        // Windows file names are UTF-16, so none is ever "not Unicode"; and a narrow string would be
        // read in the ANSI code page, so the UTF-8 rows go in as UTF-8.
        if (c.task == nullptr) continue;
        const std::string_view bytes = c.executable;
        const std::filesystem::path executable(std::u8string(bytes.begin(), bytes.end()));
#else
        const std::filesystem::path executable(c.executable);
#endif
        const auto task = elevated_task_name(executable);
        if (c.task) {
            ASSERT_TRUE(task.has_value());
            EXPECT_EQ(*task, c.task);
        } else {
            EXPECT_FALSE(task.has_value());
        }
        EXPECT_EQ(moved_package_name(executable).string(), c.moved);
    }
}

// The first entry, in the order given, whose extension is exactly ".exe" or ".msi" in lower case
// wins. A bare ".exe" does not count, as it is a name without an extension.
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
        // Stops the test on a mismatch, so that the installer is dereferenced below only when
        // there is one.
        ASSERT_EQ(installer.has_value(), c.chosen.has_value());
        if (!c.chosen) continue;
        EXPECT_EQ(installer->path, folder / *c.chosen);
        // The last extension decides the kind: "setup.msi.exe" is an exe.
        EXPECT_EQ(installer->kind, c.chosen->ends_with(".exe") ? InstallerKind::exe : InstallerKind::msi);
    }
}

}  // namespace
}  // namespace ravelin::update
