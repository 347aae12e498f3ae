/*
 * Lets a test script the answers to process calls and check afterwards what was asked. The test
 * fills the public answer fields first, passes the object on as a platform::Processes, then reads
 * the vectors, which keep the calls in order. Nothing is ever cleared, so a second phase in one
 * test sees the calls of the first as well.
 */
#pragma once
// platform::Processes that starts nothing: it records each call and answers from its tables.
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "interfaces/processes.hpp"

namespace ravelin::testing_processes {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Equality covers collect_output too. An entry in started leaves it false, while one in ran holds
// what the caller passed.
struct Call {
    std::string program;
    Args args;
    bool collect_output = false;
    friend bool operator==(const Call&, const Call&) = default;
};

// Test failures print calls this way: program "a" with "b" and "c d" gives a [b] [c d].
// collect_output is left out, so two calls that differ only there look alike.
inline std::ostream& operator<<(std::ostream& out, const Call& call) {
    out << call.program;
    for (const auto& arg : call.args) out << " [" << arg << "]";
    return out;
}

class RecordingLauncher : public platform::Processes {
  public:
    // Answers both start and start_installer.
    std::map<std::string, bool> can_start;                                      // by program; absent: true
    std::map<std::string, std::optional<platform::ProcessResult>> run_results;  // by first argument
    std::map<std::string, std::string> variables;                               // the environment
    std::optional<fs::path> own;
    std::vector<std::string> arguments;
    std::optional<std::string> system;
    platform::InstallRights rights;
    std::vector<Call> started;
    // These three vectors grow together: the same index in each belongs to one start_installer
    // call.
    std::vector<std::string> installers;  // started the shell's way
    std::vector<Args> installer_arguments;
    std::vector<platform::WindowHandle> installer_owners;
    std::vector<Call> ran;

    bool start(const std::string& program, const std::vector<std::string>& args) override {
        started.push_back({program, args});
        // Looked up with find, since operator[] would add the missing program as false and so
        // refuse it.
        const auto it = can_start.find(program);
        return it == can_start.end() || it->second;
    }
    bool start_installer(const std::string& program, const Args& args,
                         platform::WindowHandle owner) override {
        installers.push_back(program);
        installer_arguments.push_back(args);
        installer_owners.push_back(owner);
        const auto it = can_start.find(program);
        return it == can_start.end() || it->second;
    }
    std::optional<std::string> system_folder() override { return system; }
    platform::InstallRights install_rights() override { return rights; }
    std::optional<platform::ProcessResult> run(const std::string& program,
                                               const std::vector<std::string>& args,
                                               bool collect_output) override {
        ran.push_back({program, args, collect_output});
        // The program plays no part in the lookup. A call without arguments uses the key "", and a
        // stored nullopt answers just like a missing key.
        const auto it = run_results.find(args.empty() ? "" : args.front());
        if (it == run_results.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> environment(const char* name) override {
        const auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
    }
    std::optional<fs::path> own_executable() override { return own; }
    std::vector<std::string> current_arguments() override { return arguments; }
};

}  // namespace ravelin::testing_processes
