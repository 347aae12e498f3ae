// POSIX side of interfaces/processes.hpp.
//
// Programs are started with fork + execvp rather than posix_spawnp: a close-on-exec pipe carries
// the child's errno back when exec fails, so "could not be started" never has to be guessed from an
// exit status of 127 (which a real program may well return). Between fork and exec the child only
// makes async-signal-safe calls; everything it needs is prepared beforehand.
#include "interfaces/processes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "interfaces/system.hpp"

namespace ravelin::platform {
namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// argv for execvp; the strings live as long as the caller's vectors.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// In a freshly forked child: restore what a new program expects, then exec. On failure the errno
// goes down `report` and the child ends. Only async-signal-safe calls here.
[[noreturn]] void exec_child(char* const* argv, int report, int stdout_fd) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    if (stdout_fd >= 0 && ::dup2(stdout_fd, STDOUT_FILENO) < 0) {
        const int err = errno;
        [[maybe_unused]] const auto n = ::write(report, &err, sizeof err);
        ::_exit(127);
    }
    ::execvp(argv[0], argv);
    const int err = errno;
    [[maybe_unused]] const auto n = ::write(report, &err, sizeof err);
    ::_exit(127);
}

// Reads the exec report: true when the pipe closed without one (the program is running).
bool exec_succeeded(int report) {
    int err = 0;
    ssize_t got;
    do {
        got = ::read(report, &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    return got == 0;
}

int wait_for(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);  // as shells report it
    return -1;
}

class PosixProcesses final : public Processes {
  public:
    bool start(const std::string& program, const std::vector<std::string>& args) override {
        if (program.empty()) return false;
        auto argv = make_argv(program, args);
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return false;

        // Double fork: the middle child exits at once and is reaped here, so the program ends up
        // with init as its parent and never lingers as our zombie, even if we outlive it.
        const pid_t middle = ::fork();
        if (middle < 0) {
            close_fd(report[0]);
            close_fd(report[1]);
            return false;
        }
        if (middle == 0) {
            const pid_t grandchild = ::fork();
            if (grandchild < 0) {
                const int err = errno;
                [[maybe_unused]] const auto n = ::write(report[1], &err, sizeof err);
                ::_exit(1);
            }
            if (grandchild == 0) exec_child(argv.data(), report[1], -1);
            ::_exit(0);
        }
        close_fd(report[1]);
        wait_for(middle);
        const bool ok = exec_succeeded(report[0]);
        close_fd(report[0]);
        return ok;
    }

    std::optional<ProcessResult> run(const std::string& program, const std::vector<std::string>& args,
                                     bool collect_output) override {
        if (program.empty()) return std::nullopt;
        auto argv = make_argv(program, args);
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return std::nullopt;
        int output[2] = {-1, -1};
        if (collect_output && ::pipe2(output, O_CLOEXEC) != 0) {
            close_fd(report[0]);
            close_fd(report[1]);
            return std::nullopt;
        }

        const pid_t child = ::fork();
        if (child == 0) exec_child(argv.data(), report[1], output[1]);
        close_fd(report[1]);
        close_fd(output[1]);
        if (child < 0) {
            close_fd(report[0]);
            close_fd(output[0]);
            return std::nullopt;
        }

        const bool started = exec_succeeded(report[0]);
        close_fd(report[0]);
        ProcessResult result;
        if (output[0] >= 0) {
            // Drained before waiting: a child writing more than a pipe holds would otherwise block.
            char buffer[16384];
            while (true) {
                const ssize_t n = ::read(output[0], buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                if (started) result.output.append(buffer, static_cast<std::size_t>(n));
            }
            close_fd(output[0]);
        }
        result.exit_code = wait_for(child);
        if (!started) return std::nullopt;
        return result;
    }

    std::optional<std::string> environment(const char* name) override { return platform::environment(name); }
    std::optional<std::filesystem::path> own_executable() override { return platform::own_executable(); }
    std::vector<std::string> current_arguments() override { return platform::current_arguments(); }

    // No shell in between and no consent prompt here: an installer is a program like any other.
    bool start_installer(const std::string& program, const std::vector<std::string>& args,
                         WindowHandle /*owner*/) override {
        return start(program, args);
    }

    // System programs are found on the search path.
    std::optional<std::string> system_folder() override { return std::nullopt; }

    // The installer the flow starts is a Windows one; nothing here says whether it could install.
    InstallRights install_rights() override { return {}; }
};

}  // namespace

Processes& system_processes() {
    static PosixProcesses processes;
    return processes;
}

void exit_process(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace ravelin::platform
