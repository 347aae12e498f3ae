// The whole update flow against a scripted update server, a recording host and a recording process
// launcher. Archives are real ZIP files signed with the real minisign tool, both made before the
// tests ran (tools/make_test_fixtures.py). The files are the system's own: on Windows the flow
// unpacks and moves through the Win32 layer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "../tools/io_test_support.hpp"
#include "../tools/made_fixtures.hpp"
#include "memory_files.hpp"
#include "recording_processes.hpp"
#include "update/check.hpp"
#include "update/flow.hpp"
#include "update/http.hpp"
#include "util/task_runner.hpp"

#ifdef _WIN32
#include "process_calls_recorder.hpp"
#endif

namespace ravelin::update {
namespace {

namespace fs = std::filesystem;
using testing_processes::Args;
using testing_processes::Call;
using testing_processes::RecordingLauncher;

// ScriptedHttp finds its answers by the exact text of the address, so the address that SetUp
// configures and the key under which tests store a manifest must be this same string.
constexpr const char* kEndpoint = "https://updates.example/zelk-native/latest.json";
// Written into the manifest by publish and used there as the key of the archive's bytes, so that
// following the manifest leads to the archive.
constexpr const char* kArchiveUrl = "https://dl.example/releases/ravelin-1.1.0.zip";

// Reads in binary, so that Windows changes no line ends. A file that cannot be opened gives an
// empty string and no error; a comparison with the expected content then fails the test.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates the missing parent folders first. The stream is a temporary, so the file is flushed and
// closed before the function returns.
void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Encodes three bytes at a time as four letters of six bits each and pads the end with "=". "MZ"
// is the number 0x4D5A00, whose first three groups are 19, 21 and 40, which gives "TVo="; "M"
// alone gives "TQ==". Empty input gives an empty string.
std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size and not as i < size - 2, because the size is unsigned and would wrap
    // round for input shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Each char goes through uint8_t first: where char is signed, a byte from 0x80 up would
        // otherwise be sign-extended and spoil the bits of its neighbours.
        const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                       (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
    }
    // One or two bytes can be left over here. They are placed at the top of the 24 bits as in the
    // loop, and the missing bytes count as zero.
    if (const std::size_t rest = bytes.size() - i) {
        std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        // Two leftover bytes are 16 bits and need a third letter; one leftover byte fits into two
        // letters, so the third place is padding as well.
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// UTF-8 bytes of a path in a plain string. path.string() would go through the active code page on
// Windows and could not carry letters outside it.
std::string util_utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// Two random numbers in the name keep runs apart that share the temporary folder. The caller
// removes the folder; the fixture does so in TearDown.
fs::path fresh_folder(const std::string& prefix) {
    std::random_device random;
    fs::path folder =
        fs::temp_directory_path() / (prefix + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(folder);
    return folder;
}

// A minisign key pair ("a" or "b" of make_test_fixtures.py).
struct SigningKey {
    // Selects the key pair when sign asks for a signature, so it has to be the name that the
    // public key was fetched under.
    std::string name;
    // In the form the settings take: SetUp copies it into update_public_key.
    std::string public_key_base64;

    // Fetches the public key once and keeps the name beside it, so that later signatures come from
    // the matching secret half.
    static SigningKey make(const std::string& name) {
        return {name, base64(made_fixtures::minisign_public_key(name))};
    }

    // Base64 of the signature file over `data`; `legacy` signs the data itself instead of its hash.
    std::string sign(std::string_view data, bool legacy = false) const {
        return base64(made_fixtures::minisign_signature(data, name, legacy));
    }
};

// The ZIP archive that the zip tool made from (name, content) pairs.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& files) {
    // Starts as an explicit array, because a default json value is null and an empty list of files
    // would then not be passed on as a list.
    nlohmann::json entries = nlohmann::json::array();
    // As the target is an array, the braced pair is appended as an array of two strings, such as
    // ["setup.exe","MZ"], and the files keep the order the test gave them.
    for (const auto& [name, content] : files) entries.push_back({name, content});
    return made_fixtures::archive("zip", entries);
}

// Stands in for the network. A get notes the request, throws if told to, looks the address up,
// shows the body to the observer and returns the scripted answer. It has no locking, so it suits
// flows that run on the test's own thread; OneFlowAtATime uses HeldHttp instead.
class ScriptedHttp : public HttpClient {
  public:
    // By exact address. An address without an entry counts as unreachable and gives a failed
    // result, which differs from an entry with an error status such as 404.
    std::map<std::string, HttpResponse> answers;
    // Copies of the requests in the order they came. Loops that count them per round have to clear
    // the list themselves.
    std::vector<HttpRequest> requests;
    // Makes get leave by an exception where an unreachable server would give a failed result, to
    // cover the flow's handling of exceptions.
    bool throw_on_get = false;

    Result<HttpResponse> get(const HttpRequest& request) override {
        // Noted before anything can fail, so that refused and throwing requests are counted too.
        requests.push_back(request);
        if (throw_on_get) throw std::runtime_error("socket exploded");
        const auto it = answers.find(request.url);
        if (it == answers.end()) return fail("could not connect");
        // As a real client does: the observer sees the body before the answer returns.
        if (request.observer != nullptr && feed_observer) {
            // The whole body goes over in one append after a restart, so a body arriving in
            // several pieces is not covered by these tests.
            request.observer->restart();
            const std::string& body = it->second.body;
            request.observer->append({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
        }
        return it->second;
    }
    // When false, the body is still returned but the observer sees none of it;
    // NeverInstallsBytesThatWereNotHashed relies on that.
    bool feed_observer = true;
};

// Plays the user and the main window. Questions are answered from a queue, and everything the flow
// tells the host is kept in order. exit_process only notes its code and returns, so a test can go
// on to check what happened around the exit.
class RecordingHost : public UpdateHost {
  public:
    std::deque<bool> answers;  // given in order; when empty, No
    std::vector<std::pair<std::string, std::string>> questions;
    std::vector<std::pair<std::string, std::string>> announcements;
    // One entry for each time the flow asked to end the program. The tests read {0} as "the
    // installer or the new instance was started" and an empty list as "the program keeps running".
    std::vector<int> exits;
    // Any value: it only travels to the installer's start.
    platform::WindowHandle window = reinterpret_cast<platform::WindowHandle>(std::uintptr_t{0x2a2a0});

    bool ask(std::string_view title, std::string_view text) override {
        // The views are copied into strings, since the text they point to need not outlive the
        // call.
        questions.emplace_back(title, text);
        // An unexpected question therefore gets No and does not block. A test that wants to catch
        // a surplus question queues a second Yes and checks the number of questions.
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void announce_status(std::string_view status, std::string_view error) override {
        announcements.emplace_back(status, error);
    }
    void exit_process(int code) override { exits.push_back(code); }
    platform::WindowHandle owner_window() override { return window; }
};

// Wires the doubles into one FlowContext that points to them, with version 1.0.0 running and a
// temporary folder of its own. GoogleTest builds a new fixture object for each test, so settings,
// answers and records start afresh; only the two key pairs are shared by the suite. A test usually
// calls publish, queues the user's answers, runs the flow and then reads the records.
class UpdateFlow : public ::testing::Test {
  protected:
    // ElevatedTask inherits this function and its counterpart, so both keys are made again and
    // assigned anew before the tests of that suite read them.
    static void SetUpTestSuite() {
        key_ = new SigningKey(SigningKey::make("a"));
        other_key_ = new SigningKey(SigningKey::make("b"));
    }
    static void TearDownTestSuite() {
        delete key_;
        delete other_key_;
    }

    // The order matters: the folder has to exist before the environment variable can name it, and
    // own_ has to be set before the launcher gets its copy.
    void SetUp() override {
        temp_ = fresh_folder("ravelin-flow-");
        // The system's Files take their temporary folder from here.
#ifdef _WIN32
        temp_variable_ = std::make_unique<testing_io::EnvGuard>("TMP", temp_.string());
#else
        temp_variable_ = std::make_unique<testing_io::EnvGuard>("TMPDIR", temp_.string());
#endif
        // The launcher answers for the environment with Windows paths on each platform, so the
        // expected program paths are the same wherever the tests run.
        launcher_.variables["SYSTEMROOT"] = R"(C:\Windows)";
        // The system folder counts only where SYSTEMROOT is missing, as
        // FallsBackToTheWindowsInstaller shows.
        launcher_.system = R"(C:\Windows\System32)";

        context_.product_name = "Ravelin";
        // The literal is a valid version, so the result can be dereferenced. publish offers 1.1.0,
        // which is newer than this.
        context_.running_version = *Version::parse("1.0.0");
        context_.settings.update_endpoints = std::vector<std::string>{kEndpoint};
        context_.settings.update_public_key = key_->public_key_base64;
        // Decides the "/passive" that powershell_args expects; a test with another mode has to
        // check its own options.
        context_.settings.windows_install_mode = InstallMode::passive;
        // The context holds plain pointers to members of the fixture. Tests that put in a local
        // double must keep it alive for as long as the flow can run.
        context_.host = &host_;
        context_.processes = &launcher_;
        context_.http = &http_;

        own_ = kOwnExecutable;
        launcher_.own = own_;
    }

    void TearDown() override {
        // The variable gets its old value back before the folder it names disappears. The folder
        // is removed with its content, because the flow leaves the unpacked installer there for
        // the installer's own use.
        temp_variable_.reset();
        fs::remove_all(temp_);
    }

    // Where the program runs from, as the system names it.
#ifdef _WIN32
    static constexpr const char* kOwnExecutable = R"(C:\Program Files\Ravelin\ravelin.exe)";
#else
    static constexpr const char* kOwnExecutable = "/opt/ravelin/bin/ravelin";
#endif

    // Publishes `archive` as release 1.1.0, signed with `signature` (default: the release key's).
    void publish(const std::string& archive, std::optional<std::string> signature = std::nullopt,
                 const std::string& extra = "") {
        // A given signature is used as it stands, even when it does not fit the archive. Without
        // one, the archive is signed with the key that SetUp configured.
        const std::string sig = signature ? *signature : key_->sign(archive);
        // `extra` is pasted between two members of the JSON object, so it has to be empty or end
        // with a comma, as in "with_elevated_task":true, for example. Nothing is escaped here;
        // Base64 needs no escaping.
        http_.answers[kEndpoint] = {200, R"({"version":"1.1.0",)" + extra + R"("url":")" + kArchiveUrl +
                                             R"(","signature":")" + sig + R"("})"};
        // Publishing again replaces both answers, so a loop can offer a different archive in each
        // round.
        http_.answers[kArchiveUrl] = {200, archive};
    }

    // Folders the flow made in the temporary folder.
    std::vector<fs::path> temp_entries() const {
        // Looks at the top level only. An empty list is the tests' evidence that nothing was
        // unpacked.
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(temp_)) entries.push_back(entry.path());
        return entries;
    }

    // The space at the end belongs to the title and is compared with the rest.
    std::string expected_title() const { return "A new version of Ravelin is available! "; }

    // The thirteen arguments of an install without a log: the first Start-Process runs msiexec and
    // waits for it, the second starts the program again. The package is at index 9 inside three
    // quotes on each side, so tests get it back with substr(3, size - 6): a path of 10 characters
    // arrives as 16, and those 10 are cut out. The $env:SYSTEMROOT is left for PowerShell to
    // expand.
    static Args powershell_args(const fs::path& package, const fs::path& own) {
        return {"-NoProfile",
                "-windowstyle",
                "hidden",
                "Start-Process",
                "-Wait",
                "-FilePath",
                R"($env:SYSTEMROOT\System32\msiexec.exe)",
                "-ArgumentList",
                "/i,",
                "\"\"\"" + package.string() + "\"\"\"",
                ", /passive, /promptrestart;",
                "Start-Process",
                "\"" + own.string() + "\""};
    }

    // Valid only between SetUpTestSuite and TearDownTestSuite, which own the object.
    static inline SigningKey* key_ = nullptr;
    static inline SigningKey* other_key_ = nullptr;

    fs::path temp_;
    // Held by pointer, so that SetUp can create it once the folder is known and TearDown can end
    // it before the folder goes.
    std::unique_ptr<testing_io::EnvGuard> temp_variable_;
    fs::path own_;
    ScriptedHttp http_;
    RecordingHost host_;
    RecordingLauncher launcher_;
    // Its files member is left alone by SetUp, so these tests work on the system's own files
    // unless one puts in a double.
    FlowContext context_;
};

TEST_F(UpdateFlow, EndsSilentlyWhenNothingIsNewer) {
    // The same version, the same with a "v", an older one, a pre-release, which semantic
    // versioning orders before its release, and an old one with two "v" in front.
    for (const char* version : {"1.0.0", "v1.0.0", "0.9.0", "1.0.0-rc.1", "vv0.1.0"}) {
        SCOPED_TRACE(version);
        // Only the requests are cleared. Questions and announcements pile up on purpose: a single
        // one from any round would fail the checks that follow.
        http_.requests.clear();
        http_.answers[kEndpoint] = {200, std::string(R"({"version":")") + version +
                                             R"(","url":"https://dl.example/x.zip","signature":"x"})"};
        run_update_flow(context_);
        EXPECT_TRUE(host_.questions.empty());
        EXPECT_TRUE(host_.announcements.empty());
        // The manifest was asked for and the archive was not.
        EXPECT_EQ(http_.requests.size(), 1u);
    }
}

TEST_F(UpdateFlow, UpToDateIsAnnouncedButNeverAsked) {
    // 204 is the server's own way of saying that there is nothing newer. Unlike the older versions
    // in the test before, it ends in an announcement with the status "ERROR".
    http_.answers[kEndpoint] = {204, ""};
    run_update_flow(context_);
    EXPECT_TRUE(host_.questions.empty());
    ASSERT_EQ(host_.announcements.size(), 1u);
    EXPECT_EQ(host_.announcements[0].first, "ERROR");
}

TEST_F(UpdateFlow, AnnouncesCheckFailures) {
    struct Case {
        const char* name;
        std::optional<HttpResponse> answer;  // nullopt: unreachable
    };
    // In the last case the offered 0.1.0 is older than the running 1.0.0, and still an
    // announcement is expected: a manifest without an entry for this platform is a failure even
    // where its version would not be offered.
    const Case cases[] = {
        {"not found", HttpResponse{404, ""}},
        {"unreachable", std::nullopt},
        {"not JSON", HttpResponse{200, "<html></html>"}},
        {"invalid manifest", HttpResponse{200, R"({"version":"1.1.0"})"}},
        {"impossible status", HttpResponse{1000, ""}},
        {"no windows entry", HttpResponse{200, R"({"version":"0.1.0","platforms":{}})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_.announcements.clear();
        // With no entry left, the address is unreachable, which is what a case without an answer
        // needs.
        http_.answers.clear();
        if (c.answer) http_.answers[kEndpoint] = *c.answer;
        run_update_flow(context_);
        ASSERT_EQ(host_.announcements.size(), 1u);
        EXPECT_EQ(host_.announcements[0].first, "ERROR");
        // The wording is left open here; it only has to say something.
        EXPECT_FALSE(host_.announcements[0].second.empty());
        EXPECT_TRUE(host_.questions.empty());
    }
}

TEST_F(UpdateFlow, AsksWithTheNotesAsTheyAre) {
    // The notes carry escaped quotes, both kinds of line end and an empty line at the end,
    // everything a well-meant trim or conversion would change.
    http_.answers[kEndpoint] = {200,
                                R"({"version":"v1.1.0","notes":"Fixes \"quoted\" things\nand more\r\n\n",)"
                                R"("url":"https://dl.example/x.zip","signature":"x"})"};
    run_update_flow(context_);
    ASSERT_EQ(host_.questions.size(), 1u);
    EXPECT_EQ(host_.questions[0].first, expected_title());
    // The "v" of the offered version is gone from the text, while the notes appear to the letter,
    // with their trailing line ends.
    EXPECT_EQ(host_.questions[0].second,
              "Ravelin 1.1.0 is now available -- you have 1.0.0.\n"
              "\n"
              "Would you like to install it now?\n"
              "\n"
              "Release Notes:\n"
              "Fixes \"quoted\" things\nand more\r\n\n");
    // No: nothing is downloaded, started or announced.
    EXPECT_EQ(http_.requests.size(), 1u);
    EXPECT_TRUE(launcher_.started.empty());
    EXPECT_TRUE(host_.exits.empty());
    EXPECT_TRUE(host_.announcements.empty());
}

TEST_F(UpdateFlow, AsksWithAnEmptyLastLineWithoutNotes) {
    // Notes that are absent and notes that are null have to give the same text.
    for (const char* notes : {"", R"("notes":null,)"}) {
        SCOPED_TRACE(notes);
        host_.questions.clear();
        // Pre-release and build parts are there to show that the question names the version in
        // full.
        http_.answers[kEndpoint] = {200, std::string(R"({"version":"2.0.0-beta.1+linux.7",)") + notes +
                                             R"("url":"https://dl.example/x.zip","signature":"x"})"};
        run_update_flow(context_);
        ASSERT_EQ(host_.questions.size(), 1u);
        EXPECT_EQ(host_.questions[0].second,
                  "Ravelin 2.0.0-beta.1+linux.7 is now available -- you have 1.0.0.\n\nWould you like to "
                  "install it "
                  "now?\n\nRelease Notes:\n");
    }
}

TEST_F(UpdateFlow, FillsTheUpdateAddress) {
    // %7B%7B and %7D%7D are the percent-encoded braces, so the first placeholder tests the encoded
    // form, the others the plain one. The version occurs twice, which catches a fill that stops
    // after the first match.
    context_.settings.update_endpoints = std::vector<std::string>{
        "https://u.example/%7B%7Btarget%7D%7D/{{arch}}/{{current_version}}?from={{current_version}}"};
    // Nothing is scripted for the filled address, so the flow fails afterwards; only the address
    // it asked for matters here.
    run_update_flow(context_);
    ASSERT_EQ(http_.requests.size(), 1u);
    // The target is "windows" on each platform the tests run on, not only in a Windows build.
    EXPECT_EQ(http_.requests[0].url, "https://u.example/windows/x86_64/1.0.0?from=1.0.0");
}

TEST_F(UpdateFlow, DoesNothingWithoutAddressesOrWhenInactive) {
    // No list at all means that no updater is configured. That ends quietly, like the inactive
    // updater below, whose address is put back so that only the flag can stop it.
    context_.settings.update_endpoints.reset();
    run_update_flow(context_);
    context_.settings.update_endpoints = std::vector<std::string>{kEndpoint};
    context_.settings.updater_active = false;
    run_update_flow(context_);
    EXPECT_TRUE(http_.requests.empty());
    EXPECT_TRUE(host_.announcements.empty());

    // An empty list is a configured updater without addresses: that is a failure.
    context_.settings.updater_active = true;
    context_.settings.update_endpoints = std::vector<std::string>{};
    run_update_flow(context_);
    EXPECT_TRUE(http_.requests.empty());
    // The two quiet runs above left no announcement, so the one counted here comes from the empty
    // list.
    EXPECT_EQ(host_.announcements.size(), 1u);
}

TEST_F(UpdateFlow, StartsAnExeInstallerAndEnds) {
    // The installer is the second entry, so the flow has to search the archive and cannot simply
    // take the first file.
    publish(make_zip({{"readme.txt", "read me"}, {"Ravelin-setup.exe", "MZ installer"}}));
    host_.answers = {true};
    run_update_flow(context_);

    // The manifest comes first, then the archive, and there is no third request. The size is
    // asserted because the next lines index the list.
    ASSERT_EQ(http_.requests.size(), 2u);
    EXPECT_EQ(http_.requests[1].url, kArchiveUrl);
    EXPECT_EQ(http_.requests[1].headers,
              (std::vector<std::pair<std::string, std::string>>{{"accept", "application/octet-stream"}}));
    EXPECT_EQ(http_.requests[1].user_agent, kDownloadUserAgent);

    // Started the shell's way, so that an installer asking for administrator rights can have them.
    EXPECT_TRUE(launcher_.started.empty());
    // The launcher keeps installers started through the shell apart from plain starts, so the two
    // lists together show which way was taken.
    ASSERT_EQ(launcher_.installers.size(), 1u);
    const fs::path installer = launcher_.installers[0];
    EXPECT_EQ(installer.filename(), "Ravelin-setup.exe");
    EXPECT_EQ(installer.parent_path().parent_path(), temp_);  // a new folder in the temporary folder
    // The file must still be there when the flow has ended, because the installer runs after this
    // program is gone.
    EXPECT_EQ(read_file(installer), "MZ installer");
    EXPECT_EQ(launcher_.installer_arguments[0], Args{});
    // The main window owns the consent prompt.
    EXPECT_EQ(launcher_.installer_owners[0], host_.window);
    EXPECT_EQ(host_.exits, std::vector<int>{0});
    EXPECT_EQ(host_.questions.size(), 1u);  // no restart question
    EXPECT_TRUE(host_.announcements.empty());
    // No scheduled task was asked about, since the manifest does not carry with_elevated_task.
    EXPECT_TRUE(launcher_.ran.empty());
}

// Some packers store every name with a leading "./": such a release installs like any other.
TEST_F(UpdateFlow, InstallsAReleaseZippedWithDotSlashNames) {
    // The archive also holds an entry "./", the root itself. Unpacking it must neither fail nor
    // count as a file, and "./Ravelin-setup.exe" must still count as lying at the top level.
    publish(made_fixtures::archive(
        "make_zip",
        nlohmann::json::parse(
            R"([{"name":"./"},{"name":"./Ravelin-setup.exe","data":"MZ dotted"},{"name":"./docs/readme.txt"}])")));
    host_.answers = {true};
    run_update_flow(context_);

    EXPECT_TRUE(host_.announcements.empty());
    ASSERT_EQ(launcher_.installers.size(), 1u);
    const fs::path installer = launcher_.installers[0];
    EXPECT_EQ(installer.filename(), "Ravelin-setup.exe");
    EXPECT_EQ(read_file(installer), "MZ dotted");
    EXPECT_EQ(host_.exits, std::vector<int>{0});
}

// Declining the consent prompt is one way an installer does not start.
TEST_F(UpdateFlow, FailsWhenTheExeCannotStart) {
    publish(make_zip({{"setup.exe", "MZ"}}));
    host_.answers = {true};
    // Notes the call through the base class and then reports failure. The recorded installer
    // proves that the flow got as far as the start, so the announcement is due to the refusal and
    // not to an earlier step.
    struct RefusingLauncher : RecordingLauncher {
        bool start_installer(const std::string& program, const Args& args,
                             platform::WindowHandle owner) override {
            RecordingLauncher::start_installer(program, args, owner);
            return false;
        }
    } refusing;
    refusing.system = launcher_.system;
    context_.processes = &refusing;
    run_update_flow(context_);
    EXPECT_EQ(refusing.installers.size(), 1u);
    EXPECT_TRUE(refusing.started.empty());
    EXPECT_TRUE(host_.exits.empty());
    ASSERT_EQ(host_.announcements.size(), 1u);
    EXPECT_EQ(host_.announcements[0].first, "ERROR");
}

#ifdef _WIN32
// With the system's own process starts, as Windows answers them where Wine does not: the installer
// asks for administrator rights, so CreateProcessW refuses it (ERROR_ELEVATION_REQUIRED) and the
// shell is asked, owned by the main window; the user declines at the consent prompt (ERROR_CANCELLED).
TEST_F(UpdateFlow, ADeclinedConsentPromptFailsTheUpdate) {
    publish(make_zip({{"setup.exe", "MZ"}}));
    host_.answers = {true};
    context_.processes = &platform::system_processes();
    // 740 answers the direct start and ERROR_CANCELLED the shell. The recorder is a local object
    // that stays in place until the test ends, so the flow's calls reach it and no installer is
    // started.
    testing_win32::ProcessCallsRecorder calls(740, ERROR_CANCELLED);
    run_update_flow(context_);

    ASSERT_EQ(calls.shell_calls().size(), 1u) << "the shell is asked once the direct start is refused";
    const auto& asked = calls.shell_calls()[0];
    // The folder name is random, so the path is taken from the recorded call and then used to
    // build the exact error text below.
    const fs::path installer(asked.file);
    EXPECT_EQ(installer.filename(), "setup.exe");
    EXPECT_EQ(installer.parent_path().parent_path(), temp_);
    // An installer without arguments is passed to the shell with no parameters at all, which the
    // recorder tells apart from an empty string.
    EXPECT_FALSE(asked.parameters_given);
    EXPECT_EQ(asked.owner, static_cast<HWND>(host_.window));
    EXPECT_TRUE(host_.exits.empty());
    ASSERT_EQ(host_.announcements.size(), 1u);
    EXPECT_EQ(host_.announcements[0].first, "ERROR");
    EXPECT_EQ(host_.announcements[0].second, "the installer " + installer.string() + " could not be started");
}
#endif

TEST_F(UpdateFlow, InstallsAnMsiThroughPowerShell) {
    // Both kinds of minisign signature have to be accepted: over the hash of the archive and, in
    // the legacy form, over the archive itself.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        launcher_.started.clear();
        host_.exits.clear();
        const std::string archive =
            make_zip({{"Ravelin_1.1.0_x64_en-US.msi", "MSI package"}, {"notes.txt", "n"}});
        publish(archive, key_->sign(archive, legacy));
        host_.answers = {true};
        run_update_flow(context_);

        ASSERT_EQ(launcher_.started.size(), 1u);
        const Call& call = launcher_.started[0];
        EXPECT_EQ(call.program, R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)");
        // Asserted before index 9 is read; the quotes are checked next, so that cutting three
        // characters from each end removes quotes and nothing else.
        ASSERT_EQ(call.args.size(), 13u);
        const std::string& tenth = call.args[9];
        ASSERT_TRUE(tenth.starts_with("\"\"\"") && tenth.ends_with("\"\"\"")) << tenth;
        const fs::path package = tenth.substr(3, tenth.size() - 6);
        // The installer reads it after this process has gone: a full path of the system's kind.
        EXPECT_TRUE(package.is_absolute()) << package;
#ifdef _WIN32
        EXPECT_TRUE(package.has_root_name()) << package;  // the drive
#endif
        EXPECT_EQ(package.filename(), "Ravelin_1.1.0_x64_en-US.msi");
        EXPECT_EQ(package.parent_path().parent_path(), temp_);
        EXPECT_EQ(read_file(package), "MSI package");
        // The package's folder has a random name, so its path is first read from the call and then
        // put into the full expected list.
        EXPECT_EQ(call.args, powershell_args(package, own_));
        EXPECT_EQ(host_.exits, std::vector<int>{0});
        EXPECT_TRUE(host_.announcements.empty());
        EXPECT_TRUE(launcher_.ran.empty());  // no elevated task without the flag
    }
}

// The installer's log lands in the program's log folder, named for the version being installed, on
// both ways of starting the installer.
TEST_F(UpdateFlow, TheInstallerLogsIntoTheLogFolder) {
    // The name contains a space, an apostrophe and a dollar sign. In a double-quoted PowerShell
    // string "$logs" would be replaced by a variable's value, so the expected text has a backtick
    // before the dollar.
    const fs::path logs = temp_ / "Ana Lima's $logs";
    context_.installer_log_folder = logs;
    // The path as msiexec gets it when it is started directly: no shell reads it on the way, so
    // nothing in it is escaped.
    const std::string log_file = (logs / "msiexec-1.1.0.log").string();
    // The same path as PowerShell reads it back to the letter.
    const std::string escaped_log = (temp_ / "Ana Lima's `$logs" / "msiexec-1.1.0.log").string();
    for (const bool powershell_starts : {true, false}) {
        SCOPED_TRACE(powershell_starts ? "PowerShell" : "msiexec directly");
        launcher_.started.clear();
        host_.exits.clear();
        // Refusing PowerShell leads the flow to start msiexec itself. The refused attempt is still
        // recorded, so the second round sees two starts.
        launcher_.can_start[R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)"] =
            powershell_starts;
        publish(make_zip({{"p.msi", "MSI"}}));
        host_.answers = {true};
        run_update_flow(context_);

        ASSERT_FALSE(launcher_.started.empty());
        const Args& shell = launcher_.started[0].args;
        // One more than without a log. The options at index 10 now end with "/l*v," in place of
        // the semicolon, the log path follows as an argument of its own, and the semicolon that
        // ends the command moves behind it.
        ASSERT_EQ(shell.size(), 14u);
        const fs::path package = shell[9].substr(3, shell[9].size() - 6);
        EXPECT_EQ(shell[10], ", /passive, /promptrestart, /l*v,");
        EXPECT_EQ(shell[11], "\"\"\"" + escaped_log + "\"\"\";");
        EXPECT_EQ(shell[12], "Start-Process");
        if (powershell_starts) {
            EXPECT_EQ(launcher_.started.size(), 1u);
        } else {
            ASSERT_EQ(launcher_.started.size(), 2u);
            EXPECT_EQ(launcher_.started[1].args,
                      (Args{"/i", package.string(), "/passive", "/promptrestart", "/l*v", log_file}));
        }
        EXPECT_EQ(host_.exits, std::vector<int>{0});
    }
}

TEST_F(UpdateFlow, UsesTheInstallModeOptions) {
    context_.settings.windows_install_mode = InstallMode::basic_ui;
    publish(make_zip({{"p.msi", "MSI"}}));
    host_.answers = {true};
    run_update_flow(context_);
    ASSERT_EQ(launcher_.started.size(), 1u);
    ASSERT_EQ(launcher_.started[0].args.size(), 13u);
    // Only the display option changes with the mode: "/qb+" stands where "/passive" would.
    EXPECT_EQ(launcher_.started[0].args[10], ", /qb+, /promptrestart;");
}

// SYSTEMROOT decides where it is set; without it the programs come from the system's own folder, so
// that no file planted beside the program or in the current folder runs in their place.
TEST_F(UpdateFlow, FallsBackToTheWindowsInstaller) {
    struct Case {
        std::optional<std::string> systemroot;
        std::optional<std::string> system_folder;
        std::string powershell;
        std::string msiexec;
    };
    // From the strongest source to the weakest. In the first case SYSTEMROOT and the system folder
    // disagree, which shows that SYSTEMROOT wins; in the last neither is known, and the bare names
    // are left.
    const Case cases[] = {
        {R"(D:\WINNT)", R"(C:\Windows\System32)",
         R"(D:\WINNT\System32\WindowsPowerShell\v1.0\powershell.exe)", R"(D:\WINNT\System32\msiexec.exe)"},
        {std::nullopt, R"(C:\Windows\System32)",
         R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)",
         R"(C:\Windows\System32\msiexec.exe)"},
        {std::nullopt, std::nullopt, "powershell.exe", "msiexec.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.powershell);
        launcher_.started.clear();
        host_.exits.clear();
        // Removed first, so that a case without a value does not see the one from the round
        // before.
        launcher_.variables.erase("SYSTEMROOT");
        if (c.systemroot) launcher_.variables["SYSTEMROOT"] = *c.systemroot;
        launcher_.system = c.system_folder;
        // PowerShell is refused in each case, so one run shows both paths: the refused PowerShell
        // first, msiexec second.
        launcher_.can_start[c.powershell] = false;
        publish(make_zip({{"p.msi", "MSI"}}));
        host_.answers = {true};
        run_update_flow(context_);

        ASSERT_EQ(launcher_.started.size(), 2u);
        EXPECT_EQ(launcher_.started[0].program, c.powershell);
        const fs::path package =
            launcher_.started[0].args.at(9).substr(3, launcher_.started[0].args.at(9).size() - 6);
        EXPECT_EQ(launcher_.started[1],
                  (Call{c.msiexec, {"/i", package.string(), "/passive", "/promptrestart"}}));
        // The fallback must not have moved or removed the package, since msiexec still has to read
        // it.
        EXPECT_EQ(read_file(package), "MSI");
        EXPECT_EQ(host_.exits, std::vector<int>{0});
        EXPECT_TRUE(host_.announcements.empty());
    }
}

TEST_F(UpdateFlow, KeepsRunningWhenNoInstallerStarts) {
    launcher_.can_start[R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)"] = false;
    launcher_.can_start[R"(C:\Windows\System32\msiexec.exe)"] = false;
    publish(make_zip({{"p.msi", "MSI"}}));
    // One Yes for the update and one that would accept a restart question. The single question
    // counted at the end shows that no restart was offered after the failure.
    host_.answers = {true, true};
    run_update_flow(context_);

    // Each installer was tried once, in this order, before the flow gave up.
    ASSERT_EQ(launcher_.started.size(), 2u);
    EXPECT_EQ(launcher_.started[1].program, R"(C:\Windows\System32\msiexec.exe)");
    EXPECT_TRUE(host_.exits.empty());
    ASSERT_EQ(host_.announcements.size(), 1u);
    EXPECT_EQ(host_.announcements[0].first, "ERROR");
    EXPECT_EQ(host_.questions.size(), 1u);
}

TEST_F(UpdateFlow, FailsWithoutATopLevelInstaller) {
    // Three near misses: a file that is no installer, an installer below the top level, and one
    // whose extension is in upper case, which is not taken either.
    publish(make_zip({{"readme.txt", "r"}, {"bin/setup.exe", "MZ"}, {"Setup.MSI", "upper case"}}));
    host_.answers = {true, true};
    run_update_flow(context_);
    EXPECT_TRUE(launcher_.started.empty());
    EXPECT_TRUE(host_.exits.empty());
    EXPECT_EQ(host_.questions.size(), 1u);  // no restart question
    ASSERT_EQ(host_.announcements.size(), 1u);
    EXPECT_EQ(host_.announcements[0].first, "ERROR");
}

TEST_F(UpdateFlow, NeverUnpacksAnArchiveThatIsNotSigned) {
    const std::string archive = make_zip({{"setup.exe", "MZ installer"}});
    std::string tampered = archive;
    // Flips the lowest bit of the byte in the middle. The length stays the same, so only the check
    // of the content can notice it.
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);
    struct Case {
        const char* name;
        std::string served;
        std::string signature;
    };
    // Each case breaks one link between bytes, signature and key. The second is correctly signed,
    // but by a key the program was not given.
    const Case cases[] = {
        {"one byte differs", tampered, key_->sign(archive)},
        {"another key", archive, other_key_->sign(archive)},
        {"signature not Base64", archive, "not base64!"},
        {"signature of something else", archive, key_->sign("something else")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_.announcements.clear();
        http_.answers[kEndpoint] = {200, std::string(R"({"version":"1.1.0","url":")") + kArchiveUrl +
                                             R"(","signature":")" + c.signature + R"("})"};
        http_.answers[kArchiveUrl] = {200, c.served};
        // The user agrees in each round, so it is the verification that stops the install.
        host_.answers = {true};
        run_update_flow(context_);
        EXPECT_EQ(host_.announcements.size(), 1u);
        // The archive was rejected before a folder for it was made, not unpacked and cleaned up
        // afterwards.
        EXPECT_TRUE(temp_entries().empty());
        EXPECT_TRUE(launcher_.started.empty());
        EXPECT_TRUE(host_.exits.empty());
    }
}

TEST_F(UpdateFlow, FailsWhenTheDownloadFails) {
    // An error status, a redirect that reaches the flow as an answer, and an unreachable server.
    // The 302 counts as a failure like the others.
    for (std::optional<HttpResponse> answer :
         {std::optional<HttpResponse>{HttpResponse{404, "gone"}},
          std::optional<HttpResponse>{HttpResponse{302, ""}}, std::optional<HttpResponse>{}}) {
        host_.announcements.clear();
        const std::string archive = make_zip({{"setup.exe", "MZ"}});
        // Publishes everything correctly first, and then spoils only the archive's answer, so that
        // the manifest and the question work as usual.
        publish(archive);
        if (answer) {
            http_.answers[kArchiveUrl] = *answer;
        } else {
            http_.answers.erase(kArchiveUrl);
        }
        host_.answers = {true};
        run_update_flow(context_);
        EXPECT_EQ(host_.announcements.size(), 1u);
        EXPECT_TRUE(temp_entries().empty());
        EXPECT_TRUE(host_.exits.empty());
    }
}

TEST_F(UpdateFlow, KeepsTheArchiveOnHttpsAfterAnHttpsManifest) {
    const std::string archive = make_zip({{"setup.exe", "MZ installer"}});
    struct Case {
        const char* endpoint;
        const char* archive_url;
        bool installs;
    };
    const Case cases[] = {
        {"https://updates.example/latest.json", "https://dl.example/r.zip", true},
        {"https://updates.example/latest.json", "http://dl.example/r.zip", false},
        {"https://updates.example/latest.json", "HTTP://dl.example/r.zip", false},
        {"HTTPS://updates.example/latest.json", "http://dl.example/r.zip", false},
        {"http://updates.example/latest.json", "http://dl.example/r.zip", true},
        {"http://updates.example/latest.json", "https://dl.example/r.zip", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.endpoint) + " -> " + c.archive_url);
        http_.requests.clear();
        host_.announcements.clear();
        host_.exits.clear();
        context_.settings.update_endpoints = std::vector<std::string>{c.endpoint};
        http_.answers[c.endpoint] = {200, std::string(R"({"version":"1.1.0","url":")") + c.archive_url +
                                              R"(","signature":")" + key_->sign(archive) + R"("})"};
        // The archive can be fetched in the refused cases too, so the failure there comes from the
        // flow's own decision.
        http_.answers[c.archive_url] = {200, archive};
        host_.answers = {true};
        run_update_flow(context_);
        EXPECT_EQ(host_.exits.size(), c.installs ? 1u : 0u);
        EXPECT_EQ(host_.announcements.size(), c.installs ? 0u : 1u);
        // A refused address is never asked.
        EXPECT_EQ(http_.requests.size(), c.installs ? 2u : 1u);
    }
}

TEST_F(UpdateFlow, DownloadIsCappedAndVerifiedWhileItArrives) {
    publish(make_zip({{"setup.exe", "MZ installer"}}));
    host_.answers = {true};
    run_update_flow(context_);
    ASSERT_EQ(http_.requests.size(), 2u);
    // The manifest is small and has an overall deadline, the archive has a larger job to do and is
    // bound by a speed limit instead; both have a cap on their size.
    EXPECT_EQ(http_.requests[0].limits.max_body_bytes, kManifestMaxBytes);
    EXPECT_EQ(http_.requests[0].limits.deadline, kManifestDeadline);
    EXPECT_EQ(http_.requests[1].limits.max_body_bytes, kArchiveMaxBytes);
    // The archive has no overall deadline, however large it is: 1 KiB in any minute keeps it going.
    EXPECT_EQ(http_.requests[1].limits.deadline.count(), 0);
    EXPECT_EQ(http_.requests[1].limits.low_speed_bytes, 1024u);
    EXPECT_EQ(http_.requests[1].limits.low_speed_window, std::chrono::seconds(60));
    // These two limits are shared by the manifest and the archive.
    for (const auto& request : http_.requests) {
        EXPECT_EQ(request.limits.connect_timeout, std::chrono::seconds(30));
        EXPECT_EQ(request.limits.read_timeout, std::chrono::seconds(30));
    }
    // The observer is what checks the archive while it arrives. It is only compared with null, as
    // the object it points to may be gone once the flow has ended.
    EXPECT_NE(http_.requests[1].observer, nullptr);
    EXPECT_EQ(host_.exits, std::vector<int>{0});
}

TEST_F(UpdateFlow, NeverInstallsBytesThatWereNotHashed) {
    // A client that hands back a body without showing it to the verifier: the digest would be of
    // nothing, so the archive must not count as verified.
    http_.feed_observer = false;
    // Archive and signature fit together, so the missing feed is the only reason left for the
    // install to stop.
    publish(make_zip({{"setup.exe", "MZ installer"}}));
    host_.answers = {true};
    run_update_flow(context_);
    EXPECT_TRUE(host_.exits.empty());
    EXPECT_TRUE(launcher_.started.empty());
    EXPECT_TRUE(temp_entries().empty());
    EXPECT_EQ(host_.announcements.size(), 1u);
}

// An update server that answers only when released, counting what it is asked.
class HeldHttp : public HttpClient {
  public:
    // Runs on a worker thread. It counts the request, wakes the test and then waits; the wait
    // gives the mutex back, so release and requests can get in. Once released it stays released,
    // so later requests return at once. The 204 makes each flow end with one announcement, which
    // CountingHost counts.
    Result<HttpResponse> get(const HttpRequest&) override {
        std::unique_lock lock(mutex_);
        ++requests_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        return HttpResponse{204, ""};
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        // One condition variable serves the held request and the waiting test, which wait for
        // different things. Waking only one of them could pick the wrong one.
        changed_.notify_all();
    }
    // Gives up after 20 seconds and returns false, so that a flow that does not start fails the
    // test and does not hang it.
    bool wait_for_requests(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return requests_ >= n; });
    }
    int requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int requests_ = 0;
    bool released_ = false;
};

