#pragma once
// The program's one command-line mode, started by the elevated update task from the installation
// folder: it installs the package that the update flow moved into the user's temporary folder, but
// only a copy that no other program of the user can change, signed by the signer of this program.
// Whatever a program of the user puts at that path is otherwise installed with administrator rights.
#include <filesystem>
#include <optional>
#include <string_view>

#include "interfaces/code_signing.hpp"
#include "interfaces/files.hpp"
#include "interfaces/processes.hpp"
#include "update/flow.hpp"

namespace ravelin::update {

inline constexpr std::string_view kInstallUpdateOption = "--install-update";

struct ElevatedInstallContext {
    platform::Processes& processes;
    platform::Files& files;
    platform::CodeSigning& signing;
    InstallMode mode = InstallMode::passive;
    // Where the installer writes its log (as the update flow's installs do); none without a log folder.
    std::optional<std::filesystem::path> installer_log_folder;
};

// Starts the Windows Installer on a protected copy of the moved package, and logs each step and every
// refusal. The installer is not waited for: it replaces this very program, which must have ended by
// then (a program still running would be replaced only at the next restart of Windows); the next
// start of the program reports how it went from the installer's log. The package is taken away from
// the temporary folder once it was looked at. Returns the process's exit code: 0 when the installer
// was started, 1 when nothing is installed.
int install_moved_package(const ElevatedInstallContext& context);

}  // namespace ravelin::update
