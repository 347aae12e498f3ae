#pragma once
// The command lines and names of the Windows install step. Pure: no process is started here.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/flow.hpp"

namespace ravelin::update {

// One argument quoted so that CommandLineToArgvW (and the MSVC runtime) read it back unchanged.
std::string quote_windows_argument(std::string_view argument);
// The arguments quoted one by one and joined by single blanks.
std::string windows_command_line(const std::vector<std::string>& arguments);

// Windows Installer options of an install mode.
std::vector<std::string> install_mode_options(InstallMode mode);

// `systemroot`: the value of SYSTEMROOT, nullopt when the variable is not set; it decides when set.
// Otherwise the program lies in `system_folder` (the system's own programs, System32), and only
// without that is it named bare.
std::string powershell_program(const std::optional<std::string>& systemroot,
                               const std::optional<std::string>& system_folder);
std::string msiexec_program(const std::optional<std::string>& systemroot,
                            const std::optional<std::string>& system_folder);
// The task scheduler's program: in `system_folder`, else by bare name.
std::string schtasks_program(const std::optional<std::string>& system_folder);

// Text made literal inside a PowerShell double-quoted string: a backtick goes before "$", the
// backtick itself and every double quote, so that a path holding them cannot expand variables, run
// sub-expressions or end the string.
std::string powershell_escape(std::string_view text);

// PowerShell runs the installer on `package`, waits for it and then starts `own_executable` again.
// With `log_file` the installer writes its verbose log there ("/l*v"). The paths stand inside
// PowerShell double quotes, escaped as above.
std::vector<std::string> powershell_arguments(std::string_view package, InstallMode mode,
                                              std::string_view own_executable,
                                              const std::optional<std::string>& log_file = std::nullopt);
// The Windows Installer started directly: "/i", package, the mode's options, "/promptrestart", and
// with `log_file` "/l*v" and the log file.
std::vector<std::string> msiexec_arguments(std::string_view package, InstallMode mode,
                                           const std::optional<std::string>& log_file = std::nullopt);

// "Update <file name without any ".exe"> - Skip UAC"; nullopt when the file name is not UTF-8.
std::optional<std::string> elevated_task_name(const std::filesystem::path& own_executable);
// The executable's file name with its extension replaced by "msi".
std::filesystem::path moved_package_name(const std::filesystem::path& own_executable);

enum class InstallerKind { exe, msi };
struct Installer {
    InstallerKind kind;
    std::filesystem::path path;
};
// The first of `listing` (the names of `folder`'s top-level entries, in directory-listing order)
// whose extension is exactly "exe" or "msi". Later entries are not looked at.
std::optional<Installer> choose_installer(const std::filesystem::path& folder,
                                          const std::vector<std::string>& listing);

}  // namespace ravelin::update
