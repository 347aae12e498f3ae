// POSIX side of interfaces/system.hpp: the system's own values.
//
// Folders come from the environment alone (XDG variables, $HOME), never from the password
// database: a user who clears or points HOME elsewhere is taken at their word, and a missing HOME
// is reported as "no folder" rather than guessed.
#include "interfaces/system.hpp"

#include <cstdlib>
#include <system_error>

namespace ravelin::platform {
namespace {

std::vector<std::string>& argument_store() {
    static std::vector<std::string> arguments;
    return arguments;
}

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

// XDG base folders: the variable when it holds an absolute path, else $HOME/<fallback>.
std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* fallback) {
    if (auto path = absolute_env(variable)) return path;
    if (auto home = absolute_env("HOME")) return *home / fallback;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> environment(const char* name) {
    if (name == nullptr) return std::nullopt;
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> roaming_data_folder() {
    return xdg_folder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> local_data_folder() {
    return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> log_folder(std::string_view identifier) {
    auto state = xdg_folder("XDG_STATE_HOME", ".local/state");
    if (!state) return std::nullopt;
    return *state / identifier;
}

std::filesystem::path temp_folder() {
    if (auto path = absolute_env("TMPDIR")) return *path;
    return "/tmp";
}

// Administrators configure POSIX installs through the package and its build settings alone.
std::optional<PolicyValue> policy_dword(std::string_view, std::string_view) { return std::nullopt; }

std::optional<std::filesystem::path> own_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

void remember_arguments(int argc, char** argv) {
    auto& store = argument_store();
    store.clear();
    for (int i = 1; i < argc && argv != nullptr; ++i)
        if (argv[i] != nullptr) store.emplace_back(argv[i]);
}

const std::vector<std::string>& current_arguments() { return argument_store(); }

}  // namespace ravelin::platform
