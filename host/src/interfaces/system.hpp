#pragma once
// What the core needs from the operating system, outside any GUI toolkit: the system's own values
// here, files and processes behind the interfaces of files.hpp and processes.hpp. The POSIX
// implementation lives in platform/posix; the Windows one sits beside it in platform/win32.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/files.hpp"
#include "interfaces/processes.hpp"

namespace ravelin::platform {

std::optional<std::string> environment(const char* name);

// Roaming application data (POSIX: $XDG_CONFIG_HOME if set and absolute, else $HOME/.config).
std::optional<std::filesystem::path> roaming_data_folder();
// Local application data, for the web view profile (POSIX: $XDG_DATA_HOME if set and absolute, else
// $HOME/.local/share).
std::optional<std::filesystem::path> local_data_folder();
// The folder of the log file (platform/log_file.hpp) of the application `identifier` (POSIX:
// $XDG_STATE_HOME if set and absolute, else $HOME/.local/state, then `identifier`; Windows: the local
// application data folder, then `identifier`\logs).
std::optional<std::filesystem::path> log_folder(std::string_view identifier);
// The system's temporary folder (POSIX: $TMPDIR if set and absolute, else /tmp).
std::filesystem::path temp_folder();

// A setting the administrators fixed for this program by policy. Windows: a DWORD value `name` under
// HKEY_LOCAL_MACHINE\`key`, else (where the machine sets none) under HKEY_CURRENT_USER\`key`, read
// in the 64-bit view; a value of another type counts as not set. POSIX has no such policies: nullopt.
struct PolicyValue {
    std::uint32_t value = 0;
    std::string source;  // where it was read, for the log: e.g. "HKLM\SOFTWARE\...\UpdatesEnabled"
};
std::optional<PolicyValue> policy_dword(std::string_view key, std::string_view name);

// The running program's own executable and the arguments it was started with (argv[1..]).
std::optional<std::filesystem::path> own_executable();
void remember_arguments(int argc, char** argv);
const std::vector<std::string>& current_arguments();

}  // namespace ravelin::platform
