/*
 * Builds the texts the Windows install step needs: quoted command lines, program paths, argument
 * lists for PowerShell and msiexec, a task name, and the choice of installer from a folder
 * listing. Two kinds of quoting are kept apart. powershell_arguments escapes paths for
 * PowerShell's own parser, while quote_windows_argument and windows_command_line quote finished
 * arguments for the process command line. Both argument builders take their mode switches from
 * install_mode_options. The functions share no state and depend only on their parameters.
 */
#include "update/windows_install.hpp"

#include "util/text.hpp"
#include "util/utf8_path.hpp"

namespace ravelin::update {

std::string quote_windows_argument(std::string_view argument) {
    // An empty argument must get quotes or it would vanish from the command line. Backslashes
    // alone need none, so C:\a\b passes unchanged.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each is doubled and the quote escaped.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        out += c;
        backslashes = 0;
    }
    // The closing quote follows, so trailing backslashes are doubled as well.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string windows_command_line(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) {
        // line is empty only before the first argument, since even an empty argument is quoted to
        // two characters.
        if (!line.empty()) line += ' ';
        line += quote_windows_argument(argument);
    }
    return line;
}

std::vector<std::string> install_mode_options(InstallMode mode) {
    switch (mode) {
        case InstallMode::basic_ui:
            return {"/qb+"};
        case InstallMode::quiet:
            return {"/quiet"};
        case InstallMode::passive:
            return {"/passive"};
    }
    // Reached only by a value outside the named enumerators. As the switch has no default label,
    // compilers can warn when a new mode is not handled.
    return {"/passive"};
}

// A bare name would be looked up in the program's own folder and the current folder before the
// system's, where a planted file would run instead.
std::string powershell_program(const std::optional<std::string>& systemroot,
                               const std::optional<std::string>& system_folder) {
    // SYSTEMROOT names the Windows folder, so System32 is added here; system_folder already is
    // that folder.
    if (systemroot) return *systemroot + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
    if (system_folder) return *system_folder + "\\WindowsPowerShell\\v1.0\\powershell.exe";
    return "powershell.exe";
}

std::string msiexec_program(const std::optional<std::string>& systemroot,
                            const std::optional<std::string>& system_folder) {
    if (systemroot) return *systemroot + "\\System32\\msiexec.exe";
    if (system_folder) return *system_folder + "\\msiexec.exe";
    return "msiexec.exe";
}

std::string schtasks_program(const std::optional<std::string>& system_folder) {
    return system_folder ? *system_folder + "\\schtasks.exe" : "schtasks";
}

std::string powershell_escape(std::string_view text) {
    // PowerShell takes the typographic double quotes U+201C, U+201D and U+201E (UTF-8 below) for '"'.
    constexpr std::string_view kTypographicQuotes[] = {"\xE2\x80\x9C", "\xE2\x80\x9D", "\xE2\x80\x9E"};
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        bool special = c == '$' || c == '`' || c == '"';
        // The comparison is bytewise at each position, so the backtick lands before the first of a
        // quote's three bytes; the other two match nothing and follow unchanged, which keeps the
        // UTF-8 sequence whole.
        for (const auto quote : kTypographicQuotes) special = special || text.substr(at).starts_with(quote);
        if (special) out += '`';
        out += c;
    }
    return out;
}

