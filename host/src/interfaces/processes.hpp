#pragma once
// Starting programs and what the core asks about its own process, behind one small interface so that
// the update flow can be driven by a recording fake. platform/posix passes argument vectors as they
// are; a Windows implementation builds the command line with update::windows_command_line.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ravelin::platform {

// A window of the platform's window layer, opaque to the core (Windows: an HWND); null for none.
using WindowHandle = void*;

struct ProcessResult {
    int exit_code = -1;
    std::string output;  // standard output, when collected
};

// What this user may do to the installed program.
struct InstallRights {
    bool own_folder_writable = true;  // files can be made in the running program's own folder
    bool administrator = true;        // the user is an administrator, elevated or able to be
};

class Processes {
  public:
    virtual ~Processes() = default;

    // Starts a program (a bare name is looked up on the search path) without waiting. False if it
    // could not start. A console program gets no console window.
    virtual bool start(const std::string& program, const std::vector<std::string>& args) = 0;
    // Starts an installer program (a full path) without waiting. One that asks for administrator
    // rights gets the system's consent prompt (Windows: through the shell), owned by `owner` so that
    // it comes up in front of that window rather than as a flashing taskbar button. False if it could
    // not start, the user declining at that prompt included, and for anything that is not a file.
    virtual bool start_installer(const std::string& program, const std::vector<std::string>& args,
                                 WindowHandle owner) = 0;
    // Starts a program and waits for it; nullopt if it could not be started. A console program gets
    // no console window.
    virtual std::optional<ProcessResult> run(const std::string& program, const std::vector<std::string>& args,
                                             bool collect_output) = 0;

    // A variable of this process's environment; nullopt when it is not set (set but empty is "").
    virtual std::optional<std::string> environment(const char* name) = 0;
    // The running program's own executable, absolute; nullopt when it cannot be determined.
    virtual std::optional<std::filesystem::path> own_executable() = 0;
    // The arguments this process was started with, without the program name.
    virtual std::vector<std::string> current_arguments() = 0;

    // The folder of the system's own programs (Windows: System32), UTF-8; nullopt where system
    // programs are found on the search path.
    virtual std::optional<std::string> system_folder() = 0;
    // Whether this user could replace the program's own files. Where it cannot be told, both count
    // as true.
    virtual InstallRights install_rights() = 0;
};

// The implementation of the system the program runs on.
Processes& system_processes();

// Ends the process at once with `code`: output streams are flushed, but no destructors, exit
// handlers or worker threads are waited for.
[[noreturn]] void exit_process(int code);

}  // namespace ravelin::platform
