#pragma once
// Starting programs and what the core asks about its own process, behind one small interface so that
// the update flow can be driven by a recording fake. platform/posix passes argument vectors as they
// are; a Windows implementation builds the command line with update::windows_command_line.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ravelin::platform {

struct ProcessResult {
    int exit_code = -1;
    std::string output;  // standard output, when collected
};

class Processes {
  public:
    virtual ~Processes() = default;

    // Starts a program (a bare name is looked up on the search path) without waiting. False if it
    // could not start.
    virtual bool start(const std::string& program, const std::vector<std::string>& args) = 0;
    // Starts a program and waits for it; nullopt if it could not be started.
    virtual std::optional<ProcessResult> run(const std::string& program, const std::vector<std::string>& args,
                                             bool collect_output) = 0;

    // A variable of this process's environment; nullopt when it is not set (set but empty is "").
    virtual std::optional<std::string> environment(const char* name) = 0;
    // The running program's own executable, absolute; nullopt when it cannot be determined.
    virtual std::optional<std::filesystem::path> own_executable() = 0;
    // The arguments this process was started with, without the program name.
    virtual std::vector<std::string> current_arguments() = 0;
};

// The implementation of the system the program runs on.
Processes& system_processes();

// Ends the process at once with `code`: output streams are flushed, but no destructors, exit
// handlers or worker threads are waited for.
[[noreturn]] void exit_process(int code);

}  // namespace ravelin::platform