// The host for flows on worker threads: unlike RecordingHost it guards its counter with a mutex
// and lets the test wait for it. It answers No to any question.
class CountingHost : public UpdateHost {
  public:
    bool ask(std::string_view, std::string_view) override { return false; }
    void announce_status(std::string_view, std::string_view) override {
        std::lock_guard lock(mutex_);
        ++announcements_;
        changed_.notify_all();
    }
    void exit_process(int) override {}
    platform::WindowHandle owner_window() override { return nullptr; }
    bool wait_for_announcements(int n) {
        std::unique_lock lock(mutex_);
        // The count is compared with >=, so an announcement made before the wait began is not
        // missed.
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return announcements_ >= n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int announcements_ = 0;
};

TEST_F(UpdateFlow, OneFlowAtATime) {
    // Server and host are declared before the workers and so destroyed after them; a flow that is
    // still ending can use both.
    HeldHttp server;
    CountingHost host;
    context_.http = &server;
    context_.host = &host;
    // The workers go first, so the flows end while the starter they clear still exists; a held answer
    // is let go before that even when an assertion ends the test early.
    std::optional<FlowStarter> flows;
    // Four workers leave room for flows side by side, so a refused request shows the starter's own
    // rule and not a lack of threads.
    util::TaskRunner tasks(4);
    struct ReleaseOnExit {
        HeldHttp& server;
        ~ReleaseOnExit() { server.release(); }
    } release_on_exit{server};
    // The starter needs the task runner, which is declared after it; the optional lets it be built
    // late and still be destroyed last of the two.
    flows.emplace(tasks, context_);

    EXPECT_TRUE(flows->request());
    // From here on the first flow is known to be held inside its request, so the two refusals
    // below do not depend on timing.
    ASSERT_TRUE(server.wait_for_requests(1));
    // Quick requests while the first flow still waits for its answer join nothing and start nothing.
    EXPECT_FALSE(flows->request());
    EXPECT_FALSE(flows->request());
    server.release();
    ASSERT_TRUE(host.wait_for_announcements(1));
    // Three requests to the starter have led to one request to the server.
    EXPECT_EQ(server.requests(), 1);

    // Once it has ended, the next request starts a flow again.
    for (int tries = 0; tries < 2000 && !flows->request(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(host.wait_for_announcements(2));
    EXPECT_EQ(server.requests(), 2);
}

TEST_F(UpdateFlow, AnnouncesExceptions) {
    // The exception must not leave run_update_flow: it is to become an announcement that carries
    // the exception's own text.
    http_.throw_on_get = true;
    run_update_flow(context_);
    ASSERT_EQ(host_.announcements.size(), 1u);
    EXPECT_EQ(host_.announcements[0].first, "ERROR");
    EXPECT_NE(host_.announcements[0].second.find("socket exploded"), std::string::npos);
}

TEST_F(UpdateFlow, TouchesFilesOnlyThroughThePlatform) {
    testing_memory::MemoryFiles files;
    // The folders the flow may find in memory; "/memory/tmp" serves as the temporary folder in the
    // calls expected below.
    files.folders = {"/memory", "/memory/tmp"};
    context_.files = &files;
    publish(make_zip({{"notes.txt", "n"}, {"Ravelin.msi", "MSI package"}}), std::nullopt,
            R"("with_elevated_task":true,)");
    // Results are chosen by the first argument of the call. The task exists, so the package is
    // moved, and its failure then leads on to PowerShell; that way one run passes through each
    // step that touches files.
    launcher_.run_results["/QUERY"] = platform::ProcessResult{0, ""};
    launcher_.run_results["/RUN"] = platform::ProcessResult{1, ""};  // the task fails: PowerShell follows
    host_.answers = {true};
    run_update_flow(context_);

    const fs::path folder = "/memory/tmp/ravelin-update-1";
    const fs::path moved = "/memory/tmp/ravelin.msi";
    // The order is part of the check: leftovers of earlier updates go first, then a new private
    // folder is made, its content is listed, and the package is moved out of it.
    EXPECT_EQ(files.calls,
              (std::vector<std::string>{
                  "remove stale /memory/tmp ravelin-update-", "private /memory/tmp ravelin-update-",
                  "list " + folder.generic_string(),
                  "move " + (folder / "Ravelin.msi").generic_string() + " " + moved.generic_string()}));
    EXPECT_EQ(files.files.at(moved).content, "MSI package");
    ASSERT_EQ(launcher_.started.size(), 1u);
    // The installer gets a full path: on Windows "/memory/tmp" lacks a drive, and gets the current one.
    EXPECT_EQ(launcher_.started[0].args, powershell_args(fs::absolute(moved), own_));
#ifdef _WIN32
    EXPECT_TRUE(fs::absolute(moved).has_root_name());
#endif
    EXPECT_EQ(host_.exits, std::vector<int>{0});
    EXPECT_TRUE(host_.announcements.empty());
    EXPECT_TRUE(temp_entries().empty()) << "nothing reached the real temporary folder";
}

// The program's own path is needed twice, for the command PowerShell runs after an install and for
// a plain restart. Without it both have to stop with an announcement and leave the program
// running.
TEST_F(UpdateFlow, AnUnknownOwnExecutableStopsTheInstallAndTheRestart) {
    launcher_.own.reset();
    publish(make_zip({{"Ravelin.msi", "MSI package"}}));
    host_.answers = {true};
    run_update_flow(context_);
    EXPECT_TRUE(launcher_.started.empty()) << "PowerShell could not start the program again afterwards";
    EXPECT_TRUE(host_.exits.empty());
    ASSERT_EQ(host_.announcements.size(), 1u);

    host_.answers = {true};
    offer_restart(context_);
    EXPECT_TRUE(launcher_.started.empty());
    EXPECT_TRUE(host_.exits.empty());
    // One from the stopped install and one more from the stopped restart.
    EXPECT_EQ(host_.announcements.size(), 2u);
}

// Offers an MSI whose manifest asks for the elevated task. Each test scripts how schtasks answers
// "/QUERY" and "/RUN" and checks where the package ends up and what is started.
class ElevatedTask : public UpdateFlow {
  protected:
    void SetUp() override {
        // Has to come first: publish needs the key and the temporary folder names the moved
        // package.
        UpdateFlow::SetUp();
        publish(make_zip({{"Ravelin.msi", "MSI package"}}), std::nullopt, R"("with_elevated_task":true,)");
        host_.answers = {true};
        // Named for the executable without its ".exe", where it has one.
        task_ = "Update ravelin - Skip UAC";
        // Directly in the temporary folder, under a fixed name in lower case. The command that
        // runs the task carries no path, so the package has to wait at a place known beforehand.
        moved_ = temp_ / "ravelin.msi";
    }

    Call query() const { return {R"(C:\Windows\System32\schtasks.exe)", {"/QUERY", "/TN", task_}, true}; }
    Call run_task() const { return {R"(C:\Windows\System32\schtasks.exe)", {"/RUN", "/TN", task_}, false}; }

    // The package unpacked into the new folder.
    fs::path unpacked() const {
        // Takes the first folder it meets, so it expects a single one. The path is built and not
        // checked, and without a folder it is empty; in both cases fs::exists tells whether the
        // package is there.
        for (const auto& entry : temp_entries()) {
            if (fs::is_directory(entry)) return entry / "Ravelin.msi";
        }
        return {};
    }

    std::string task_;
    fs::path moved_;
};

TEST_F(ElevatedTask, RunsTheTaskWithTheMovedPackage) {
    launcher_.run_results["/QUERY"] = platform::ProcessResult{0, "TaskName ..."};
    launcher_.run_results["/RUN"] = platform::ProcessResult{0, ""};
    run_update_flow(context_);
    // Asked first and run second, and nothing else.
    EXPECT_EQ(launcher_.ran, (std::vector<Call>{query(), run_task()}));
    EXPECT_EQ(read_file(moved_), "MSI package");
    // Moved and not copied: the unpacked package is gone from its folder.
    EXPECT_FALSE(fs::exists(unpacked()));
    EXPECT_TRUE(launcher_.started.empty());
    EXPECT_EQ(host_.exits, std::vector<int>{0});
    EXPECT_TRUE(host_.announcements.empty());
}

TEST_F(ElevatedTask, FallsBackToPowerShellWhenTheTaskIsMissing) {
    // schtasks answers that the task is unknown, or cannot be run at all. Both count as "no task",
    // and neither leads to a "/RUN".
    for (std::optional<platform::ProcessResult> result :
         {std::optional<platform::ProcessResult>{platform::ProcessResult{1, "ERROR: not found"}},
          std::optional<platform::ProcessResult>{}}) {
        launcher_.ran.clear();
        launcher_.started.clear();
        host_.exits.clear();
        host_.answers = {true};
        launcher_.run_results["/QUERY"] = result;
        run_update_flow(context_);
        EXPECT_EQ(launcher_.ran, std::vector<Call>{query()});
        ASSERT_EQ(launcher_.started.size(), 1u);
        const fs::path package =
            launcher_.started[0].args.at(9).substr(3, launcher_.started[0].args.at(9).size() - 6);
        EXPECT_EQ(package.filename(), "Ravelin.msi");  // not moved
        EXPECT_EQ(read_file(package), "MSI package");
        EXPECT_EQ(launcher_.started[0].args, powershell_args(package, own_));
        EXPECT_FALSE(fs::exists(moved_));
        EXPECT_EQ(host_.exits, std::vector<int>{0});
    }
}

TEST_F(ElevatedTask, FallsBackToPowerShellWithTheMovedPackageWhenTheTaskFails) {
    launcher_.run_results["/QUERY"] = platform::ProcessResult{0, ""};
    launcher_.run_results["/RUN"] = platform::ProcessResult{1, ""};
    run_update_flow(context_);
    EXPECT_EQ(launcher_.ran, (std::vector<Call>{query(), run_task()}));
    ASSERT_EQ(launcher_.started.size(), 1u);
    // The package was already moved for the task, so PowerShell has to be given the new place; the
    // unpacked path no longer exists.
    EXPECT_EQ(launcher_.started[0].args, powershell_args(moved_, own_));
    EXPECT_EQ(host_.exits, std::vector<int>{0});
}

TEST_F(ElevatedTask, FailsWhenTheTaskCannotRun) {
    launcher_.run_results["/QUERY"] = platform::ProcessResult{0, ""};
    // "/RUN" has no result: it cannot be run.
    run_update_flow(context_);
    EXPECT_EQ(launcher_.ran, (std::vector<Call>{query(), run_task()}));
    // A task that runs and fails falls back to PowerShell, but a "/RUN" that cannot even be
    // started ends the update.
    EXPECT_TRUE(launcher_.started.empty());
    EXPECT_TRUE(host_.exits.empty());
    EXPECT_EQ(host_.announcements.size(), 1u);
}

TEST_F(ElevatedTask, FailsWhenThePackageCannotBeMoved) {
    // Puts a folder with a file in it where the package should go, so that the move fails on the
    // system's own files.
    write_file(moved_ / "occupied", "a folder where the package should go");
    launcher_.run_results["/QUERY"] = platform::ProcessResult{0, ""};
    // The task would succeed if it were run. The list of calls below ends with the query, which
    // shows that the failed move stopped the flow before that.
    launcher_.run_results["/RUN"] = platform::ProcessResult{0, ""};
    run_update_flow(context_);
    EXPECT_EQ(launcher_.ran, std::vector<Call>{query()});
    EXPECT_TRUE(launcher_.started.empty());
    EXPECT_TRUE(host_.exits.empty());
    EXPECT_EQ(host_.announcements.size(), 1u);
}

TEST_F(UpdateFlow, RestartsWithTheCurrentArguments) {
    launcher_.arguments = {"--one", "two words"};

    // The queue of answers is empty, which the host takes as No.
    offer_restart(context_);  // No
    EXPECT_TRUE(launcher_.started.empty());
    EXPECT_TRUE(host_.exits.empty());
    ASSERT_EQ(host_.questions.size(), 1u);
    EXPECT_EQ(host_.questions[0],
              (std::pair<std::string, std::string>{
                  "Ready to Restart",
                  "The installation was successful, do you want to restart the application now?"}));

    host_.answers = {true};
    offer_restart(context_);
    // "two words" arrives as one argument: the list is passed on as it is and not joined into a
    // line and split again.
    EXPECT_EQ(launcher_.started, (std::vector<Call>{{own_.string(), {"--one", "two words"}}}));
    EXPECT_EQ(host_.exits, std::vector<int>{0});

    // A restart that cannot start the program keeps this one running.
    launcher_.can_start[own_.string()] = false;
    host_.answers = {true};
    offer_restart(context_);
    // Still the single exit of the successful restart above; the failed one adds an announcement
    // and no exit.
    EXPECT_EQ(host_.exits, std::vector<int>{0});
    EXPECT_EQ(host_.announcements.size(), 1u);
}

// A per-machine install that this user cannot update is not offered: the installer would fail for
// lack of rights and the next start would ask again. A per-user install, an administrator, and an
// elevated update task that does the install for the user keep the question.
TEST_F(UpdateFlow, OffersOnlyWhatThisUserCanInstall) {
    struct Case {
        const char* name;
        platform::InstallRights rights;
        bool elevated_task_flag;
        std::optional<platform::ProcessResult> task_query;  // nullopt: schtasks cannot run
        bool asked;
    };
    const platform::ProcessResult task_exists{0, "TaskName ..."};
    const platform::ProcessResult task_missing{1, "ERROR: The system cannot find the file specified."};
    // The rights are given as own folder writable, then administrator. Either is enough; with
    // neither, only a task that the manifest asks for and that the query finds keeps the question.
    // In the last case the task exists, but the offer lacks the flag, so it does not help.
    const Case cases[] = {
        {"per-user install", {true, false}, false, std::nullopt, true},
        {"administrator", {false, true}, false, std::nullopt, true},
        {"both", {true, true}, false, std::nullopt, true},
        {"neither", {false, false}, false, std::nullopt, false},
        {"neither, with the task", {false, false}, true, task_exists, true},
        {"neither, the task is missing", {false, false}, true, task_missing, false},
        {"neither, schtasks does not run", {false, false}, true, std::nullopt, false},
        {"neither, a task the offer does not ask for", {false, false}, false, task_exists, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_.questions.clear();
        host_.announcements.clear();
        http_.requests.clear();
        launcher_.ran.clear();
        launcher_.rights = c.rights;
        launcher_.run_results.clear();
        // Without an entry the launcher reports that schtasks could not be run.
        if (c.task_query) launcher_.run_results["/QUERY"] = *c.task_query;
        publish(make_zip({{"Ravelin.msi", "MSI package"}}), std::nullopt,
                c.elevated_task_flag ? R"("with_elevated_task":true,)" : "");
        run_update_flow(context_);  // the user answers No where asked

        EXPECT_EQ(host_.questions.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(http_.requests.size(), 1u) << "nothing is downloaded either way";
        if (c.asked) {
            EXPECT_TRUE(host_.announcements.empty());
        } else {
            ASSERT_EQ(host_.announcements.size(), 1u);
            EXPECT_EQ(host_.announcements[0].first, "ERROR");
            const std::string& text = host_.announcements[0].second;
            EXPECT_NE(text.find("Ravelin 1.1.0"), std::string::npos) << text;
            EXPECT_NE(text.find("cannot be installed by this user"), std::string::npos) << text;
            EXPECT_NE(text.find(util_utf8(own_.parent_path())), std::string::npos) << text;
        }
        // The task is asked about only where it would decide.
        const bool queried = !c.rights.own_folder_writable && !c.rights.administrator && c.elevated_task_flag;
        // Of the eight cases only the three with neither right and with the flag set reach the
        // query.
        EXPECT_EQ(launcher_.ran.size(), queried ? 1u : 0u);
    }
}

// The archive's folder named like an installer would be picked before the real installer, and the
// shell would open it as a folder: the archive is refused before anything is started.
TEST_F(UpdateFlow, AFolderNamedLikeAnInstallerIsRefused) {
    // The archive has no entry for the folder itself; it comes into being through the file inside
    // it, which must be enough to trigger the refusal.
    for (const char* folder_entry : {"setup.exe/readme.txt", "setup.msi/readme.txt"}) {
        SCOPED_TRACE(folder_entry);
        host_.announcements.clear();
        // A proper installer lies beside the folder, and the archive is refused all the same.
        publish(make_zip({{folder_entry, "r"}, {"Ravelin.msi", "MSI"}}));
        host_.answers = {true};
        run_update_flow(context_);
        EXPECT_TRUE(launcher_.installers.empty());
        EXPECT_TRUE(launcher_.started.empty());
        EXPECT_TRUE(host_.exits.empty());
        ASSERT_EQ(host_.announcements.size(), 1u);
        // The wording sets this refusal apart from the failure for an archive without any
        // installer.
        EXPECT_NE(host_.announcements[0].second.find("named like an installer"), std::string::npos)
            << host_.announcements[0].second;
    }
}

// Folder and file names outside ASCII, and outside the Windows-1252 code page, reach the installer
// as the very paths they are: nothing on the way depends on the active code page (the Windows test
// program has no UTF-8 manifest, so under Wine that page is 1252).
TEST_F(UpdateFlow, InstallsFromFoldersNamedOutsideAscii) {
    // UTF-8 bytes: the umlauts and the sharp s exist in Windows-1252, the Greek and Japanese
    // letters do not, so a detour through that code page would lose some of them.
    const std::string folder_name = "J\xC3\xBCrgen M\xC3\xBCller \xC3\x9F \xCE\xA9 \xE6\x97\xA5\xE6\x9C\xAC";
    // Built from a u8string, so that the bytes are read as UTF-8 on Windows too, where a plain
    // string would be read in the active code page.
    const fs::path temp = temp_ / fs::path(std::u8string(folder_name.begin(), folder_name.end()));
    fs::create_directories(temp);
    // Replaces the folder that SetUp configured. It is destroyed at the end of the test body,
    // before TearDown ends the outer guard, so the two values are put back in the right order.
    testing_io::EnvGuard temp_variable(
#ifdef _WIN32
        "TMP",
#else
        "TMPDIR",
#endif
        util_utf8(temp));
    struct Case {
        std::string installer;
        bool msi;
    };
    // The literals are split after \x9F because the next letter, "e", is a hexadecimal digit and
    // would otherwise be read as part of the escape.
    const Case cases[] = {
        {"Gr\xC3\xB6\xC3\x9F"
         "e \xCE\xA9 \xE6\x97\xA5\xE6\x9C\xAC.exe",
         false},
        {"Stra\xC3\x9F"
         "e \xCE\xA9.msi",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installer);
        launcher_.installers.clear();
        launcher_.started.clear();
        host_.exits.clear();
        // The content names its installer, so a file left from the round before cannot pass for
        // the one expected now.
        publish(make_zip({{"docs/\xC3\xBC.txt", "u"}, {c.installer, "installer of " + c.installer}}));
        host_.answers = {true};
        run_update_flow(context_);
        // The text after << is evaluated only when the check fails, and then the list has a first
        // entry.
        ASSERT_TRUE(host_.announcements.empty()) << host_.announcements[0].second;
        std::string program;
        if (c.msi) {
            ASSERT_EQ(launcher_.started.size(), 1u);
            const std::string& tenth = launcher_.started[0].args.at(9);
            program = tenth.substr(3, tenth.size() - 6);
        } else {
            ASSERT_EQ(launcher_.installers.size(), 1u);
            program = launcher_.installers[0];
        }
        // The launcher was given UTF-8, so the path is rebuilt the same way before it is taken
        // apart and opened.
        const fs::path installer(std::u8string(program.begin(), program.end()));
        EXPECT_EQ(util_utf8(installer.filename()), c.installer);
        EXPECT_EQ(installer.parent_path().parent_path(), temp);
        EXPECT_EQ(read_file(installer), "installer of " + c.installer);
        EXPECT_EQ(host_.exits, std::vector<int>{0});
    }
}

}  // namespace
}  // namespace ravelin::update