std::vector<std::string> powershell_arguments(std::string_view package, InstallMode mode,
                                              std::string_view own_executable,
                                              const std::optional<std::string>& log_file) {
    // Continues the PowerShell list after the package, hence the leading comma. Passive mode
    // without a log gives ", /passive, /promptrestart;". With a log the text ends in "/l*v,"
    // instead, so the log path becomes the last element and carries the ";" itself.
    std::string options = ", ";
    bool first = true;
    for (const auto& option : install_mode_options(mode)) {
        if (!first) options += ", ";
        options += option;
        first = false;
    }
    options += log_file ? ", /promptrestart, /l*v," : ", /promptrestart;";
    // From the first Start-Process on, the pieces form one script when joined by blanks.
    // $env:SYSTEMROOT is left for PowerShell to expand, so it must not go through
    // powershell_escape. Inside double quotes a doubled quote means one literal quote: """C:\a
    // b\x.msi""" has the value "C:\a b\x.msi", quotes included.
    std::vector<std::string> arguments = {
        "-NoProfile",
        "-windowstyle",
        "hidden",
        "Start-Process",
        "-Wait",
        "-FilePath",
        "$env:SYSTEMROOT\\System32\\msiexec.exe",
        "-ArgumentList",
        "/i,",
        "\"\"\"" + powershell_escape(package) + "\"\"\"",
        options,
    };
    // In triple quotes like the package: msiexec receives the path quoted, whatever blanks it holds.
    if (log_file) arguments.push_back("\"\"\"" + powershell_escape(*log_file) + "\"\"\";");
    // The ";" before this ends the first statement, so the program starts again only after -Wait
    // has returned. One pair of quotes is enough, as the path is a single parameter value and not
    // part of a command line.
    arguments.emplace_back("Start-Process");
    arguments.push_back("\"" + powershell_escape(own_executable) + "\"");
    return arguments;
}

// Paths go in raw, one per element; quoting is left to the step that builds the command line, and
// quoting here too would do it twice.
std::vector<std::string> msiexec_arguments(std::string_view package, InstallMode mode,
                                           const std::optional<std::string>& log_file) {
    std::vector<std::string> arguments = {"/i", std::string(package)};
    for (auto& option : install_mode_options(mode)) arguments.push_back(std::move(option));
    arguments.emplace_back("/promptrestart");
    if (log_file) {
        // The log path has to be the very next argument, because msiexec takes it as the value of
        // this switch.
        arguments.emplace_back("/l*v");
        arguments.push_back(*log_file);
    }
    return arguments;
}

std::optional<std::string> elevated_task_name(const std::filesystem::path& own_executable) {
    std::string name;
    try {
        name = util::utf8_of(own_executable.filename());
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;  // not Unicode text
    }
    // The name is empty when the path ends in a separator, as in "dir/".
    if (name.empty() || !text::is_valid_utf8(name)) return std::nullopt;
    // Every occurrence in the name goes, not only the suffix, in one left-to-right pass: text that
    // a removal joins into a new ".exe" stays.
    std::string stripped;
    // The search is case-sensitive. "a.exe.exe" becomes "a", "App.EXE" stays as it is, and
    // ".e.exexe" loses its middle and leaves ".exe".
    std::size_t from = 0;
    for (std::size_t at; (at = name.find(".exe", from)) != std::string::npos; from = at + 4) {
        stripped.append(name, from, at - from);
    }
    stripped.append(name, from);
    return "Update " + stripped + " - Skip UAC";
}

std::filesystem::path moved_package_name(const std::filesystem::path& own_executable) {
    // replace_extension supplies the dot and swaps only the last extension: "app.v2.exe" gives
    // "app.v2.msi". The folder is dropped, so the result is a relative name.
    return own_executable.filename().replace_extension("msi");
}

std::optional<Installer> choose_installer(const std::filesystem::path& folder,
                                          const std::vector<std::string>& listing) {
    for (const auto& name : listing) {
        const std::filesystem::path entry = util::path_from_utf8(name);
        // extension() includes the dot, and a file named just ".exe" has none, so it is passed
        // over. Case counts: "Setup.EXE" does not match.
        const std::filesystem::path extension = entry.extension();
        if (extension == ".exe") return Installer{InstallerKind::exe, folder / entry};
        if (extension == ".msi") return Installer{InstallerKind::msi, folder / entry};
    }
    // Also the result for an empty listing, so callers must handle a folder that holds no
    // installer.
    return std::nullopt;
}

}  // namespace ravelin::update
