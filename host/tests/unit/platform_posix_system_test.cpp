// The POSIX platform layer: starting and running programs, folders from the environment, exiting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "../tools/io_test_support.hpp"
#include "interfaces/system.hpp"

namespace ravelin::platform {
namespace {

namespace fs = std::filesystem;
using testing_io::EnvGuard;
using testing_io::TempDir;

// Polls every 50 ms for up to 200 rounds, so it gives up after about 10 seconds. It returns as
// soon as the path exists, which says nothing about whether its content is complete.
bool wait_until_exists(const fs::path& path) {
    for (int i = 0; i < 200; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(PlatformProcesses, RunReportsExitCodes) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        int exit_code;
    };
    // Bare names and a full path are both covered. In the last row the shell ends itself with a
    // signal and so has no exit code of its own; it is reported the way shells do, as 128 plus the
    // signal number, here 128 + 15 = 143.
    const Case cases[] = {
        {"true", {}, 0},
        {"false", {}, 1},
        {"sh", {"-c", "exit 3"}, 3},
        // A program may end with 127 itself; that is still a program that ran.
        {"sh", {"-c", "exit 127"}, 127},
        {"/bin/sh", {"-c", "kill -TERM $$"}, 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + (c.args.empty() ? "" : " " + c.args.back()));
        auto result = system_processes().run(c.program, c.args, false);
        // A missing result means that the program did not start. Any exit code, 127 included, has
        // to arrive as a value.
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->exit_code, c.exit_code);
    }
}

TEST(PlatformProcesses, RunCollectsStandardOutput) {
    // The word script becomes $0, and the four arguments after it become $@. printf repeats its
    // format for each of them, so the empty one shows as two bars in a row, and $HOME stays as it
    // is because no shell expands it on the way.
    auto result = system_processes().run(
        "sh",
        {"-c", "printf '%s|' \"$@\"; echo to-stderr >&2", "script", "two words", "quote\"d", "", "$HOME"},
        true);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_EQ(result->output, "two words|quote\"d||$HOME|")
        << "arguments pass unchanged, stderr is not collected";

    // More than a pipe holds: the parent must read while the child writes.
    auto big = system_processes().run("sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' x; exit 4"}, true);
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->exit_code, 4);
    EXPECT_EQ(big->output, std::string(1'000'000, 'x'));

    // Without collecting, the result is still there and its output is simply empty.
    auto quiet = system_processes().run("sh", {"-c", "echo not collected >/dev/null"}, false);
    ASSERT_TRUE(quiet.has_value());
    EXPECT_EQ(quiet->output, "");
}

TEST(PlatformProcesses, ProgramsThatCannotBeStarted) {
    TempDir dir;
    // The content is a working script, so the missing execute permission is the only thing that
    // keeps it from starting.
    const fs::path not_executable = dir / "plain.txt";
    testing_io::write_file(not_executable, "#!/bin/sh\nexit 0\n");
    ::chmod(not_executable.c_str(), 0644);

    const std::string cases[] = {
        "ravelin-no-such-program-anywhere",
        (dir / "missing").string(),
        not_executable.string(),
        dir.path().string(),  // a folder
        "",
    };
    // run and start must both report that the program could not be started; an exec that fails in
    // a child has to find its way back to the caller.
    for (const auto& program : cases) {
        SCOPED_TRACE(program);
        EXPECT_FALSE(system_processes().run(program, {}, true).has_value());
        EXPECT_FALSE(system_processes().start(program, {"arg"}));
    }
}

TEST(PlatformProcesses, BareNamesAreLookedUpOnPath) {
    TempDir dir;
    const fs::path tool = dir / "ravelin-test-tool";
    testing_io::write_file(tool, "#!/bin/sh\necho found \"$1\"\n");
    ::chmod(tool.c_str(), 0755);
    // The lookup must fail before PATH is changed; otherwise the success below would not prove
    // that PATH was used.
    EXPECT_FALSE(system_processes().run("ravelin-test-tool", {}, true).has_value());

    const char* old = std::getenv("PATH");
    // The new value is put together from the old one before the variable is changed, so the
    // pointer from getenv is still valid while it is read. The rest of the old PATH stays behind
    // the new folder.
    EnvGuard path("PATH", dir.path().string() + ":" + (old ? old : "/usr/bin:/bin"));
    auto result = system_processes().run("ravelin-test-tool", {"it"}, true);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->output, "found it\n");
}

