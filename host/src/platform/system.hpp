#pragma once
// What the core needs from the operating system, outside any GUI toolkit. The POSIX implementation
// lives in platform/posix; a Windows one would sit beside it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ravelin::platform {

struct ProcessResult {
    int exit_code = -1;
    std::string output;  // standard output, when collected
};

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // Starts a program (a bare name is looked up on PATH) without waiting. False if it could not start.
    virtual bool start(const std::string& program, const std::vector<std::string>& args) = 0;
    // Starts a program and waits for it; nullopt if it could not be started.
    virtual std::optional<ProcessResult> run(const std::string& program, const std::vector<std::string>& args,
                                             bool collect_output) = 0;
};

ProcessLauncher& system_processes();

std::optional<std::string> environment(const char* name);

// Roaming application data: $XDG_CONFIG_HOME if set and absolute, else $HOME/.config.
std::optional<std::filesystem::path> roaming_data_folder();
// Local application data (web view profile): $XDG_DATA_HOME if set and absolute, else $HOME/.local/share.
std::optional<std::filesystem::path> local_data_folder();
// The system's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path temp_folder();

// The running program's own executable and the arguments it was started with (argv[1..]).
std::optional<std::filesystem::path> own_executable();
void remember_arguments(int argc, char** argv);
const std::vector<std::string>& current_arguments();

// Ends the process at once with `code`, without running destructors or waiting for worker threads.
[[noreturn]] void exit_process(int code);

}  // namespace ravelin::platform
