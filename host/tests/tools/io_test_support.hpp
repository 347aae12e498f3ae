#pragma once
// Helpers shared by the updater IO tests and the update benchmark: temporary folders, environment
// overrides, shell commands, and the loopback HTTPS server (https_server.py) with its test PKI. The
// folders and overrides serve the tests under Wine too; the rest starts POSIX programs.
#include <stdlib.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ravelin::testing_io {

inline std::filesystem::path tools_folder() {
#ifdef RAVELIN_TEST_TOOLS
    return RAVELIN_TEST_TOOLS;
#else
    return std::filesystem::path(__FILE__).parent_path();
#endif
}

// The distribution's interpreter when present: version-manager shims can take seconds to start.
inline std::string python() {
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

inline std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

inline void run_or_throw(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A new folder of a random name in the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::random_device random;
        for (int attempt = 0; attempt < 16; ++attempt) {
            const auto candidate = std::filesystem::temp_directory_path() /
                                   ("ravelin-test-" + std::to_string(random()) + std::to_string(random()));
            // create_directory is false when the name is taken: nothing of someone else's is reused.
            if (std::filesystem::create_directory(candidate)) {
                path_ = candidate;
                return;
            }
        }
        throw std::runtime_error("no unused temporary folder name found");
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable for the guard's lifetime.
// Names and values are UTF-8 on every system.
class EnvGuard {
  public:
    EnvGuard(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
#ifdef _WIN32
        if (const wchar_t* old = ::_wgetenv(wide(name_).c_str())) old_ = narrow(old);
#else
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
#endif
        set(name_, value);
    }
    ~EnvGuard() { set(name_, old_); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

  private:
#ifdef _WIN32
    // Not through the narrow calls: those read and write the active code page, not UTF-8.
    static std::wstring wide(const std::string& utf8) {
        return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
    }
    static std::string narrow(const std::wstring& text) {
        const std::u8string utf8 = std::filesystem::path(text).u8string();
        return std::string(utf8.begin(), utf8.end());
    }
#endif

    static void set(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
        // The C runtime's copy, which getenv reads, and the process's, which the system calls read
        // (an empty value removes the variable in both).
        ::_wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
#else
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
#endif
    }

    std::string name_;
    std::optional<std::string> old_;
};

#ifndef _WIN32

// ca.pem, server.pem/.key (for 127.0.0.1 only) and other_ca.pem in `folder`.
inline void make_test_pki(const std::filesystem::path& folder) {
    run_or_throw("bash " + quote((tools_folder() / "make_test_certs.sh").string()) + " " +
                 quote(folder.string()));
}

// https_server.py on 127.0.0.1 for the object's lifetime, with the certificate `certificate`.pem
// of the test PKI.
class HttpsServer {
  public:
    HttpsServer(const std::filesystem::path& pki,
                const std::optional<std::filesystem::path>& root = std::nullopt,
                const std::string& certificate = "server") {
        const std::string script = (tools_folder() / "https_server.py").string();
        const std::string cert = (pki / (certificate + ".pem")).string();
        const std::string key = (pki / (certificate + ".key")).string();
        std::vector<std::string> args = {python(), script, "--cert", cert, "--key", key};
        if (root) {
            args.push_back("--root");
            args.push_back(root->string());
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (line.rfind("PORT ", 0) != 0) {
            stop();
            throw std::runtime_error("test server did not start: " + line);
        }
        port_ = std::stoi(line.substr(5));
        if (const auto plain = line.find(" PLAIN "); plain != std::string::npos)
            plain_port_ = std::stoi(line.substr(plain + 7));
    }
    ~HttpsServer() { stop(); }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The same paths over plain HTTP.
    std::string plain_url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(plain_port_) + path;
    }

  private:
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    pid_t pid_ = -1;
    int port_ = 0;
    int plain_port_ = 0;
};

// Root ignores permission bits, so failures are forced by means that hold for root too: a file-size
// limit makes a write fail halfway.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_signal_);
    }
    bool ok() const { return ok_; }

  private:
    rlimit saved_{};
    void (*previous_signal_)(int) = nullptr;
    bool ok_ = false;
};

#endif  // _WIN32

}  // namespace ravelin::testing_io