TEST(PlatformProcesses, StartRunsTheProgramAndLeavesNoChild) {
    TempDir dir;
    // The program writes to marker and then renames it to done. The rename happens in one step, so
    // once done exists its line is complete and can be read at once.
    const fs::path marker = dir / "marker";
    const fs::path done = dir / "done";
    const fs::path release = dir / "release";
    // The program waits until it is released (30 s at most) and only then reports.
    ASSERT_TRUE(system_processes().start(
        "sh", {"-c",
               "i=0; while [ ! -e \"$4\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; "
               "if [ -e \"$4\" ]; then w=released; else w=timeout; fi; "
               "printf '%s %s %s' \"$1\" \"$PPID\" \"$w\" > \"$2\"; mv \"$2\" \"$3\"",
               "sh", "ran", marker.string(), done.string(), release.string()}));
    // Had start() waited for the program, it would have reported by now, having given up waiting.
    EXPECT_FALSE(fs::exists(done)) << testing_io::read_file(done);
    testing_io::write_file(release, "go");
    ASSERT_TRUE(wait_until_exists(done));
    std::istringstream written(testing_io::read_file(done));
    std::string word, waited;
    long parent = 0;
    // The line reads: the first argument, the parent's process id as the program saw it, and
    // whether it was released or gave up.
    written >> word >> parent >> waited;
    EXPECT_EQ(word, "ran");
    EXPECT_EQ(waited, "released");
    // The parent must be some other process, so start() cannot simply fork once and leave the
    // program as a direct child.
    EXPECT_NE(parent, static_cast<long>(::getpid())) << "the program is a child of ours";

    // Once it has ended, nothing of it waits here to be reaped.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // With WNOHANG, waitpid returns 0 if children are still running and -1 if there are none; both
    // pass. A positive value is the id of an ended child nobody collected. The -1 covers all
    // children of the test process, so one left by an earlier test would be found here too.
    int status;
    EXPECT_LE(::waitpid(-1, &status, WNOHANG), 0) << "start() left a zombie behind";
}

TEST(PlatformFolders, FollowTheEnvironment) {
    // The first three values go into the environment, with nullopt for an unset variable; the last
    // two are the expected folders, or nullopt where none can be named.
    struct Case {
        const char* name;
        std::optional<std::string> home, config, data;
        std::optional<std::string> roaming, local;
    };
    // An XDG value counts only if it is an absolute path, and then it is used as given. Otherwise
    // the folder is built from HOME, which must be absolute as well: with HOME at /home/u and a
    // config value of cfg the result is /home/u/.config.
    const Case cases[] = {
        {"home only", "/home/u", std::nullopt, std::nullopt, "/home/u/.config", "/home/u/.local/share"},
        {"XDG set", "/home/u", "/cfg", "/dat", "/cfg", "/dat"},
        {"XDG relative ignored", "/home/u", "cfg", "dat", "/home/u/.config", "/home/u/.local/share"},
        {"XDG empty ignored", "/home/u", "", "", "/home/u/.config", "/home/u/.local/share"},
        {"XDG without home", std::nullopt, "/cfg", "/dat", "/cfg", "/dat"},
        {"no home", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"empty home", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"relative home", "home/u", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All three variables are set or unset for each row, so the environment the tests were
        // started in cannot influence the result.
        EnvGuard home("HOME", c.home);
        EnvGuard config("XDG_CONFIG_HOME", c.config);
        EnvGuard data("XDG_DATA_HOME", c.data);
        const auto roaming = roaming_data_folder();
        const auto local = local_data_folder();
        // The paths are turned into strings to compare them with the table, while a missing folder
        // stays nullopt.
        EXPECT_EQ(roaming ? std::optional<std::string>(roaming->string()) : std::nullopt, c.roaming);
        EXPECT_EQ(local ? std::optional<std::string>(local->string()) : std::nullopt, c.local);
    }
}

TEST(PlatformFolders, LogFolderFollowsTheStateHome) {
    const std::string id = "de.mervak.zelk-native";
    // The same rules as for the other folders, with .local/state beneath HOME as the fallback. The
    // id is added as the last component in both cases, so the state value /state gives /state/
    // followed by the id.
    const std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>
        cases[] = {
            // HOME, XDG_STATE_HOME, the log folder
            {"/home/u", std::nullopt, "/home/u/.local/state/" + id},
            {"/home/u", "/state", "/state/" + id},
            {"/home/u", "state", "/home/u/.local/state/" + id},
            {"/home/u", "", "/home/u/.local/state/" + id},
            {std::nullopt, "/state", "/state/" + id},
            {std::nullopt, std::nullopt, std::nullopt},
        };
    for (const auto& [home_value, state_value, expected] : cases) {
        EnvGuard home("HOME", home_value);
        EnvGuard state("XDG_STATE_HOME", state_value);
        const auto folder = log_folder(id);
        EXPECT_EQ(folder ? std::optional<std::string>(folder->string()) : std::nullopt, expected)
            << home_value.value_or("(unset)") << " " << state_value.value_or("(unset)");
    }
}

TEST(PlatformFolders, TemporaryFolder) {
    // Unlike the folders above there is always an answer: an unset, empty or relative value falls
    // back to /tmp.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"/var/tmp/mine", "/var/tmp/mine"},
        {std::nullopt, "/tmp"},
        {"", "/tmp"},
        {"relative/tmp", "/tmp"},
    };
    for (const auto& [value, expected] : cases) {
        EnvGuard tmp("TMPDIR", value);
        EXPECT_EQ(temp_folder().string(), expected);
    }
}

TEST(PlatformSystem, EnvironmentVariables) {
    {
        // The umlaut takes more than one byte in UTF-8, and the bytes must come back unchanged.
        EnvGuard set("RAVELIN_TEST_VARIABLE", "wert mit ü");
        EXPECT_EQ(environment("RAVELIN_TEST_VARIABLE"), "wert mit ü");
    }
    {
        EnvGuard empty("RAVELIN_TEST_VARIABLE", "");
        EXPECT_EQ(environment("RAVELIN_TEST_VARIABLE"), "") << "set but empty is not unset";
    }
    EnvGuard unset("RAVELIN_TEST_VARIABLE", std::nullopt);
    EXPECT_EQ(environment("RAVELIN_TEST_VARIABLE"), std::nullopt);
}

TEST(PlatformSystem, OwnExecutableAndArguments) {
    const auto self = own_executable();
    ASSERT_TRUE(self.has_value());
    EXPECT_TRUE(self->is_absolute());
    // The name of the test program is fixed here, so renaming the build target means changing this
    // line too.
    EXPECT_EQ(self->filename(), "ravelin_unit_tests");
    EXPECT_TRUE(fs::is_regular_file(*self));

    // Writable arrays, because argv holds pointers to non-const char, which string literals do not
    // convert to. The list ends with a null pointer as in main.
    char program[] = "ravelin";
    char first[] = "--one";
    char second[] = "zwei drei";
    char* argv[] = {program, first, second, nullptr};
    // The program's own name is left out, so three entries give two arguments.
    remember_arguments(3, argv);
    EXPECT_EQ(current_arguments(), (std::vector<std::string>{"--one", "zwei drei"}));
    // A second call replaces what was remembered instead of adding to it, and a count of 1 leaves
    // an empty list.
    remember_arguments(1, argv);
    EXPECT_TRUE(current_arguments().empty());
}

TEST(PlatformSystem, ExitProcessFlushesOutputAndSkipsCleanUp) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // fork copies unwritten stdio buffers. Anything still waiting here would be written a second
    // time by the child, into the pipe, and spoil the comparison.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // If exit handlers ran, this text would arrive in the pipe as well and the final
        // comparison would fail.
        std::atexit([] { std::fputs("[atexit ran]", stdout); });
        std::fputs("buffered C output;", stdout);  // a pipe makes stdout fully buffered
        std::cout << "buffered C++ output";
        // The call must not return: the child would carry on below as a second copy of the test
        // run.
        exit_process(42);
    }
    ::close(out[1]);
    std::string received;
    char buffer[256];
    ssize_t n;
    // read returns 0 only when no write end is open any more, which is why the parent has closed
    // its own copy first; otherwise the loop would wait for ever.
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        received.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    // The child is collected only after its output has been read to the end, so it can never be
    // stuck on a full pipe while the parent waits.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
    EXPECT_EQ(received, "buffered C output;buffered C++ output");
}

}  // namespace
}  // namespace ravelin::platform
